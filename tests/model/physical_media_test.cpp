/*
 * Checks that physical media groups, their files and the references to those files keep in step
 * with a disk. Each test has a temporary folder posing as a volume's mount point; a file's full
 * path is its group's path followed by its own path from the group, and its references both hear
 * of changes and keep it in the group. The tests alter the disk, the volume's online state or the
 * references, then read back paths, missing flags, sizes and notifications. Two of them race
 * threads on one group, and the last waits for a file watcher.
 */
#include "fixtures/fake_volume.h"
#include "fixtures/fixture_files.h"
#include "fixtures/notification_recorder.h"
#include "model/event_external_media.h"
#include "model/event_instance.h"
#include "model/external_file_reference.h"
#include "model/model_notifications.h"
#include "model/physical_external_file.h"
#include "model/physical_media_folder.h"
#include "model/physical_originals_group.h"
#include "model/volume_physical_media.h"
#include "platform/keyed_archiver.h"
#include "platform/keyed_unarchiver.h"
#include "support/event_loop.h"
#include "watching/kq_watcher.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <unistd.h>

namespace qy {
namespace {

using test::FakeVolume;
using test::FixtureFiles;

// A new folder and a new volume are made for each test, so the media that
// VolumePhysicalMedia::of() keeps for m_volume does not carry files from one test to the next.
class PhysicalMediaTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // These run again before each test in the same process, so registering a class twice has
        // to be harmless. The round trip of a folder relies on them.
        PhysicalExternalFile::registerArchiveClass();
        PhysicalMediaFolder::registerArchiveClass();
        PhysicalOriginalsGroup::registerArchiveClass();
        m_volume = std::make_shared<FakeVolume>(m_dir.path(), QStringLiteral("Disk"));
    }

    // No separator is added, so the argument must begin with a slash: "/Media" in /tmp/t gives
    // /tmp/t/Media.
    QString path(const QString& relative) const { return m_dir.path() + relative; }

    // A file of the group, with one reference so that the file tells someone.
    static std::shared_ptr<PhysicalExternalFile> addFile(PhysicalGroup& group, const QString& pathFromGroup,
        std::shared_ptr<ExternalFileReference>* reference = nullptr)
    {
        auto file = std::make_shared<PhysicalExternalFile>();
        // The path is set before the file joins, so the group can list it under that path from the
        // start.
        file->setPathFromPhysicalGroup(pathFromGroup);
        group.addPhysicalFile(file);
        auto ref = std::make_shared<ExternalFileReference>();
        // The link is made from both sides: the reference knows its file, and the file lists the
        // reference it has to tell.
        ref->setPhysicalFile(file);
        file->addExternalFileReference(ref);
        // Tests that later remove the reference, or give it an event, ask for it here; the others
        // pass nothing.
        if (reference)
            *reference = ref;
        return file;
    }

    // Declared before the volume and so destroyed after it: the folder on disk outlasts the volume
    // mounted there.
    QTemporaryDir m_dir;
    std::shared_ptr<FakeVolume> m_volume;
};

TEST_F(PhysicalMediaTest, PathsFollowTheVolumeAndKeepStartUpPathsWhole)
{
    // The originals group sits at the mount point itself, so its files' paths start from the root
    // of the volume.
    const auto originals = VolumePhysicalMedia::of(m_volume)->externalMediaGroup();
    EXPECT_EQ(originals->fullPath(), m_dir.path());
    const auto file = addFile(*originals, QStringLiteral("/Clips/a.mov"));
    EXPECT_EQ(file->fullPath(), path(QStringLiteral("/Clips/a.mov")));
    // Repeated calls give the same media object for a volume; the tests below depend on this when
    // they fetch the group or the folder list anew.
    EXPECT_EQ(VolumePhysicalMedia::of(m_volume), VolumePhysicalMedia::of(m_volume));

    // On the start-up disk the folder keeps its absolute path.
    auto startUp = std::make_shared<FakeVolume>(QStringLiteral("/"), QStringLiteral("System"));
    FixtureFiles::makeFolder(path(QStringLiteral("/Media")));
    const auto folder = PhysicalMediaFolder::create(path(QStringLiteral("/Media")), startUp);
    folder->reactToOnlineStatus();
    EXPECT_FALSE(folder->missing());
    // The temporary folder may itself be reached through a link, as /var is on macOS, so the
    // expected path is the canonical one and not the path passed in.
    EXPECT_EQ(folder->pathFromMountPoint(), QDir(path(QStringLiteral("/Media"))).canonicalPath());
    EXPECT_EQ(folder->fullPath(), folder->pathFromMountPoint());
}

TEST_F(PhysicalMediaTest, AFileCheckTellsItsReferencesOfEachChangeOnce)
{
    const auto folder = PhysicalMediaFolder::create(QStringLiteral("/Media"), m_volume);
    std::shared_ptr<ExternalFileReference> reference;
    const auto file = addFile(*folder, QStringLiteral("/A/B/a.mov"), &reference);
    const auto event = std::make_shared<EventInstance>();
    reference->setEvent(event);
    int rescans = 0;
    // The requester is static and captures this test's locals by reference, which is why it is
    // cleared at the end. It is reached when the file disappears, and has to be given the
    // reference's event.
    EventExternalMedia::setRescanRequester(
        [&](const std::shared_ptr<EventInstance>& e, double seconds, bool full) {
            EXPECT_EQ(e, event);
            EXPECT_EQ(seconds, 1.0);
            EXPECT_TRUE(full);
            ++rescans;
        });
    test::NotificationRecorder recorder;
    const auto updates = [&] { return recorder.count(ModelNotifications::RootItemUpdated, event.get()); };
    FixtureFiles::writeSparseFile(file->fullPath(), 1000);

    m_volume->setOnline(false);
    // The 1000 bytes are there to be read in the temporary folder, yet the size stays 0: while the
    // volume is offline a check draws no conclusion about the file.
    EXPECT_FALSE(file->handlePotentialFileChange());
    EXPECT_EQ(file->fileSize(), 0u);
    EXPECT_EQ(updates(), 0);

    m_volume->setOnline(true);
    // The return value says whether the file is missing, not whether something changed: here the
    // size goes from 0 to 1000 and one update is sent, and the result is still false.
    EXPECT_FALSE(file->handlePotentialFileChange());
    EXPECT_EQ(file->fileSize(), 1000u);
    EXPECT_EQ(updates(), 1);
    EXPECT_FALSE(file->handlePotentialFileChange()); // unchanged: nobody told
    EXPECT_EQ(updates(), 1);

    QFile::remove(file->fullPath());
    // Going missing asks for a rescan and sends no update: the count stays at 1 until the file
    // comes back and makes it 2.
    EXPECT_TRUE(file->handlePotentialFileChange());
    EXPECT_TRUE(file->missing());
    EXPECT_EQ(file->fileSize(), 0u);
    EXPECT_EQ(rescans, 1);
    EXPECT_TRUE(file->handlePotentialFileChange()); // still absent: told once
    EXPECT_EQ(rescans, 1);

    // Found again with the size it had as missing: still an update.
    FixtureFiles::writeSparseFile(file->fullPath(), 0);
    EXPECT_FALSE(file->handlePotentialFileChange());
    EXPECT_FALSE(file->missing());
    EXPECT_EQ(updates(), 2);
    EventExternalMedia::setRescanRequester(nullptr);
}

TEST_F(PhysicalMediaTest, AFolderIsPresentOnlyAsAFolderOnAnOnlineVolume)
{
    // The last row separates offline from absent. Nothing is on disk there, but the volume is
    // away, so the folder is not called missing and its file keeps its size.
    const struct {
        const char* name;
        bool makeFolder;
        bool makeFile;
        bool online;
        bool missing;
    } cases[] = {
        { "folder", true, false, true, false },
        { "plain file in its place", false, true, true, true },
        { "nothing", false, false, true, true },
        { "volume offline", false, false, false, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share one temporary folder, so each gets a name of its own: "volume offline"
        // becomes /Media-volume-offline.
        const QString relative = QStringLiteral("/Media-")
            + QString::fromLatin1(c.name).replace(QLatin1Char(' '), QLatin1Char('-'));
        if (c.makeFolder)
            FixtureFiles::writeSparseFile(path(relative + QStringLiteral("/x/y/a.mov")), 7);
        if (c.makeFile)
            FixtureFiles::writeFile(path(relative), "not a folder");
        m_volume->setOnline(c.online);
        const auto folder = PhysicalMediaFolder::create(relative, m_volume);
        const auto file = addFile(*folder, QStringLiteral("/x/y/a.mov"));
        // Starting from 7 makes the reset visible: the file of a missing folder has to drop to 0,
        // while the other rows keep 7.
        file->setFileSize(7);
        folder->reactToOnlineStatus();
        EXPECT_EQ(folder->missing(), c.missing);
        // Both conditions are needed: the offline folder is not missing, yet there is nothing on
        // it to observe.
        EXPECT_EQ(folder->isObserving(), c.online && !c.missing);
        // The folder hands its own state down to its files; the file is not checked by itself
        // here.
        EXPECT_EQ(file->missing(), c.missing);
        EXPECT_EQ(file->fileSize(), c.missing ? 0u : 7u);
        EXPECT_EQ(folder->pathFromMountPoint(), relative);
    }
}

TEST_F(PhysicalMediaTest, ALinkToAFolderOnAnotherVolumeKeepsItsPathOnThisOne)
{
    // A second temporary folder lies outside the mount point, so the link's target has no path
    // that could be written from this volume's root.
    QTemporaryDir elsewhere;
    FixtureFiles::makeFolder(elsewhere.path() + QStringLiteral("/Real"));
    FixtureFiles::makeSymlink(elsewhere.path() + QStringLiteral("/Real"), path(QStringLiteral("/Linked")));
    const auto folder = PhysicalMediaFolder::create(QStringLiteral("/Linked"), m_volume);
    folder->reactToOnlineStatus();
    EXPECT_FALSE(folder->missing());
    EXPECT_EQ(folder->pathFromMountPoint(), QStringLiteral("/Linked"));

    // A link inside the volume takes the folder's real place.
    FixtureFiles::makeFolder(path(QStringLiteral("/Real")));
    FixtureFiles::makeSymlink(path(QStringLiteral("/Real")), path(QStringLiteral("/Inside")));
    const auto inside = PhysicalMediaFolder::create(QStringLiteral("/Inside"), m_volume);
    inside->reactToOnlineStatus();
    // The target lies below the mount point this time, so /Inside can be replaced by /Real.
    EXPECT_EQ(inside->pathFromMountPoint(), QStringLiteral("/Real"));
}

TEST_F(PhysicalMediaTest, AFollowedFolderIsFoundAfterARenameAndGoneWhenMovedAway)
{
    FixtureFiles::makeFolder(path(QStringLiteral("/Media")));
    const auto folder = PhysicalMediaFolder::create(QStringLiteral("/Media"), m_volume);
    VolumePhysicalMedia::of(m_volume)->addPhysicalMediaFolder(folder);
    // Observation has to begin while the folder is still at its stored path, since after the
    // rename that path no longer leads to it.
    folder->reactToOnlineStatus();
    ASSERT_TRUE(folder->isObserving());

    ASSERT_TRUE(QDir().rename(path(QStringLiteral("/Media")), path(QStringLiteral("/Renamed"))));
    // The move is reported by hand, so the test does not depend on when a watcher would deliver
    // it.
    folder->handleItemMove();
    EXPECT_EQ(folder->pathFromMountPoint(), QStringLiteral("/Renamed"));
    EXPECT_FALSE(folder->missing());
    EXPECT_TRUE(folder->isObserving());

    QTemporaryDir away;
    ASSERT_TRUE(QDir().rename(path(QStringLiteral("/Renamed")), away.path() + QStringLiteral("/Gone")));
    folder->handleItemMove();
    // The folder still exists on disk, but outside the volume's mount point, which counts as
    // missing and ends the observation.
    EXPECT_TRUE(folder->missing());
    EXPECT_FALSE(folder->isObserving());
}

TEST_F(PhysicalMediaTest, TheLastReferenceTakesItsFileAndAnUnusedFolderAway)
{
    const auto media = VolumePhysicalMedia::of(m_volume);
    const auto folder = PhysicalMediaFolder::create(QStringLiteral("/Media"), m_volume);
    media->addPhysicalMediaFolder(folder);
    std::shared_ptr<ExternalFileReference> first;
    const auto file = addFile(*folder, QStringLiteral("/x/y/a.mov"), &first);
    auto second = std::make_shared<ExternalFileReference>();
    file->addExternalFileReference(second);
    file->addExternalFileReference(second); // listed once
    EXPECT_EQ(file->externalFileReferences().size(), 2u);

    file->removeExternalFileReference(*first);
    EXPECT_EQ(folder->physicalFiles().size(), 1u);
    // One removal sets off the whole chain: the file without references leaves its folder and
    // forgets it, and the folder without files leaves the volume's list.
    file->removeExternalFileReference(*second);
    EXPECT_TRUE(folder->physicalFiles().empty());
    EXPECT_EQ(file->physicalGroup(), nullptr);
    EXPECT_TRUE(media->physicalMediaFolders().empty());

    // The originals group loses the file and stays.
    const auto originals = media->externalMediaGroup();
    std::shared_ptr<ExternalFileReference> original;
    const auto originalFile = addFile(*originals, QStringLiteral("/Clips/b.mov"), &original);
    // The same chain stops one step earlier here, because the originals group is a fixed part of
    // the volume's media.
    originalFile->removeExternalFileReference(*original);
    EXPECT_TRUE(originals->physicalFiles().empty());
    EXPECT_EQ(media->externalMediaGroup(), originals);
}

TEST_F(PhysicalMediaTest, AFolderRoundTripsAndHasNoPlaceUntilItsVolumeIsSet)
{
    const auto folder = PhysicalMediaFolder::create(QStringLiteral("/Media"), m_volume);
    const auto file = addFile(*folder, QStringLiteral("/x/y/a.mov"));
    // A size of 2 to the power of 40 does not fit in 32 bits, so an archive that cut it short
    // would be noticed.
    file->setFileSize(uint64_t(1) << 40);
    // File and folder start out as not missing, so the flag is set on both to show that it is
    // archived and not merely left at its default.
    file->setMissing(true);
    folder->setMissing(true);

    const auto data
        = platform::KeyedArchiver::archivedData(std::static_pointer_cast<platform::Archivable>(folder));
    ASSERT_TRUE(data) << data.error().toStdString();
    const auto decoded = platform::KeyedUnarchiver::unarchivedObject<PhysicalMediaFolder>(*data);
    ASSERT_TRUE(decoded) << decoded.error().toStdString();
    const auto& copy = *decoded;
    EXPECT_EQ(copy->uuid(), folder->uuid());
    EXPECT_EQ(copy->pathFromMountPoint(), QStringLiteral("/Media"));
    EXPECT_TRUE(copy->missing());
    ASSERT_EQ(copy->physicalFiles().size(), 1u);
    const auto copiedFile = copy->physicalFile(file->uuid());
    ASSERT_NE(copiedFile, nullptr);
    EXPECT_EQ(copiedFile->pathFromPhysicalGroup(), QStringLiteral("/x/y/a.mov"));
    EXPECT_EQ(copiedFile->fileSize(), uint64_t(1) << 40);
    EXPECT_TRUE(copiedFile->missing());
    // The file's way back to its group has to be restored in decoding, and must lead to the copy,
    // not to the folder that was archived.
    EXPECT_EQ(copiedFile->physicalGroup(), copy);
    // The archive does not bring the volume back. Until one is set, a full path is empty instead
    // of a partial path that could be taken for a real one.
    EXPECT_TRUE(copy->fullPath().isEmpty());
    EXPECT_TRUE(copiedFile->fullPath().isEmpty());

    // Lookup by path needs no volume, so it works on the decoded folder straight away.
    EXPECT_EQ(copy->fileWithPath(QStringLiteral("/x/y/a.mov")), copiedFile);

    copy->setVolume(m_volume);
    EXPECT_EQ(copiedFile->fullPath(), path(QStringLiteral("/Media/x/y/a.mov")));
}

TEST_F(PhysicalMediaTest, AFileIsFoundByItsPathThroughAddsRenamesAndRemovals)
{
    const auto group = VolumePhysicalMedia::of(m_volume)->externalMediaGroup();
    const auto a = addFile(*group, QStringLiteral("/Clips/a.mov"));
    const auto b = addFile(*group, QStringLiteral("/Clips/b.mov"));
    EXPECT_EQ(group->fileWithPath(QStringLiteral("/Clips/a.mov")), a);
    EXPECT_EQ(group->fileWithPath(QStringLiteral("/Clips/b.mov")), b);
    EXPECT_EQ(group->fileWithPath(QStringLiteral("/Clips/c.mov")), nullptr);

    // The path is changed on the file, not through the group, so the file has to tell its group to
    // drop the old path and list the new one.
    a->setPathFromPhysicalGroup(QStringLiteral("/Clips/c.mov"));
    EXPECT_EQ(group->fileWithPath(QStringLiteral("/Clips/a.mov")), nullptr);
    EXPECT_EQ(group->fileWithPath(QStringLiteral("/Clips/c.mov")), a);
    // Setting an equal path must leave the listing whole; the removal that follows would otherwise
    // leave a stale entry or miss it.
    a->setPathFromPhysicalGroup(QStringLiteral("/Clips/c.mov")); // the same path again
    group->removePhysicalFile(a);
    EXPECT_EQ(group->fileWithPath(QStringLiteral("/Clips/c.mov")), nullptr);
    EXPECT_EQ(group->fileWithPath(QStringLiteral("/Clips/b.mov")), b);

    // A file handed to another volume's group (a disk recognised again) is
    // found there only, under each path it takes.
    const auto other = std::make_shared<FakeVolume>(m_dir.path(), QStringLiteral("Other"));
    const auto theirs = VolumePhysicalMedia::of(other)->externalMediaGroup();
    group->removePhysicalFile(b);
    theirs->addPhysicalFile(b);
    EXPECT_EQ(group->fileWithPath(QStringLiteral("/Clips/b.mov")), nullptr);
    EXPECT_EQ(theirs->fileWithPath(QStringLiteral("/Clips/b.mov")), b);
    // After the handover a change of path has to reach the new group's listing, not the one the
    // file came from.
    b->setPathFromPhysicalGroup(QStringLiteral("/Clips/d.mov"));
    EXPECT_EQ(theirs->fileWithPath(QStringLiteral("/Clips/d.mov")), b);
    EXPECT_EQ(theirs->fileWithPath(QStringLiteral("/Clips/b.mov")), nullptr);
    EXPECT_TRUE(group->physicalFiles().empty());

    // The last reference gone, the path is free for a new file.
    std::shared_ptr<ExternalFileReference> reference;
    const auto e = addFile(*group, QStringLiteral("/Clips/e.mov"), &reference);
    e->removeExternalFileReference(*reference);
    EXPECT_EQ(group->fileWithPath(QStringLiteral("/Clips/e.mov")), nullptr);
    const auto again = group->fileForReference(QStringLiteral("/Clips/e.mov"), reference);
    // The old object is still alive in this test but has left the group, so a new file is made
    // instead of taking it up again.
    EXPECT_NE(again, e);
    EXPECT_EQ(group->fileWithPath(QStringLiteral("/Clips/e.mov")), again);
}

TEST_F(PhysicalMediaTest, AnotherSpellingFindsAFileOnlyWhereBothSpellingsNameIt)
{
    enum class OnDisk { Neither, HeldOnly, Both, OneFileUnderBoth };
    const struct {
        OnDisk disk;
        bool found;
    } cases[] = {
        { OnDisk::Neither, true }, // the disk is away: nothing tells them apart
        { OnDisk::HeldOnly, false }, // the other spelling is absent on a case-sensitive disk
        { OnDisk::Both, false }, // two files
        { OnDisk::OneFileUnderBoth, true }, // a case-insensitive disk
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.disk));
        // Each case has its own disk and group, so neither the clips nor the files held carry over
        // to the next.
        QTemporaryDir dir;
        const auto volume = std::make_shared<FakeVolume>(dir.path(), QStringLiteral("Disk"));
        const auto group = VolumePhysicalMedia::of(volume)->externalMediaGroup();
        const QString held = dir.path() + QStringLiteral("/Clips/a.mov");
        const QString asked = dir.path() + QStringLiteral("/Clips/A.mov");
        if (c.disk != OnDisk::Neither)
            FixtureFiles::writeSparseFile(held, 10);
        if (c.disk == OnDisk::Both)
            FixtureFiles::writeSparseFile(asked, 10);
        if (c.disk == OnDisk::OneFileUnderBoth) {
            // A hard link gives two names to one inode, which is how a single file looks under
            // both spellings on a case-insensitive disk.
            ASSERT_EQ(::link(QFile::encodeName(held).constData(), QFile::encodeName(asked).constData()), 0);
        }
        const auto file = addFile(*group, QStringLiteral("/Clips/a.mov"));

        // The other spelling is asked for before a file with that spelling is added; afterwards
        // the exact match would answer and hide the result.
        EXPECT_EQ(group->fileWithPath(QStringLiteral("/Clips/A.mov")), c.found ? file : nullptr);
        EXPECT_EQ(group->fileWithPath(QStringLiteral("/Clips/a.mov")), file);
        // The same spelling wins over another spelling held.
        const auto upper = addFile(*group, QStringLiteral("/Clips/A.mov"));
        EXPECT_EQ(group->fileWithPath(QStringLiteral("/Clips/A.mov")), upper);
        EXPECT_EQ(group->fileWithPath(QStringLiteral("/Clips/a.mov")), file);
    }
}

// Sixteen threads ask for four paths, thread t for path t % 4, so threads 1, 5, 9 and 13 must all
// end up with the one file of /Clips/1.mov, each with its own reference on it.
TEST_F(PhysicalMediaTest, ThreadsAskingForOnePathAtOnceShareOneLookedAtFile)
{
    constexpr int kThreads = 16;
    constexpr int kPaths = 4;
    for (int p = 0; p < kPaths; ++p)
        FixtureFiles::writeSparseFile(path(QStringLiteral("/Clips/%1.mov").arg(p)), 1000 + p);
    for (int round = 0; round < 20; ++round) {
        // A new volume brings an empty group, so the files are created under contention again in
        // each round.
        const auto volume = std::make_shared<FakeVolume>(m_dir.path(), QStringLiteral("Disk"));
        const auto group = VolumePhysicalMedia::of(volume)->externalMediaGroup();
        std::vector<std::shared_ptr<ExternalFileReference>> references(kThreads);
        std::vector<std::shared_ptr<PhysicalExternalFile>> files(kThreads);
        std::atomic<bool> go = false;
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            references[size_t(t)] = std::make_shared<ExternalFileReference>();
            threads.emplace_back([&, t] {
                // The threads wait for one flag, so that their calls overlap more than if each
                // began as soon as it was started.
                while (!go)
                    std::this_thread::yield();
                // The vectors have their full size before the threads start and each thread writes
                // only its own slot, so no lock is needed; the results are read after the joins.
                files[size_t(t)] = group->fileForReference(
                    QStringLiteral("/Clips/%1.mov").arg(t % kPaths), references[size_t(t)]);
            });
        }
        go = true;
        for (auto& thread : threads)
            thread.join();

        ASSERT_EQ(group->physicalFiles().size(), size_t(kPaths));
        for (int t = 0; t < kThreads; ++t) {
            const auto& file = files[size_t(t)];
            EXPECT_EQ(file, group->fileWithPath(QStringLiteral("/Clips/%1.mov").arg(t % kPaths)));
            EXPECT_EQ(file->externalFileReferences().size(), size_t(kThreads / kPaths));
            // The test runs no check itself, so the size shows that the file was looked at before
            // it was shared: path 1 must report 1001 bytes.
            EXPECT_EQ(file->fileSize(), uint64_t(1000 + t % kPaths));
            EXPECT_FALSE(file->missing());
        }
    }
}

TEST_F(PhysicalMediaTest, AFileLosingItsLastReferenceAsAnotherComesIsKeptOrReplacedInItsGroup)
{
    const auto group = VolumePhysicalMedia::of(m_volume)->externalMediaGroup();
    const QString clip = QStringLiteral("/Clips/a.mov");
    // Either thread may win, so the race is repeated. If the finder is first, the file stays with
    // the new reference; if the remover is first, the file leaves the group and the finder gets a
    // new one.
    for (int round = 0; round < 300; ++round) {
        const auto leaving = std::make_shared<ExternalFileReference>();
        const auto file = group->fileForReference(clip, leaving);
        const auto coming = std::make_shared<ExternalFileReference>();
        std::shared_ptr<PhysicalExternalFile> found;
        std::atomic<bool> go = false;
        std::thread remover([&] {
            while (!go)
                std::this_thread::yield();
            file->removeExternalFileReference(*leaving);
        });
        std::thread finder([&] {
            while (!go)
                std::this_thread::yield();
            found = group->fileForReference(clip, coming);
        });
        go = true;
        remover.join();
        finder.join();

        // Whichever came first, the file the new reference shares is the group's.
        ASSERT_EQ(group->fileWithPath(clip), found);
        ASSERT_EQ(found->physicalGroup(), group);
        // Exactly the new reference is left: the leaving one is gone in both orders, and the
        // coming one is listed once.
        ASSERT_EQ(found->externalFileReferences(), std::vector { coming });
        found->removeExternalFileReference(*coming);
        // An empty group shows that no second file was left behind, and lets the next round start
        // from nothing.
        ASSERT_TRUE(group->physicalFiles().empty());
    }
}

TEST_F(PhysicalMediaTest, AWatchedOriginalIsCheckedAndAnnouncedWhenItChanges)
{
    const auto originals = VolumePhysicalMedia::of(m_volume)->externalMediaGroup();
    const auto file = addFile(*originals, QStringLiteral("/Clips/a.mov"));
    FixtureFiles::writeFile(file->fullPath(), "abc");
    ASSERT_TRUE(originals->kqWatcher().addPath(file->fullPath()));
    // The first content is written before the watch and the recorder begin, so what the waits
    // below see comes from the second write.
    test::NotificationRecorder recorder;

    FixtureFiles::writeFile(file->fullPath(), "abcdef");
    // The change is reported some time after the write, so the test waits for it. Six bytes can
    // only be the new content, as the old one had three.
    EXPECT_TRUE(test::waitUntil([&] { return file->fileSize() == 6; }));
    // One write may be reported more than once, so the count only has to be above 0.
    EXPECT_TRUE(test::waitUntil(
        [&] { return recorder.count(ModelNotifications::ExternalOriginalChanged, file.get()) > 0; }));
    // Watching ends before the temporary folder is deleted with the fixture, so that deletion is
    // not reported.
    originals->kqWatcher().removeAllPaths();
}

} // namespace
} // namespace qy
