/*
 * Each change to the shared bookmark list is a whole load, edit and save: GLib parses the list,
 * this application's part is altered in memory, and the result goes back over the old list.
 * Entries are keyed by file URI, so paths are converted first, and one that cannot be converted
 * fails before the list is touched. The mutex is held from load to save, so two changes in this
 * process cannot undo each other. GLib errors come back as Status texts, and move and
 * removeOwnEntries write nothing when this application has no entry concerned.
 */
#include "platform/recent_documents.h"

#include "platform/path_bytes.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <glib.h>

#include <memory>
#include <mutex>

namespace qy::platform {

namespace {

struct BookmarkFileFree {
    void operator()(GBookmarkFile* file) const { g_bookmark_file_free(file); }
};
using BookmarkFile = std::unique_ptr<GBookmarkFile, BookmarkFileFree>;

// unique_ptr calls its deleter for non-null pointers only, which g_error_free needs, as it does
// not accept null.
struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using Error = std::unique_ptr<GError, ErrorFree>;

// One change at a time within this process; other programs replace the
// file whole, so a reader never sees half of it.
std::mutex& listMutex()
{
    // One mutex serves all RecentDocuments objects, whatever list they name. C++ builds a local
    // static once even when two threads arrive together.
    static std::mutex mutex;
    return mutex;
}

QString message(const GError* error)
{
    return error ? QString::fromUtf8(error->message) : QString();
}

// The list as it is on disk: empty when there is none yet, null (with why)
// when it cannot be read.
BookmarkFile load(const QString& listPath, QString& why)
{
    BookmarkFile file(g_bookmark_file_new());
    GError* raw = nullptr;
    if (!g_bookmark_file_load_from_file(file.get(), pathBytes(listPath).constData(), &raw)) {
        const Error error(raw);
        // A missing file leaves the new, empty list to be returned, and the first save creates it.
        // Any other error, such as a denied permission or malformed XML, gives null so that
        // callers stop before save; going on with an empty list would wipe the entries of other
        // programs.
        if (!g_error_matches(error.get(), G_FILE_ERROR, G_FILE_ERROR_NOENT)) {
            why = QStringLiteral("%1 cannot be read: %2").arg(listPath, message(error.get()));
            return nullptr;
        }
    }
    return file;
}

// Written to a new file renamed over the list (g_file_set_contents).
Status save(GBookmarkFile* file, const QString& listPath)
{
    // The folder has to exist first because the temporary file is created beside the list. Mode
    // 0700 applies only to folders made here; one that exists already counts as success.
    const QByteArray folder = pathBytes(QFileInfo(listPath).absolutePath());
    if (g_mkdir_with_parents(folder.constData(), 0700) != 0)
        return Status::failure(QStringLiteral("%1 cannot be made").arg(QString::fromLocal8Bit(folder)));
    GError* raw = nullptr;
    if (!g_bookmark_file_to_file(file, pathBytes(listPath).constData(), &raw)) {
        const Error error(raw);
        return Status::failure(
            QStringLiteral("%1 cannot be written: %2").arg(listPath, message(error.get())));
    }
    return {};
}

// The file address of a path, as the list names its entries.
Result<QByteArray> uriOf(const QString& path)
{
    GError* raw = nullptr;
    gchar* uri = g_filename_to_uri(pathBytes(QFileInfo(path).absoluteFilePath()).constData(), nullptr, &raw);
    if (!uri) {
        const Error error(raw);
        return Result<QByteArray>::failure(QStringLiteral("%1 has no address: %2").arg(path, message(error.get())));
    }
    QByteArray address(uri);
    g_free(uri);
    return address;
}

} // namespace

QString RecentDocuments::defaultPath()
{
    // GenericDataLocation is the data folder common to all programs; AppDataLocation would add
    // this application's own name and miss the shared list.
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
        .filePath(QStringLiteral("recently-used.xbel"));
}

RecentDocuments::RecentDocuments(QString listPath, QString application, QString command)
    : m_listPath(std::move(listPath))
    , m_application(std::move(application))
    , m_command(std::move(command))
{
}

Status RecentDocuments::add(const QString& path, const QString& mimeType) const
{
    const Result<QByteArray> uri = uriOf(path);
    if (!uri)
        return Status::failure(uri.error());
    std::lock_guard lock(listMutex());
    QString why;
    const BookmarkFile file = load(m_listPath, why);
    if (!file)
        return Status::failure(why);
    // GLib creates the entry when the URI is not listed yet, so the same calls serve a new file
    // and a known one. A known entry has its type replaced.
    g_bookmark_file_set_mime_type(file.get(), uri->constData(), mimeType.toUtf8().constData());
    // Registers the application on the entry, or counts one use more and dates it now.
    g_bookmark_file_add_application(
        file.get(), uri->constData(), m_application.toUtf8().constData(), m_command.toUtf8().constData());
    return save(file.get(), m_listPath);
}

Status RecentDocuments::move(const QString& from, const QString& to) const
{
    const Result<QByteArray> fromUri = uriOf(from);
    const Result<QByteArray> toUri = uriOf(to);
    if (!fromUri || !toUri)
        return Status::failure(fromUri ? toUri.error() : fromUri.error());
    std::lock_guard lock(listMutex());
    QString why;
    const BookmarkFile file = load(m_listPath, why);
    if (!file)
        return Status::failure(why);
    const QByteArray application = m_application.toUtf8();
    // This is also false when there is no entry at all for the old path. Success is returned
    // before save, so the list is not rewritten.
    if (!g_bookmark_file_has_application(file.get(), fromUri->constData(), application.constData(), nullptr))
        return {};
    gsize applications = 0;
    // Only the count is wanted, so the array of names is freed at once. The check above found this
    // application, so a count of 1 means it alone.
    g_strfreev(g_bookmark_file_get_applications(file.get(), fromUri->constData(), &applications, nullptr));
    // Never over another's entry at the new path: it takes this application's part instead.
    if (applications == 1 && !g_bookmark_file_has_item(file.get(), toUri->constData())) {
        GError* raw = nullptr;
        // Renaming the item keeps its registrations, use counts and dates, which a freshly added
        // entry would not have.
        if (!g_bookmark_file_move_item(file.get(), fromUri->constData(), toUri->constData(), &raw)) {
            const Error error(raw);
            return Status::failure(QStringLiteral("%1 cannot follow %2: %3").arg(m_listPath, to, message(error.get())));
        }
        return save(file.get(), m_listPath);
    }
    // The type must be read before the old item can be removed below. It is null when none was
    // recorded; the target then keeps whatever type it has, and g_free accepts null.
    gchar* mimeType = g_bookmark_file_get_mime_type(file.get(), fromUri->constData(), nullptr);
    if (mimeType)
        g_bookmark_file_set_mime_type(file.get(), toUri->constData(), mimeType);
    g_free(mimeType);
    g_bookmark_file_add_application(file.get(), toUri->constData(), application.constData(), m_command.toUtf8().constData());
    if (applications > 1)
        g_bookmark_file_remove_application(file.get(), fromUri->constData(), application.constData(), nullptr);
    else
        g_bookmark_file_remove_item(file.get(), fromUri->constData(), nullptr);
    return save(file.get(), m_listPath);
}

Status RecentDocuments::removeOwnEntries() const
{
    std::lock_guard lock(listMutex());
    QString why;
    const BookmarkFile file = load(m_listPath, why);
    if (!file)
        return Status::failure(why);
    const QByteArray application = m_application.toUtf8();
    gsize count = 0;
    // GLib hands out a copy of the URIs, so removing items inside the loop does not disturb the
    // walk.
    gchar** uris = g_bookmark_file_get_uris(file.get(), &count);
    bool changed = false;
    for (gsize i = 0; i < count; ++i) {
        if (!g_bookmark_file_has_application(file.get(), uris[i], application.constData(), nullptr))
            continue;
        gsize applications = 0;
        g_strfreev(g_bookmark_file_get_applications(file.get(), uris[i], &applications, nullptr));
        if (applications > 1)
            g_bookmark_file_remove_application(file.get(), uris[i], application.constData(), nullptr);
        else
            g_bookmark_file_remove_item(file.get(), uris[i], nullptr);
        changed = true;
    }
    g_strfreev(uris);
    // With nothing removed the list is not rewritten, nor created where there was none.
    return changed ? save(file.get(), m_listPath) : Status();
}

} // namespace qy::platform
