#pragma once

#include "cleaning/async_copy_operation.h"
#include "platform/operation_queue.h"
#include "platform/result.h"

#include <QObject>
#include <QStringList>

#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace qy {

class LibraryInstance;

// What a copy is for, and so how it is finished and where its progress shows.
enum class CopyClientCode : qint64 {
    DuplicateLibrary = 0,    // progress in the library's row
    DuplicateAsTemplate = 1, // progress in the library's row
    LibraryFromTemplate = 2, // progress in the progress sheet
    MoveLibrary = 3,         // progress in the library's row
    CopyMedia = 4,           // progress in the progress sheet
};

// How one file operation ended, for the window to tell the user.
struct FileOperationOutcome {
    CopyClientCode code = CopyClientCode::DuplicateLibrary;
    std::shared_ptr<LibraryInstance> library; // the library copied or moved, if any
    QString fromPath;                         // what was copied or moved
    QString finalPath;                        // where the copy or the moved library now is
    bool succeeded = false;
    bool cancelled = false;
    QString error;   // why it failed (empty when it succeeded or was cancelled)
    QString warning; // something that went wrong after success (the original of a move left behind)
    bool movedInPlace = false; // a move within one disk: a rename, no copy
    bool refused = false;      // an operation that did not begin: error says why
    bool noRoom = false;       // the destination's disk could not take it (before or while copying): error says so
};

// A library the user asked to delete that is still there, and why.
struct LibraryNotDeleted {
    QString name;
    QString reason;
};

// The file operations of the main window on library bundles and media files:
// duplicating a library, moving it to another folder or disk, deleting
// libraries and copying a media file. Copies run as asynchronous copy
// operations on one queue, possibly several at once; renames and deletions
// run there too, so the window never waits for a disk.
//
// What the user has on disk is never put at risk: a copy is written under a
// temporary name beside its destination (the destination's extension
// replaced by "copy") and renamed into place only once it is complete and
// holds as many files and bytes as its source; a failed or cancelled copy
// leaves nothing behind; an item that the copy replaces goes to the Trash of
// its disk, and only after the copy succeeded (no Trash there: the copy
// fails and the item stays); the original of a move is removed only once
// its copy is in place. Every failure comes back as an outcome with a reason.
//
// Main thread, except where said.
class LibraryFileOperations : public QObject, private AsyncCopyOperationDelegate {
    Q_OBJECT
public:
    static inline const QString TemporaryExtension = QStringLiteral("copy");
    static inline const QString LibraryExtension = QStringLiteral("fcpbundle");
    // The texts shown beside a library's progress bar.
    static QString duplicationName() { return tr("Duplication in progress..."); }
    static QString moveName() { return tr("Moving library..."); }
    // Shown once a move within one disk has waited for its disk longer than the patience.
    static QString notAnsweringText() { return tr("The disk is not answering. The library moves once it does."); }
    static constexpr int DefaultPatienceMs = 5000;

    explicit LibraryFileOperations(QObject* parent = nullptr);
    // Cancels every copy and waits for the running ones to end.
    ~LibraryFileOperations() override;

    // Why a copy of source cannot be written at destination (the source
    // itself, already there; inside the source, or holding the source),
    // empty when it can.
    static QString refusalFor(const QString& source, const QString& destination);
    // Why a library cannot be put in the folder, empty when it can: a
    // library or cache bundle, or a folder inside one, where the folder is
    // as given or where its links lead (for a folder still to be made, its
    // nearest existing folder); the library itself, or a folder inside it.
    // Reads the disk (links).
    static QString folderRefusal(const QString& folder, const QString& library = QString());
    // Why a file name typed by the user cannot be used, empty when it can:
    // no plain name, a hidden one (a leading "."), or too long for the disk.
    static QString nameRefusal(const QString& name);
    // The same for a library's name, typed with or without its extension,
    // which the bundle's name adds when missing (and so takes its bytes).
    static QString libraryNameRefusal(const QString& name);
    // Where a copy of a media file goes: the chosen path with the file's
    // extension added unless it already ends with it.
    static QString mediaDestination(const QString& file, const QString& chosen);
    // Where a copy or move to destination puts its bundle: the real place of
    // its folder (links and second mounts resolved), under the name given
    // (a link of that name is replaced, not followed). Reads the disk.
    static QString realDestination(const QString& destination);
    // Whether the library is being copied or moved (not renamed in its row).
    static bool isCopiedOrMoved(const LibraryInstance& library);
    // Whether two paths lie on one mounted file system (a move between them is a rename).
    static bool onSameMount(const QString& a, const QString& b);

    // A copy of the library at destination, then added to the catalogue by
    // the window. Refused (with why) when the library is busy or the
    // destination cannot take it.
    Status duplicateLibrary(const std::shared_ptr<LibraryInstance>& library, const QString& destination);
    // The library at destination: renamed when both lie on one disk, else
    // copied there and its original removed once the copy is in place.
    Status moveLibrary(const std::shared_ptr<LibraryInstance>& library, const QString& destination);
    // A copy of any library bundle (templates use it), finished by its code.
    Status copyLibrary(CopyClientCode code, const QString& from, const QString& destination,
                       const std::shared_ptr<LibraryInstance>& library = {});
    // A copy of a media file at destination (already with its extension).
    Status copyMedia(const QString& file, const QString& destination);
    // Whether every library's disk has a Trash (else the user is asked to
    // delete completely).
    static bool allHaveTrash(const std::vector<std::shared_ptr<LibraryInstance>>& libraries);
    // Each library that is not open and still there goes to the Trash of its
    // disk; where the disk has none it is deleted when deleteWhereNoTrash,
    // else left. librariesDeleted reports the ones left and why.
    void deleteLibraries(const std::vector<std::shared_ptr<LibraryInstance>>& libraries, bool deleteWhereNoTrash);

    // Operations started and not ended yet (copies, renames, deletions).
    int runningCount() const;
    // Copies whose progress shows in the progress sheet (new libraries from
    // templates, media copies).
    int sheetCopyCount() const;
    // Cancels every copy; allDone follows once every operation has ended.
    void cancelAll();
    // Cancels the copies whose progress shows in the progress sheet.
    void cancelSheetCopies();
    // Cancels the copy or move of the library (its row's cancel button): what
    // it wrote is removed and the original left as it is. False when no copy
    // of it runs (a move on one disk is a rename, which cannot be cancelled).
    bool cancelCopyOf(const LibraryInstance& library);
    // A suspended queue starts no new operation (they wait, cancellable,
    // until it is resumed); running ones go on.
    void setSuspended(bool suspended);
    // Paths being written by copies (temporary and final): discovery leaves them alone.
    QStringList pendingDestinations() const;
    // How long a move within one disk may wait for its disk before diskNotAnswering.
    void setPatience(int milliseconds) { m_patienceMs = milliseconds; }

signals:
    // A library's copy or move made progress: fraction from 0 to 1, or
    // negative when its size is not known; active false once it ended.
    void libraryProgress(std::shared_ptr<qy::LibraryInstance> library, double fraction, bool active);
    // A copy shown in the progress sheet made progress.
    void sheetProgress(qint64 bytesCopied, qint64 totalBytes);
    // A move within one disk (a rename, which cannot be cancelled) has
    // waited for its disk longer than the patience; it ends once the disk answers.
    void diskNotAnswering(std::shared_ptr<qy::LibraryInstance> library);
    // One operation ended (on the main thread).
    void operationFinished(const qy::FileOperationOutcome& outcome);
    // A deletion ended: the libraries it left, with why.
    void librariesDeleted(const std::vector<qy::LibraryNotDeleted>& notDeleted);
    // No operation is left running.
    void allDone();

private:
    struct Job;

    // nameRefusal with the byte limit of the name, and whose name it is in the message.
    static QString nameRefusal(const QString& name, qsizetype maxBytes, const QString& whose);

    Status startCopy(CopyClientCode code, const QString& from, const QString& destination,
                     const std::shared_ptr<LibraryInstance>& library, const QString& operationName);
    Status startRename(const std::shared_ptr<LibraryInstance>& library, const QString& destination);
    std::shared_ptr<Job> jobFor(const AsyncCopyOperation& operation) const;
    bool runs(const std::shared_ptr<Job>& job) const;
    void jobEnded(const std::shared_ptr<Job>& job, FileOperationOutcome outcome);
    void markBusy(const std::shared_ptr<LibraryInstance>& library, const QString& name, bool cancellable = true,
                  bool keepChoices = false);

    // The copy's reports, on the queue's threads.
    void asyncCopyOperationWillStart(AsyncCopyOperation& operation) override;
    void asyncCopyOperationHasCopied(AsyncCopyOperation& operation, qint64 bytesCopied) override;
    void asyncCopyOperationDidFinish(AsyncCopyOperation& operation) override;

    int m_patienceMs = DefaultPatienceMs;
    mutable std::mutex m_mutex; // guards m_jobs
    std::map<const void*, std::shared_ptr<Job>> m_jobs;
    // Last: destroyed first, so its operations end before the jobs go.
    std::unique_ptr<platform::OperationQueue> m_queue;
};

} // namespace qy

Q_DECLARE_METATYPE(qy::FileOperationOutcome)
