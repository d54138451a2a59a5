#pragma once

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <functional>

namespace qy {

// The measures of an event scan over one folder. Walks never follow symbolic
// links (they are neither followed nor counted), never cross into another
// mount, and skip what cannot be read: a folder that is absent or not a
// directory measures 0.
class FolderMeasure {
public:
    // Every file at any depth, hidden ones included; newestFileModification,
    // when given, receives the newest modification date of those files (left
    // invalid when there is none).
    static uint64_t wholeFolder(const QString& folder, QDateTime* newestFileModification = nullptr);

    // Every non-hidden file at any depth whose extension is not "plist";
    // hidden folders are not entered.
    static uint64_t visibleFilesExceptPropertyLists(const QString& folder);

    // One direct, non-hidden entry of a folder.
    struct Entry {
        QString name;
        bool isSymbolicLink = false;
        bool isDirectory = false;
        uint64_t size = 0; // 0 for links and folders
    };
    // Calls fn for each direct, non-hidden entry; false when the folder could
    // not be listed.
    static bool forEachDirectEntry(const QString& folder, const std::function<void(const Entry&)>& fn);

    // Whether the path is a directory (links not followed).
    static bool isDirectory(const QString& path);
};

} // namespace qy
