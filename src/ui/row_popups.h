#pragma once

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QTimer>
#include <QUrl>

#include <memory>

class QWidget;

namespace qy {

class BargraphDataSource;
class CommentPopupView;
class EventInstance;
class ExternalMediaProblemsView;
class LibraryInstance;
class PopupWindow;
class ProjectInstance;
class SizePopupView;
struct MediaLinkInfo;

// The row whose comment or media problems a popup shows: a library (or
// cache), an event or a project. Held weakly by the popups.
struct RowItem {
    std::weak_ptr<LibraryInstance> library;
    std::weak_ptr<EventInstance> event;
    std::weak_ptr<ProjectInstance> project;

    static RowItem of(const std::shared_ptr<LibraryInstance>& library) { return RowItem { library, {}, {} }; }
    static RowItem of(const std::shared_ptr<EventInstance>& event) { return RowItem { {}, event, {} }; }
    static RowItem of(const std::shared_ptr<ProjectInstance>& project) { return RowItem { {}, {}, project }; }

    bool isProject() const { return !project.expired(); }
    bool expired() const { return library.expired() && event.expired() && project.expired(); }
    bool operator==(const RowItem& other) const;
    // Mounted and reachable.
    bool online() const;
    // The comment (or a project's notes) as the catalogue knows it.
    QString notes() const;
    // The bundle or folder that holds the comment; empty for a project.
    QString commentPath() const;
};

// The popups that rows of the library outline open beside their controls:
// the comment, the sizes behind a bar graph and the media problems. Each is
// a PopupWindow laid over the host (the main window) and pointing at the
// control; at most one of each kind is up. The window tells them what the
// pointer does to the controls, in host coordinates; they open, stay and
// close as a user expects:
// - the media-problems popup opens after the pointer rests 0.5 s on its
//   button (at once within 0.5 s after a popup closed), or on a click;
// - the comment popup opens on a click, ready for typing when the item is
//   online (a project's notes are only shown); leaving it commits the edit,
//   and so does Escape, which closes it;
// - the size popup opens on a click on a bar graph that has a size (of an
//   outline row or of a source); Escape closes it;
// - leaving a trigger closes its popup unless the pointer went into it, and
//   leaving a popup closes it unless the pointer went back to its trigger.
// Comments are read and written off the main thread; a write that fails
// keeps the old comment and tells the user.
class RowPopups : public QObject {
    Q_OBJECT

public:
    static constexpr int HoverDelayMs = 500;
    static constexpr int ReopenWindowMs = 500;

    explicit RowPopups(QWidget* host);
    ~RowPopups() override;

    // The widget the popups are laid over.
    QWidget* host() const;

    // Comments.
    void commentsPressed(const RowItem& item, const QRect& button);
    void commentsButtonExited();
    void showComment(const RowItem& item, const QRect& button);

    // Sizes.
    void barGraphClicked(const std::shared_ptr<const BargraphDataSource>& source, const QRect& barGraph);
    void barGraphExited();
    void showSizes(const std::shared_ptr<const BargraphDataSource>& source, const QRect& barGraph);

    // Media problems (the external-media button and the open-elsewhere button).
    void externalMediaEntered(const RowItem& item, const QRect& button);
    void externalMediaExited();
    void externalMediaPressed(const RowItem& item, const QRect& button);
    void showExternalMedia(const RowItem& item, const QRect& button);

    // Closes every popup over the host (the tables scrolled, a source is dragged).
    void closeAll();
    // A popup of the window's own making (the exports list), with the look
    // and the rules of the others: leaving it closes it unless the pointer
    // went back to its trigger (host coordinates).
    PopupWindow* openPopup(QWidget* view, const QPoint& point, const QRect& trigger = {});
    static void hidePopup(PopupWindow* popup);

    // The popups that are up; null for a kind that is not shown.
    PopupWindow* commentWindow() const;
    PopupWindow* sizeWindow() const;
    PopupWindow* externalMediaWindow() const;
    CommentPopupView* commentView() const;
    SizePopupView* sizeView() const;
    ExternalMediaProblemsView* externalMediaView() const;
    bool opensImmediately() const { return m_openImmediately; }

signals:
    // From the media-problems popup's links.
    void fileListRequested(std::shared_ptr<const qy::MediaLinkInfo> list);
    void openProposed(std::shared_ptr<qy::LibraryInstance> library);
    void helpRequested(const QUrl& page);
    void legacyRescanRequested(std::shared_ptr<qy::LibraryInstance> library);
    // A comment was written (true) or could not be (false, the old one kept).
    void commentWritten(bool written);

private:
    void replace(QPointer<PopupWindow>& slot, PopupWindow* popup);
    // Leaving a trigger: closes the popup unless the pointer is in it.
    void leaveTrigger(QPointer<PopupWindow>& popup, bool exempt);
    void closeFromTrigger(QPointer<PopupWindow>& popup);
    void popupExited(PopupWindow* popup);
    bool pointerIn(const QWidget* widget) const;
    bool pointerInHostRect(const QRect& rect) const;
    bool commentIsBeingEdited() const;
    void readComment(const RowItem& item);
    void writeComment(const RowItem& item, const QString& text);

    QPointer<QWidget> m_host;
    // The pending opening of the media-problems popup.
    QTimer m_hoverTimer;
    // The half second after a popup closed, in which popups open at once; a
    // timer of its own, so no other timer's cancel can leave it on for good.
    QTimer m_reopenTimer;
    bool m_openImmediately = false;

    QPointer<PopupWindow> m_commentWindow;
    RowItem m_commentItem;
    uint64_t m_commentRead = 0; // the read whose answer the popup waits for

    QPointer<PopupWindow> m_sizeWindow;
    std::weak_ptr<const BargraphDataSource> m_sizeSource;

    QPointer<PopupWindow> m_externalMediaWindow;
    RowItem m_externalMediaItem;
};

} // namespace qy
