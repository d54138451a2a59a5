/*
 * Drives VolumeInstance against volumes that are really mounted, unmounted, moved and copied. A
 * typical test creates a volume from a path, changes the mounts or the online state, then waits
 * for the change to arrive through the event loop before checking. Recording items, listing
 * sources and a notification recorder show what the volume tells others. The remaining tests cover
 * file watching, grouping of external media, removal of orphaned items, and archives written and
 * read back.
 */
#include "volumes/volume_instance.h"

#include "fixtures/notification_recorder.h"
#include "model/event_instance.h"
#include "model/external_file_reference.h"
#include "model/external_media_group_instance.h"
#include "model/library_instance.h"
#include "model/media_folder_instance.h"
#include "model/model_notifications.h"
#include "model/physical_external_file.h"
#include "model/physical_originals_group.h"
#include "model/volume_physical_media.h"
#include "platform/dispatch.h"
#include "platform/keyed_archiver.h"
#include "platform/keyed_unarchiver.h"
#include "platform/operation_queue.h"
#include "platform/property_list.h"
#include "support/event_loop.h"
#include "support/inotify_instances.h"
#include "support/scratch_mount.h"
#include "volume_test_support.h"
#include "volumes/mount_events.h"
#include "volumes/volume_identity.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <sys/statvfs.h>

#include <thread>

namespace qy {
namespace {

using test::inotifyInstances;
using test::ListingSource;
using test::NotificationRecorder;
using test::RecordingItem;
using test::ScratchMount;
using test::waitUntil;

// Mounts are real, so their reports arrive some time after the mount call returns. Tests therefore
// wait for a condition, and compare directly only what is settled by then.
class VolumeInstanceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!ScratchMount::available())
            GTEST_SKIP() << "volumes are tested on real mounts, which need root";
        // Registered before every test, so that a test which unarchives volumes, libraries or
        // sources also works when run alone.
        VolumeInstance::registerArchiveClass();
        LibraryInstance::registerArchiveClass();
        platform::KeyedUnarchiver::registerClass<ListingSource>(ListingSource::ClassName);
    }

    // The recorder matches senders by bare address. A base class part may lie at another address
    // than the whole object, so the pointer is turned into a Volume pointer before its type is
    // dropped.
    static const void* sender(const std::shared_ptr<VolumeInstance>& volume)
    {
        return static_cast<const Volume*>(volume.get());
    }

    // Finds the fields of one archived object without unarchiving it. A keyed archive is a flat
    // list of objects in which "$class" holds the index of a class record, and that record names
    // the class. The first object of the class wins; an empty map means there is none.
    static QVariantMap archivedFields(const QByteArray& archive, const QString& className)
    {
        const QVariantList objects = platform::propertyListFromData(archive)->toMap().value("$objects").toList();
        for (const QVariant& object : objects) {
            const QVariantMap map = object.toMap();
            const auto uid = map.value("$class").value<platform::PlistUid>();
            // Entries without "$class", such as plain strings or the class records themselves,
            // must be passed over: their default index would otherwise be looked up as if it were
            // a real reference.
            if (map.contains("$class") && objects.value(qsizetype(uid.value)).toMap().value("$classname") == className)
                return map;
        }
        return {};
    }
};

TEST_F(VolumeInstanceTest, FollowsItsDiskThroughUnmountAndRemountElsewhere)
{
    auto disk = ScratchMount::ext4("Media", "Media");
    ASSERT_TRUE(disk);
    NotificationRecorder recorder;
    // The path names a bundle that was not created on the disk; the volume is found from the
    // path's mount point alone.
    auto volume = VolumeInstance::create(disk->filePath("Projects/A.fcpbundle"));
    ASSERT_TRUE(volume);
    EXPECT_TRUE(volume->online());
    EXPECT_EQ(volume->mountPoint(), disk->mountPoint());
    EXPECT_EQ(volume->lastSeenMountPoint(), disk->mountPoint());
    EXPECT_EQ(volume->displayName(), "Media");
    EXPECT_EQ(volume->volumeKind(), "ext4");
    EXPECT_FALSE(volume->seemsToBeNetwork());
    EXPECT_TRUE(volume->ejectable());
    EXPECT_TRUE(volume->diskImage());
    // Both paths are resolved first, so a symbolic link in one of them does not make the same
    // image look different.
    EXPECT_EQ(QFileInfo(volume->pathToDiskImage()).canonicalFilePath(), QFileInfo(disk->imagePath()).canonicalFilePath());
    EXPECT_FALSE(volume->bookmarkDataForPathToDiskImage().isEmpty());
    EXPECT_TRUE(volume->identifier().startsWith("QLRY2/"));
    // The identifier is the marker followed by the disk identifier, separated by slashes. Its
    // first two sections are the marker, which shows that creating the volume wrote one to the new
    // disk.
    EXPECT_EQ(VolumeIdentity::readMarker(disk->mountPoint()).value_or(QString()),
              volume->identifier().section('/', 0, 1));
    EXPECT_EQ(volume->description(), QStringLiteral("<Volume: %1 - online>").arg(disk->mountPoint()));

    const QString firstMount = disk->mountPoint();
    ASSERT_TRUE(disk->unmount());
    // The unmount is noticed later than the call returns, hence the wait. Exactly one notification
    // for this volume is expected.
    ASSERT_TRUE(waitUntil([&] { return recorder.count(VolumeInstance::StateChangeNotification, sender(volume)) == 1; }));
    EXPECT_FALSE(volume->online());
    // A volume that goes offline keeps its last mount point, so paths on it can still be shown.
    EXPECT_EQ(volume->mountPoint(), firstMount);
    EXPECT_EQ(volume->mostReliableMountPoint(), firstMount);
    EXPECT_FALSE(volume->shouldDisplayScanButton());

    // Mounted under another name: found by its identity.
    const QString elsewhere = disk->scratchFolder("Elsewhere");
    ASSERT_TRUE(disk->remount(elsewhere));
    // The recorder counts from the start of the test, so 2 means one more change after the
    // unmount.
    ASSERT_TRUE(waitUntil([&] { return recorder.count(VolumeInstance::StateChangeNotification, sender(volume)) == 2; }));
    EXPECT_TRUE(volume->online());
    EXPECT_EQ(volume->mountPoint(), elsewhere);
    EXPECT_EQ(volume->lastSeenMountPoint(), elsewhere);
}

TEST_F(VolumeInstanceTest, AnotherDiskAtTheSameMountPointIsNotThisVolume)
{
    auto first = ScratchMount::ext4("First", "Untitled");
    auto second = ScratchMount::ext4("Second", "Untitled");
    ASSERT_TRUE(first && second);
    auto firstVolume = VolumeInstance::create(first->mountPoint());
    auto secondVolume = VolumeInstance::create(second->mountPoint());
    ASSERT_TRUE(firstVolume && secondVolume);
    EXPECT_NE(firstVolume->identifier(), secondVolume->identifier());

    // Remembered before the unmount, because the second disk is mounted here afterwards.
    const QString place = first->mountPoint();
    ASSERT_TRUE(first->unmount() && second->unmount());
    ASSERT_TRUE(waitUntil([&] { return !firstVolume->online() && !secondVolume->online(); }));
    ASSERT_TRUE(second->remount(place));
    // Waiting for the second volume first means the mount has been reported when the first is
    // checked, so its offline state is a decision and not just a late report.
    ASSERT_TRUE(waitUntil([&] { return secondVolume->online(); }));
    EXPECT_FALSE(firstVolume->online());
    EXPECT_EQ(secondVolume->mountPoint(), place);
}

TEST_F(VolumeInstanceTest, MovedMountPointKeepsTheVolumeOnline)
{
    auto disk = ScratchMount::tmpfs("Before");
    ASSERT_TRUE(disk);
    auto volume = VolumeInstance::create(disk->mountPoint());
    ASSERT_TRUE(volume);
    const QString identifier = volume->identifier();
    const QString before = disk->mountPoint();
    const QString after = disk->scratchFolder("After");
    NotificationRecorder recorder;
    // Moving a mount changes its place without unmounting it, so the volume should never lose its
    // disk.
    ASSERT_EQ(test::runTool("mount", { "--move", before, after }), 0);
    // The result is kept and not asserted at once: a failed assertion here would return before the
    // mount is moved back.
    const bool told = waitUntil([&] { return recorder.count(VolumeInstance::StateChangeNotification, sender(volume)) == 1; });
    // Back where the scratch mount unmounts it.
    ASSERT_EQ(test::runTool("mount", { "--move", after, before }), 0);
    ASSERT_TRUE(told);
    EXPECT_TRUE(volume->online());
    EXPECT_EQ(volume->identifier(), identifier);
    // No event loop runs between the move back and these checks, so they see the volume as the
    // first move left it. The mount point and name follow the move, while the last seen mount
    // point is still the earlier one.
    EXPECT_EQ(volume->mountPoint(), after);
    EXPECT_EQ(volume->displayName(), "After");
    EXPECT_EQ(volume->lastSeenMountPoint(), before);
}

// Block copies of one disk, read-only so none can take a marker of its own,
// answer one identity: a copy mounted later does not take the volume away
// from the disk it is mounted on.
TEST_F(VolumeInstanceTest, ACopyOfTheDiskMountedElsewhereLeavesTheVolumeWhereItIs)
{
    auto original = ScratchMount::ext4("Original", "Twin");
    auto firstCopy = ScratchMount::ext4("FirstCopy", "Twin");
    auto secondCopy = ScratchMount::ext4("SecondCopy", "Twin");
    ASSERT_TRUE(original && firstCopy && secondCopy);
    // All three are unmounted first, so the original image is complete when copied and no mounted
    // image is replaced underneath its file system.
    ASSERT_TRUE(original->unmount() && firstCopy->unmount() && secondCopy->unmount());
    for (const auto* copy : { firstCopy.get(), secondCopy.get() })
        ASSERT_TRUE(
            QFile::remove(copy->imagePath()) && QFile::copy(original->imagePath(), copy->imagePath()));
    // The first copy comes first in the mount table.
    ASSERT_TRUE(firstCopy->remount(firstCopy->mountPoint(), true));
    // Mounted after the first copy, so a lookup that takes the first mount with a matching
    // identity would pick the wrong disk.
    ASSERT_TRUE(original->remount(original->mountPoint(), true));
    auto volume = VolumeInstance::create(original->mountPoint());
    ASSERT_TRUE(volume);
    // Makes sure of the premise: without equal identities the rest of the test would prove
    // nothing.
    ASSERT_EQ(VolumeIdentity::volumeIdentifierFromPath(firstCopy->mountPoint()), volume->identifier());

    NotificationRecorder recorder;
    ASSERT_TRUE(secondCopy->remount(secondCopy->mountPoint(), true));
    ASSERT_TRUE(waitUntil(
        [&] { return recorder.count(VolumeInstance::StateChangeNotification, sender(volume)) >= 1; }));
    // The second copy's arrival changed something, as the notification shows, but the volume still
    // belongs to the mount it was created on.
    EXPECT_TRUE(volume->online());
    EXPECT_EQ(volume->mountPoint(), original->mountPoint());
}

TEST_F(VolumeInstanceTest, TrashFreeSpaceAndEjectFollowTheKindOfVolume)
{
    // The mount is a function and not a ready mount, so each volume is made only when its turn
    // comes and is gone before the next case.
    struct Case {
        const char* name;
        std::function<std::unique_ptr<ScratchMount>()> mount;
        bool hasTrash;
        bool ejectable;
        bool network;
    };
    const std::vector<Case> cases {
        { "ext4", [] { return ScratchMount::ext4("Disk", "Disk"); }, true, true, false },
        { "tmpfs (no disk behind it, still local)", [] { return ScratchMount::tmpfs("Memory"); }, true, false, false },
        { "read-only ext4",
          [] {
              // Gives a null pointer when either the mount or the read-only remount fails, which
              // the assertion in the loop then reports under the case's name.
              auto m = ScratchMount::ext4("Locked", "Locked");
              return m && m->remount(m->mountPoint(), true) ? std::move(m) : nullptr;
          },
          false, true, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto disk = c.mount();
        ASSERT_TRUE(disk);
        auto volume = VolumeInstance::create(disk->mountPoint());
        ASSERT_TRUE(volume);
        EXPECT_EQ(volume->hasTrash(), c.hasTrash);
        EXPECT_EQ(volume->ejectable(), c.ejectable);
        EXPECT_EQ(volume->seemsToBeNetwork(), c.network);
        // Ejecting is tried only where it must be refused; an ejectable disk would really be asked
        // to go.
        if (!c.ejectable) {
            EXPECT_FALSE(volume->eject());
        }

        struct statvfs fs;
        ASSERT_EQ(statvfs(QFile::encodeName(disk->mountPoint()).constData(), &fs), 0);
        // Free space is the count of blocks open to ordinary users times the fragment size: 1,000
        // blocks of 4,096 bytes make 4,096,000. Blocks reserved for root are left out. The cast
        // comes first so that the product is computed in 64 bits.
        EXPECT_EQ(volume->freeSpace(), quint64(fs.f_bavail) * fs.f_frsize);
    }
}

TEST_F(VolumeInstanceTest, FreeSpaceFollowsTheDisk)
{
    auto disk = ScratchMount::tmpfs("Scratch");
    ASSERT_TRUE(disk);
    auto volume = VolumeInstance::create(disk->mountPoint());
    ASSERT_TRUE(volume);
    const quint64 before = volume->freeSpace();
    // The file written below takes 2 MiB, or 2,097,152 bytes, so more than that has to be free.
    ASSERT_GT(before, 2u << 20);
    ASSERT_TRUE(test::writeFile(disk->filePath("big"), 2 << 20));
    // Measures the disk again; the next line relies on this to see the new file.
    volume->getFreeDiskSpace();
    EXPECT_EQ(before - volume->freeSpace(), quint64(2 << 20));
}

TEST_F(VolumeInstanceTest, ScanButtonShowsWhereTheDiscoveryCrawlDoesNotReach)
{
    auto covered = ScratchMount::tmpfs("Covered");
    auto uncovered = ScratchMount::tmpfs("Uncovered");
    ASSERT_TRUE(covered && uncovered);
    const QString coveredPoint = covered->mountPoint();
    // The coverage function is static and so shared by all volumes. It is set before the volumes
    // are created, and it holds its own copy of the path.
    VolumeInstance::setDiscoveryCoverage([coveredPoint](const QString& mountPoint) { return mountPoint == coveredPoint; });
    auto coveredVolume = VolumeInstance::create(coveredPoint);
    auto uncoveredVolume = VolumeInstance::create(uncovered->mountPoint());
    ASSERT_TRUE(coveredVolume && uncoveredVolume);
    // Atomic because the answer may come on another thread. The callback stores the answer before
    // it raises the count, so whoever sees the count also sees the answer.
    std::atomic<int> answers = 0;
    std::atomic<bool> coveredAnswer = false;
    coveredVolume->testForSpotlightIndexing([&](bool indexed) { coveredAnswer = indexed; ++answers; });
    ASSERT_TRUE(waitUntil([&] { return answers == 1 && coveredVolume->isSpotlightIndexingEnabled(); }));
    EXPECT_TRUE(coveredAnswer);
    EXPECT_FALSE(coveredVolume->shouldDisplayScanButton());
    EXPECT_TRUE(waitUntil([&] { return uncoveredVolume->shouldDisplayScanButton(); }));

    // Offline: the answer still comes, and no scan is offered.
    ASSERT_TRUE(uncovered->unmount());
    ASSERT_TRUE(waitUntil([&] { return !uncoveredVolume->online(); }));
    // The number added tells the answers apart: not indexed makes 1 + 1 = 2, while indexed would
    // make 101 and the wait for 2 would fail.
    uncoveredVolume->testForSpotlightIndexing([&](bool indexed) { answers += indexed ? 100 : 1; });
    EXPECT_TRUE(waitUntil([&] { return answers == 2; }));
    EXPECT_FALSE(uncoveredVolume->shouldDisplayScanButton());
    // Cleared so that later tests do not run with this test's idea of coverage.
    VolumeInstance::setDiscoveryCoverage({});
}

TEST_F(VolumeInstanceTest, EjectSaysWhyItCannot)
{
    auto disk = ScratchMount::ext4("Removable", "Removable");
    ASSERT_TRUE(disk);
    auto volume = VolumeInstance::create(disk->mountPoint());
    ASSERT_TRUE(volume && volume->ejectable());
    const QDBusConnection bus = QDBusConnection::systemBus();
    // The bus's interface is asked only once the connection is known to work, because there is
    // none on an unconnected bus. The result decides which of the two outcomes below is expected.
    const bool udisks = bus.isConnected() && bus.interface()->isServiceRegistered("org.freedesktop.UDisks2");
    std::optional<Status> outcome;
    // The return value only says that the request was accepted. Success or failure comes later
    // through the callback, so the two are checked separately.
    ASSERT_TRUE(volume->eject([&](const Status& status) { outcome = status; }));
    ASSERT_TRUE(waitUntil([&] { return outcome.has_value(); }));
    if (udisks) {
        EXPECT_TRUE(outcome->ok()) << outcome->error().toStdString();
        EXPECT_TRUE(waitUntil([&] { return !volume->online(); }));
    } else {
        EXPECT_FALSE(outcome->ok());
        // The error has to name the service that is not there, and the disk has to stay online,
        // since nothing was ejected.
        EXPECT_TRUE(outcome->error().contains("UDisks2")) << outcome->error().toStdString();
        EXPECT_TRUE(volume->online());
    }
}

TEST_F(VolumeInstanceTest, WatchesOnlyTheCataloguedBundles)
{
    auto disk = ScratchMount::ext4("Watched", "Watched");
    ASSERT_TRUE(disk);
    // These make over 400 folders outside any library. Watching the whole disk would need a watch
    // for each, far above the limit of 20 checked further down.
    for (int i = 0; i < 200; ++i)
        ASSERT_TRUE(QDir().mkpath(disk->filePath(QStringLiteral("Other/%1/Sub").arg(i))));
    const QString bundle = disk->filePath("Projects/A.fcpbundle");
    ASSERT_TRUE(QDir().mkpath(bundle + "/Event 1/Original Media"));

    auto volume = VolumeInstance::create(disk->mountPoint());
    ASSERT_TRUE(volume);
    auto item = std::make_shared<RecordingItem>(bundle);
    item->setPathFromMountPoint("/Projects/A.fcpbundle");
    volume->addRootItem(item);
    // Reported online from a background thread: the stream still runs.
    volume->setOnline(false);
    // Joined at once, so both state changes have been made when the wait starts; the item then has
    // to hear of each, which makes two reactions.
    std::thread([&] { volume->setOnline(true); }).join();
    ASSERT_TRUE(waitUntil([&] { return item->reactions() == 2; }));
    EXPECT_EQ(volume->watchedPaths(), QStringList { bundle });
    EXPECT_LT(volume->watchCount(), 20);

    // The turn identifies one unbroken run of watching a bundle, and zero means that it is not
    // watched whole. A caller can compare turns to learn whether changes could have been missed in
    // between.
    const quint64 turn = volume->wholeWatchTurn(bundle);
    EXPECT_NE(turn, 0u);

    ASSERT_TRUE(test::writeFile(bundle + "/Event 1/Original Media/clip.mov", 10));
    const QString clip = bundle + "/Event 1/Original Media/clip.mov";
    EXPECT_TRUE(waitUntil([&] { return item->eventPaths().contains(clip); })) << item->eventPaths().join(", ").toStdString();
    EXPECT_EQ(volume->wholeWatchTurn(bundle), turn) << "a change reported keeps the watches' turn";

    // The folder holding it moved away and back: watched again, from a new
    // turn, as changes meanwhile went unreported.
    ASSERT_TRUE(QDir().rename(disk->filePath("Projects"), disk->filePath("Elsewhere")));
    ASSERT_TRUE(QDir().rename(disk->filePath("Elsewhere"), disk->filePath("Projects")));
    // Zero is passed over because the watches may still be being set up; only a new turn that is
    // not zero shows that watching has resumed.
    EXPECT_TRUE(waitUntil([&] {
        const quint64 now = volume->wholeWatchTurn(bundle);
        return now != 0 && now != turn;
    }));

    // A move of the bundle is seen through the folders holding it.
    ASSERT_TRUE(QDir().rename(bundle, disk->filePath("Projects/B.fcpbundle")));
    // The event carries the bundle's old path, the one the item is known by.
    EXPECT_TRUE(waitUntil([&] { return item->eventPaths().contains(bundle); }));

    volume->removeRootItem(item);
    // With its only item removed, the volume must also give up the watches on the folders above
    // the bundle, not just those inside it.
    EXPECT_TRUE(waitUntil([&] { return volume->watchedPaths().isEmpty() && volume->watchCount() == 0; }));
}

// More libraries than the per-user default of 128 inotify instances: every
// one is watched, through a few instances, and adding one leaves the others'
// watches as they were.
TEST_F(VolumeInstanceTest, ThreeHundredLibrariesAreAllWatchedWithAFewInotifyInstances)
{
    auto disk = ScratchMount::tmpfs("Many");
    ASSERT_TRUE(disk);
    // Counted before the volume exists, so that instances already held by the process are not
    // charged to it.
    const int before = inotifyInstances();
    auto volume = VolumeInstance::create(disk->mountPoint());
    ASSERT_TRUE(volume);
    std::vector<std::shared_ptr<RecordingItem>> items;
    QStringList bundles;
    for (int i = 0; i < 300; ++i) {
        // The libraries are spread over seven client folders, so many of them share the folders
        // above. Number 299, for example, goes to /Clients/5, as 299 is 42 times 7 and 5 more.
        const QString relative = QStringLiteral("/Clients/%1/Library %2.fcpbundle").arg(i % 7).arg(i);
        // The scratch mount takes a path without the leading slash, while the item keeps it, as
        // paths from the mount point do here.
        const QString bundle = disk->filePath(relative.mid(1));
        ASSERT_TRUE(QDir().mkpath(bundle + "/Event/Original Media"));
        items.push_back(std::make_shared<RecordingItem>(bundle));
        items.back()->setPathFromMountPoint(relative);
        volume->addRootItem(items.back());
        bundles << bundle;
    }
    ASSERT_TRUE(waitUntil([&] { return volume->watchedPaths().size() == 300; }));
    EXPECT_LE(inotifyInstances() - before, 2);
    const int watches = volume->watchCount();

    // A change in the last library and in the first reaches each.
    for (int i : { 299, 0 }) {
        const QString clip = bundles[i] + "/Event/Original Media/clip.mov";
        ASSERT_TRUE(test::writeFile(clip, 10));
        EXPECT_TRUE(waitUntil([&] { return items[i]->eventPaths().contains(clip); })) << i;
    }

    // One more library adds its own watches only; removing it takes them away.
    const QString extra = disk->filePath("Clients/Extra.fcpbundle");
    ASSERT_TRUE(QDir().mkpath(extra + "/Event"));
    auto added = std::make_shared<RecordingItem>(extra);
    added->setPathFromMountPoint("/Clients/Extra.fcpbundle");
    volume->addRootItem(added);
    ASSERT_TRUE(waitUntil([&] { return volume->watchedPaths().size() == 301; }));
    // Two folders are new, the bundle and its Event folder. The ones above them are watched
    // already for the other libraries, so they add nothing.
    EXPECT_EQ(volume->watchCount(), watches + 2);
    volume->removeRootItem(added);
    ASSERT_TRUE(waitUntil([&] { return volume->watchedPaths().size() == 300; }));
    // The shared folders stay watched for the other 300 libraries, so the count returns exactly to
    // where it was.
    EXPECT_EQ(volume->watchCount(), watches);
}

TEST_F(VolumeInstanceTest, ItemsAndSourcesChangeUnderTheLockAndOrphansGo)
{
    auto disk = ScratchMount::tmpfs("Items");
    ASSERT_TRUE(disk);
    auto volume = VolumeInstance::create(disk->mountPoint());
    ASSERT_TRUE(volume);
    NotificationRecorder recorder;

    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The thread number is copied, as the loop goes on changing it. It becomes part of the
        // path, so no two threads add the same path.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 100; ++i) {
                auto item = std::make_shared<RootItem>();
                item->setPathFromMountPoint(QStringLiteral("/%1/%2").arg(t).arg(i));
                volume->addRootItem(item);
                if (i % 2)
                    volume->removeRootItem(item);
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    // Each thread adds 100 items and removes the 50 with odd numbers: 4 times 50 stay, after 400
    // additions and 200 removals. A lost update would change one of these totals.
    EXPECT_EQ(volume->rootItems().size(), 200u);
    EXPECT_EQ(recorder.count(ModelNotifications::RootItemAdded), 400);
    EXPECT_EQ(recorder.count(ModelNotifications::RootItemRemoved), 200);
    // Number 98 is even and stays; 99 is odd and was removed again.
    ASSERT_TRUE(volume->rootItemWithPath("/3/98"));
    EXPECT_EQ(volume->rootItemWithPath("/3/98")->volume().get(), static_cast<Volume*>(volume.get()));
    EXPECT_FALSE(volume->rootItemWithPath("/3/99"));

    auto listed = std::make_shared<LibraryInstance>();
    auto orphan = std::make_shared<LibraryInstance>();
    volume->addRootItem(listed);
    volume->addRootItem(orphan);
    auto keeping = std::make_shared<ListingSource>();
    keeping->items = { listed };
    auto leaving = std::make_shared<ListingSource>();
    leaving->items = { listed, orphan };
    volume->addSource(keeping);
    volume->insertSource(leaving, 0);
    // Inserting at 0 puts the later source in front of the one already there.
    EXPECT_EQ(volume->sources(), (std::vector<std::shared_ptr<VolumeSource>> { leaving, keeping }));
    EXPECT_EQ(keeping->volume(), volume);

    // The orphan takes its media folder item with it.
    auto orphanMedia = std::make_shared<MediaFolderInstance>();
    orphanMedia->setLibrary(orphan);
    auto listedMedia = std::make_shared<MediaFolderInstance>();
    listedMedia->setLibrary(listed);
    volume->addRootItem(orphanMedia);
    volume->addRootItem(listedMedia);

    // Only this source listed the orphan, so the orphan goes with it. The other library stays
    // because the remaining source still lists it, and its media folder item stays with it.
    volume->removeSource(leaving);
    const auto items = volume->rootItems();
    EXPECT_NE(std::find(items.begin(), items.end(), listed), items.end());
    EXPECT_NE(std::find(items.begin(), items.end(), listedMedia), items.end());
    EXPECT_EQ(std::find(items.begin(), items.end(), orphan), items.end());
    EXPECT_EQ(std::find(items.begin(), items.end(), orphanMedia), items.end());
    EXPECT_TRUE(orphan->isTornDown());
    // The 200 items left by the threads, the listed library and its media folder item.
    EXPECT_EQ(items.size(), 202u); // the plain items are no libraries
}

TEST_F(VolumeInstanceTest, ExternalMediaGroupsCountASharedFileOnce)
{
    auto disk = ScratchMount::tmpfs("Externals");
    ASSERT_TRUE(disk);
    auto volume = VolumeInstance::create(disk->mountPoint());
    ASSERT_TRUE(volume);
    auto library = std::make_shared<LibraryInstance>();
    auto event = std::make_shared<EventInstance>();
    event->setLibrary(library);
    auto eventWithoutLibrary = std::make_shared<EventInstance>();
    const auto originals = VolumePhysicalMedia::of(volume)->externalMediaGroup();
    // Makes one file and a reference to it for each event passed, so naming an event twice stands
    // for two uses of the same file. The reference and the file are linked in both directions.
    auto addFile = [&](uint64_t size, bool missing, std::vector<std::shared_ptr<EventInstance>> events) {
        auto file = std::make_shared<PhysicalExternalFile>();
        file->setFileSize(size);
        file->setMissing(missing);
        originals->addPhysicalFile(file);
        for (const auto& e : events) {
            auto reference = std::make_shared<ExternalFileReference>();
            reference->setEvent(e);
            reference->setPhysicalFile(file);
            file->addExternalFileReference(reference);
        }
    };
    addFile(100, false, { event, event }); // two clips of the event use one file
    addFile(30, true, { event });
    // Neither the library's groups nor the volume-wide ones below include these 7 bytes, since the
    // event belongs to no library.
    addFile(7, false, { eventWithoutLibrary });

    // Collects the groups afresh on each call, in the volume's order, because creating groups
    // replaces the earlier ones.
    auto groups = [&] {
        std::vector<std::shared_ptr<ExternalMediaGroupInstance>> found;
        for (const auto& item : volume->rootItems()) {
            if (auto group = std::dynamic_pointer_cast<ExternalMediaGroupInstance>(item))
                found.push_back(group);
        }
        return found;
    };
    volume->createExternalMediaGroups(true);
    // The second call must replace the groups and not add to them, so there are still two: one for
    // files present, one for missing files.
    volume->createExternalMediaGroups(true);
    auto grouped = groups();
    ASSERT_EQ(grouped.size(), 2u);
    EXPECT_EQ(grouped[0]->library(), library);
    EXPECT_FALSE(grouped[0]->missing());
    // The file counts once by size, 100 and not 200, though both references to it are kept.
    EXPECT_EQ(grouped[0]->totalSize(), 100u);
    EXPECT_EQ(grouped[0]->fileReferences().size(), 2u);
    EXPECT_TRUE(grouped[1]->missing());
    EXPECT_EQ(grouped[1]->totalSize(), 30u);

    volume->createExternalMediaGroups(false);
    auto ungrouped = groups();
    ASSERT_EQ(ungrouped.size(), 2u);
    EXPECT_EQ(ungrouped[0]->library(), nullptr);
    EXPECT_EQ(ungrouped[0]->totalSize(), 100u);
    EXPECT_TRUE(ungrouped[1]->missing());

    // Volume-wide groups have no library and are no orphans; per-library
    // groups and media folder items of a torn-down library are.
    auto mediaFolder = std::make_shared<MediaFolderInstance>();
    mediaFolder->setLibrary(library);
    volume->addRootItem(mediaFolder);
    volume->removeOrphanedExternals();
    EXPECT_EQ(groups().size(), 2u);
    // Goes back to groups per library, which the teardown below turns into orphans.
    volume->createExternalMediaGroups(true);
    library->tearDown();
    volume->removeOrphanedExternals();
    EXPECT_TRUE(groups().empty());
    const auto left = volume->rootItems();
    EXPECT_EQ(std::find(left.begin(), left.end(), mediaFolder), left.end());
    EXPECT_TRUE(mediaFolder->isTornDown());
}

TEST_F(VolumeInstanceTest, OnlineChangesReachSourcesAndItemsOnTheMainThread)
{
    // The report of the disk's mount is let pass first: reaching the volume
    // after it went offline, it would rightly bring it back.
    auto& mounts = MountEvents::shared();
    QStringList mounted;
    MountEvents::Observer told;
    told.mounted = [&](const QString& mountPoint, const QString&) { mounted.append(mountPoint); };
    // Added before the disk is mounted, or the report of that mount could pass unseen and the wait
    // below would never end.
    const quint64 observer = mounts.addObserver(told);
    // Holds no object: its deleter runs when the test ends, even through a failed assertion, and
    // takes the observer away before the list it writes to is destroyed.
    const std::shared_ptr<void> removeObserver(nullptr, [&](void*) { mounts.removeObserver(observer); });
    auto disk = ScratchMount::tmpfs("Tell");
    ASSERT_TRUE(disk);
    ASSERT_TRUE(waitUntil([&] { return mounted.contains(disk->mountPoint()); }));
    auto volume = VolumeInstance::create(disk->mountPoint());
    ASSERT_TRUE(volume);
    auto source = std::make_shared<ListingSource>();
    auto item = std::make_shared<RecordingItem>(QString());
    volume->addSource(source);
    volume->addRootItem(item);
    // The call has finished on its own thread before the wait, so what is still missing is the
    // delivery on the main thread, which needs the event loop.
    std::thread([&] { volume->setOnline(false); }).join();
    ASSERT_TRUE(waitUntil([&] { return item->reactions() == 1; }));
    EXPECT_EQ(source->reactions, 1);
    EXPECT_FALSE(volume->online());
}

TEST_F(VolumeInstanceTest, ArchiveRoundTripOnlineAndOffline)
{
    auto disk = ScratchMount::ext4("Archived", "Archived");
    ASSERT_TRUE(disk);
    auto volume = VolumeInstance::create(disk->mountPoint());
    ASSERT_TRUE(volume);
    auto library = std::make_shared<LibraryInstance>();
    library->setPathFromMountPoint("/A.fcpbundle");
    volume->addRootItem(library);
    volume->addRootItem(std::make_shared<RootItem>()); // not archived
    auto source = std::make_shared<ListingSource>();
    source->name = "Whole disk";
    volume->addSource(source);
    volume->setRootSourceRemoved(true);

    const auto archive = platform::KeyedArchiver::archivedData(std::static_pointer_cast<platform::Archivable>(volume));
    ASSERT_TRUE(archive) << archive.error().toStdString();
    const QVariantMap fields = archivedFields(*archive, "QYVolumeInstance");
    // The class reference is the archiver's own bookkeeping, so it is dropped. The rest is sorted,
    // because the comparison with the list below depends on order.
    QStringList keys = fields.keys();
    keys.removeAll("$class");
    keys.sort();
    // The whole set of keys is compared, so adding, renaming or dropping an archived field shows
    // up here.
    EXPECT_EQ(keys, (QStringList { "bookmarkForDiskImage", "diskImage", "displayName", "externalMediaGroup",
                                   "lastSeenMountPoint", "physicalMediaFolders", "rootItems", "rootSourceRemoved",
                                   "sources", "volumeIdentifier", "volumeKind" }));
    EXPECT_EQ(fields.value("diskImage"), QVariant(true));
    EXPECT_EQ(fields.value("rootSourceRemoved"), QVariant(true));

    // Restored while the disk is mounted: online where it is.
    auto restored = platform::KeyedUnarchiver::unarchivedObject<VolumeInstance>(*archive);
    ASSERT_TRUE(restored) << restored.error().toStdString();
    auto online = *restored;
    EXPECT_TRUE(online->online());
    EXPECT_EQ(online->mountPoint(), disk->mountPoint());
    EXPECT_EQ(online->identifier(), volume->identifier());
    EXPECT_TRUE(online->rootSourceRemoved());
    EXPECT_EQ(online->volumeKind(), "ext4");
    EXPECT_EQ(online->pathToDiskImage(), volume->pathToDiskImage());
    // Two items were added, but only the library comes back.
    ASSERT_EQ(online->rootItems().size(), 1u);
    EXPECT_EQ(online->rootItems()[0]->pathFromMountPoint(), "/A.fcpbundle");
    EXPECT_EQ(online->rootItems()[0]->volume().get(), static_cast<Volume*>(online.get()));
    ASSERT_EQ(online->sources().size(), 1u);
    EXPECT_EQ(std::dynamic_pointer_cast<ListingSource>(online->sources()[0])->name, "Whole disk");
    // The queue starts suspended even though the disk is there: whoever restores a volume has to
    // resume it before disk work runs.
    EXPECT_TRUE(online->diskOpQueue()->isSuspended());

    // Restored while it is away: offline under its archived name, its disk
    // work held until the queue is resumed.
    const QString lastMount = disk->mountPoint();
    ASSERT_TRUE(disk->unmount());
    auto offline = *platform::KeyedUnarchiver::unarchivedObject<VolumeInstance>(*archive);
    EXPECT_FALSE(offline->online());
    // A volume restored without its disk has no mount point at all, unlike one that goes offline
    // while in use, which keeps its last one. The earlier place is found only in the last seen
    // mount point.
    EXPECT_EQ(offline->mountPoint(), QString());
    EXPECT_EQ(offline->lastSeenMountPoint(), lastMount);
    EXPECT_EQ(offline->displayName(), "Archived");
    std::atomic<bool> ran = false;
    offline->diskOpQueue()->addOperation([&](platform::Operation&) { ran = true; });
    // Gives the operation a chance to start, so that the check after it would catch a queue that
    // was not really held.
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran);
    offline->diskOpQueue()->setSuspended(false);
    // Waits for the operation itself, so the flag is settled when it is read.
    offline->diskOpQueue()->waitUntilAllOperationsAreFinished();
    EXPECT_TRUE(ran);
}

// An archive written by an older version names the item list "libraries".
class OlderVolumeRecord : public platform::Archivable {
public:
    // Takes the class name of the real volume, so the unarchiver builds a VolumeInstance from this
    // record.
    QString archiveClassName() const override { return VolumeInstance::ArchiveClassName; }
    void encode(platform::KeyedArchiver& archiver) const override
    {
        auto library = std::make_shared<LibraryInstance>();
        library->setPathFromMountPoint("/Old.fcpbundle");
        archiver.encodeString("volumeIdentifier", "QLRY2/00000000-0000-0000-0000-000000000000");
        archiver.encodeValue("libraries", QVariantList { platform::objectVariant(library) });
        archiver.encodeString("displayName", "Old Disk");
        archiver.encodeString("lastSeenMountPoint", "/media/old");
    }
    // Nothing to read: the record is only ever written, and its archive is restored as a volume.
    void decode(platform::KeyedUnarchiver&) override { }
};

TEST_F(VolumeInstanceTest, OlderArchiveListsItsItemsUnderLibraries)
{
    const auto archive = platform::KeyedArchiver::archivedData(std::make_shared<OlderVolumeRecord>());
    ASSERT_TRUE(archive);
    // The record has no sources, no volume kind and none of the disk image fields, so restoring
    // must also succeed with those keys absent.
    auto restored = platform::KeyedUnarchiver::unarchivedObject<VolumeInstance>(*archive);
    ASSERT_TRUE(restored) << restored.error().toStdString();
    const auto volume = *restored;
    EXPECT_FALSE(volume->online());
    EXPECT_EQ(volume->displayName(), "Old Disk");
    ASSERT_EQ(volume->rootItems().size(), 1u);
    EXPECT_EQ(volume->rootItems()[0]->pathFromMountPoint(), "/Old.fcpbundle");
}

} // namespace
} // namespace qy
