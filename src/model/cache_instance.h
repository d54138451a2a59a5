#pragma once

#include "model/library_instance.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace qy {

// A Final Cut Pro cache bundle (".fcpcache") kept apart from its library. It
// is a library in everything but this: its "Info.plist" names the library it
// belongs to, every visible folder in it is an event, it has no size outside
// its events, no comment and no editable name, it offers only the render,
// shared and optical-flow kinds for cleaning, and it remembers where its
// volume was last mounted. The main window pairs it with its library.
class CacheInstance : public LibraryInstance {
public:
    static inline const QString ArchiveClassName = QStringLiteral("QYCacheInstance");

    static std::shared_ptr<CacheInstance> create(const QString& pathFromMountPoint, const std::shared_ptr<Volume>& volume);
    CacheInstance() = default;

    static void registerArchiveClass();

    // The "libraryFileID" of the "Info.plist" of the cache bundle at path: the
    // file number of the library bundle it belongs to; 0 when the file is
    // absent or unreadable.
    static uint64_t libraryFileIDForCacheAt(const QString& cachePath);

    uint64_t libraryFileID() const;
    QString lastKnownMountPoint() const;
    // Where the bundle is, or was when its volume was last mounted.
    QString lastKnownFullPath() const;
    std::shared_ptr<LibraryInstance> library() const;
    void setLibrary(const std::shared_ptr<LibraryInstance>& library);

    // LibraryInstance.
    bool nameIsEditable() const override;
    bool isEventFolder(const QString& folderPath) const override;
    void recacheFinderCommentBackground(bool background) override;
    QString icon() const override;
    QString exportsImage() const override;
    bool showCheckbox(GeneratedMediaKind kind) const override;
    uint64_t totalSizeForSort() const override;
    void setupFromPath() override;
    bool analyseSettingsPlist(bool createItems) override;
    uint64_t sizeOutsideEvents(const BundleListing& listing, QDateTime* lastModified) const override;

    // Archivable.
    QString archiveClassName() const override;
    void encode(platform::KeyedArchiver& archiver) const override;
    void decode(platform::KeyedUnarchiver& unarchiver) override;

private:
    struct InfoPlist {
        uint64_t libraryFileID = 0;
        QString libraryID;
    };
    static std::optional<InfoPlist> readInfoPlist(const QString& cachePath);

    mutable std::mutex m_cacheMutex;
    uint64_t m_libraryFileID = 0;
    QString m_lastKnownMountPoint;
    std::weak_ptr<LibraryInstance> m_library;
};

} // namespace qy
