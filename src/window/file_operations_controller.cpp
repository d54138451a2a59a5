/*
 * Drives library duplicates, moves, deletions and renames, and media copies, from the user's
 * request to the final alert or selection. A request passes through a dialog or warning whose
 * callback starts the work in LibraryFileOperations or LibraryRenames; these report back by
 * signals. Those signals update the library's row in the outline model or the shared progress
 * sheet, and operationFinished or renameEnded closes the matter. The dialogs do not block, so
 * their callbacks hold shared pointers to the libraries and copies of the paths.
 */
#include "window/file_operations_controller.h"

#include "catalogue/catalogue.h"
#include "catalogue/item_kinds.h"
#include "catalogue/library_file_operations.h"
#include "catalogue/library_rename.h"
#include "catalogue/library_renames.h"
#include "foundation/block_alert.h"
#include "model/library_instance.h"
#include "platform/dispatch.h"
#include "platform/keyboard_focus.h"
#include "platform/path_bytes.h"
#include "ui/file_dialog_prompt.h"
#include "ui/library_outline_view.h"
#include "volumes/source_instance.h"
#include "volumes/volume_instance.h"
#include "window/library_window_controller.h"
#include "window/outline_model.h"
#include "window/progress_sheet.h"
#include "window/recent_libraries.h"
#include "window/save_library_dialog.h"
#include "window/sources_controller.h"
#include "window/sources_model.h"
#include "window/sources_pane.h"
#include "window/sources_pane_controller.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

namespace qy {

namespace {

// The outline model finds a library's row by this address. The pointer owns nothing, so the
// caller's shared pointer must keep the library alive while it is used.
const RootItem* rowOf(const std::shared_ptr<LibraryInstance>& library)
{
    return static_cast<const RootItem*>(library.get());
}

QString copyingFailedText(const QString& reason)
{
    return QObject::tr("Unable to copy this file. Is your disk full? Do you have write privilege?") + QStringLiteral("\n\n")
        + reason;
}

} // namespace

FileOperationsController::FileOperationsController(LibraryWindowController& window)
    : QObject(&window), m_window(window), m_catalogue(window.sharedCatalogue()),
      m_operations(new LibraryFileOperations(this)), m_renames(new LibraryRenames(this))
{
    // Discovery leaves what the copies are writing to them.
    QPointer<LibraryFileOperations> operations(m_operations);
    // The catalogue is shared and may still call this while the operations object is being taken
    // down. The guarded pointer then reads null and the answer is an empty list.
    m_catalogue->setPendingCopyDestinations([operations] {
        return operations ? operations->pendingDestinations() : QStringList();
    });
    connect(m_operations, &LibraryFileOperations::libraryProgress, this,
            [this](const std::shared_ptr<LibraryInstance>& library, double fraction, bool active) {
                OutlineModel* model = m_window.outlineModel();
                // A negative fraction is raised to 0 before it reaches the row: -1 becomes 0.0,
                // while 0.4 passes unchanged. An inactive report removes the progress altogether.
                if (active)
                    model->setProgress(rowOf(library), std::max(0.0, fraction), library->operationInProgress());
                else
                    model->clearProgress(rowOf(library));
                model->refresh(rowOf(library));
            });
    // A move within one disk says so when its disk keeps it waiting; it cannot be cancelled.
    connect(m_operations, &LibraryFileOperations::diskNotAnswering, this,
            [this](const std::shared_ptr<LibraryInstance>& library) {
                m_window.outlineModel()->setProgress(rowOf(library), 0, LibraryFileOperations::notAnsweringText());
            });
    // The sheet is created by the first beginProgressSheet, so the pointer is null until then. The
    // total is ignored here because begin() has already been given the maximum.
    connect(m_operations, &LibraryFileOperations::sheetProgress, this, [this](qint64 bytes, qint64) {
        if (m_progressSheet)
            m_progressSheet->setValue(bytes);
    });
    connect(m_operations, &LibraryFileOperations::operationFinished, this, &FileOperationsController::operationFinished);
    connect(m_operations, &LibraryFileOperations::librariesDeleted, this,
            [this](const std::vector<LibraryNotDeleted>& left) {
                // The view is refreshed whether or not some libraries were left, so the rows agree
                // with the disk before an alert lists what remains.
                m_window.refreshViewForSource(true, true, false);
                if (left.empty())
                    return;
                // One line for a library that was left, its name followed by its reason.
                QStringList lines;
                for (const LibraryNotDeleted& library : left)
                    lines << QStringLiteral("%1: %2").arg(library.name, library.reason);
                showSheetModalForWindow(&m_window, tr("Some libraries were not deleted"), lines.join(QLatin1Char('\n')),
                                        AlertStyle::Warning, false, {}, {}, {}, {});
            });
    connect(&m_window, &LibraryWindowController::copyMediaRequested, this, &FileOperationsController::copyMedia);
    // The returned value tells the model whether a rename began, not whether it succeeded; the
    // result comes later through renameEnded.
    m_window.outlineModel()->setLibraryRenamer(
        [this](const std::shared_ptr<LibraryInstance>& library, const QString& typed) {
            return renameLibrary(library, typed);
        });
    // A rename shows in its row, as a copy does, until its disk answers.
    connect(m_renames, &LibraryRenames::started, this, [this](const std::shared_ptr<LibraryInstance>& library) {
        m_window.outlineModel()->setProgress(rowOf(library), 0, LibraryRenames::renamingText());
    });
    connect(m_renames, &LibraryRenames::stillWaiting, this, [this](const std::shared_ptr<LibraryInstance>& library) {
        m_window.outlineModel()->setProgress(rowOf(library), 0, LibraryRenames::notAnsweringText());
    });
    connect(m_renames, &LibraryRenames::ended, this, &FileOperationsController::renameEnded);
    // Return or F2 on a library whose name cannot be edited now: the reason, as for a refused name.
    connect(m_window.outlineView(), &LibraryOutlineView::nameEditRefused, this, [this](const QModelIndex& index) {
        const auto item = m_window.outlineModel()->rootItemAt(index);
        // The row may hold something other than a library. This test is what makes the static cast
        // below valid.
        if (!item || !ItemKinds::isExactLibrary(*item))
            return;
        const auto library = std::static_pointer_cast<LibraryInstance>(item);
        const LibraryRename rename(library);
        // Nothing has been typed at this point, so the current name is put to the check. An empty
        // reason means there is nothing to tell.
        if (const QString reason = rename.refusalWithoutDisk(rename.currentName()); !reason.isEmpty())
            tellRenameRefused(library->displayName(), reason);
    });
}

// Returns false in three cases: no library, an unchanged name, and a start that was refused. The
// last one alone raises an alert.
bool FileOperationsController::renameLibrary(const std::shared_ptr<LibraryInstance>& library, const QString& typed)
{
    if (!library || LibraryRename(library).isUnchanged(typed))
        return false;
    // Taken before the start, since the alert is shown from a later pass of the event loop and
    // must quote the name the user knew.
    const QString before = library->displayName();
    if (const Status started = m_renames->start(library, typed); !started) {
        // Told once the editor has closed, so that the alert keeps the focus.
        QTimer::singleShot(0, this, [this, before, reason = started.error()] { tellRenameRefused(before, reason); });
        return false;
    }
    return true;
}

// Ends what the started and stillWaiting signals put in the row. The progress is cleared before
// the result is looked at, so a failed rename does not leave its text behind.
void FileOperationsController::renameEnded(const std::shared_ptr<LibraryInstance>& library, const QString& formerName,
                                           const Status& result, const QString& formerPath)
{
    OutlineModel* model = m_window.outlineModel();
    model->clearProgress(rowOf(library));
    model->refresh(rowOf(library));
    if (!result) {
        tellRenameRefused(formerName, result.error());
        return;
    }
    // Reached on success alone, when fullPath() is already the new path: the saved catalogue and
    // the recent entry both need it. formerPath is the key by which the old recent entry is found.
    m_catalogue->saveLibraries();
    m_window.recentLibraries()->follow(formerPath, library->fullPath());
    // The same row, under its new name, stays the one chosen, unless the
    // user selected other rows while the disk took its time.
    QItemSelectionModel* selection = m_window.outlineView()->selectionModel();
    if (const QModelIndex index = model->indexOf(rowOf(library)); index.isValid()
        && (!selection->hasSelection() || selection->isRowSelected(index.row(), index.parent())))
        m_window.outlineView()->chooseRow(index);
}

void FileOperationsController::tellRenameRefused(const QString& name, const QString& reason)
{
    showSheetModalForWindow(&m_window, tr("\"%1\" cannot be renamed").arg(name), reason, AlertStyle::Informational,
                            false, {}, {}, {}, {});
}

// The catalogue is shared and may outlive this controller, so the callback installed by the
// constructor is taken back.
FileOperationsController::~FileOperationsController()
{
    m_catalogue->setPendingCopyDestinations({});
}

QString FileOperationsController::saveFolderFor(const QString& path) const
{
    // The first active source on line, in the list's order; else beside the item.
    const SourcesModel* sources = m_window.sourcesPaneController()->sourcesList()->model();
    // A source is passed over when it is inactive, has no volume, is off line, or its path is not
    // a folder. With A off line, B inactive and C usable, the result is C's path. With none
    // usable, "/Movies/Trip.fcpbundle" gives "/Movies".
    for (int row = 0; row < sources->rowCount(); ++row) {
        const auto source = sources->sourceAt(row);
        const auto volume = source ? source->volume() : nullptr;
        if (source && source->active() && volume && volume->online()) {
            const QString folder = source->path();
            if (platform::isFolder(folder))
                return folder;
        }
    }
    return QFileInfo(path).absolutePath();
}

// Returns as soon as the dialog is open; chosen runs later, when the dialog reports a path.
// Whatever the callback needs must therefore be captured by value, as both callers do with the
// library.
void FileOperationsController::askDestination(const std::shared_ptr<LibraryInstance>& library, const QString& title,
                                              std::function<void(const QString& path)> chosen)
{
    const QString from = library->fullPath();
    auto* dialog = new SaveLibraryDialog(title, QFileInfo(from).fileName(), saveFolderFor(from), &m_window);
    // The library's own place is refused in the sheet, before any question.
    dialog->setLibraryPath(from);
    // With this controller as the context object, the connection ends when the controller is
    // destroyed, so the callback cannot run on a dead one.
    connect(dialog, &SaveLibraryDialog::chosen, this, std::move(chosen));
    dialog->open();
}

void FileOperationsController::duplicateLibrary(const std::shared_ptr<LibraryInstance>& library)
{
    // The open state is read after the destination was chosen, not when the command was given,
    // because the library may have been opened while the dialog was up.
    askDestination(library, tr("Duplicate Library"), [this, library](const QString& path) {
        // A library Final Cut Pro holds open may change under the copy.
        if (!library->openState() || m_window.preferences().dontWarnBeforeCopy()) {
            startLibraryOperation(library, false, path);
            return;
        }
        showSheetModalForWindow(
            &m_window, tr("Please ensure that library is not open in FCP"),
            tr("It is very important that this library not be open in Final Cut Pro during the copy operation in "
               "order to avoid any risk that resulting copy might be corrupted.\n\nPlease ensure that this is the "
               "case before continuing."),
            AlertStyle::Warning, true, tr("Cancel"), { tr("Duplicate Library") },
            [this, library, path](int, bool suppressed) {
                // Stored with the go-ahead to copy. A true value lets later duplicates of open
                // libraries pass the test above without the warning; false keeps it coming.
                m_window.preferences().setDontWarnBeforeCopy(suppressed);
                startLibraryOperation(library, false, path);
            },
            {});
    });
}

// Follows the same path as a duplicate, with one difference: the warning about an open library
// does not consult dontWarnBeforeCopy, so silencing it for copies does not silence it for moves.
void FileOperationsController::moveLibrary(const std::shared_ptr<LibraryInstance>& library)
{
    askDestination(library, tr("Move Library"), [this, library](const QString& path) {
        if (!library->openState()) {
            startLibraryOperation(library, true, path);
            return;
        }
        showSheetModalForWindow(
            &m_window, tr("Please ensure that library is not open in FCP"),
            tr("It is very important that this library not be open in Final Cut Pro during the move "
               "operation.\n\nPlease ensure that this is the case before continuing."),
            AlertStyle::Warning, false, tr("Cancel"), { tr("Move Library") },
            [this, library, path](int, bool) { startLibraryOperation(library, true, path); }, {});
    });
}

// The common start of duplicates and moves. It reports a failure to begin; the outcome of work
// that did begin arrives in operationFinished.
void FileOperationsController::startLibraryOperation(const std::shared_ptr<LibraryInstance>& library, bool move,
                                                     const QString& destination)
{
    // The row closes and leaves the selection while its library is busy.
    OutlineModel* model = m_window.outlineModel();
    // The library may have no row in the current view, in which case the index is invalid and the
    // operation still goes ahead.
    if (const QModelIndex index = model->indexOf(rowOf(library)); index.isValid()) {
        m_window.outlineView()->collapse(index);
        m_window.outlineView()->selectionModel()->select(index, QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
    }
    const Status started = move ? m_operations->moveLibrary(library, destination)
                                : m_operations->duplicateLibrary(library, destination);
    // Refreshed after the start, so that the row reflects the state the call left the library in,
    // and before the alert, so that this also holds for a refused start.
    model->refresh(rowOf(library));
    if (!started)
        showSheetModalForWindow(&m_window, move ? tr("Moving Failed") : tr("Copying Failed"), started.error(),
                                AlertStyle::Informational, false, {}, {}, {}, {});
}

void FileOperationsController::deleteSelectedLibraries()
{
    // Selected objects are of several types. Those that are not exact libraries are skipped, and
    // if nothing is left deleteLibraries returns without asking.
    std::vector<std::shared_ptr<LibraryInstance>> libraries;
    for (const OutlineModel::Object& object : m_window.selectedObjects()) {
        if (const auto* item = std::get_if<std::shared_ptr<RootItem>>(&object); item && ItemKinds::isExactLibrary(**item))
            libraries.push_back(std::static_pointer_cast<LibraryInstance>(*item));
    }
    deleteLibraries(libraries);
}

void FileOperationsController::deleteLibraries(const std::vector<std::shared_ptr<LibraryInstance>>& libraries)
{
    if (libraries.empty())
        return;
    // One answer covers the whole batch. If one of three libraries has no Trash, the value is
    // false for the three, the button reads "Delete Completely" and the operation receives true as
    // its second argument.
    const bool trash = LibraryFileOperations::allHaveTrash(libraries);
    const QString message = libraries.size() == 1 ? tr("Delete Library?") : tr("Delete Libraries?");
    const QString text = libraries.size() == 1
        ? tr("Are you sure that you wish to delete library '%1'?").arg(libraries.front()->displayName())
        : tr("Are you sure that you wish to delete the %1 selected libraries?").arg(libraries.size());
    // The list and the Trash answer are captured by value, so what is carried out is what the
    // alert described, even if the selection changes while it is open.
    QMessageBox* alert = showSheetModalForWindow(
        &m_window, message, text, AlertStyle::Critical, false, tr("Cancel"),
        { trash ? tr("Send To Trash") : tr("Delete Completely") },
        [this, libraries, trash](int, bool) { m_operations->deleteLibraries(libraries, !trash); }, {});
    // What cannot be brought back from a Trash is never one Return away.
    if (!trash)
        alert->setDefaultButton(qobject_cast<QPushButton*>(alert->escapeButton()));
}

// One sheet is created on first use and reused for later copies. The cancel signal is connected at
// creation alone; connecting it at every call would run the handler several times for one click.
ProgressSheet* FileOperationsController::beginProgressSheet(const QString& text, qint64 maximum)
{
    if (!m_progressSheet) {
        m_progressSheet = new ProgressSheet(&m_window);
        connect(m_progressSheet, &ProgressSheet::cancelClicked, this, &FileOperationsController::progressCancelClicked);
    }
    m_progressSheet->begin(text, maximum);
    return m_progressSheet;
}

// Asks for a destination, settles the final path, asks about a replacement if that path is taken,
// then starts the copy. A failure at any of these steps is told in an alert and ends the request.
void FileOperationsController::copyMedia(const QString& path)
{
    auto* dialog = new QFileDialog(&m_window, tr("Copy Media"), saveFolderFor(path));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    setFileDialogPrompt(dialog, tr("Copy Media"));
    // The extension is added after the choice: the replacement is asked for on the final path.
    dialog->setOption(QFileDialog::DontConfirmOverwrite);
    // The last extension is left off the suggestion: "clip.take1.mov" is offered as "clip.take1".
    // mediaDestination works out the final name from the source path and the choice.
    dialog->selectFile(QFileInfo(path).completeBaseName());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QFileDialog::fileSelected, this, [this, path](const QString& chosen) {
        // The conversion can fail, and then there is no path to test or write to, so this comes
        // before everything that uses the destination.
        const Result<QString> onDisk = platform::pathOnDisk(chosen);
        if (!onDisk) {
            showSheetModalForWindow(&m_window, tr("Copying Failed"), onDisk.error(), AlertStyle::Informational, false,
                                    {}, {}, {}, {});
            return;
        }
        const QString destination = LibraryFileOperations::mediaDestination(path, *onDisk);
        // Captures by value, since it may run from the replacement alert after this handler has
        // returned.
        const auto start = [this, path, destination] {
            // The sheet is begun before the copy, which guarantees that m_progressSheet is set in
            // the failure branch. A copy that did not start sends no end to close the sheet, so
            // that branch closes it.
            beginProgressSheet(tr("Copying media..."), platform::fileSize(path));
            if (const Status started = m_operations->copyMedia(path, destination); !started) {
                m_progressSheet->done(QDialog::Rejected);
                showSheetModalForWindow(&m_window, tr("Copying Failed"), copyingFailedText(started.error()),
                                        AlertStyle::Informational, false, {}, {}, {}, {});
            }
        };
        // Tested on the final path, extension included, because that is the entry the copy would
        // replace.
        if (!platform::entryExists(destination)) {
            start();
            return;
        }
        showSheetModalForWindow(
            &m_window, tr("\"%1\" already exists. Do you want to replace it?").arg(QFileInfo(destination).fileName()),
            tr("It goes to the Trash once the copy is complete."), AlertStyle::Warning, false, tr("Cancel"),
            { tr("Replace") }, [start](int, bool) { start(); }, {});
    });
    dialog->open();
}

// Copies that are still counted after the cancel close the sheet through operationFinished when
// the last of them ends.
void FileOperationsController::progressCancelClicked()
{
    m_operations->cancelSheetCopies();
    // With nothing left to end, nothing else closes the sheet.
    if (m_operations->sheetCopyCount() == 0 && m_progressSheet)
        m_progressSheet->done(QDialog::Rejected);
}

// Handles the end of every kind of copy or move: the sheet first, then failure, then warnings, and
// last the recent list and the catalogue. The failure branch returns, so the later steps can rely
// on a finished operation.
void FileOperationsController::operationFinished(const FileOperationOutcome& outcome)
{
    const bool sheetCopy = outcome.code == CopyClientCode::CopyMedia || outcome.code == CopyClientCode::LibraryFromTemplate;
    // The sheet is shared, so it stays up until no sheet copy is left. With two under way, the
    // first to end finds a count of 1 and leaves it open; the second finds 0, and its result
    // decides between Accepted and Rejected.
    if (sheetCopy && m_progressSheet && m_operations->sheetCopyCount() == 0)
        m_progressSheet->done(outcome.succeeded ? QDialog::Accepted : QDialog::Rejected);
    if (!outcome.succeeded) {
        // What did not begin, or found no room on its disk, is told by its reason alone.
        const bool reasonAlone = outcome.movedInPlace || outcome.refused || outcome.noRoom;
        // A refused move gives "Moving Failed" with its reason alone. A move that failed while
        // copying gives "Copying Failed" with the text about disk space and privileges. A
        // cancelled operation shows no alert.
        const bool move = outcome.code == CopyClientCode::MoveLibrary;
        if (!outcome.cancelled)
            showSheetModalForWindow(&m_window, move && reasonAlone ? tr("Moving Failed") : tr("Copying Failed"),
                                    reasonAlone ? outcome.error : copyingFailedText(outcome.error),
                                    AlertStyle::Informational, false, {}, {}, {}, {});
        return;
    }
    // A warning accompanies a success, so there is no return here: the library is still followed
    // and selected.
    if (!outcome.warning.isEmpty())
        showSheetModalForWindow(&m_window, tr("Moving Incomplete"), outcome.warning, AlertStyle::Warning, false, {}, {},
                                {}, {});
    // A move is no use of the library: its recent entry follows it, uses kept.
    const bool moved = outcome.code == CopyClientCode::MoveLibrary;
    if (moved)
        m_window.recentLibraries()->follow(outcome.fromPath, outcome.finalPath);
    // A library moved on its disk is the same item at its new path; it is
    // catalogued there should it have been lost meanwhile.
    const bool libraryThere = outcome.code == CopyClientCode::DuplicateLibrary
        || outcome.code == CopyClientCode::LibraryFromTemplate || moved;
    // A media copy stops short of this, as it produces no library to catalogue.
    if (libraryThere)
        selectAddedLibrary(outcome.finalPath, moved ? SourcesController::Given::Moved : SourcesController::Given::New);
}

// Adds the library at once but selects it half a second later. When no item comes back there is no
// row to choose and nothing is scheduled.
void FileOperationsController::selectAddedLibrary(const QString& path, SourcesController::Given given)
{
    const std::shared_ptr<RootItem> item = m_window.sourcesController()->addLibrary(path, given);
    if (!item)
        return;
    QPointer<LibraryWindowController> window(&m_window);
    // The window may close during the delay, hence the guarded pointer. The captured item keeps
    // its address valid for indexOf.
    platform::onMainAfter(500, [window, item] {
        if (!window)
            return;
        // Filters and view are brought up to date first, because indexOf can find the new library
        // only once the model has a row for it.
        window->setFilters();
        window->refreshViewForSource(true, true, true);
        // Selected, and the keyboard's row: F2 and the row commands act on it.
        // Put there by the copy, not by a click: its ring shows it.
        LibraryOutlineView* outline = window->outlineView();
        outline->chooseRow(window->outlineModel()->indexOf(item.get()));
        platform::keyboardMovedTo(outline);
    });
}

} // namespace qy
