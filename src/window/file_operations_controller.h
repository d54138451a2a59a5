#pragma once

#include "window/sources_controller.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace qy {

class Catalogue;
class LibraryFileOperations;
class LibraryInstance;
class LibraryRenames;
class Status;
class LibraryWindowController;
class ProgressSheet;
struct FileOperationOutcome;

// The main window's side of the library file operations: the destination
// sheets and warnings of a duplicate or a move, the confirmation of a
// deletion, the copy of a media file, a copy's progress in its row and in the
// progress sheet, the failures told over the window, and the new library
// added and selected once it is in place; the rename of a library from its
// row's name editor.
//
// Main thread.
class FileOperationsController : public QObject {
    Q_OBJECT
public:
    explicit FileOperationsController(LibraryWindowController& window);
    ~FileOperationsController() override;

    // The duplicates, moves, deletions and media copies under way:
    // runningCount(), cancelAll() and allDone() tell and end them.
    LibraryFileOperations& operations() const { return *m_operations; }
    // Asks where (a sheet), warns when the library is open, then copies it
    // there; the copy is added to the list and selected.
    void duplicateLibrary(const std::shared_ptr<LibraryInstance>& library);
    // Asks where, then renames the library there, or copies it to the other
    // disk and removes the original once the copy is in place.
    void moveLibrary(const std::shared_ptr<LibraryInstance>& library);
    // Asks for confirmation, then sends the libraries to the Trash (or
    // deletes them where their disk has none); tells which were left.
    void deleteLibraries(const std::vector<std::shared_ptr<LibraryInstance>>& libraries);
    void deleteSelectedLibraries();
    // The name typed in the library's row: the bundle renamed in its folder
    // off the main thread, the row showing the rename under way (and a disk
    // that does not answer) meanwhile; then the catalogue saved and the row
    // selected. A refusal or failure is told in an alert with its reason and
    // leaves the name as it was. True when the rename began.
    bool renameLibrary(const std::shared_ptr<LibraryInstance>& library, const QString& typed);
    // The renames under way; setPatience() sets how long a disk may take
    // before its row says that it is not answering.
    LibraryRenames& renames() const { return *m_renames; }
    // Asks where, then copies the media file there with the progress sheet.
    void copyMedia(const QString& path);
    // The sheet of copies the window waits on; null until one began.
    ProgressSheet* progressSheet() const { return m_progressSheet; }
    // Shows that sheet with the text, its bar up to maximum (busy when not known).
    ProgressSheet* beginProgressSheet(const QString& text, qint64 maximum);
    // Where a save panel opens: the first active source on line, else beside path.
    QString saveFolderFor(const QString& path) const;
    // Cancel in the progress sheet: the copies it shows stop.
    void progressCancelClicked();

private:
    // The destination sheet for a copy of the library; the sheet refuses the library's own place.
    void askDestination(const std::shared_ptr<LibraryInstance>& library, const QString& title,
                        std::function<void(const QString& path)> chosen);
    void startLibraryOperation(const std::shared_ptr<LibraryInstance>& library, bool move, const QString& destination);
    void operationFinished(const FileOperationOutcome& outcome);
    void selectAddedLibrary(const QString& path, SourcesController::Given given);
    void renameEnded(const std::shared_ptr<LibraryInstance>& library, const QString& formerName, const Status& result,
                     const QString& formerPath);
    void tellRenameRefused(const QString& name, const QString& reason);

    LibraryWindowController& m_window;
    std::shared_ptr<Catalogue> m_catalogue;
    LibraryFileOperations* m_operations = nullptr;
    LibraryRenames* m_renames = nullptr;
    ProgressSheet* m_progressSheet = nullptr;
};

} // namespace qy
