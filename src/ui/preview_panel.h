#pragma once

#include <QDialog>
#include <QPointer>
#include <QUrl>

class QLabel;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace qy {

class MediaPreview;
class PictureView;
class PreviewList;
struct PreviewContent;

// The preview panel: a window of its own that shows one file of the
// previews at a time: a picture, a movie or a sound to play (its description
// where it cannot be played), or else the file's name and size. It opens and
// closes as the list says, shows the list's files again at once when the list
// reloads while it is open (staying on the file it shows when that file is
// still there), and shows nothing for an empty list. The arrow keys move
// through the files; Escape and the space bar close it (the space bar presses
// a button that has the focus); its button opens the file with the desktop's
// default application.
//
// It has no parent window: a sheet over the main window, such as the file
// list it previews, would block it. Its owner deletes it.
class PreviewPanel : public QDialog {
    Q_OBJECT
public:
    enum class Showing { Nothing, Loading, Picture, Media, File };

    explicit PreviewPanel(PreviewList* list);
    ~PreviewPanel() override;

    // The file shown, by its place in the list; -1 for none.
    int currentIndex() const { return m_index; }
    QUrl currentItem() const { return m_item; }
    void showItem(int index);
    void showNext();
    void showPrevious();
    void openWithDefaultApplication() const;

    Showing showing() const { return m_showing; }
    QLabel* titleLabel() const { return m_title; }
    QLabel* counterLabel() const { return m_counter; }
    QToolButton* previousButton() const { return m_previous; }
    QToolButton* nextButton() const { return m_next; }
    QPushButton* openButton() const { return m_open; }
    // What shows the file, and holds the keyboard while the panel is open.
    QStackedWidget* content() const { return m_pages; }
    PictureView* pictureView() const { return m_picture; }
    MediaPreview* mediaPreview() const { return m_media; }
    QLabel* fileLabel() const { return m_fileText; }

signals:
    // The file shown was read (or there is none to read).
    void showingChanged(qy::PreviewPanel::Showing showing);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void follow(bool open);
    void reload();
    void present(const QString& path, const PreviewContent& content);
    void setShowing(Showing showing, const QString& description);

    QPointer<PreviewList> m_list;
    QLabel* m_title;
    QLabel* m_counter;
    QToolButton* m_previous;
    QToolButton* m_next;
    QPushButton* m_open;
    QStackedWidget* m_pages;
    QWidget* m_blank;
    PictureView* m_picture;
    MediaPreview* m_media;
    QWidget* m_filePage;
    QLabel* m_fileIcon;
    QLabel* m_fileText;
    int m_index = -1;
    QUrl m_item;
    int m_reads = 0; // the latest read asked for; earlier answers are dropped
    Showing m_showing = Showing::Nothing;
    QPointer<QWidget> m_returnTo; // the window active when the panel opened
};

} // namespace qy
