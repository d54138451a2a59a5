#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace qy {

// Our record for finding a library bundle again after it moved while the
// program was not watching: the volume's name, the bundle's path below the
// mount point and its inode number. It is our own format, kept in the
// catalogue only.
class LibraryBookmark {
public:
    QString volumeName;
    QString pathFromMountPoint;
    uint64_t inode = 0;

    QByteArray data() const;
    // Nothing when the data is not such a record.
    static std::optional<LibraryBookmark> fromData(const QByteArray& data);

    // Where the bundle is now on the volume mounted at mountPoint: at its
    // recorded path when the folder there is the same one, else the bundle
    // folder of that inode found below one of the search folders (depth-limited,
    // links not followed, mounts not crossed). Nothing when not found.
    std::optional<QString> resolve(const QString& mountPoint, const QStringList& searchFolders) const;
};

} // namespace qy
