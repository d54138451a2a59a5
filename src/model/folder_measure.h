#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

namespace qy {

// The measures of an event scan. Walks never follow symbolic links (they are
// neither followed nor counted), never cross into another mount, and skip
// what cannot be read: a folder that is absent or not a directory measures 0.
// A walk run by a queue operation ends as soon as that operation is
// cancelled (a quit cancels the disks' work), however deep it is.
class FolderMeasure {
public:
    // One direct, non-hidden entry of a folder.
    struct Entry {
        QString name;
        bool isSymbolicLink = false;
        bool isDirectory = false;
        uint64_t size = 0; // 0 for links and folders
    };
    // The event's project folders: its direct, non-hidden subfolders (not
    // links) holding an event database, in listing order; none when the
    // folder cannot be listed.
    static QStringList projectFolders(const QString& eventFolder);

    // What a walk notes of every entry of an event folder (its inode, size,
    // modification date and type), summed: a later walk tells whether
    // anything changed, a file grown or rewritten in place included, without
    // comparing dates with a clock.
    struct Signatures {
        uint64_t whole = 0; // the event folder and everything below it
        // What the bundle's watches leave out: the folders below outside the
        // bundle watch scope and everything in them, and the files with a
        // second name (a hard link), which may change through that name
        // unheard by the watches of their folders.
        uint64_t unwatched = 0;
        // Those files in the folders the watches reach, by their path
        // relative to the event folder, as a whole walk found them.
        QStringList linked;
        bool operator==(const Signatures&) const = default;
    };

    // Everything an event scan measures, from one walk of the event folder.
    struct EventMeasure {
        uint64_t total = 0;              // every file, hidden ones included
        QDateTime newestFileModification; // invalid when there is no file
        uint64_t renderMedia = 0;         // "Render Files/High Quality Media"
        uint64_t renderThumbs = 0;        // "Render Files/Peaks Data" and "Render Files/Thumbnail Media"
        uint64_t flow = 0;                // "Analysis Files/Optical Flow"
        uint64_t shared = 0;              // "Shared Items": visible files, property lists left out
        // Direct, non-hidden entries (links included) of the one-level folders.
        std::vector<Entry> proxy;     // "Transcoded Media/Proxy Media"
        std::vector<Entry> optimized; // "Transcoded Media/High Quality Media"
        std::vector<Entry> originals; // "Original Media"
        QStringList projects;         // as projectFolders() answers them
        Signatures signatures;
        bool cutShort = false;        // the walk was cancelled: all of the above is partial
    };
    static EventMeasure measureEvent(const QString& eventFolder);

    // Which entries a signing walk examines: all of them, or only those out
    // of the watches' reach (the folders below watched ones are listed, their
    // files are not examined).
    enum class Reach { Whole, Unwatched };
    struct EventSignatures {
        bool listed = false;   // the event folder could be read, and was to its end
        Signatures signatures; // whole is 0 when only the unwatched part was walked
        QStringList projects;  // as projectFolders() answers them, from a whole walk
    };
    // The signatures measureEvent() would note now, without measuring. An
    // unwatched walk examines the files with a second name that the last
    // whole walk listed (Signatures::linked).
    static EventSignatures signEvent(const QString& eventFolder, Reach reach, const QStringList& linked = {});

    // A mark of a bundle's own folder and of its direct subfolders, from
    // their inodes and status-change dates: it changes whenever a folder is
    // made, removed or renamed in the bundle, an entry is made or removed in
    // one of those folders (an event's database written after its folder, as
    // a copy writes them) or their dates are set (as cp -a and rsync set them
    // once a folder is copied, back to the original's), however those dates
    // compare with the clock. 0 when the bundle cannot be read, or while one
    // of those dates is so recent that a change within the same clock tick
    // would leave it the same.
    static uint64_t bundleFoldersMark(const QString& bundle);

    // The dates of the folders below an event folder, read without measuring
    // its files: a folder's date changes whenever an entry is added to it or
    // removed from it, so a change anywhere inside shows. Only folders are
    // examined (the listing tells the type), files are never stat-ed.
    struct EventFolders {
        bool listed = false;       // the event folder could be read (a cancelled walk tells nothing)
        bool newerFound = false;   // a folder below is newer than asked: the walk stopped there
        QDateTime newestBelow;     // invalid when there is no folder below
        QStringList projects;      // as projectFolders() answers them, whole unless newerFound
    };
    // Walks all folders below, or stops at the first one newer than
    // stopWhenNewerThan when that is valid.
    static EventFolders eventFolders(const QString& eventFolder, const QDateTime& stopWhenNewerThan = {});
};

} // namespace qy
