#include "external_media_world.h"
#include "support/mac_bookmark_writer.h"

#include <QUuid>

namespace qy {
namespace {

using test::MacBookmarkWriter;

// Libraries copied from a Mac: "Settings.plist" keeps the media and cache
// locations as macOS bookmark data naming the disk as the Mac mounted it
// ("/Volumes/Media 1a2b3c4d"); here the disk is the tmpfs mounted under that
// name. A tmpfs has no UUID, so the disk is found by its name: one of its
// own, since other tests mount disks named "Media" meanwhile.
class MacBookmarkSettingsTest : public test::ExternalMediaWorld {
protected:
    MacBookmarkSettingsTest() { m_diskName = uniqueName(QStringLiteral("Media")); }

    static QString uniqueName(const QString& name)
    {
        return name + QLatin1Char(' ') + QUuid::createUuid().toString(QUuid::Id128).left(8);
    }

    QByteArray onMedia(const QString& path) const
    {
        const QString mountPoint = QStringLiteral("/Volumes/") + m_diskName;
        return MacBookmarkWriter::forPath(mountPoint + path, mountPoint, m_diskName,
            QStringLiteral("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"));
    }
};

TEST_F(MacBookmarkSettingsTest, FindsTheMediaFolderAndCacheOnTheirDisk)
{
    test::FixtureFiles::makeFolder(m_disk->filePath(QStringLiteral("Footage")));
    test::FixtureFiles::makeFolder(m_disk->filePath(QStringLiteral("Caches/A.fcpcache")));
    MediaFolderInstance::installLibraryFactory();
    const auto library = makeLibrary(QStringLiteral("A"), { QStringLiteral("Ev") },
        { { QStringLiteral("libraryID"), QStringLiteral("L-A") },
            { QStringLiteral("mediaLocation"), onMedia(QStringLiteral("/Footage")) },
            { QStringLiteral("cacheFolderName"), QStringLiteral("A.fcpcache") },
            { QStringLiteral("cacheLocation"), onMedia(QStringLiteral("/Caches")) } });
    LibraryInstance::setMediaFolderFactory(nullptr);

    EXPECT_EQ(library->mediaFolderPath(), m_disk->filePath(QStringLiteral("Footage")));
    EXPECT_TRUE(library->hasExternalCache());
    EXPECT_EQ(library->cacheFilePath(), m_disk->filePath(QStringLiteral("Caches/A.fcpcache")));
    // The media folder became an item of the media disk, paired with the library.
    const auto folders = mediaOf(m_media)->physicalMediaFolders();
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_EQ(folders[0]->fullPath(), m_disk->filePath(QStringLiteral("Footage")));
    EXPECT_NE(folders[0]->mediaFolderInstanceForLibrary(library.get()), nullptr);
}

TEST_F(MacBookmarkSettingsTest, LocationsThatLeadNowhereHereAreUnknown)
{
    test::FixtureFiles::makeFolder(m_disk->filePath(QStringLiteral("Footage")));
    const QString archive = uniqueName(QStringLiteral("Archive"));
    const struct {
        const char* what;
        QByteArray data;
    } cases[] = {
        { "a folder not on the disk", onMedia(QStringLiteral("/Elsewhere")) },
        { "a disk not mounted",
            MacBookmarkWriter::forPath(QStringLiteral("/Volumes/") + archive + QStringLiteral("/Footage"),
                QStringLiteral("/Volumes/") + archive, archive) },
        { "the Mac's start-up disk",
            MacBookmarkWriter::forPath(
                QStringLiteral("/Footage"), QStringLiteral("/"), QStringLiteral("Macintosh HD")) },
        { "damaged data", onMedia(QStringLiteral("/Footage")).left(100) },
        { "no bookmark at all", QByteArray("alis") },
    };
    int count = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto library = makeLibrary(QStringLiteral("A%1").arg(++count), {},
            { { QStringLiteral("mediaLocation"), c.data },
                { QStringLiteral("cacheFolderName"), QStringLiteral("A.fcpcache") },
                { QStringLiteral("cacheLocation"), c.data } });
        EXPECT_TRUE(library->mediaFolderPath().isEmpty());
        EXPECT_TRUE(library->cacheFilePath().isEmpty());
        EXPECT_TRUE(library->hasExternalCache());
    }
}

} // namespace
} // namespace qy
