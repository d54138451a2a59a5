/*
 * Takes a request to duplicate, move, delete or copy media from its dialog or confirmation sheet
 * to m_fileOperations, and turns the signals that come back into row progress, a progress sheet
 * and closing messages. installFileOperations() creates that object and its connections, so it has
 * to run before the other methods here. Library duplicates and moves show their progress in the
 * library's row, while media copies share the one sheet in m_progressSheet. Starting and finishing
 * are reported apart: a Status tells at once that an operation could not start, and
 * fileOperationFinished() hears how it ended. A library that arrives at a new path is then
 * catalogued and selected by selectAddedLibrary().
 */
#include "window/library_window_controller.h"

#include "catalogue/catalogue.h"
#include "catalogue/item_kinds.h"
#include "catalogue/library_file_operations.h"
#include "foundation/block_alert.h"
#include "model/library_instance.h"
#include "platform/dispatch.h"
#include "platform/path_bytes.h"
#include "ui/file_dialog_prompt.h"
#include "ui/library_outline_view.h"
#include "volumes/source_instance.h"
#include "volumes/volume_instance.h"
#include "window/progress_sheet.h"
#include "window/save_library_dialog.h"
#include "window/sources_controller.h"
#include "window/sources_model.h"
#include "window/sources_pane.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

namespace qy {

namespace {

// The model finds rows by the address of their RootItem, so the library pointer is converted to
// that base before it is handed over. The result owns nothing.
const RootItem* rowOf(const std::shared_ptr<LibraryInstance>& library)
{
    return static_cast<const RootItem*>(library.get());
}

// The reason follows the general text after a blank line. Failed moves show their bare reason
// instead.
QString copyingFailedText(const QString& reason)
{
    return QObject::tr("Unable to copy this file. Is your disk full? Do you have write privilege?") + QStringLiteral("\n\n")
        + reason;
}

} // namespace

void LibraryWindowController::installFileOperations()
{
    m_fileOperations = new LibraryFileOperations(this);
    // Discovery leaves what the copies are writing to them.
    QPointer<LibraryFileOperations> operations(m_fileOperations);
    // The catalogue is shared and may outlive the window, so the callback holds a QPointer: once
    // the operations object is destroyed it answers with an empty list instead of following a
    // dangling pointer.
    m_catalogue->setPendingCopyDestinations([operations] {
        return operations ? operations->pendingDestinations() : QStringList();
    });
    connect(m_fileOperations, &LibraryFileOperations::libraryProgress, this,
            [this](const std::shared_ptr<LibraryInstance>& library, double fraction, bool active) {
                // A negative fraction is drawn as 0, so -1 gives 0.0 while 0.4 stays 0.4. When the
                // operation is no longer active the progress is cleared rather than left at its
                // last value.
                if (active)
                    m_model->setProgress(rowOf(library), std::max(0.0, fraction), library->operationInProgress());
                else
                    m_model->clearProgress(rowOf(library));
                // Needed in both cases, since the row must also be drawn again once its progress
                // is gone.
                m_model->refresh(rowOf(library));
            });
    // The total in the signal is ignored because the sheet got its maximum in
    // beginProgressSheet(). The sheet is created on first use, hence the null check.
    connect(m_fileOperations, &LibraryFileOperations::sheetProgress, this, [this](qint64 bytes, qint64) {
        if (m_progressSheet)
            m_progressSheet->setValue(bytes);
    });
    connect(m_fileOperations, &LibraryFileOperations::operationFinished, this,
            &LibraryWindowController::fileOperationFinished);
    connect(m_fileOperations, &LibraryFileOperations::librariesDeleted, this,
            [this](const std::vector<LibraryNotDeleted>& left) {
                // Done even when some libraries were left, as others in the same request may be
                // gone. It is the coalesced refresh, not an immediate one.
                refreshViewForSource(true, true, false);
                if (left.empty())
                    return;
                QStringList lines;
                for (const LibraryNotDeleted& library : left)
                    lines << QStringLiteral("%1: %2").arg(library.name, library.reason);
                showSheetModalForWindow(this, tr("Some libraries were not deleted"), lines.join(QLatin1Char('\n')),
                                        AlertStyle::Warning, false, {}, {}, {}, {});
            });
    connect(this, &LibraryWindowController::copyMediaRequested, this, &LibraryWindowController::copyMedia);
}

QString LibraryWindowController::saveFolderFor(const QString& path) const
{
    // The first active source on line, in the list's order; else beside the item.
    const SourcesModel* sources = m_sourcesList->model();
    // A source is passed over when it is inactive, has no volume, is off line or its path is not a
    // folder. If none is left, "/a/b/clip.mov" gives "/a/b".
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

// Returns as soon as the dialog is open. The callbacks hold the library by shared pointer, so it
// stays alive until the user has answered.
void LibraryWindowController::duplicateLibrary(const std::shared_ptr<LibraryInstance>& library)
{
    const QString from = library->fullPath();
    auto* dialog = new SaveLibraryDialog(tr("Duplicate Library"), QFileInfo(from).fileName(), saveFolderFor(from), this);
    connect(dialog, &SaveLibraryDialog::chosen, this, [this, library, from](const QString& path) {
        if (path == from)
            return;
        // A library Final Cut Pro holds open may change under the copy.
        if (!library->openState() || m_preferences.dontWarnBeforeCopy()) {
            startLibraryOperation(library, false, path);
            return;
        }
        showSheetModalForWindow(
            this, tr("Please ensure that library is not open in FCP"),
            tr("It is very important that this library not be open in Final Cut Pro during the copy operation in "
               "order to avoid any risk that resulting copy might be corrupted.\n\nPlease ensure that this is the "
               "case before continuing."),
            AlertStyle::Warning, true, tr("Cancel"), { tr("Duplicate Library") },
            [this, library, path](int, bool suppressed) {
                // Stored before the copy starts, whatever its value. Once true, later duplicates
                // of an open library skip this sheet; moves do not look at it.
                m_preferences.setDontWarnBeforeCopy(suppressed);
                startLibraryOperation(library, false, path);
            },
            {});
    });
    dialog->open();
}

void LibraryWindowController::moveLibrary(const std::shared_ptr<LibraryInstance>& library)
{
    const QString from = library->fullPath();
    auto* dialog = new SaveLibraryDialog(tr("Move Library"), QFileInfo(from).fileName(), saveFolderFor(from), this);
    connect(dialog, &SaveLibraryDialog::chosen, this, [this, library, from](const QString& path) {
        if (path == from)
            return;
        // Unlike duplicating, no preference skips the warning: moving an open library asks every
        // time.
        if (!library->openState()) {
            startLibraryOperation(library, true, path);
            return;
        }
        showSheetModalForWindow(
            this, tr("Please ensure that library is not open in FCP"),
            tr("It is very important that this library not be open in Final Cut Pro during the move "
               "operation.\n\nPlease ensure that this is the case before continuing."),
            AlertStyle::Warning, false, tr("Cancel"), { tr("Move Library") },
            [this, library, path](int, bool) { startLibraryOperation(library, true, path); }, {});
    });
    dialog->open();
}

// Both the direct path and the confirmed one end here; move chooses between the two operations. A
// library without a row at the moment, such as one filtered out, is still processed.
void LibraryWindowController::startLibraryOperation(const std::shared_ptr<LibraryInstance>& library, bool move,
                                                    const QString& destination)
{
    // The row closes and leaves the selection while its library is busy.
    if (const QModelIndex index = m_model->indexOf(rowOf(library)); index.isValid()) {
        m_outline->collapse(index);
        m_outline->selectionModel()->select(index, QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
    }
    // The status covers the start only. Later failures arrive through fileOperationFinished(), so
    // one operation's error is not awaited here.
    const Status started = move ? m_fileOperations->moveLibrary(library, destination)
                                : m_fileOperations->duplicateLibrary(library, destination);
    // Runs whether or not the start succeeded, so that the row shows the library's present state.
    m_model->refresh(rowOf(library));
    if (!started)
        showSheetModalForWindow(this, move ? tr("Moving Failed") : tr("Copying Failed"), started.error(),
                                AlertStyle::Informational, false, {}, {}, {}, {});
}

void LibraryWindowController::deleteSelectedLibraries()
{
    std::vector<std::shared_ptr<LibraryInstance>> libraries;
    for (const OutlineModel::Object& object : selectedObjects()) {
        // The exact-library test is what makes the static cast below valid. Selected objects of
        // other kinds are dropped, and a selection without libraries gives an empty list, for
        // which deleteLibraries() does nothing.
        if (const auto* item = std::get_if<std::shared_ptr<RootItem>>(&object); item && ItemKinds::isExactLibrary(**item))
            libraries.push_back(std::static_pointer_cast<LibraryInstance>(*item));
    }
    deleteLibraries(libraries);
}

void LibraryWindowController::deleteLibraries(const std::vector<std::shared_ptr<LibraryInstance>>& libraries)
{
    if (libraries.empty())
        return;
    // One answer serves the whole list. If it is false for three libraries, the button reads
    // "Delete Completely" and all three are deleted with true as the second argument. The callback
    // captures the same value, so the action matches the button the user saw.
    const bool trash = LibraryFileOperations::allHaveTrash(libraries);
    const QString message = libraries.size() == 1 ? tr("Delete Library?") : tr("Delete Libraries?");
    const QString text = libraries.size() == 1
        ? tr("Are you sure that you wish to delete library '%1'?").arg(libraries.front()->displayName())
        : tr("Are you sure that you wish to delete the %1 selected libraries?").arg(libraries.size());
    QMessageBox* alert = showSheetModalForWindow(
        this, message, text, AlertStyle::Critical, false, tr("Cancel"),
        { trash ? tr("Send To Trash") : tr("Delete Completely") },
        [this, libraries, trash](int, bool) { m_fileOperations->deleteLibraries(libraries, !trash); }, {});
    // What cannot be brought back from a Trash is never one Return away.
    if (!trash)
        alert->setDefaultButton(qobject_cast<QPushButton*>(alert->escapeButton()));
}

ProgressSheet* LibraryWindowController::beginProgressSheet(const QString& text, qint64 maximum)
{
    // The sheet is made once and reused, which also keeps the cancel signal connected only once;
    // begin() gives it each new text and maximum.
    if (!m_progressSheet) {
        m_progressSheet = new ProgressSheet(this);
        connect(m_progressSheet, &ProgressSheet::cancelClicked, this, &LibraryWindowController::progressCancelClicked);
    }
    m_progressSheet->begin(text, maximum);
    return m_progressSheet;
}

void LibraryWindowController::copyMedia(const QString& path)
{
    auto* dialog = new QFileDialog(this, tr("Copy Media"), saveFolderFor(path));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    setFileDialogPrompt(dialog, tr("Copy Media"));
    // The extension is added after the choice: the replacement is asked for on the final path.
    dialog->setOption(QFileDialog::DontConfirmOverwrite);
    // Only the last extension is removed: "clip.v2.mov" is proposed as "clip.v2".
    dialog->selectFile(QFileInfo(path).completeBaseName());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QFileDialog::fileSelected, this, [this, path](const QString& chosen) {
        const Result<QString> onDisk = platform::pathOnDisk(chosen);
        if (!onDisk) {
            showSheetModalForWindow(this, tr("Copying Failed"), onDisk.error(), AlertStyle::Informational, false, {},
                                    {}, {}, {});
            return;
        }
        const QString destination = LibraryFileOperations::mediaDestination(path, *onDisk);
        // Captures its paths by value because it may run later, from the replacement sheet, when
        // this callback has returned.
        const auto start = [this, path, destination] {
            // The sheet opens before the copy starts, so progress and completion signals find it
            // there. A copy that fails to start must close it again, as below.
            beginProgressSheet(tr("Copying media..."), platform::fileSize(path));
            if (const Status started = m_fileOperations->copyMedia(path, destination); !started) {
                m_progressSheet->done(QDialog::Rejected);
                showSheetModalForWindow(this, tr("Copying Failed"), copyingFailedText(started.error()),
                                        AlertStyle::Informational, false, {}, {}, {}, {});
            }
        };
        // Tests the final destination, not the chosen name, since the two can differ by the
        // extension.
        if (!platform::entryExists(destination)) {
            start();
            return;
        }
        showSheetModalForWindow(
            this, tr("\"%1\" already exists. Do you want to replace it?").arg(QFileInfo(destination).fileName()),
            tr("It goes to the Trash once the copy is complete."), AlertStyle::Warning, false, tr("Cancel"),
            { tr("Replace") }, [start](int, bool) { start(); }, {});
    });
    dialog->open();
}

void LibraryWindowController::progressCancelClicked()
{
    m_fileOperations->cancelSheetCopies();
    // With nothing left to end, nothing else closes the sheet.
    if (m_fileOperations->sheetCopyCount() == 0 && m_progressSheet)
        m_progressSheet->done(QDialog::Rejected);
}

void LibraryWindowController::fileOperationFinished(const FileOperationOutcome& outcome)
{
    const bool sheetCopy = outcome.code == CopyClientCode::CopyMedia || outcome.code == CopyClientCode::LibraryFromTemplate;
    // With two sheet copies running, the first to finish leaves the sheet open; the one that
    // brings the count to zero closes it, and its outcome decides between accepted and rejected.
    if (sheetCopy && m_progressSheet && m_fileOperations->sheetCopyCount() == 0)
        m_progressSheet->done(outcome.succeeded ? QDialog::Accepted : QDialog::Rejected);
    if (!outcome.succeeded) {
        // A cancelled operation ends without a message, as the user asked for it.
        if (!outcome.cancelled)
            showSheetModalForWindow(this, outcome.movedInPlace ? tr("Moving Failed") : tr("Copying Failed"),
                                    outcome.movedInPlace ? outcome.error : copyingFailedText(outcome.error),
                                    AlertStyle::Informational, false, {}, {}, {}, {});
        return;
    }
    // A warning comes with a success, so the library is still selected below.
    if (!outcome.warning.isEmpty())
        showSheetModalForWindow(this, tr("Moving Incomplete"), outcome.warning, AlertStyle::Warning, false, {}, {}, {},
                                {});
    // A library moved on its disk is the same item at its new path; it is
    // catalogued there should it have been lost meanwhile.
    const bool libraryThere = outcome.code == CopyClientCode::DuplicateLibrary
        || outcome.code == CopyClientCode::LibraryFromTemplate || outcome.code == CopyClientCode::MoveLibrary;
    // A media copy adds no library to the catalogue, so it stops here.
    if (libraryThere)
        selectAddedLibrary(outcome.finalPath);
}

void LibraryWindowController::selectAddedLibrary(const QString& path)
{
    const std::shared_ptr<RootItem> item = m_sourcesController->addLibrary(path);
    if (!item)
        return;
    QPointer<LibraryWindowController> self(this);
    // The window may be closed during the delay, so the callback checks a QPointer; the item
    // itself is kept alive by its shared pointer.
    platform::onMainAfter(500, [self, item] {
        if (!self)
            return;
        // The displayed rows are rebuilt before the index is looked up, because a new library has
        // no row until then. If the filters hide it, the index is invalid and the selection stays
        // as it was.
        self->setFilters();
        self->refreshViewForSource(true, true, true);
        if (const QModelIndex index = self->m_model->indexOf(item.get()); index.isValid()) {
            self->m_outline->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            self->m_outline->scrollTo(index);
        }
    });
}

} // namespace qy
