/*
 * Checks a cache bundle as a library-like object: what it reads from its info list, what it offers
 * to a row of the view, what it still knows while its volume is away, and what survives archiving.
 * Each test builds a bundle on disk inside a temporary folder that plays the part of the mounted
 * volume. The cache object is then created from that volume and a path relative to it.
 */
#include "fixtures/fake_volume.h"
#include "fixtures/fixture_files.h"
#include "fixtures/library_fixture.h"
#include "model/bundle_layout.h"
#include "model/cache_instance.h"
#include "model/event_instance.h"
#include "platform/keyed_archiver.h"
#include "platform/keyed_unarchiver.h"
#include "recording_row_view.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace qy {
namespace {

using test::CacheFixture;
using test::FakeVolume;
using test::FixtureFiles;

// The temporary folder is declared before the volume, so it is deleted after the volume has been
// released.
class CacheInstanceTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_volume = std::make_shared<FakeVolume>(m_dir.path(), QStringLiteral("Cache Disk"));
        // The archive test at the end decodes a cache through its base class, which needs the
        // concrete class to be registered.
        CacheInstance::registerArchiveClass();
    }

    std::shared_ptr<CacheInstance> makeCache(const CacheFixture& fixture)
    {
        // Cuts the mount point off the full path but keeps the slash: with the folder /tmp/x,
        // "/tmp/x/C/Trip.fcpcache" becomes "/C/Trip.fcpcache".
        return CacheInstance::create(fixture.path().mid(m_dir.path().size()), m_volume);
    }

    QTemporaryDir m_dir;
    std::shared_ptr<FakeVolume> m_volume;
};

TEST_F(CacheInstanceTest, ReadsItsInfoAndMakesAnEventOfEveryVisibleFolder)
{
    CacheFixture fixture(m_dir.path() + QStringLiteral("/Caches"), QStringLiteral("Trip"), QStringLiteral("LIB-7"), 4242);
    fixture.addEvent(QStringLiteral("Day 1"));
    fixture.addEvent(QStringLiteral("Day 2"));
    // A plain folder counts as an event although it was not added as one, which makes three. The
    // hidden folder below is left out.
    FixtureFiles::makeFolder(fixture.path() + QStringLiteral("/Anything"));
    FixtureFiles::makeFolder(fixture.path() + QStringLiteral("/.hidden"));

    const auto cache = makeCache(fixture);
    EXPECT_EQ(cache->libraryFileID(), 4242u);
    EXPECT_EQ(cache->libraryID(), QStringLiteral("LIB-7"));
    EXPECT_EQ(cache->displayName(), QStringLiteral("Trip"));
    EXPECT_EQ(cache->lastKnownMountPoint(), m_dir.path());
    EXPECT_EQ(cache->events().size(), 3u);
    for (const auto& event : cache->events())
        EXPECT_EQ(event->library().get(), cache.get());
    EXPECT_FALSE(cache->hasExternalCache());
    EXPECT_TRUE(cache->mediaFolderPath().isEmpty());
    EXPECT_FALSE(cache->isOpenInFCP());
    EXPECT_EQ(cache->librarySizeWithoutEvents(fixture.path(), nullptr), 0u);
}

TEST_F(CacheInstanceTest, OffersOnlyTheCacheKindsAndNoNameOrComment)
{
    CacheFixture fixture(m_dir.path(), QStringLiteral("Trip"), QStringLiteral("LIB-7"), 1);
    const auto cache = makeCache(fixture);
    EXPECT_FALSE(cache->showCheckbox(GeneratedMediaKind::HQ));
    EXPECT_FALSE(cache->showCheckbox(GeneratedMediaKind::Proxy));
    EXPECT_TRUE(cache->showCheckbox(GeneratedMediaKind::Render));
    EXPECT_TRUE(cache->showCheckbox(GeneratedMediaKind::Shared));
    EXPECT_TRUE(cache->showCheckbox(GeneratedMediaKind::Flow));
    EXPECT_FALSE(cache->nameIsEditable());
    EXPECT_TRUE(cache->exportsImage().isNull());
    EXPECT_EQ(cache->icon(), QStringLiteral("cache"));

    // The row must receive the same answers as the direct calls above: no editable name, no
    // checkbox for HQ, one for Render.
    test::RecordingRowView row;
    cache->updateRow(row);
    EXPECT_FALSE(row.editable);
    EXPECT_FALSE(row.checkboxes[GeneratedMediaKind::HQ].visible);
    EXPECT_TRUE(row.checkboxes[GeneratedMediaKind::Render].visible);

    // The icon follows the state of the volume at the time of the call; the cache is not created
    // anew.
    m_volume->setOnline(false);
    EXPECT_EQ(cache->icon(), QStringLiteral("cache-disconnected"));
}

TEST_F(CacheInstanceTest, TellsWhereItWasWhileItsVolumeIsAway)
{
    CacheFixture fixture(m_dir.path() + QStringLiteral("/C"), QStringLiteral("Trip"), QStringLiteral("LIB-7"), 1);
    const auto cache = makeCache(fixture);
    EXPECT_EQ(cache->lastKnownFullPath(), fixture.path());
    m_volume->setOnline(false);
    // With the volume offline the path is still put together from the remembered mount point and
    // the path below it.
    EXPECT_EQ(cache->lastKnownFullPath(), m_dir.path() + QStringLiteral("/C/Trip.fcpcache"));
}

TEST_F(CacheInstanceTest, FileNumberOfACacheBundle)
{
    // The top bit is set, so reading the number as a signed 64-bit value would make it negative.
    CacheFixture big(m_dir.path(), QStringLiteral("Big"), QStringLiteral("L"), 0xF000000000000001ull);
    EXPECT_EQ(CacheInstance::libraryFileIDForCacheAt(big.path()), 0xF000000000000001ull);

    // Zero stands for "no number". It is returned alike for a missing info list, for one whose
    // root is not a dictionary, and for one that cannot be parsed.
    const QString noInfo = m_dir.path() + QStringLiteral("/NoInfo.fcpcache");
    FixtureFiles::makeFolder(noInfo);
    EXPECT_EQ(CacheInstance::libraryFileIDForCacheAt(noInfo), 0u);

    const QString notADictionary = m_dir.path() + QStringLiteral("/List.fcpcache");
    FixtureFiles::writePlist(notADictionary + QLatin1Char('/') + BundleLayout::CacheInfoPlist, QVariantList { 1, 2 });
    EXPECT_EQ(CacheInstance::libraryFileIDForCacheAt(notADictionary), 0u);

    const QString garbage = m_dir.path() + QStringLiteral("/Garbage.fcpcache");
    FixtureFiles::writeFile(garbage + QLatin1Char('/') + BundleLayout::CacheInfoPlist, "not a list");
    EXPECT_EQ(CacheInstance::libraryFileIDForCacheAt(garbage), 0u);
}

TEST_F(CacheInstanceTest, AnUnreadableInfoKeepsWhatWasKnown)
{
    CacheFixture fixture(m_dir.path(), QStringLiteral("Trip"), QStringLiteral("LIB-7"), 99);
    const auto cache = makeCache(fixture);
    // The good info was read when the cache was made; now it is overwritten and analysed again. A
    // failed read must leave the earlier values alone instead of setting the number to zero.
    FixtureFiles::writeFile(fixture.path() + QLatin1Char('/') + BundleLayout::CacheInfoPlist, "broken");
    cache->analyseSettingsPlist(false);
    EXPECT_EQ(cache->libraryFileID(), 99u);
    EXPECT_EQ(cache->libraryID(), QStringLiteral("LIB-7"));
}

TEST_F(CacheInstanceTest, ArchivesItsFileNumberAboveTwoToTheSixtyThird)
{
    // This is two to the sixty-third plus 5, just beyond the signed range. It must come back from
    // the archive unchanged, neither negative nor cut off.
    CacheFixture fixture(m_dir.path(), QStringLiteral("Trip"), QStringLiteral("LIB-7"), 0x8000000000000005ull);
    fixture.addEvent(QStringLiteral("Day 1"));
    const auto cache = makeCache(fixture);

    const Result<QByteArray> data = platform::KeyedArchiver::archivedData(cache);
    ASSERT_TRUE(data) << data.error().toStdString();
    // Decoding asks for the base type, and the cast below shows that the archive restored the
    // concrete class.
    const auto decoded = platform::KeyedUnarchiver::unarchivedObject<LibraryInstance>(*data);
    ASSERT_TRUE(decoded) << decoded.error().toStdString();
    const auto back = std::dynamic_pointer_cast<CacheInstance>(*decoded);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->libraryFileID(), 0x8000000000000005ull);
    EXPECT_EQ(back->lastKnownMountPoint(), m_dir.path());
    EXPECT_EQ(back->libraryID(), QStringLiteral("LIB-7"));
    EXPECT_EQ(back->pathFromMountPoint(), cache->pathFromMountPoint());
    EXPECT_EQ(back->events().size(), 1u);
}

} // namespace
} // namespace qy
