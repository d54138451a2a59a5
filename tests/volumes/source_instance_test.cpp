/*
 * Tests a source, a folder on a volume whose bundles are listed and followed, on real scratch
 * disks. A test mounts a disk, makes a volume for it and then a source, and changes the disk
 * behind the source's back; much of the reaction comes later, so results are waited for. The
 * source relies on its watch while the folder is observed, and on a bookmark to find a folder
 * moved unobserved. Item factory and bundle intake are shared by all sources in the process, so
 * the fixture replaces them for each test and puts them back.
 */
#include "volumes/source_instance.h"

#include "model/root_item.h"
#include "platform/dispatch.h"
#include "platform/keyed_archiver.h"
#include "platform/keyed_unarchiver.h"
#include "platform/property_list.h"
#include "volumes/folder_bookmark.h"
#include "volumes/volume_instance.h"

#include "fixtures/notification_recorder.h"
#include "support/event_loop.h"
#include "support/inotify_instances.h"
#include "support/scratch_mount.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include <sys/mount.h>

namespace qy {
namespace {

using test::inotifyInstances;
using test::NotificationRecorder;
using test::ScratchMount;
using test::waitUntil;

// A catalogue item that counts the moves it is told of.
class MovableItem : public RootItem {
public:
    void handleItemMove() override { ++moves; }
    void reactToOnlineStatus() override { ++reactions; }
    // The counters are atomic, so they stay correct whichever thread calls the handlers.
    std::atomic<int> moves = 0;
    std::atomic<int> reactions = 0;
};

// The item knows its volume, but the volume does not list it until the caller also passes it to
// addRootItem().
std::shared_ptr<MovableItem> itemAt(
    const std::shared_ptr<VolumeInstance>& volume, const QString& pathFromMountPoint)
{
    auto item = std::make_shared<MovableItem>();
    item->setVolume(volume);
    item->setPathFromMountPoint(pathFromMountPoint);
    return item;
}

// Reports failure as false, so callers can assert on it. In this namespace it also hides the C
// library's rename().
bool rename(const QString& from, const QString& to)
{
    return QDir().rename(from, to);
}

class SourceInstanceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!ScratchMount::available())
            GTEST_SKIP() << "sources are tested on real mounts, which need root";
        VolumeInstance::registerArchiveClass();
        // The archive test needs both classes registered before it can decode a source.
        SourceInstance::registerArchiveClass();
        // Scans make plain items, so only the source's own rules are tested.
        SourceInstance::setItemFactory({
            [](const QString& path) { return !path.contains("Rejected"); },
            [](const QString& relative, const std::shared_ptr<Volume>& volume) -> std::shared_ptr<RootItem> {
                auto item = std::make_shared<MovableItem>();
                item->setVolume(volume);
                item->setPathFromMountPoint(relative);
                return item;
            },
            [](const QString& relative, const std::shared_ptr<Volume>& volume) -> std::shared_ptr<RootItem> {
                auto item = std::make_shared<RootItem>();
                item->setVolume(volume);
                item->setPathFromMountPoint(relative);
                return item;
            },
        });
        // The source's own rules, with what they make added at once.
        SourceInstance::setBundleIntake([](const std::shared_ptr<SourceInstance>& source, const QStringList& paths,
                                            std::function<void()> done) {
            // A path is dropped when the source does not want it catalogued or when no item could
            // be made for it; the remaining paths are still handled.
            for (const QString& path : paths) {
                const auto bundle = source->bundleToCatalogue(path);
                if (const auto item = bundle ? source->makeItem(*bundle) : nullptr)
                    source->volume()->addRootItem(item);
            }
            // Called once after the last path, also when none was added, so the source learns that
            // the batch is finished.
            done();
        });
    }

    void TearDown() override
    {
        // The old factory was saved when the fixture object was constructed, before SetUp ran, so
        // restoring it is right even after a skipped SetUp, since TearDown runs then too.
        SourceInstance::setItemFactory(previousFactory);
        SourceInstance::setBundleIntake({});
    }

    // A volume on a fresh disk and a source for folder on it.
    std::shared_ptr<SourceInstance> sourceFor(const QString& folder)
    {
        // mid(1) drops the leading slash: /Projects/2024 becomes Projects/2024 below the mount
        // point. EXPECT is used because ASSERT cannot return from a function with a result.
        EXPECT_TRUE(QDir().mkpath(disk->filePath(folder.mid(1))));
        auto source = SourceInstance::create(volume, folder);
        volume->addSource(source);
        // Watching starts some time after the source is added. The outcome of the wait is not
        // passed on, so a caller that depends on the watch has to check isObservingFolder()
        // itself.
        waitUntil([&] { return source->isObservingFolder(); });
        return source;
    }

    void mount(std::unique_ptr<ScratchMount> m)
    {
        disk = std::move(m);
        ASSERT_TRUE(disk);
        volume = VolumeInstance::create(disk->mountPoint());
        ASSERT_TRUE(volume);
    }

    // The tests that follow in this process make items as before.
    const SourceInstance::ItemFactory previousFactory = SourceInstance::itemFactory();
    // Declared before volume, so the fixture gives up its hold on the volume first and the disk
    // goes last.
    std::unique_ptr<ScratchMount> disk;
    std::shared_ptr<VolumeInstance> volume;
};

TEST_F(SourceInstanceTest, NamesAndLabelsOfRootAndFolderSources)
{
    mount(ScratchMount::ext4("Media", "Media"));
    auto root = SourceInstance::create(volume, QString());
    // An empty path and a single slash both mean the whole volume.
    auto slash = SourceInstance::create(volume, "/");
    auto folder = SourceInstance::create(volume, "/Projects/2024");
    EXPECT_TRUE(root->mountPointIsRoot());
    EXPECT_TRUE(slash->mountPointIsRoot());
    EXPECT_FALSE(folder->mountPointIsRoot());
    EXPECT_EQ(root->displayName(), "Media");
    EXPECT_EQ(root->path(), disk->mountPoint());
    EXPECT_EQ(folder->displayName(), "2024");
    // A trailing slash must not lead to an empty name.
    EXPECT_EQ(SourceInstance::create(volume, "/Projects/2024/")->displayName(), "2024");
    EXPECT_EQ(folder->path(), disk->filePath("Projects/2024"));
    EXPECT_EQ(folder->infoLabel(), "Media");
    // The free space is not known at once; the root's label can only be checked when it has
    // arrived.
    ASSERT_TRUE(waitUntil([&] { return volume->freeSpace() > 0; }));
    EXPECT_TRUE(root->infoLabel().startsWith("Free: ")) << root->infoLabel().toStdString();
    EXPECT_EQ(root->gainLabel(), "") << "no gain measured yet";
    EXPECT_EQ(folder->ejectable(), false);
    // A new source shows an empty graph until measured.
    EXPECT_EQ(folder->barGraphTotalSize(), 1u);
    EXPECT_EQ(folder->barGraphKeptPercent(GeneratedMediaKind::HQ), 0.0);
}

TEST_F(SourceInstanceTest, ListsTheVolumeItemsBelowItsFolder)
{
    mount(ScratchMount::tmpfs("Items"));
    const auto inProjects = itemAt(volume, "/Projects/A.fcpbundle");
    const auto deeper = itemAt(volume, "/Projects/2024/B.fcpbundle");
    // Its path begins with the same letters as /Projects, so a comparison of bare text would
    // wrongly list it. Only whole folder names count.
    const auto sibling = itemAt(volume, "/ProjectsOld/A.fcpbundle");
    const auto elsewhere = itemAt(volume, "/Other/C.fcpbundle");
    for (const auto& item : { inProjects, deeper, sibling, elsewhere })
        volume->addRootItem(item);
    auto root = SourceInstance::create(volume, "/");
    auto projects = SourceInstance::create(volume, "/Projects");
    auto inactive = SourceInstance::create(volume, "/Other");
    inactive->setActive(false);
    // The sources are not added to the volume, so each one is told to refresh by hand.
    for (const auto& source : { root, projects, inactive })
        source->refreshRootItemsForThisSource();

    EXPECT_EQ(root->rootItems().size(), 4u);
    // Items at any depth below the folder are listed, in the order in which the volume got them.
    EXPECT_EQ(projects->rootItems(), (std::vector<std::shared_ptr<RootItem>> { inProjects, deeper }));
    EXPECT_TRUE(projects->containsRootItem(deeper));
    EXPECT_FALSE(projects->containsRootItem(sibling));
    // Being inactive affects what is displayed, not what is listed.
    EXPECT_TRUE(inactive->containsRootItem(elsewhere));
    EXPECT_TRUE(inProjects->shouldBeDisplayed());
    // Only the root source (active) showed it; the inactive one shows nothing.
    elsewhere->setShouldBeDisplayed(false);
    inactive->refreshRootItemsForThisSource();
    EXPECT_FALSE(elsewhere->shouldBeDisplayed());
}

TEST_F(SourceInstanceTest, FollowsItsFolderAcrossRenamesAndMovesWhileWatched)
{
    mount(ScratchMount::tmpfs("Follow"));
    auto source = sourceFor("/Projects/2024");
    ASSERT_TRUE(source->isObservingFolder());
    ASSERT_TRUE(QDir().mkpath(disk->filePath("Archive/Old")));
    const auto item = itemAt(volume, "/Projects/2024/A.fcpbundle");
    volume->addRootItem(item);
    // The source must have the item in its list before the first move, or there would be nobody to
    // tell of it.
    source->refreshRootItemsForThisSource();
    NotificationRecorder recorder;
    const void* sender = static_cast<const void*>(source.get());

    const struct {
        // The three steps change only the name, only the parent folder, and then both, with the
        // last one ending in a folder higher up.
        const char* to;
    } moves[] = { { "Projects/2025" }, { "Archive/Old/2025" }, { "Archive/Renamed again" } };
    int step = 0;
    for (const auto& move : moves) {
        ++step;
        // Each step starts from the path the source now reports, so a move that was not followed
        // makes the next rename fail.
        ASSERT_TRUE(rename(source->path(), disk->filePath(move.to))) << move.to;
        ASSERT_TRUE(waitUntil([&] {
            // Equality asks for one notification for each move: a second one for the same move
            // would be caught here or by the final count.
            return recorder.count(SourceInstance::ChangedNotification, sender) == step;
        })) << move.to;
        EXPECT_EQ(source->path(), disk->filePath(move.to));
        EXPECT_EQ(source->pathFromMountPoint(), QString("/") + move.to);
        EXPECT_EQ(
            FolderBookmark::fromData(source->bookmarkData())->pathFromMountPoint(), QString("/") + move.to);
        EXPECT_FALSE(source->isMissing());
        // The items below the folder are told once for each move, since their paths change with
        // it.
        EXPECT_EQ(item->moves, step);
        EXPECT_TRUE(source->isObservingFolder());
    }
    // Nothing more is posted for a move already followed.
    QCoreApplication::processEvents();
    EXPECT_EQ(recorder.count(SourceInstance::ChangedNotification, sender), step);
}

// More followed folders than the per-user default of 128 inotify instances,
// on several disks: each is followed, through a few instances in all.
TEST_F(SourceInstanceTest, ThreeHundredFoldersOnSeveralDisksAreAllFollowed)
{
    std::vector<std::unique_ptr<ScratchMount>> disks;
    std::vector<std::shared_ptr<VolumeInstance>> volumes;
    for (const char* name : { "One", "Two", "Three" }) {
        disks.push_back(ScratchMount::tmpfs(name));
        ASSERT_TRUE(disks.back());
        volumes.push_back(VolumeInstance::create(disks.back()->mountPoint()));
        ASSERT_TRUE(volumes.back());
    }
    // Counted when the volumes already exist, so that the difference shows only what following the
    // folders costs.
    const int before = inotifyInstances();
    std::vector<std::shared_ptr<SourceInstance>> sources;
    for (int i = 0; i < 300; ++i) {
        // Spread over three disks by i % 3 and seven parent folders by i % 7, so many watched
        // folders share a parent: folder 10 is /Clients/3/Folder 10 on the second disk.
        const QString folder = QStringLiteral("/Clients/%1/Folder %2").arg(i % 7).arg(i);
        ASSERT_TRUE(QDir().mkpath(disks[i % 3]->filePath(folder.mid(1))));
        sources.push_back(SourceInstance::create(volumes[i % 3], folder));
        volumes[i % 3]->addSource(sources.back());
    }
    ASSERT_TRUE(waitUntil([&] {
        return std::all_of(sources.begin(), sources.end(), [](const auto& s) { return s->isObservingFolder(); });
    }));
    // One instance for each folder would make 300; the limit leaves little more than one for each
    // disk.
    EXPECT_LE(inotifyInstances() - before, 4);

    // The last, the first and one from the middle: 299 % 3 = 2 is on the third disk, 0 and 150 are
    // on the first.
    for (int i : { 299, 0, 150 }) {
        // The target is on the folder's own disk, because a rename cannot cross file systems.
        const QString to = disks[i % 3]->filePath(QStringLiteral("Moved %1").arg(i));
        ASSERT_TRUE(rename(sources[i]->path(), to));
        EXPECT_TRUE(waitUntil([&] { return sources[i]->path() == to; })) << i;
    }
}

TEST_F(SourceInstanceTest, AFolderGoneOrTrashedIsMissingAndStaysAFolderSource)
{
    struct Case {
        const char* name;
        std::function<bool(const QString& folder, ScratchMount& disk)> remove;
    };
    const Case cases[] = {
        { "removed", [](const QString& folder, ScratchMount&) { return QDir(folder).removeRecursively(); } },
        { "moved into the disk's Trash",
            [](const QString& folder, ScratchMount& disk) {
                // The folder still exists after this and could be followed to its new place; being
                // in the Trash is what makes it count as missing.
                return QDir().mkpath(disk.filePath(".Trash-0/files"))
                    && rename(folder, disk.filePath(".Trash-0/files/2024"));
            } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mount(ScratchMount::tmpfs("Gone"));
        auto source = sourceFor("/Projects/2024");
        ASSERT_TRUE(source->isObservingFolder());
        NotificationRecorder recorder;
        ASSERT_TRUE(c.remove(source->path(), *disk));
        ASSERT_TRUE(waitUntil([&] { return source->isMissing(); }));
        EXPECT_EQ(source->iconName(), SourceInstance::MissingFolderIcon);
        // The old path is kept. If it became empty, the source would stand for the whole volume.
        EXPECT_EQ(source->pathFromMountPoint(), "/Projects/2024");
        EXPECT_FALSE(source->mountPointIsRoot());
        EXPECT_FALSE(source->accessible());
        EXPECT_FALSE(source->isObservingFolder());
        EXPECT_FALSE(source->shouldDisplayScanButton());
        // Asked again, it is still missing: never the whole volume.
        source->reactToOnlineStatus();
        // Nothing observable marks the end of a second look that changes nothing, so the test
        // gives it 300 ms and then checks again.
        QElapsedTimer timer;
        timer.start();
        waitUntil([&] { return timer.elapsed() > 300; });
        EXPECT_TRUE(source->isMissing());
        source->refreshRootItemsForThisSource();
        // An item elsewhere on the volume would show up in the list if the missing source had
        // turned into a root source.
        volume->addRootItem(itemAt(volume, "/Elsewhere/X.fcpbundle"));
        source->refreshRootItemsForThisSource();
        EXPECT_TRUE(source->rootItems().empty());
        // The next case mounts a fresh disk, so the old volume is let go before its disk is taken
        // away.
        volume.reset();
        disk.reset();
    }
}

TEST_F(SourceInstanceTest, FindsAFolderMovedWhileNotWatchedByItsBookmark)
{
    mount(ScratchMount::ext4("Moved", "Moved"));
    auto source = sourceFor("/Projects/2024");
    ASSERT_TRUE(QDir().mkpath(disk->filePath("Work/Clients/Big")));
    // With the watch off, the rename below goes unseen and the source is left with an outdated
    // path.
    source->stopObservingForFolderChanges();
    // Both name and parent change, two levels deeper than before, so neither the old path nor the
    // old name leads to the folder.
    ASSERT_TRUE(rename(disk->filePath("Projects/2024"), disk->filePath("Work/Clients/Big/Year 2024")));

    // Makes the source look for its folder again. The answer comes later, and the renewed watch is
    // the sign that it was found.
    source->reactToOnlineStatus();
    ASSERT_TRUE(waitUntil([&] { return source->isObservingFolder(); }));
    EXPECT_FALSE(source->isMissing());
    EXPECT_EQ(source->pathFromMountPoint(), "/Work/Clients/Big/Year 2024");
    // The bookmark is rewritten with the new place as well, so a later search does not start from
    // the old one.
    EXPECT_EQ(FolderBookmark::fromData(source->bookmarkData())->pathFromMountPoint(),
        "/Work/Clients/Big/Year 2024");
    EXPECT_TRUE(source->isObservingFolder());
}

TEST_F(SourceInstanceTest, AWatchedFolderDoesNotKeepItsDiskMounted)
{
    mount(ScratchMount::ext4("Busy", "Busy"));
    auto source = sourceFor("/Projects");
    ASSERT_TRUE(source->isObservingFolder());
    // A plain unmount (not a lazy one) fails while anything holds the disk open.
    ASSERT_EQ(::umount2(QFile::encodeName(disk->mountPoint()).constData(), 0), 0) << std::strerror(errno);
    disk->unmount();
    ASSERT_TRUE(waitUntil([&] { return !volume->online(); }));
    ASSERT_TRUE(waitUntil([&] { return source->iconName() == SourceInstance::DisconnectedIcon; }));
    // Disconnected and missing are different states: with the disk away, nothing says that the
    // folder is gone.
    EXPECT_FALSE(source->isMissing());
    EXPECT_FALSE(source->accessible());
    EXPECT_TRUE(source->iconAccessible());
}

TEST_F(SourceInstanceTest, ScanAddsNewBundlesOnceAndRevivesMissingOnes)
{
    mount(ScratchMount::tmpfs("Scan"));
    for (const char* folder : { "Projects/A.fcpbundle", "Projects/Sub/B.fcpbundle", "Projects/C.fcpcache",
             "Projects/Rejected.fcpbundle", "Projects/a.fcpbundle", "Outside/D.fcpbundle" })
        ASSERT_TRUE(QDir().mkpath(disk->filePath(folder)));
    // Catalogued but marked missing although its folder exists, so the scan has to find it again
    // instead of adding a second item.
    const auto known = itemAt(volume, "/Projects/A.fcpbundle");
    known->setMissing(true);
    volume->addRootItem(known);

    auto source = sourceFor("/Projects");
    source->scan();
    // The known item plus three new ones. Rejected.fcpbundle is refused by the item factory, and
    // D.fcpbundle lies outside the source's folder.
    ASSERT_TRUE(waitUntil([&] { return volume->rootItems().size() == 4; }));
    ASSERT_TRUE(waitUntil([&] { return !source->scanning(); }));
    QCoreApplication::processEvents();
    QStringList paths;
    for (const auto& item : volume->rootItems())
        paths << item->pathFromMountPoint();
    // Arrival order depends on the scan, so the paths are sorted. Capitals sort before small
    // letters, which puts a.fcpbundle last; it is a bundle of its own beside A.fcpbundle.
    paths.sort();
    EXPECT_EQ(paths,
        QStringList({ "/Projects/A.fcpbundle", "/Projects/C.fcpcache", "/Projects/Sub/B.fcpbundle",
            "/Projects/a.fcpbundle" }));
    EXPECT_FALSE(known->missing());
    // Coming back from missing makes the item react exactly once.
    EXPECT_EQ(known->reactions, 1);

    // Scanning again adds nothing.
    source->scan();
    ASSERT_TRUE(waitUntil([&] { return !source->scanning(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(volume->rootItems().size(), 4u);
}

// A look for a source's folder runs on a background thread and may hold the
// source's last reference. Its scanner tells the main thread of its scans
// meanwhile: it must neither be changed nor destroyed under that. The race
// shows only when the main thread runs that report as the source goes, which
// a test cannot force; the ThreadSanitizer build reports it when it comes.
TEST_F(SourceInstanceTest, SourcesLetGoOnAnotherThreadWhileTheyScanLeaveTheirScannersToTheMainThread)
{
    mount(ScratchMount::tmpfs("LetGo"));
    // Forty branches of nested folders give each scan enough to do that it may still be running
    // when its source goes.
    for (int i = 0; i < 40; ++i)
        ASSERT_TRUE(QDir().mkpath(disk->filePath(QStringLiteral("Projects/%1/Sub/Deeper").arg(i))));
    constexpr int kSources = 20;
    std::atomic<int> letGo = 0;
    std::vector<std::weak_ptr<SourceInstance>> sources;
    for (int i = 0; i < kSources; ++i) {
        // Not added to the volume, so the volume's list of sources does not keep it alive.
        auto source = SourceInstance::create(volume, QStringLiteral("/Projects"));
        source->scan();
        ASSERT_TRUE(waitUntil([&] { return source->scanning(); }));
        sources.push_back(source);
        // The source is moved into the task, so the main thread keeps only a weak reference and
        // the reset runs in the background. The lambda is mutable because the reset changes what
        // it captured.
        platform::onBackground([source = std::move(source), &letGo]() mutable {
            source.reset();
            // Raised after the reset, so when the main thread sees the new number the reference
            // has been given up. Waiting for it in each round also keeps letGo alive for the task.
            ++letGo;
        });
        // The main thread goes on telling of the scans as it is let go.
        ASSERT_TRUE(waitUntil([&] { return letGo == i + 1; }));
    }
    EXPECT_TRUE(std::ranges::all_of(sources, [](const auto& source) { return source.expired(); }));
    // What the scans queued for the main thread runs there, and finds them gone.
    QElapsedTimer timer;
    timer.start();
    waitUntil([&] { return timer.elapsed() > 300; });
}

TEST_F(SourceInstanceTest, ArchivesItsFourValues)
{
    mount(ScratchMount::tmpfs("Archive"));
    auto source = sourceFor("/Projects/2024");
    // Both values differ from what a new source would be expected to hold, and the negative order
    // shows that the sign survives.
    source->setActive(false);
    source->setUserSortOrder(-3);
    const QByteArray bookmark = source->bookmarkData();
    ASSERT_FALSE(bookmark.isEmpty());

    const auto data = platform::KeyedArchiver::archivedData(platform::ArchivableRef(source));
    ASSERT_TRUE(data) << data.error().toStdString();
    const QVariantList objects = platform::propertyListFromData(*data)->toMap().value("$objects").toList();
    QVariantMap fields;
    // A keyed archive stores its objects in one flat list; the source's entry is recognised by a
    // key that belongs to it.
    for (const QVariant& object : objects)
        if (object.toMap().contains("pathFromMountPoint"))
            fields = object.toMap();
    // The class reference is added by the archiver and is not one of the source's own values.
    fields.remove("$class");
    // QVariantMap returns its keys sorted, so the expected names are in alphabetical order. A
    // value added to the archive makes this fail.
    EXPECT_EQ(QStringList(fields.keys()),
        QStringList({ "active", "bookmarkData", "pathFromMountPoint", "userSortOrder" }));

    const auto decoded = platform::KeyedUnarchiver::unarchivedObject<SourceInstance>(*data);
    ASSERT_TRUE(decoded) << decoded.error().toStdString();
    EXPECT_EQ((*decoded)->pathFromMountPoint(), "/Projects/2024");
    // The bookmark must come back byte for byte, or a folder moved while unobserved could no
    // longer be found.
    EXPECT_EQ((*decoded)->bookmarkData(), bookmark);
    EXPECT_FALSE((*decoded)->active());
    EXPECT_EQ((*decoded)->userSortOrder(), -3);
    EXPECT_EQ((*decoded)->barGraphTotalSize(), 0u) << "restored sources start from nothing";
}

TEST(FolderBookmark, ReadsOnlyItsOwnData)
{
    // The data's parts are divided by line breaks, so a path that contains one, and a letter
    // outside ASCII, must still come back whole.
    const FolderBookmark bookmark("/Projects/ä 2024\nline", 4242);
    const auto back = FolderBookmark::fromData(bookmark.data());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->pathFromMountPoint(), "/Projects/ä 2024\nline");
    EXPECT_EQ(back->inode(), 4242u);
    // Refused in turn: no data, a wrong heading, an inode that is not a number, the inode 0, and a
    // heading with another number.
    for (const QByteArray& bad :
        { QByteArray(), QByteArray("bookmark"), QByteArray("QYFolderBookmark1\nx\n/a"),
            QByteArray("QYFolderBookmark1\n0\n/a"), QByteArray("QYFolderBookmark2\n5\n/a") })
        EXPECT_FALSE(FolderBookmark::fromData(bad)) << bad.toStdString();
}

} // namespace
} // namespace qy
