#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <vector>

namespace qy {

class LibraryFileOperations;
class LibraryInstance;
struct FileOperationOutcome;

// The user's library templates: library bundles kept in one folder (the
// application's "Models"), each named by its file name without ".fcpbundle".
// Saves a library as a template and makes a new library from one through
// the window's file operations, which copy under a temporary name beside the
// destination and rename into place only once the copy is whole (so quitting
// waits for them too). The library copied from is only read.
//
// Main thread; the copies report back on it.
class LibraryTemplates : public QObject {
    Q_OBJECT
public:
    static inline const QString BundleExtension = QStringLiteral("fcpbundle");
    // Libraries larger than this make the template sheet warn.
    static constexpr uint64_t LargeLibrarySize = 500ull * 1048576;
    // What a copy is for (the client codes of the copy operations).
    enum class CopyKind { SaveAsTemplate = 1, NewLibrary = 2 };

    LibraryTemplates(QString folder, LibraryFileOperations& operations, QObject* parent = nullptr);
    ~LibraryTemplates() override;

    QString folder() const { return m_folder; }
    // The names of the templates, ordered as version strings (so "Show 10"
    // comes after "Show 9"), as last read from the folder.
    const QStringList& names() const { return m_names; }
    // Reads the folder again; emits namesChanged when the list changed.
    void reload();
    QString pathForName(const QString& name) const;

    // Why a name cannot name a template (as for any library: no plain
    // name, a hidden one, or too long), empty when it can. An empty name
    // gets a message too.
    static QString nameProblem(const QString& name);
    // The template sheet's verdict on what the user typed: the error to show
    // and whether "Create Template" may be pressed.
    struct NameCheck {
        QString error;
        bool acceptable = false;
    };
    NameCheck checkTemplateName(const QString& typed) const;
    // The sheet's text for a library of that size.
    static QString infoText(uint64_t librarySize);

    // Copies the library's bundle into the folder as the template `name`
    // (trimmed). False, with refused() emitted, when it is refused.
    bool saveAsTemplate(const std::shared_ptr<LibraryInstance>& library, const QString& name);
    // Copies the template to destination (".fcpbundle" added when missing),
    // replacing an item there only once the copy is complete. False, with
    // refused() emitted, when the template or the destination is refused.
    bool createLibrary(const QString& name, const QString& destination);
    // Cancels the copies of the progress sheet: new libraries (and media
    // copies); the template saves go on.
    void cancelNewLibraries();
    // Removes the template's bundle off the main thread; it leaves the list at
    // once. Emits refused() when it cannot be removed.
    void deleteTemplate(const QString& name);
    // Copies not ended yet.
    int copiesInProgress() const { return int(m_pending.size()); }

signals:
    void namesChanged();
    // A new library's copy progress: bytes copied out of total (not above 0
    // while the size of the template is not known).
    void copyProgress(qint64 bytesCopied, qint64 totalBytes);
    // A copy is in place; `problems` lists the finishing steps that failed
    // (the copy is usable all the same).
    void templateSaved(const QString& name, std::shared_ptr<qy::LibraryInstance> library, const QStringList& problems);
    void libraryCreated(const QString& path, const QStringList& problems);
    // A request was refused before anything was copied, with why.
    void refused(const QString& title, const QString& message);
    // A copy ended without a result (the window's file operations tell the
    // user); a cancelled one reports cancelled.
    void copyFailed(const QString& message, bool cancelled);

private:
    struct Pending {
        CopyKind kind;
        QString name;
        QString finalPath;
    };
    bool startCopy(CopyKind kind, const QString& name, const QString& from, const QString& finalPath,
                   const std::shared_ptr<LibraryInstance>& library);
    void operationFinished(const FileOperationOutcome& outcome);

    QString m_folder;
    LibraryFileOperations& m_operations;
    QStringList m_names;
    std::vector<Pending> m_pending;
};

} // namespace qy
