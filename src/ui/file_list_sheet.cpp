/*
 * Shows a set of media files in a window-modal sheet, from which they can be previewed, copied,
 * revealed or exported as CSV. A link is turned into rows, the rows are sorted and handed to the
 * table model, and the delegate draws buttons from the model's per-row flags and reports clicks
 * back to the sheet. Each change of selection refills the preview list and asks for a description
 * of a single playable file. Descriptions and CSV files are made in the background and their
 * results come back on the main thread, where guarded pointers and a request counter drop what no
 * longer applies, because the sheet deletes itself when closed.
 */
#include "ui/file_list_sheet.h"

#include "cleaning/csv_writer.h"
#include "foundation/block_alert.h"
#include "logging/log.h"
#include "model/external_file_reference.h"
#include "model/media_description.h"
#include "model/media_link_info.h"
#include "model/physical_external_file.h"
#include "model/physical_group.h"
#include "model/volume.h"
#include "platform/dispatch.h"
#include "platform/file_manager.h"
#include "platform/path_bytes.h"
#include "ui/csv_save_dialog.h"
#include "ui/desktop_failure.h"
#include "volumes/volume_identity.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace qy {

namespace {

const QColor HighlightColor(255, 234, 0);
const QColor SelectionColor(191, 191, 191);

// Needs both a file not marked missing and an online volume, reached through the file's group. A
// file without a group or a volume counts as unreachable.
bool fileIsReachable(const PhysicalExternalFile& file)
{
    if (file.missing())
        return false;
    const auto group = file.physicalGroup();
    const auto volume = group ? group->volume() : nullptr;
    return volume && volume->online();
}

} // namespace

// FileListSheetPath

std::vector<FileListSheetPath> FileListSheetPath::forLink(const MediaLinkInfo& link, const QString& searchText)
{
    std::vector<FileListSheetPath> rows;
    // References take precedence: once a link has any, its file names are ignored, even if no
    // reference yields a physical file and the result is empty.
    if (!link.refs.empty()) {
        for (const auto& ref : link.refs) {
            const auto file = ref ? ref->physicalFile() : nullptr;
            if (!file)
                continue;
            const bool reachable = fileIsReachable(*file);
            // These values are matched to the struct's fields by position, so reordering the
            // fields changes their meaning here and in the branch below. The third is false for
            // references whatever their state, while for plain names it follows existence.
            rows.push_back({ reachable, ref->matchesSearch(), false, reachable, file->fullPath() });
        }
        return rows;
    }
    for (const QString& name : link.filenames) {
        // Folder "/Media" and name "a.mov" give "/Media/a.mov"; with an empty folder the name
        // stands alone, fails the absolute-path test and gets no enabled actions.
        const QString path = link.folder.isEmpty() ? name : link.folder + QLatin1Char('/') + name;
        // A bare name (a file inside a library) has no place to show.
        const bool exists = QFileInfo(path).isAbsolute() && platform::pathExists(path);
        // Matches stored in the link count only while there is a search text. The reference branch
        // asks each reference instead and does not look at the text.
        const bool highlight = !searchText.isEmpty() && link.matchesSearch.contains(name);
        rows.push_back({ link.showInFinder && exists, highlight, exists, exists, path });
    }
    return rows;
}

void FileListSheetPath::sort(std::vector<FileListSheetPath>& rows)
{
    // Search matches come first, then paths in QString's plain order, which is case-sensitive:
    // "/B.mov" precedes "/a.mov". Rows with equal flags and paths keep their incoming order.
    std::stable_sort(rows.begin(), rows.end(), [](const FileListSheetPath& a, const FileListSheetPath& b) {
        if (a.highlight != b.highlight)
            return a.highlight;
        return a.path < b.path;
    });
}

QStringList FileListSheetPath::exportHeader()
{
    return { FileListSheet::tr("Volume"), FileListSheet::tr("Folder"), FileListSheet::tr("Filename"),
        FileListSheet::tr("Extension") };
}

// Splits a path into the four columns of exportHeader(), in that order; the two must be changed
// together. With a mount point of "/Volumes/Disk", "/Volumes/Disk/Clips/a.b.mov" gives the disk's
// display name, "/Clips/", "a.b" and "mov".
QStringList FileListSheetPath::exportFields(const QString& path)
{
    // Without a slash this is -1, so the name below starts at 0 and is the whole path.
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    const QString name = path.mid(slash + 1);
    // A leading dot names a hidden file, not an extension.
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    // The last dot divides the name and is dropped itself: "a.b.mov" becomes "a.b" and "mov",
    // while ".hidden" and "README" stay whole with an empty extension.
    const QString filename = dot > 0 ? name.left(dot) : name;
    const QString extension = dot > 0 ? name.mid(dot + 1) : QString();
    // A bare name keeps its row in the export, with volume and folder left empty.
    if (!path.startsWith(QLatin1Char('/')))
        return { QString(), QString(), filename, extension };

    const QString mountPoint = VolumeIdentity::mountPointFromPath(path);
    // The root mount point becomes an empty prefix. Stripping "/" itself would turn "/Users/me"
    // into "Users/me" and lose the leading slash.
    const QString root = mountPoint == QLatin1String("/") ? QString() : mountPoint;
    QString folder = path.left(slash);
    QString volume;
    // A matching prefix is not enough: "/Volumes/Disk" also begins "/Volumes/Disk 2/Clips". The
    // folder must end where the mount point does or go on with a slash. The size test comes first
    // so that at() is not asked for a character past the end.
    const bool onVolume = !mountPoint.isEmpty() && folder.startsWith(root)
        && (folder.size() == root.size() || folder.at(root.size()) == QLatin1Char('/'));
    if (onVolume) {
        volume = VolumeIdentity::displayName(mountPoint);
        folder = folder.mid(root.size());
    }
    // A file directly on its volume has an empty folder by now and gets "/". A folder not matched
    // to a volume keeps its full path.
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return { volume, folder, filename, extension };
}

Status FileListSheetPath::writeCSV(const QString& csvPath, const std::vector<FileListSheetPath>& rows)
{
    std::vector<QStringList> lines { exportHeader() };
    for (const FileListSheetPath& row : rows)
        lines.push_back(exportFields(row.path));
    return CSVWriter::writeFile(csvPath, lines);
}

// FileListModel

void FileListModel::setRows(std::vector<FileListSheetPath> rows)
{
    // The whole list is swapped inside a reset, so indexes obtained earlier are invalid afterwards
    // and must be fetched again.
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

int FileListModel::rowCount(const QModelIndex& parent) const
{
    // The list is flat: rows exist under the invalid root index alone, and a valid parent has no
    // children.
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int FileListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant FileListModel::data(const QModelIndex& index, int role) const
{
    // Rejects invalid, foreign and out-of-range indexes before the row is looked up.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid))
        return {};
    const FileListSheetPath& file = row(index.row());
    switch (role) {
    case Qt::DisplayRole:
        // Button columns return their caption for each row, whether or not the button applies
        // there. EnabledButtonRole is what decides if it is drawn and can be clicked.
        return index.column() == PathColumn ? file.path : FileListDelegate::buttonText(index.column());
    case Qt::ToolTipRole:
        return index.column() == PathColumn ? QVariant(file.path) : QVariant();
    case HighlightRole:
        return file.highlight;
    case EnabledButtonRole:
        switch (index.column()) {
        case PreviewColumn: return file.playable;
        case CopyColumn: return file.allowCopy;
        case ShowColumn: return file.showInFinder;
        default: return false;
        }
    default:
        return {};
    }
}

QVariant FileListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    return section == PathColumn ? tr("File") : QString();
}

// FileListDelegate

QString FileListDelegate::buttonText(int column)
{
    switch (column) {
    case FileListModel::PreviewColumn: return tr("Preview");
    case FileListModel::CopyColumn: return tr("Copy\u2026");
    case FileListModel::ShowColumn: return tr("Show in File Manager");
    default: return {};
    }
}

// Fills the cell's background itself, then draws either the path or a button over it. Selection
// wins over the search highlight when a row has both.
void FileListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const bool selected = option.state.testFlag(QStyle::State_Selected);
    const bool highlighted = index.data(FileListModel::HighlightRole).toBool();
    if (selected)
        painter->fillRect(option.rect, SelectionColor);
    else if (highlighted)
        painter->fillRect(option.rect, HighlightColor);

    if (index.column() == FileListModel::PathColumn) {
        QStyleOptionViewItem text = option;
        initStyleOption(&text, index);
        // Without clearing these states and the brush, the style could paint its own selection,
        // focus frame or background over the colour filled above.
        text.state &= ~(QStyle::State_Selected | QStyle::State_HasFocus);
        text.backgroundBrush = Qt::NoBrush;
        // The light grey and yellow rows need dark text; the others keep the table's own.
        if (selected || highlighted)
            text.palette.setColor(QPalette::Text, Qt::black);
        text.textElideMode = Qt::ElideMiddle;
        QStyle* style = text.widget ? text.widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &text, painter, text.widget);
        return;
    }
    // Only the files a button applies to get it.
    if (!index.data(FileListModel::EnabledButtonRole).toBool())
        return;
    // The button is a drawing, not a widget, so it receives no events of its own; editorEvent()
    // turns a mouse release in the cell into the click.
    QStyleOptionButton button;
    button.rect = option.rect.adjusted(4, 2, -4, -2);
    button.text = buttonText(index.column());
    button.state = QStyle::State_Enabled | QStyle::State_Raised;
    QStyle* style = option.widget ? option.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_PushButton, &button, painter, option.widget);
}

QSize FileListDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    size.setHeight(std::max(size.height(), option.fontMetrics.height() + 10));
    // The width covers the caption plus 32 pixels. For a 60-pixel caption the column asks for 92,
    // and paint() insets the button by 4 on each side, leaving it 84.
    if (index.column() != FileListModel::PathColumn)
        size.setWidth(option.fontMetrics.horizontalAdvance(buttonText(index.column())) + 32);
    return size;
}

// Uses the same flag as paint(), so a cell drawn without a button does not react. A left release
// inside the cell emits the signal and is consumed; other events go to the base class.
bool FileListDelegate::editorEvent(
    QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option, const QModelIndex& index)
{
    if (event->type() == QEvent::MouseButtonRelease && index.column() != FileListModel::PathColumn
        && index.data(FileListModel::EnabledButtonRole).toBool()) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton && option.rect.contains(mouse->position().toPoint())) {
            emit buttonClicked(index);
            return true;
        }
    }
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}

// FileListSheet

FileListSheet::FileListSheet(QWidget* window)
    : QDialog(window)
    , m_title(new QLabel)
    , m_detail(new QLabel)
    , m_table(new QTableView)
    , m_model(new FileListModel(this))
    , m_closeButton(new QPushButton(tr("Close")))
    , m_exportButton(new QPushButton(tr("Export To CSV")))
    , m_mediaInfo(new QLabel)
    , m_previews(new PreviewList(this))
{
    setObjectName(QStringLiteral("fileListSheet"));
    setWindowModality(Qt::WindowModal);
    // Closed, it goes: nothing of it is left for screen readers to find.
    setAttribute(Qt::WA_DeleteOnClose);
    resize(720, 420);

    QFont titleFont = m_title->font();
    titleFont.setBold(true);
    m_title->setFont(titleFont);
    m_title->setWordWrap(true);
    m_detail->setWordWrap(true);

    auto* delegate = new FileListDelegate(m_table);
    // The model must be set before the selection signal is connected below, since setting it gives
    // the table a new selection model.
    m_table->setModel(m_model);
    m_table->setItemDelegate(delegate);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // This stops cell editing but not the drawn buttons: the view offers mouse events to the
    // delegate before it considers the edit triggers.
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Tab leaves the list for the buttons, as in any dialog: the arrows move in it.
    m_table->setTabKeyNavigation(false);
    m_table->setShowGrid(false);
    m_table->setWordWrap(false);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter); // over the paths' start
    m_table->horizontalHeader()->setSectionResizeMode(FileListModel::PathColumn, QHeaderView::Stretch);
    // These columns take their width from the delegate's sizeHint(), and the path column stretches
    // over what remains.
    for (int column = FileListModel::PreviewColumn; column < FileListModel::ColumnCount; ++column)
        m_table->horizontalHeader()->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    connect(delegate, &FileListDelegate::buttonClicked, this, [this](const QModelIndex& index) {
        switch (index.column()) {
        case FileListModel::PreviewColumn: previewRow(index.row()); break;
        case FileListModel::CopyColumn: copyRow(index.row()); break;
        case FileListModel::ShowColumn: showInFileManager(index.row()); break;
        default: break;
        }
    });
    connect(m_table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
        &FileListSheet::selectionChanged);

    auto* copy = new QAction(this);
    copy->setShortcut(QKeySequence::Copy);
    // The context refers to the widget an action is added to, not to its parent. Added to the
    // table, both shortcuts work while the table has the focus and leave the rest of the sheet
    // alone.
    copy->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(copy, &QAction::triggered, this, &FileListSheet::copySelection);
    m_table->addAction(copy);
    auto* preview = new QAction(this);
    preview->setShortcut(Qt::Key_Space);
    preview->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(preview, &QAction::triggered, this, &FileListSheet::togglePreview);
    m_table->addAction(preview);

    // Closing goes through reject(), the same way Escape takes, so both end in the deletion set up
    // above.
    connect(m_closeButton, &QPushButton::clicked, this, &QDialog::reject);
    m_closeButton->setDefault(true);

    connect(m_exportButton, &QPushButton::clicked, this, &FileListSheet::chooseExportFile);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_exportButton);
    buttons->addStretch();
    buttons->addWidget(m_closeButton);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 18, 20, 18);
    layout->addWidget(m_title);
    layout->addWidget(m_detail);
    layout->addWidget(m_table, 1);
    m_mediaInfo->setObjectName(QStringLiteral("mediaInfo"));
    m_mediaInfo->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Reserves one line even while the label is empty, so the table does not change height as
    // descriptions come and go.
    m_mediaInfo->setMinimumHeight(m_mediaInfo->fontMetrics().height());
    layout->addWidget(m_mediaInfo);
    layout->addLayout(buttons);
}

// Returns null when nothing was opened, so a caller must check before using the sheet. Otherwise
// the link supplies the texts and decides which optional columns appear.
FileListSheet* FileListSheet::display(QWidget* window, const MediaLinkInfo& link, const QString& searchText)
{
    // A link without files opens nothing.
    if (link.refs.empty() && link.filenames.isEmpty())
        return nullptr;
    return display(window, FileListSheetPath::forLink(link, searchText), link.title, link.detail, link.allowCopy,
        link.showInFinder);
}

FileListSheet* FileListSheet::display(QWidget* window, std::vector<FileListSheetPath> rows, const QString& title,
    const QString& detail, bool allowCopy, bool showInFinder)
{
    // The one shown, never one closed and about to go.
    FileListSheet* sheet = nullptr;
    // A request made while a sheet is up refills that sheet instead of stacking another on the
    // window. The window is dereferenced here and must not be null.
    for (FileListSheet* child : window->findChildren<FileListSheet*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (child->isVisible())
            sheet = child;
    }
    if (!sheet)
        sheet = new FileListSheet(window);
    sheet->fill(std::move(rows), title, detail, allowCopy, showInFinder);
    sheet->open();
    return sheet;
}

// Serves both a new sheet and one being reused, so each text, column and row is set afresh and
// nothing of an earlier list remains.
void FileListSheet::fill(std::vector<FileListSheetPath> rows, const QString& title, const QString& detail,
    bool allowCopy, bool showInFinder)
{
    setWindowTitle(title);
    m_title->setText(title);
    m_detail->setText(detail);
    m_detail->setVisible(!detail.isEmpty());
    FileListSheetPath::sort(rows);
    m_model->setRows(std::move(rows));
    // Hides whole columns for the list. Within a shown column the flags of each row still decide
    // which cells get a button.
    m_table->setColumnHidden(FileListModel::CopyColumn, !allowCopy);
    m_table->setColumnHidden(FileListModel::ShowColumn, !showInFinder);
    m_table->resizeRowsToContents();
    m_table->clearSelection();
    selectionChanged(); // the reset of the rows dropped the selection without a word
}

QString FileListSheet::title() const
{
    return m_title->text();
}

QString FileListSheet::detail() const
{
    return m_detail->text();
}

bool FileListSheet::detailShown() const
{
    // Asks for the label's own hidden state. isVisible() would also be false whenever the sheet
    // itself is not on screen.
    return !m_detail->isHidden();
}

QModelIndexList FileListSheet::selectedRows() const
{
    QModelIndexList selected = m_table->selectionModel()->selectedRows();
    // The selection model reports rows in no promised order; sorting makes copying and previewing
    // follow the table from top to bottom.
    std::sort(selected.begin(), selected.end());
    return selected;
}

// Offers the same files in two forms, URLs for programs that paste files and text for editors.
// Each path ends in a newline, the last one too: "/a" and "/b" give "/a\n/b\n". With nothing
// selected the clipboard keeps its contents.
void FileListSheet::copySelection() const
{
    const QModelIndexList selected = selectedRows();
    if (selected.isEmpty())
        return;
    QString text;
    QList<QUrl> urls;
    for (const QModelIndex& index : selected) {
        const QString& path = m_model->row(index.row()).path;
        text += path + QLatin1Char('\n');
        urls.append(platform::fileUrl(path));
    }
    auto* mime = new QMimeData;
    mime->setUrls(urls);
    mime->setText(text);
    // The clipboard takes ownership of the data, so it is not deleted here.
    QGuiApplication::clipboard()->setMimeData(mime);
}

// Null is accepted and turns previewing off. A new list is filled from the current selection at
// once rather than at the next change.
void FileListSheet::setPreviews(PreviewList* previews)
{
    m_previews = previews;
    selectionChanged();
}

void FileListSheet::selectionChanged()
{
    const QModelIndexList selected = selectedRows();
    // Comes before the check for a preview list, so the description works without one.
    describeSelection(selected);
    if (!m_previews)
        return;
    QList<QUrl> files;
    for (const QModelIndex& index : selected) {
        const FileListSheetPath& file = m_model->row(index.row());
        // Rows that cannot be played are left out, so the list may be shorter than the selection:
        // three selected rows with one unplayable give two items.
        if (file.playable)
            files.append(platform::fileUrl(file.path));
    }
    m_previews->setItems(std::move(files));
    m_previews->reload();
}

void FileListSheet::describeSelection(const QModelIndexList& selected)
{
    // The number is raised even when the method returns early, which invalidates any answer still
    // on its way. If file A is request 1 and B is then selected as request 2, A's late description
    // finds 2 in the counter and is dropped.
    const int request = ++m_descriptions;
    m_mediaInfo->clear();
    if (selected.size() != 1 || !m_model->row(selected.front().row()).playable)
        return;
    const QString path = m_model->row(selected.front().row()).path;
    // The sheet may be deleted while the file is read. The pointer is merely carried through the
    // background step and examined on the main thread, where widgets live.
    QPointer<FileListSheet> self(this);
    platform::onBackground([self, request, path] {
        const QString description = describeMediaFile(path);
        platform::onMain([self, request, description] {
            if (self && self->m_descriptions == request)
                self->m_mediaInfo->setText(description);
        });
    });
}

// An open panel can be closed whatever it holds, but it is opened only if the selection has
// something playable.
void FileListSheet::togglePreview() const
{
    if (!m_previews)
        return;
    if (m_previews->panelOpen())
        m_previews->setPanelOpen(false);
    else if (!m_previews->items().isEmpty())
        m_previews->setPanelOpen(true);
}

void FileListSheet::previewRow(int row)
{
    // Selecting comes first because it runs selectionChanged(), which loads the row's file into
    // the preview list before the panel opens.
    m_table->selectRow(row);
    if (m_previews)
        m_previews->setPanelOpen(true);
}

void FileListSheet::copyRow(int row)
{
    // The path is copied before the sheet closes. Closing defers the deletion to the event loop,
    // so the signal can still be emitted afterwards.
    const QString path = m_model->row(row).path;
    reject();
    emit copyMediaRequested(path);
}

void FileListSheet::showInFileManager(int row)
{
    const FileListSheetPath& file = m_model->row(row);
    // The same flag governs the button, so a row drawn without one does nothing here either.
    if (file.showInFinder)
        platform::revealInFileManager(file.path,
            tellDesktopFailure(this, tr("Unable to show the item in the file manager")));
}

void FileListSheet::chooseExportFile()
{
    // The sheet goes as it closes: the list and the window go with the chooser.
    std::vector<FileListSheetPath> rows = this->rows();
    QWidget* window = parentWidget();
    reject();
    QFileDialog* dialog = newCSVSaveDialog(window, tr("Media Files"));
    // The chooser, not the sheet, is the connection's context: the sheet is deleted while the
    // chooser is open, and a connection bound to it would go with it. The rows travel inside the
    // lambda for the same reason.
    connect(dialog, &QFileDialog::fileSelected, dialog,
        [window, rows = std::move(rows)](const QString& csvPath) { exportRows(rows, csvPath, window); });
    dialog->open();
}

std::vector<FileListSheetPath> FileListSheet::rows() const
{
    std::vector<FileListSheetPath> rows;
    for (int row = 0; row < m_model->rowCount(); ++row)
        rows.push_back(m_model->row(row));
    return rows;
}

// Exports to a known path without a chooser and leaves the sheet open.
void FileListSheet::exportTo(const QString& csvPath)
{
    exportRows(rows(), csvPath, parentWidget());
}

// Depends on no sheet, since the one the rows came from may be gone. Success is silent; failures
// are reported on the main thread.
void FileListSheet::exportRows(std::vector<FileListSheetPath> rows, const QString& csvPath, QWidget* parent)
{
    QPointer<QWidget> window = parent;
    platform::onBackground([window, csvPath, rows = std::move(rows)] {
        // A file dialog gives a folder name that is not UTF-8 back with marks.
        const Result<QString> target = platform::pathOnDisk(csvPath);
        // A path that cannot be resolved becomes a failed status, so it is reported the same way
        // as a failed write.
        const Status written = target ? FileListSheetPath::writeCSV(*target, rows) : Status::failure(target.error());
        platform::onMain([window, written] {
            if (written.ok())
                return;
            // Logged before the window is checked, so a failure leaves a trace even if the window
            // was closed during the write and no alert can be shown.
            LGLogError("%@", written.error());
            if (!window)
                return;
            showSheetModalForWindow(window, tr("The list could not be exported"), written.error(), AlertStyle::Warning,
                false, QString(), {}, nullptr, nullptr);
        });
    });
}

} // namespace qy
