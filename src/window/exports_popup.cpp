/*
 * Shows an item's exports in a popup beside its row button and acts on clicks in it. A click in
 * the outline is resolved to an item, ExportList builds its lines, and a fresh view is made from
 * them and handed to the popup window. The view reports only row numbers, which index the lines
 * kept by ExportsPopup, so both must come from the same list. Re-linking goes through a file
 * dialog, closes the popup and then changes the item's records; the kept item must therefore
 * outlast the popup window.
 */
#include "window/exports_popup.h"

#include "foundation/block_alert.h"
#include "logging/log.h"
#include "model/event_instance.h"
#include "model/library_instance.h"
#include "model/project_instance.h"
#include "platform/app_paths.h"
#include "platform/file_manager.h"
#include "platform/path_bytes.h"
#include "ui/desktop_failure.h"
#include "ui/file_dialog_prompt.h"
#include "ui/library_outline_view.h"
#include "ui/named_images.h"
#include "ui/popup_window.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace qy {

namespace {

// Must agree with the 19 in ExportList::tableHeight, or the table would cut off or pad its last
// lines.
constexpr int kLineHeight = 19;
constexpr int kMaxTitleWidth = 500;

QLabel* textCell(const QString& text, bool missing)
{
    auto* label = new QLabel(text);
    const QColor colour = missing ? QColor(140, 140, 140) : QColor(191, 191, 191);
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(colour.name()));
    label->setFixedHeight(kLineHeight);
    return label;
}

// The button has only an icon, so the tool tip also serves as its accessible name. The image name
// becomes the object name, by which a button can be found.
QToolButton* buttonCell(const QString& image, const QString& toolTip)
{
    auto* button = new QToolButton;
    button->setIcon(namedImage(image));
    button->setIconSize(QSize(16, 16));
    button->setFixedSize(kLineHeight, kLineHeight);
    button->setAutoRaise(true);
    button->setToolTip(toolTip);
    button->setAccessibleName(toolTip);
    button->setObjectName(image);
    return button;
}

} // namespace

// Everything is built once from the lines, which are not kept; a changed list needs a new view.
ExportsPopupView::ExportsPopupView(const QList<ExportLine>& lines, QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    m_message = new QLabel;
    m_message->setObjectName(QStringLiteral("exportsMessage"));
    m_message->setStyleSheet(QStringLiteral("color: rgb(191, 191, 191); background: transparent;"));
    m_message->setWordWrap(false);
    layout->addWidget(m_message);

    m_table = new QScrollArea;
    m_table->setObjectName(QStringLiteral("exportsTable"));
    m_table->setFrameShape(QFrame::NoFrame);
    m_table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_table->setStyleSheet(QStringLiteral("background: transparent;"));
    // A thin grey knob, seen on the popup's dark background.
    m_table->verticalScrollBar()->setStyleSheet(QStringLiteral(
        "QScrollBar:vertical { width: 8px; background: transparent; }"
        "QScrollBar::handle:vertical { background: rgb(120, 120, 120); border-radius: 3px; min-height: 20px; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0px; }"));
    auto* rows = new QWidget;
    auto* grid = new QGridLayout(rows);
    // The 4 above and 5 below are the 9 that ExportList::tableHeight adds, and rows have no space
    // between them: three rows need 4 + 3 * 19 + 5 = 66 pixels.
    grid->setContentsMargins(0, 4, 0, 5);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(0);
    const QFontMetrics metrics(QApplication::font());
    int titleWidth = 0;
    for (int row = 0; row < lines.size(); ++row) {
        const ExportLine& line = lines.at(row);
        auto* icon = new QLabel;
        icon->setPixmap(namedImage(line.iconName()).pixmap(16, 16));
        icon->setFixedSize(16, kLineHeight);
        grid->addWidget(icon, row, 0);
        const QDateTime date = line.date();
        grid->addWidget(textCell(date.isValid() ? QLocale().toString(date.toLocalTime(), QLocale::ShortFormat)
                                                : QString(),
                                 line.missing()),
                        row, 1);
        QLabel* title = textCell(metrics.elidedText(line.title(), Qt::ElideMiddle, kMaxTitleWidth), line.missing());
        // The tool tip gives the full place of the file, or where it was looked for when it is
        // missing; it is empty for a web export.
        title->setToolTip(line.filePath.isEmpty() ? line.testPath : line.filePath);
        grid->addWidget(title, row, 2);
        titleWidth = std::max(titleWidth, metrics.horizontalAdvance(line.title()));

        QToolButton* action = nullptr;
        QToolButton* reveal = nullptr;
        // The pair of buttons depends on what build found: an address gets mail and open, a
        // present file preview and reveal, a missing file only re-link. A line with neither an
        // address nor a checked path gets no buttons.
        if (!line.url.isEmpty()) {
            action = buttonCell(QStringLiteral("pictos-sendmail"), tr("Send the address by mail"));
            reveal = buttonCell(QStringLiteral("pictos-goto"), tr("Open the web page"));
        } else if (line.checked) {
            if (!line.missing())
                action = buttonCell(QStringLiteral("pictos-quicklook"), tr("Preview"));
            reveal = line.missing() ? buttonCell(QStringLiteral("pictos-relinkexport"), tr("Re-link"))
                                    : buttonCell(QStringLiteral("pictos-goto"), tr("Show in the file manager"));
        }
        // Empty cells keep the buttons of every line in their columns.
        for (auto [button, column] : { std::pair { action, 3 }, std::pair { reveal, 4 } }) {
            QWidget* cell = button;
            if (!button) {
                cell = new QWidget;
                cell->setFixedSize(kLineHeight, kLineHeight);
            }
            grid->addWidget(cell, row, column);
        }
        // The row is captured by value, since the loop variable is gone by the time of a click.
        if (action)
            connect(action, &QToolButton::clicked, this, [this, row] { emit actionPressed(row); });
        if (reveal)
            connect(reveal, &QToolButton::clicked, this, [this, row] { emit revealPressed(row); });
    }
    // The widest full title sets the column, within the limit: 200 pixels give 215, while 620 give
    // 500 + 15 = 515, enough for the shortened text.
    grid->setColumnMinimumWidth(2, std::min(kMaxTitleWidth, titleWidth) + 15);
    m_table->setWidget(rows);
    m_table->setWidgetResizable(true);
    layout->addWidget(m_table);

    if (lines.isEmpty()) {
        m_message->setText(tr("None of your exported media files are currently accessible.\nHold down the "
                              "Alt key when opening this list to see all the elements."));
        m_table->hide();
    } else {
        m_message->hide();
        rows->adjustSize();
        // 15 is the number of lines at which tableHeight reaches its limit. From 16 on the bar is
        // always shown and its width is added, so that it does not cover the buttons; below that
        // it is switched off.
        const bool scrolls = lines.size() > 15;
        m_table->setVerticalScrollBarPolicy(scrolls ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
        const int scrollBar = scrolls ? m_table->verticalScrollBar()->sizeHint().width() : 0;
        m_table->setFixedSize(rows->sizeHint().width() + scrollBar, ExportList::tableHeight(int(lines.size())));
    }
    adjustSize();
}

// The host owns this object, while popups is held by reference and must outlive it. Without an
// outline no clicks are connected, but show can still be called directly.
ExportsPopup::ExportsPopup(LibraryOutlineView* outline, QWidget* host, RowPopups& popups, ItemResolver resolver,
                           std::function<void()> saveCatalogue, QString aliasesFolder)
    : QObject(host)
    , m_host(host)
    , m_popups(popups)
    , m_saveCatalogue(std::move(saveCatalogue))
    , m_aliasesFolder(aliasesFolder.isEmpty() ? platform::exportAliasesFolder() : std::move(aliasesFolder))
{
    if (!outline)
        return;
    connect(outline, &LibraryOutlineView::exportsClicked, this,
            [this, outline, resolver = std::move(resolver)](const QModelIndex& index, const QRect& rect) {
                // The row's rectangle is in viewport coordinates and the popup is placed in the
                // host's, so the host must be an ancestor of the viewport.
                const QRect button(outline->viewport()->mapTo(m_host, rect.topLeft()), rect.size());
                // Asks for the keys held right now rather than those of the last event handled.
                const bool alt = QGuiApplication::queryKeyboardModifiers() & Qt::AltModifier;
                show(resolver(index), button, alt);
            });
    // The pointer is tested in global coordinates against the popup's content, because it has
    // already left the outline when this arrives.
    connect(outline, &LibraryOutlineView::controlExited, this, [this](const QModelIndex&, RowControl control) {
        // Leaving the button closes the list unless the pointer went into it.
        if (control == RowControl::Exports && m_window && m_window->isVisible()
            && !m_window->contentView()->rect().contains(m_window->contentView()->mapFromGlobal(QCursor::pos())))
            hide();
    });
}

ExportsPopupView* ExportsPopup::view() const
{
    return m_window ? qobject_cast<ExportsPopupView*>(m_window->content()) : nullptr;
}

// A list already open for the same item is closed and rebuilt when only the Alt state differs. An
// item with records can still give no lines, as when all its files are missing; the view then
// shows its message.
void ExportsPopup::show(const RowItem& item, const QRect& button, bool showMissing)
{
    if (!ExportList::hasExports(item))
        return;
    if (m_window && m_window->isVisible()) {
        if (m_item == item && m_showMissing == showMissing)
            return;
        hide();
    }
    m_showMissing = showMissing;
    // Item and lines are stored before the window opens, as the button handlers read them by
    // index.
    m_item = item;
    m_lines = ExportList::build(ExportList::recordsOf(item), showMissing);
    auto* view = new ExportsPopupView(m_lines);
    connect(view, &ExportsPopupView::actionPressed, this, &ExportsPopup::actionPressed);
    connect(view, &ExportsPopupView::revealPressed, this, &ExportsPopup::revealPressed);
    m_window = m_popups.openPopup(view, button.center(), button);
}

// Only the window is let go. The item and its lines stay, since a re-link started from the dialog
// still needs the item after this call.
void ExportsPopup::hide()
{
    RowPopups::hidePopup(m_window);
    m_window = nullptr;
}

// A web line opens a mail draft and a present file goes to the preview list; a missing file, or a
// line with no place, does nothing.
void ExportsPopup::actionPressed(int index)
{
    if (index < 0 || index >= m_lines.size())
        return;
    const ExportLine& line = m_lines.at(index);
    if (!line.url.isEmpty())
        QDesktopServices::openUrl(ExportList::mailFor(line));
    else if (!line.filePath.isEmpty() && m_previews) {
        // The list is replaced by this one file and reloaded before the panel opens, so the panel
        // starts on it.
        m_previews->setItems({ platform::fileUrl(line.filePath) });
        m_previews->reload();
        m_previews->setPanelOpen(true);
    }
}

// An address is tried first, then a file on disk; only a line that was checked and not found leads
// to the re-link dialog.
void ExportsPopup::revealPressed(int index)
{
    if (index < 0 || index >= m_lines.size())
        return;
    const ExportLine& line = m_lines.at(index);
    if (!line.url.isEmpty())
        QDesktopServices::openUrl(line.url);
    else if (!line.filePath.isEmpty())
        platform::revealInFileManager(line.filePath,
            tellDesktopFailure(m_host ? m_host->window() : nullptr, tr("Unable to show the item in the file manager")));
    else if (line.missing())
        openRelinkDialog(line);
}

// The dialog is opened without blocking, so the result arrives in the finished handler after this
// method has returned.
void ExportsPopup::openRelinkDialog(const ExportLine& line)
{
    const QString alias = ExportList::relinkFilePath(line, m_aliasesFolder);
    QString itemPath;
    if (const auto project = m_item.project.lock())
        itemPath = project->fullPath();
    else if (const auto event = m_item.event.lock())
        itemPath = event->fullPath();
    else if (const auto library = m_item.library.lock())
        itemPath = library->fullPath();
    // The dialog starts in the folder that holds the library, event or project. An empty path is
    // kept empty, because QFileInfo would turn it into the current folder.
    const QString folder = itemPath.isEmpty() ? QString() : QFileInfo(itemPath).absolutePath();
    QWidget* window = m_host ? m_host->window() : nullptr;
    auto* dialog = new QFileDialog(window, tr("Re-link"), folder);
    dialog->setObjectName(QStringLiteral("relinkExportDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setFileMode(QFileDialog::ExistingFile);
    const QString prompt = tr("Re-link '%1' to This File").arg(ExportList::exportedName(alias));
    setFileDialogPrompt(dialog, prompt);
    dialog->setWindowTitle(prompt);
    // The choice is narrowed to the exported file's own kind: "clip.mov" allows "*.mov". A name
    // without a suffix sets no filter.
    const QString suffix = QFileInfo(ExportList::exportedName(alias)).suffix();
    if (!suffix.isEmpty())
        dialog->setNameFilter(QStringLiteral("*.%1").arg(suffix));
    // A copy is needed: line refers into m_lines, which another show can replace while the dialog
    // is open.
    const ExportLine kept = line;
    connect(dialog, &QFileDialog::finished, this, [this, dialog, kept](int result) {
        const QStringList chosen = dialog->selectedFiles();
        // The handler also runs on cancel, so the popup closes either way. After a re-link its
        // lines would be out of date, and the next opening builds them anew.
        hide();
        if (result == QDialog::Accepted && !chosen.isEmpty())
            relinkLine(kept, chosen.first());
    });
    dialog->open();
}

Status ExportsPopup::relink(int index, const QString& target)
{
    if (index < 0 || index >= m_lines.size())
        return Status::failure(tr("No such export."));
    return relinkLine(m_lines.at(index), target);
}

// Both ways to re-link end here, so a failure is logged, shown over the host's window and returned
// to the caller alike.
Status ExportsPopup::relinkLine(const ExportLine& line, const QString& target)
{
    const Status done = ExportList::relink(line, target, m_aliasesFolder, m_item);
    if (!done) {
        LGLogError("Cannot re-link the export %@ to %@: %@", line.testPath, target, done.error());
        auto* box = new QMessageBox(QMessageBox::Warning, tr("The export could not be re-linked"), done.error(),
                                    QMessageBox::Ok, m_host ? m_host->window() : nullptr);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowModality(Qt::WindowModal);
        fitAlertTitle(box);
        box->open();
        return done;
    }
    // The line still holds the record from before the re-link, so a missing key means that a new
    // re-link file was stored and the catalogue has to be saved. Otherwise only the link on disk
    // changed.
    if (!line.record.contains(QStringLiteral("aliasURL")) && m_saveCatalogue)
        m_saveCatalogue();
    return done;
}

} // namespace qy
