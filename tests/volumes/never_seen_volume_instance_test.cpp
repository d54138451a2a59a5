/*
 * Exercises a volume known only by the place where it is expected, with no disk seen yet. Such a
 * volume holds catalogue items, announces when a fitting disk is mounted at that place, and then
 * hands the items over to the real volume, after which it is converted and done. Real mounts drive
 * the first test: two disks are unmounted and put back in turn, with a wait for the matching
 * volume to change state before each check. The others check that it stays offline through every
 * call made on it, and what survives archiving.
 */
#include "volumes/never_seen_volume_instance.h"

#include "fixtures/notification_recorder.h"
#include "platform/keyed_archiver.h"
#include "platform/keyed_unarchiver.h"
#include "support/event_loop.h"
#include "support/scratch_mount.h"
#include "volumes/volume_identity.h"
#include "volume_test_support.h"

#include <QDir>
#include <gtest/gtest.h>

namespace qy {
namespace {

using test::NotificationRecorder;
using test::ScratchMount;
using test::waitUntil;

class NeverSeenVolumeInstanceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp keeps the test body from running, so the tests need no check of their
        // own.
        if (!ScratchMount::available())
            GTEST_SKIP() << "never-seen volumes are tested on real mounts, which need root";
        VolumeInstance::registerArchiveClass();
    }

    static int matches(const NotificationRecorder& recorder, const std::shared_ptr<NeverSeenVolumeInstance>& volume)
    {
        // Senders are matched by address. The cast picks the address of the Volume part, which can
        // differ from that of the whole object when a class has several bases.
        return recorder.count(NeverSeenVolumeInstance::MountedMatchingPathNotification, static_cast<const Volume*>(volume.get()));
    }
};

TEST_F(NeverSeenVolumeInstanceTest, HandsItsItemsOnlyToItsOwnDisk)
{
    // Two disks with the same label, expected at the same place.
    auto ours = ScratchMount::ext4("Ours", "Media");
    auto other = ScratchMount::ext4("Other", "Media");
    ASSERT_TRUE(ours && other);
    // Only this disk gets the item's folder, so the path as well as the identity tells the two
    // apart.
    ASSERT_TRUE(QDir().mkpath(ours->filePath("Libraries/A.fcpbundle")));
    auto ourVolume = VolumeInstance::create(ours->mountPoint());
    auto otherVolume = VolumeInstance::create(other->mountPoint());
    ASSERT_TRUE(ourVolume && otherVolume);
    const QString expected = ours->scratchFolder("Media");
    // Both disks must be away before the never-seen volume is made, or the expected place would
    // already be occupied.
    ASSERT_TRUE(ours->unmount() && other->unmount());
    ASSERT_TRUE(waitUntil([&] { return !ourVolume->online() && !otherVolume->online(); }));

    auto neverSeen = NeverSeenVolumeInstance::create(expected);
    EXPECT_EQ(neverSeen->identifier(), QString());
    // Creating the volume must not leave an identifier file in the bare folder where a disk is
    // expected.
    EXPECT_FALSE(QFile::exists(expected + "/.QLRY-UUID"));
    auto item = std::make_shared<RootItem>();
    item->setPathFromMountPoint("/Libraries/A.fcpbundle");
    neverSeen->addRootItem(item);
    NotificationRecorder recorder;

    // The other disk at the expected place is not ours. The volumes hear of
    // a mount in one pass, so once the other volume is online the never-seen
    // one has heard of it too.
    ASSERT_TRUE(other->remount(expected));
    ASSERT_TRUE(waitUntil([&] { return otherVolume->online(); }));
    EXPECT_EQ(matches(recorder, neverSeen), 0);
    // A refused handover returns an empty list and leaves the item where it was, so it can be
    // tried again with another disk.
    EXPECT_TRUE(neverSeen->handItemsTo(otherVolume).empty());
    EXPECT_EQ(neverSeen->rootItems().size(), 1u);

    // The place has to be free again before our disk can be mounted there.
    ASSERT_TRUE(other->unmount());
    ASSERT_TRUE(waitUntil([&] { return !otherVolume->online(); }));
    ASSERT_TRUE(ours->remount(expected));
    ASSERT_TRUE(waitUntil([&] { return ourVolume->online(); }))
        << "ours is " << ourVolume->identifier().toStdString() << ", the disk there reads as "
        << VolumeIdentity::volumeIdentifierFromPath(expected).value_or(QString()).toStdString();
    EXPECT_EQ(matches(recorder, neverSeen), 1);

    // The handover returns the items it moved. Afterwards the old volume is empty and marked
    // converted, and the item itself points to its new volume.
    EXPECT_EQ(neverSeen->handItemsTo(ourVolume), std::vector<std::shared_ptr<RootItem>> { item });
    EXPECT_TRUE(neverSeen->converted());
    EXPECT_TRUE(neverSeen->rootItems().empty());
    EXPECT_EQ(item->volume().get(), static_cast<Volume*>(ourVolume.get()));

    // Converted: later mounts are none of its business.
    ASSERT_TRUE(ours->unmount());
    ASSERT_TRUE(waitUntil([&] { return !ourVolume->online(); }));
    ASSERT_TRUE(ours->remount(expected));
    ASSERT_TRUE(waitUntil([&] { return ourVolume->online(); }));
    EXPECT_EQ(matches(recorder, neverSeen), 1);
}

TEST_F(NeverSeenVolumeInstanceTest, StaysOfflineWhateverHappens)
{
    auto disk = ScratchMount::tmpfs("Somewhere");
    ASSERT_TRUE(disk);
    const QString expected = disk->scratchFolder("Expected");
    auto neverSeen = NeverSeenVolumeInstance::create(expected);
    auto item = std::make_shared<test::RecordingItem>(QString());
    neverSeen->addRootItem(item);

    // These calls would change an ordinary volume's state or place; here the checks below must
    // find both unchanged.
    neverSeen->setOnline(true);
    neverSeen->volumeUnmounted(expected);
    neverSeen->volumeRenamed(expected, disk->mountPoint(), "QLRY2/X");
    neverSeen->getFreeDiskSpace();
    EXPECT_FALSE(neverSeen->eject());
    EXPECT_FALSE(neverSeen->online());
    EXPECT_EQ(neverSeen->mountPoint(), expected);
    // The two getters differ on purpose in this test: mountPoint() gives the expected place,
    // getMountPoint() is empty as nothing is mounted.
    EXPECT_EQ(neverSeen->getMountPoint(), QString());
    EXPECT_EQ(neverSeen->displayName(), "Expected");
    EXPECT_EQ(neverSeen->freeSpace(), 0u);
    EXPECT_TRUE(neverSeen->isSpotlightIndexingEnabled());
    EXPECT_FALSE(neverSeen->shouldDisplayScanButton());
    EXPECT_FALSE(neverSeen->ejectable() || neverSeen->hasTrash() || neverSeen->seemsToBeNetwork());
    EXPECT_EQ(neverSeen->description(), QStringLiteral("<NeverSeenVolume: %1>").arg(expected));
    // Lets anything queued by the calls above run first; otherwise a late reaction would escape
    // the count.
    QCoreApplication::processEvents();
    EXPECT_EQ(item->reactions(), 0);
}

TEST_F(NeverSeenVolumeInstanceTest, ArchiveRoundTripKeepsItsClassAndPlace)
{
    auto neverSeen = NeverSeenVolumeInstance::create("/media/nobody/Travel");
    const auto archive = platform::KeyedArchiver::archivedData(std::static_pointer_cast<platform::Archivable>(neverSeen));
    ASSERT_TRUE(archive) << archive.error().toStdString();
    auto restored = platform::KeyedUnarchiver::unarchivedObject<NeverSeenVolumeInstance>(*archive);
    ASSERT_TRUE(restored) << restored.error().toStdString();
    const auto volume = *restored;
    EXPECT_FALSE(volume->online());
    // Unlike a newly created volume, a restored one has no mount point and keeps the expected
    // place as the last seen one. The display name is still the last part of that path.
    EXPECT_EQ(volume->mountPoint(), QString());
    EXPECT_EQ(volume->lastSeenMountPoint(), "/media/nobody/Travel");
    EXPECT_EQ(volume->displayName(), "Travel");
    EXPECT_EQ(volume->identifier(), QString());
    EXPECT_FALSE(volume->converted());
}

} // namespace
} // namespace qy
