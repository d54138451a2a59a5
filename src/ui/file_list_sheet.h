#pragma once

#include <QAbstractTableModel>
#include <QDialog>
#include <QPointer>
#include <QStyledItemDelegate>

#include "platform/result.h"
#include "ui/preview_list.h"

#include <vector>

class QLabel;
class QPushButton;
class QTableView;

namespace qy {

struct MediaLinkInfo;

// One file of the file-list sheet.
struct FileListSheetPath {
    bool showInFinder = false; // the row offers to show the file in the file manager
    bool highlight = false; // drawn highlighted, listed first
    bool allowCopy = false;
    bool playable = false;
    QString path; // full path (a bare file name for files inside a library)

    // The files behind a link of a row's info text. Files of references are
    // shown only while their volume is online and they are not missing; files
    // named by the link are highlighted when they matched a search that is on.
    static std::vector<FileListSheetPath> forLink(const MediaLinkInfo& link, const QString& searchText);
    // Highlighted files first, each group by path.
    static void sort(std::vector<FileListSheetPath>& rows);

    // The CSV columns: volume, folder on it, file name, extension.
    static QStringList exportHeader();
    // The volume is the one the file lies on, the folder starts and ends with
    // "/" ("/" at the volume's root); a bare name has neither. Reads the
    // mount table: not for the main thread.
    static QStringList exportFields(const QString& path);
    // Writes the header and a line per row, in order.
    static Status writeCSV(const QString& csvPath, const std::vector<FileListSheetPath>& rows);
};

// The files of the sheet: the path, then the buttons that open the file,
// copy it elsewhere and show it in the file manager.
class FileListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { PathColumn, PreviewColumn, CopyColumn, ShowColumn, ColumnCount };
    static constexpr int HighlightRole = Qt::UserRole + 1;
    static constexpr int EnabledButtonRole = Qt::UserRole + 2;

    using QAbstractTableModel::QAbstractTableModel;

    void setRows(std::vector<FileListSheetPath> rows);
    const FileListSheetPath& row(int index) const { return m_rows.at(static_cast<size_t>(index)); }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    std::vector<FileListSheetPath> m_rows;
};

// Paints highlighted rows yellow (unless selected, then grey like every
// selected row) and the buttons of the files they apply to; a click on an
// enabled button is reported.
class FileListDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
        const QModelIndex& index) override;

    static QString buttonText(int column);

signals:
    void buttonClicked(const QModelIndex& index);
};

// The sheet over the main window that lists media files: a title, a detail
// text and the files, highlighted ones first. Per file it previews the file,
// asks for the file to be copied elsewhere (closing the sheet) and shows it
// in the file manager. The selected files that can be played are the
// previews, which an open preview panel follows: the space bar opens the
// panel (when there is a file to preview) and closes it. Copy
// (Ctrl+C) puts the selected paths on the clipboard; below the list, one
// selected file is described (container, length, tracks). Export To CSV
// closes it and saves the whole list where the user chooses. One sheet per window:
// showing another list replaces the one shown. Closed, the sheet is deleted.
class FileListSheet : public QDialog {
    Q_OBJECT
public:
    // Shows the files of a link of a row's info text over the window.
    static FileListSheet* display(QWidget* window, const MediaLinkInfo& link, const QString& searchText);
    static FileListSheet* display(QWidget* window, std::vector<FileListSheetPath> rows, const QString& title,
        const QString& detail, bool allowCopy, bool showInFinder);

    QString title() const;
    QString detail() const;
    QTableView* table() const { return m_table; }
    FileListModel* model() const { return m_model; }
    QPushButton* closeButton() const { return m_closeButton; }
    QPushButton* exportButton() const { return m_exportButton; }
    // What libavformat tells of the one selected file that can be played.
    QLabel* mediaInfo() const { return m_mediaInfo; }
    bool detailShown() const;

    // The selected rows' paths as text (each followed by a line break) and
    // as file URLs.
    void copySelection() const;
    // The list the selection's playable files go to; the sheet's own unless set.
    void setPreviews(PreviewList* previews);
    PreviewList* previews() const { return m_previews; }
    // The space bar: closes the preview panel, else opens it when there is
    // a file to preview.
    void togglePreview() const;
    // A row's preview button: the row becomes the selection, previewed in
    // the panel.
    void previewRow(int row);
    // A row's copy button: closes the sheet and asks for the copy.
    void copyRow(int row);
    void showInFileManager(int row);
    // Writes every row, in display order, off the main thread; a failure is
    // shown over the window.
    void exportTo(const QString& csvPath);

signals:
    // The user asked to copy the file at path elsewhere.
    void copyMediaRequested(const QString& path);

private:
    explicit FileListSheet(QWidget* window);
    QModelIndexList selectedRows() const;
    std::vector<FileListSheetPath> rows() const;
    void chooseExportFile();
    // Writes the rows off the main thread; a failure is shown over the window.
    static void exportRows(std::vector<FileListSheetPath> rows, const QString& csvPath, QWidget* window);
    void fill(std::vector<FileListSheetPath> rows, const QString& title, const QString& detail, bool allowCopy,
        bool showInFinder);
    void selectionChanged();
    // Describes the selected file off the main thread.
    void describeSelection(const QModelIndexList& selected);

    QLabel* m_title;
    QLabel* m_detail;
    QTableView* m_table;
    FileListModel* m_model;
    QPushButton* m_closeButton;
    QPushButton* m_exportButton;
    QLabel* m_mediaInfo;
    int m_descriptions = 0; // the latest description asked for; earlier answers are dropped
    QPointer<PreviewList> m_previews;
};

} // namespace qy
