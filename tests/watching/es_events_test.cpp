/*
 * Runs ESEvents against real folders on disk and compares the reported paths and flags with the
 * changes made. In the fixture-based tests, start() opens a stream whose block appends to the
 * shared events vector, and has(), waitFor() and anyUnder() search that vector. Nothing in it
 * expires, so an earlier event can satisfy a later wait; tests that need a fresh event clear the
 * vector first. Changes are made directly on the file system, and the event loop has to run before
 * the stream can read them. A few tests build their own streams to cover delegates, destruction
 * from the block and creation failure.
 */
#include "watching/es_events.h"

#include "logging/log.h"

#include "support/event_loop.h"
#include "support/inotify_instances.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <functional>
#include <stdexcept>

namespace qy {
namespace {

// With FileEvents set, the tests expect the path of the changed item together with Item* flags.
// Without it, they expect the path of the containing folder and no flags.
constexpr quint32 kVolumeFlags = ESEvents::UseCFTypes | ESEvents::WatchRoot | ESEvents::FileEvents; // 21
constexpr quint32 kFolderFlags = ESEvents::UseCFTypes | ESEvents::WatchRoot;                          // 5

// Appends instead of truncating, and makes missing parent folders first. A first call therefore
// creates and modifies the file, while a later call on the same path modifies it and leaves its
// old contents in place.
void writeFile(const QString& path, const QByteArray& data = "x")
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Append));
    file.write(data);
}

class ESEventsTest : public ::testing::Test {
protected:
    // The tree exists before a stream is started, so its creation is not among the expected
    // events. Its shape matters to the tests that compare watch counts: a, a/b and a/b/c are three
    // nested folders, and dropping a/b from the watched set drops two of them.
    void SetUp() override
    {
        if (const QString refused = test::inotifyWatchesRefused(); !refused.isEmpty())
            GTEST_SKIP() << refused.toStdString();
        ASSERT_TRUE(m_dir.isValid());
        root = m_dir.filePath(QStringLiteral("root"));
        outside = m_dir.filePath(QStringLiteral("outside"));
        QDir().mkpath(root + QStringLiteral("/a/b/c"));
        QDir().mkpath(outside);
        writeFile(root + QStringLiteral("/a/b/c/clip.mov"));
    }

    // Replaces the current stream, if there is one, but leaves the events already collected. A
    // test that starts a second stream has to clear them itself if old events could match.
    void start(quint32 flags = kVolumeFlags, ESEvents::Options options = {}, QStringList paths = {})
    {
        // The flags argument overrides whatever creationFlags the caller put in options.
        options.creationFlags = flags;
        // A latency of exactly 3.0 is taken as one the test did not choose and is shortened to
        // 0.05 to keep the waits brief. Another value passes through, such as the 1.0 used by the
        // coalescing test.
        if (options.latency == 3.0)
            options.latency = 0.05;
        auto made = ESEvents::create(paths.isEmpty() ? QStringList { root } : paths,
                                     [this](ESEvents&, const ESEvent& event) { events.push_back(event); },
                                     options);
        ASSERT_TRUE(made.ok()) << made.error().toStdString();
        stream = std::move(made).value();
    }

    // The flags are a minimum, not an exact match: asking for ItemCreated also accepts an event
    // that carries ItemCreated, ItemModified and ItemIsFile. All the requested bits must be in one
    // event, not spread over several. Passing 0 accepts an event with any flags, as long as the
    // path is equal.
    bool has(const QString& path, quint32 flags) const
    {
        for (const ESEvent& event : events) {
            if (event.path() == path && (event.flags() & flags) == flags)
                return true;
        }
        return false;
    }
    // Searches everything collected so far, so it succeeds at once if a matching event had already
    // arrived before the call.
    bool waitFor(const QString& path, quint32 flags)
    {
        return test::waitUntil([&] { return has(path, flags); });
    }
    // Makes a change the stream must report and waits for it, so that any
    // event that should not come would have come before it.
    void sync()
    {
        const QString marker = root + QStringLiteral("/sync-marker");
        writeFile(marker);
        // Waits for the modification, not the creation, because the marker already exists from the
        // second call on and then only the appended data is a change.
        ASSERT_TRUE(waitFor(marker, ESEvent::ItemModified)) << "stream stopped reporting";
        events.clear();
    }
    // Compares whole path components: for "/r/a" it accepts "/r/a" and "/r/a/b" but not "/r/a2/b".
    // The test that renames a to a2 depends on this.
    bool anyUnder(const QString& dir) const
    {
        for (const ESEvent& event : events) {
            if (event.path() == dir || event.path().startsWith(dir + QLatin1Char('/')))
                return true;
        }
        return false;
    }

    QTemporaryDir m_dir;
    QString root;
    QString outside;
    std::vector<ESEvent> events;
    // Declared last, so it is destroyed first: the block it holds writes to events, and its
    // watched folders live in m_dir.
    std::unique_ptr<ESEvents> stream;
};

TEST(ESEvent, EachPredicateAnswersItsOwnBit)
{
    using Predicate = bool (ESEvent::*)() const;
    // The position in this list is the bit number being tested, so the order must follow the flag
    // values. isFile stands at index 16, isDir at 17 and isSymlink at 18, and 1 << 17 gives the
    // 0x20000 checked at the end.
    const std::vector<Predicate> predicates {
        &ESEvent::mustRescanSubDirectories, &ESEvent::isUserDropped, &ESEvent::isKernelDropped,
        &ESEvent::isEventIdentifiersWrapped, &ESEvent::isHistoryDone, &ESEvent::isRootChanged,
        &ESEvent::didVolumeMount, &ESEvent::didVolumeUnmount, &ESEvent::isCreated, &ESEvent::isRemoved,
        &ESEvent::isInodeMetadataModified, &ESEvent::isRenamed, &ESEvent::isModified,
        &ESEvent::isFinderInfoModified, &ESEvent::didChangeOwner, &ESEvent::isXattrModified, &ESEvent::isFile,
        &ESEvent::isDir, &ESEvent::isSymlink,
    };
    const ESEvent none(1, QDateTime::currentDateTime(), QStringLiteral("/a"), 0);
    EXPECT_TRUE(none.isGenericChange());
    for (size_t bit = 0; bit < predicates.size(); ++bit) {
        const ESEvent event(1, QDateTime::currentDateTime(), QStringLiteral("/a"), quint32(1) << bit);
        EXPECT_FALSE(event.isGenericChange()) << bit;
        EXPECT_FALSE((none.*predicates[bit])()) << bit;
        // Checks every predicate against every single-bit event, so a predicate that tests a wrong
        // or additional bit fails along with one that misses its own.
        for (size_t other = 0; other < predicates.size(); ++other)
            EXPECT_EQ((event.*predicates[other])(), other == bit) << "bit " << bit << " predicate " << other;
    }
    EXPECT_EQ(quint32(ESEvent::ItemIsDir), 0x20000u);
    EXPECT_EQ(quint32(ESEvent::ItemIsSymlink), 0x40000u);
}

TEST_F(ESEventsTest, RejectsMissingPathsOrBlock)
{
    const auto block = [](ESEvents&, const ESEvent&) {};
    // Bad arguments are reported by an exception, unlike a failure of the system, which comes back
    // as an error in the returned result. An exception of another type is not caught here and
    // fails the test through the framework.
    const auto expectInvalid = [](const std::function<void()>& make) {
        try {
            make();
            ADD_FAILURE() << "no exception";
        } catch (const std::invalid_argument& error) {
            EXPECT_STREQ(error.what(), "Invalid arguments passed to ESEvents init-method.");
        }
    };
    expectInvalid([&] { ESEvents::create({}, block); });
    expectInvalid([&] { ESEvents::create({ root }, {}); });
    // One empty path is enough to reject the whole list, even next to a usable one.
    expectInvalid([&] { ESEvents::create({ root, QString() }, block); });
}

TEST_F(ESEventsTest, ReportsChangesDeepInTheTreeWithTheirFlags)
{
    start();
    const QString deep = root + QStringLiteral("/a/b/c");
    const QString clip = deep + QStringLiteral("/clip.mov");
    struct Case {
        const char* what;
        std::function<void()> change;
        QString path;
        quint32 flags;
    };
    // The cases run in order and build on one another: new.mov is created, renamed to renamed.mov
    // and then removed, and "Render Files" is made before it is removed. Reordering or dropping
    // one breaks those after it. A rename must give an event for both names, so the second rename
    // case makes no change and checks the other half.
    const std::vector<Case> cases {
        { "create file", [&] { writeFile(deep + "/new.mov"); }, deep + "/new.mov",
          ESEvent::ItemCreated | ESEvent::ItemIsFile },
        { "modify file", [&] { writeFile(clip, "more"); }, clip, ESEvent::ItemModified | ESEvent::ItemIsFile },
        { "chmod file", [&] { ::chmod(QFile::encodeName(clip), 0600); }, clip,
          ESEvent::ItemInodeMetaMod | ESEvent::ItemIsFile },
        { "set xattr", [&] { ::setxattr(QFile::encodeName(clip), "user.xdg.comment", "c", 1, 0); }, clip,
          ESEvent::ItemXattrMod | ESEvent::ItemIsFile },
        { "rename file (old name)", [&] { QFile::rename(deep + "/new.mov", deep + "/renamed.mov"); },
          deep + "/new.mov", ESEvent::ItemRenamed | ESEvent::ItemIsFile },
        { "rename file (new name)", [] {}, deep + "/renamed.mov", ESEvent::ItemRenamed | ESEvent::ItemIsFile },
        { "remove file", [&] { QFile::remove(deep + "/renamed.mov"); }, deep + "/renamed.mov",
          ESEvent::ItemRemoved | ESEvent::ItemIsFile },
        { "make folder", [&] { QDir().mkdir(deep + "/Render Files"); }, deep + "/Render Files",
          ESEvent::ItemCreated | ESEvent::ItemIsDir },
        { "remove folder", [&] { QDir().rmdir(deep + "/Render Files"); }, deep + "/Render Files",
          ESEvent::ItemRemoved | ESEvent::ItemIsDir },
        { "make link", [&] { ::symlink("clip.mov", QFile::encodeName(deep + "/link")); }, deep + "/link",
          ESEvent::ItemCreated | ESEvent::ItemIsSymlink },
        { "chmod watched folder", [&] { ::chmod(QFile::encodeName(root), 0700); }, root,
          ESEvent::ItemInodeMetaMod | ESEvent::ItemIsDir },
    };
    for (const Case& c : cases) {
        c.change();
        EXPECT_TRUE(waitFor(c.path, c.flags)) << c.what;
    }
    for (const ESEvent& event : events)
        EXPECT_FALSE(event.isFile() && event.isDir()) << event.description().toStdString();
    // Identifiers grow with delivery, and the process-wide current identifier must match both the
    // last event the block received and the stream's own lastEvent().
    EXPECT_GT(events.back().identifier(), events.front().identifier());
    EXPECT_EQ(ESEvents::currentEventIdentifier(), events.back().identifier());
    ASSERT_TRUE(stream->lastEvent().has_value());
    EXPECT_EQ(stream->lastEvent()->identifier(), events.back().identifier());
}

TEST_F(ESEventsTest, FollowsFoldersCreatedMovedInAndMovedAround)
{
    start();
    // A tree made at once: what was made before its watches existed is still reported.
    QDir().mkpath(root + "/new/x/y");
    writeFile(root + "/new/x/y/early.mov");
    EXPECT_TRUE(waitFor(root + "/new/x/y/early.mov", ESEvent::ItemCreated | ESEvent::ItemIsFile));
    writeFile(root + "/new/x/y/later.mov");
    EXPECT_TRUE(waitFor(root + "/new/x/y/later.mov", ESEvent::ItemCreated));

    // Removed folders give their watches back.
    const int withNew = stream->watchCount();
    ASSERT_TRUE(QDir(root + "/new").removeRecursively());
    EXPECT_TRUE(waitFor(root + "/new/x", ESEvent::ItemRemoved | ESEvent::ItemIsDir));
    EXPECT_TRUE(waitFor(root + "/new", ESEvent::ItemRemoved | ESEvent::ItemIsDir));
    EXPECT_EQ(stream->watchCount(), withNew - 3);

    // A folder moved in from outside is watched under its new path.
    writeFile(outside + "/tree/sub/in.mov");
    // Both folders lie in the same temporary directory, so this is a plain move that keeps the
    // inodes and not a copy. The stream reports it as a rename of the folder, although the folder
    // is new to the tree.
    ASSERT_TRUE(QFile::rename(outside + "/tree", root + "/moved"));
    EXPECT_TRUE(waitFor(root + "/moved", ESEvent::ItemRenamed | ESEvent::ItemIsDir));
    // The file sits one level below the moved folder, so its event shows that the subfolders which
    // came along are watched too.
    writeFile(root + "/moved/sub/in.mov", "more");
    EXPECT_TRUE(waitFor(root + "/moved/sub/in.mov", ESEvent::ItemModified));

    // A folder renamed inside the tree reports under its new path only.
    ASSERT_TRUE(QFile::rename(root + "/a", root + "/a2"));
    EXPECT_TRUE(waitFor(root + "/a", ESEvent::ItemRenamed | ESEvent::ItemIsDir));
    EXPECT_TRUE(waitFor(root + "/a2", ESEvent::ItemRenamed | ESEvent::ItemIsDir));
    // The rename itself has just been reported under the old name, so those events must go before
    // checking that nothing more arrives there. inotify watches follow the inode, not the name,
    // which is why the stream has to correct the paths it keeps for a, b and c.
    events.clear();
    writeFile(root + "/a2/b/c/clip.mov", "more");
    EXPECT_TRUE(waitFor(root + "/a2/b/c/clip.mov", ESEvent::ItemModified));
    EXPECT_FALSE(anyUnder(root + "/a"));

    // A folder moved out of the tree is no longer reported.
    ASSERT_TRUE(QFile::rename(root + "/a2", outside + "/gone"));
    EXPECT_TRUE(waitFor(root + "/a2", ESEvent::ItemRenamed));
    const int watches = stream->watchCount();
    writeFile(outside + "/gone/b/c/clip.mov", "more");
    sync();
    EXPECT_FALSE(anyUnder(root + "/a2"));
    EXPECT_FALSE(anyUnder(outside));
    // An upper bound and not an equality: the count was taken when the move was reported, and
    // watches released after that may still lower it.
    EXPECT_LE(stream->watchCount(), watches);
}

TEST_F(ESEventsTest, TheDelegateFormAndACopyReportTheSameChanges)
{
    class Recorder : public ESEventsDelegate {
    public:
        void urlWatcherEventOccurred(ESEvents&, const ESEvent& event) override { paths.append(event.path()); }
        QStringList paths;
    };
    // The cast selects the delegate overload; a bare nullptr could also convert to the block type.
    EXPECT_THROW(ESEvents::create({ root }, static_cast<ESEventsDelegate*>(nullptr)), std::invalid_argument);
    // Declared before both streams, so it outlives them; they refer to it through a plain pointer.
    Recorder recorder;
    ESEvents::Options options;
    options.latency = 0.05;
    options.creationFlags = kVolumeFlags;
    options.excludedPaths = { root + QStringLiteral("/a/b") };
    auto made = ESEvents::create({ root }, &recorder, options);
    ASSERT_TRUE(made.ok()) << made.error().toStdString();
    const std::unique_ptr<ESEvents> original = std::move(made).value();
    auto copied = original->copy();
    ASSERT_TRUE(copied.ok()) << copied.error().toStdString();
    const std::unique_ptr<ESEvents> copy = std::move(copied).value();
    EXPECT_EQ(copy->delegate(), &recorder);
    EXPECT_EQ(copy->notificationLatency(), 0.05);
    EXPECT_EQ(copy->excludedPaths(), original->excludedPaths());
    EXPECT_TRUE(copy->streamDescription().contains(root)) << copy->streamDescription().toStdString();

    // Each stream reports a change once; the excluded folder stays quiet.
    writeFile(root + QStringLiteral("/a/b/c/clip.mov"));
    writeFile(root + QStringLiteral("/a/new.mov"));
    // Both streams append to the same recorder, so two entries mean one from each. Creating and
    // writing the file fall within the latency and merge into one event per stream. The excluded
    // file was written first, so its event would have been due before this one.
    ASSERT_TRUE(test::waitUntil([&] { return recorder.paths.count(root + QStringLiteral("/a/new.mov")) == 2; }));
    EXPECT_FALSE(recorder.paths.contains(root + QStringLiteral("/a/b/c/clip.mov")));

    // Without a delegate the events go nowhere.
    original->setDelegate(nullptr);
    copy->setDelegate(nullptr);
    recorder.paths.clear();
    writeFile(root + QStringLiteral("/a/later.mov"));
    // The condition cannot become true, so this simply runs the event loop until the timeout,
    // giving unwanted events time to arrive.
    test::waitUntil([] { return false; }, 300);
    EXPECT_TRUE(recorder.paths.isEmpty());
}

TEST_F(ESEventsTest, CoalescesChangesOfOnePathWithinTheLatency)
{
    ESEvents::Options options;
    options.latency = 1.0;
    start(kVolumeFlags, options);
    const QString path = root + "/a/short-lived.mov";
    writeFile(path);
    QCoreApplication::processEvents(); // read the first change: the batch has begun
    writeFile(path, "more");
    QFile::remove(path);
    ASSERT_TRUE(test::waitUntil([&] { return !events.empty(); }));
    // Three changes to one path become one event whose flags are the union of all three. The flags
    // are compared for equality, unlike in has(), so an additional bit would fail as well.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].path(), path);
    EXPECT_EQ(events[0].flags(),
              quint32(ESEvent::ItemCreated | ESEvent::ItemModified | ESEvent::ItemRemoved | ESEvent::ItemIsFile));
}

TEST_F(ESEventsTest, DropsExcludedPathsAndNothingBeside)
{
    ESEvents::Options options;
    // The trailing slash is deliberate input: the exclusion must apply to the folder ex all the
    // same. The sibling exa begins with the same letters, so a match on the bare prefix "/ex"
    // would wrongly drop it.
    options.excludedPaths = QStringList { root + "/ex/" };
    start(kVolumeFlags, options);
    writeFile(root + "/ex/inside.mov");
    QDir().mkpath(root + "/ex/deeper");
    writeFile(root + "/exa/sibling.mov");
    EXPECT_TRUE(waitFor(root + "/exa/sibling.mov", ESEvent::ItemCreated));
    sync();
    EXPECT_FALSE(anyUnder(root + "/ex"));
}

TEST_F(ESEventsTest, IgnoringSubfoldersKeepsOnlyTheWatchedFolder)
{
    ESEvents::Options options;
    options.ignoreEventsFromSubDirectories = true;
    // The path is passed with a trailing slash, but the events are expected to carry it without
    // one.
    start(kFolderFlags, options, { root + "/" });
    writeFile(root + "/a/b/deep.mov");
    writeFile(root + "/a/below.mov");
    writeFile(root + "/top.mov");
    // Without file events the folder whose contents changed is reported, with no flags.
    ASSERT_TRUE(waitFor(root, 0));
    EXPECT_TRUE(events.back().isGenericChange());
    const auto last = stream->lastEvent();
    events.clear();
    // Neither this write nor the one outside may produce an event. The rename that follows changes
    // the direct contents of the root, so it is the change that ends the wait, and every event
    // collected since the clear must name the root.
    writeFile(root + "/a/b/deep.mov", "more");
    writeFile(outside + "/unrelated.mov");
    QFile::rename(root + "/a", root + "/a-renamed"); // reported once, for the root, as a content change
    ASSERT_TRUE(waitFor(root, 0));
    for (const ESEvent& event : events)
        EXPECT_EQ(event.path(), root);
    ASSERT_TRUE(last.has_value());
    EXPECT_LT(last->identifier(), stream->lastEvent()->identifier());

    // Turned off, the folders below are watched and reported as well.
    stream->setIgnoreEventsFromSubDirectories(false);
    writeFile(root + "/a-renamed/b/deeper.mov");
    EXPECT_TRUE(waitFor(root + "/a-renamed/b", 0));
}

TEST_F(ESEventsTest, ABatchWithEveryEventDroppedKeepsTheLastEvent)
{
    ESEvents::Options options;
    options.excludedPaths = QStringList { root + "/a" };
    start(kVolumeFlags, options);
    writeFile(root + "/kept.mov");
    ASSERT_TRUE(waitFor(root + "/kept.mov", ESEvent::ItemCreated));
    const quint64 kept = stream->lastEvent()->identifier();
    writeFile(root + "/a/dropped.mov");
    // No event will come that could be waited for, so the batch is pushed through directly.
    // lastEvent() must still name kept.mov: it tracks events that passed the exclusions, not
    // everything read.
    stream->flushSynchronously();
    EXPECT_EQ(stream->lastEvent()->identifier(), kept);
}

TEST_F(ESEventsTest, ReportsTheRootMovedDeletedAndBack)
{
    start();
    // The stream is bound to the path, not to the folder that was there at the start. Moving the
    // folder away reports RootChanged for the old path, and the folder made there afterwards is
    // watched although it is a different one.
    ASSERT_TRUE(QFile::rename(root, outside + "/root-moved"));
    EXPECT_TRUE(waitFor(root, ESEvent::RootChanged));
    events.clear();
    writeFile(outside + "/root-moved/a/stale.mov");

    // Back at its path, the folder is watched again.
    QDir().mkpath(root + "/again");
    EXPECT_TRUE(waitFor(root, ESEvent::RootChanged));
    writeFile(root + "/again/file.mov");
    EXPECT_TRUE(waitFor(root + "/again/file.mov", ESEvent::ItemCreated));
    // The moved tree was written to after the clear, so an event under outside would mean the
    // stream had followed the old folder to its new place.
    EXPECT_FALSE(anyUnder(outside));

    // Renaming a folder above the root changes it too.
    events.clear();
    ASSERT_TRUE(QFile::rename(m_dir.path(), m_dir.path() + "-renamed"));
    EXPECT_TRUE(waitFor(root, ESEvent::RootChanged));
    // The name has to be restored: the steps below use root under its original path, and
    // QTemporaryDir cleans up by the path it was created with.
    ASSERT_TRUE(QFile::rename(m_dir.path() + "-renamed", m_dir.path()));
    EXPECT_TRUE(waitFor(root, ESEvent::RootChanged));

    events.clear();
    ASSERT_TRUE(QDir(root).removeRecursively());
    EXPECT_TRUE(waitFor(root, ESEvent::RootChanged));
}

TEST_F(ESEventsTest, TreesAddedLaterAreWatchedAndTreesRemovedAreDropped)
{
    const QString second = m_dir.filePath(QStringLiteral("second"));
    QDir().mkpath(second + "/deep/er");
    start();
    const int rootWatches = stream->watchCount();

    stream->addPaths({ second, second }); // twice: one tree
    EXPECT_EQ(stream->watchedPaths(), QStringList({ root, second }));
    writeFile(second + "/deep/er/new.mov");
    EXPECT_TRUE(waitFor(second + "/deep/er/new.mov", ESEvent::ItemCreated));
    ASSERT_TRUE(QFile::rename(second, outside + "/second-moved"));
    EXPECT_TRUE(waitFor(second, ESEvent::RootChanged));
    ASSERT_TRUE(QFile::rename(outside + "/second-moved", second));
    // Lets the stream take in the return of the second folder before it is removed from the
    // watched set, so that the count below includes giving back the watches set up again.
    sync();

    // The first tree keeps its watches while the second goes.
    stream->removePaths({ second });
    EXPECT_EQ(stream->watchedPaths(), QStringList({ root }));
    // The two trees share their ancestor folders. Equality with the earlier count shows that
    // removing one tree frees its own watches and keeps the shared ones the first tree still
    // needs.
    EXPECT_EQ(stream->watchCount(), rootWatches);
    writeFile(second + "/deep/er/unwatched.mov");
    writeFile(root + "/a/b/c/still.mov");
    EXPECT_TRUE(waitFor(root + "/a/b/c/still.mov", ESEvent::ItemCreated));
    sync();
    EXPECT_FALSE(anyUnder(second));
}

TEST_F(ESEventsTest, OverflowAsksForARescanAndWatchesWhatCameMeanwhile)
{
    QFile limitFile("/proc/sys/fs/inotify/max_queued_events");
    ASSERT_TRUE(limitFile.open(QIODevice::ReadOnly));
    const int limit = limitFile.readAll().trimmed().toInt();
    if (limit > 200000)
        GTEST_SKIP() << "the kernel queue holds " << limit << " events: a burst to overflow it is too slow";
    // Made before the stream starts, so the folder is watched from the beginning and every file
    // created in it queues at least one event.
    QDir().mkpath(root + "/burst");
    start();
    // The stream reads nothing while the loop does not run: the queue overflows.
    for (int i = 0; i < limit + 100; ++i)
        writeFile(root + QStringLiteral("/burst/%1").arg(i));
    // The queue is already full, so the creation of this folder is lost. The write after the
    // rescan request can be reported only if the stream has searched the tree again and added the
    // missing watch.
    QDir().mkpath(root + "/made-meanwhile");
    ASSERT_TRUE(waitFor(root, ESEvent::MustScanSubDirs | ESEvent::KernelDropped));
    events.clear();
    writeFile(root + "/made-meanwhile/after.mov");
    EXPECT_TRUE(waitFor(root + "/made-meanwhile/after.mov", ESEvent::ItemCreated));
}

TEST_F(ESEventsTest, WatchLimitAsksForARescanInsteadOfMissingChanges)
{
    // A first stream without the lowered limit measures how many watches the tree needs, including
    // ancestors of the root, whose number depends on where the temporary directory lies.
    start();
    const int allWatches = stream->watchCount();
    stream.reset();

    // Two folders short: the root and its ancestors are watched, a/b/c and a/b are not.
    ESEvents::Options options;
    options.maxWatches = allWatches - 2;
    start(kVolumeFlags, options);
    EXPECT_EQ(stream->watchCount(), allWatches - 2);
    EXPECT_TRUE(waitFor(root, ESEvent::MustScanSubDirs));
    // Tells the two causes of a rescan apart: running out of watches sets MustScanSubDirs alone,
    // while a queue overflow adds KernelDropped.
    EXPECT_FALSE(has(root, ESEvent::KernelDropped));
    EXPECT_EQ(stream->incompletePaths(), QStringList { root });
    writeFile(root + "/a/still-watched.mov");
    EXPECT_TRUE(waitFor(root + "/a/still-watched.mov", ESEvent::ItemCreated));

    // With every watch in use, a new folder is reported as a rescan too.
    stream.reset();
    events.clear();
    options.maxWatches = allWatches;
    start(kVolumeFlags, options);
    stream->flushSynchronously();
    // Must hold before going on, because a rescan event already collected would satisfy the wait
    // below without the new folder having caused it.
    ASSERT_FALSE(has(root, ESEvent::MustScanSubDirs));
    EXPECT_TRUE(stream->incompletePaths().isEmpty());
    QDir().mkpath(root + "/a/b/c/beyond");
    EXPECT_TRUE(waitFor(root, ESEvent::MustScanSubDirs));
    EXPECT_EQ(stream->incompletePaths(), QStringList { root });
}

// A scope that leaves "a/b" and what lies below it out: its folders take no
// watch, nor do those made later out of the scope, whose creation is still
// reported; a folder made in the scope is watched.
TEST_F(ESEventsTest, TheScopeSaysWhichFoldersAreWatched)
{
    start();
    const int allWatches = stream->watchCount();
    stream.reset();
    ESEvents::Options options;
    // Receives the path relative to the watched root and compares plain text, so "a/b-out" is left
    // out along with "a/b" and "a/b/c", while "a/kept" is let in.
    options.scope = [](QStringView relative) { return !relative.startsWith(u"a/b"); };
    start(kVolumeFlags, options);
    EXPECT_EQ(stream->watchCount(), allWatches - 2); // a/b and a/b/c

    QDir().mkpath(root + "/a/b-out");
    // The new folder is reported through the watch on its parent a, which is in scope, although it
    // gets no watch of its own and the file written into it goes unreported.
    EXPECT_TRUE(waitFor(root + "/a/b-out", ESEvent::ItemCreated | ESEvent::ItemIsDir));
    writeFile(root + "/a/b-out/clip.mov");
    writeFile(root + "/a/b/c/more.mov");
    QDir().mkpath(root + "/a/kept");
    writeFile(root + "/a/kept/clip.mov");
    // Reported after the writes above would have been.
    EXPECT_TRUE(waitFor(root + "/a/kept/clip.mov", ESEvent::ItemCreated));
    EXPECT_FALSE(anyUnder(root + "/a/b-out/clip.mov"));
    EXPECT_FALSE(anyUnder(root + "/a/b/c"));
    EXPECT_EQ(stream->watchCount(), allWatches - 1); // and a/kept
    // Folders left out by the scope do not count as missing, unlike those left out for lack of
    // watches.
    EXPECT_TRUE(stream->incompletePaths().isEmpty());
}

TEST_F(ESEventsTest, UnmountUnderTheStreamIsReported)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting a tmpfs needs root";
    const QString mountPoint = m_dir.filePath("volume");
    QDir().mkpath(mountPoint);
    if (::mount("tmpfs", QFile::encodeName(mountPoint), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "tmpfs mount not permitted here";
    QDir().mkpath(mountPoint + "/Library.fcpbundle");
    start(kVolumeFlags, {}, { mountPoint });
    writeFile(mountPoint + "/Library.fcpbundle/CurrentVersion.flexolibrary");
    EXPECT_TRUE(waitFor(mountPoint + "/Library.fcpbundle/CurrentVersion.flexolibrary", ESEvent::ItemCreated));
    // A plain unmount, without force or detaching, fails with EBUSY while something holds the file
    // system open. Its success shows that watching the volume does not keep it busy.
    ASSERT_EQ(::umount2(QFile::encodeName(mountPoint), 0), 0) << std::strerror(errno);
    // Both bits must come in the same event, since has() does not combine events.
    EXPECT_TRUE(waitFor(mountPoint, ESEvent::Unmount | ESEvent::RootChanged));
    // The folder under the mount is watched now.
    events.clear();
    writeFile(mountPoint + "/on-disk.txt");
    EXPECT_TRUE(waitFor(mountPoint + "/on-disk.txt", ESEvent::ItemCreated));
}

TEST_F(ESEventsTest, BlockMayDestroyItsStream)
{
    int calls = 0;
    auto made = ESEvents::create({ root }, [&](ESEvents&, const ESEvent&) {
        ++calls;
        // Destroys the stream while it is in the middle of calling this block. Both files are
        // written before the loop runs, so the second event is still waiting to be delivered when
        // this happens, and the count of 1 shows that delivery stops there.
        stream.reset();
    }, [] {
        ESEvents::Options options;
        options.latency = 0.01;
        options.creationFlags = kVolumeFlags;
        return options;
    }());
    ASSERT_TRUE(made.ok());
    stream = std::move(made).value();
    writeFile(root + "/one");
    writeFile(root + "/two");
    ASSERT_TRUE(test::waitUntil([&] { return !stream; }));
    EXPECT_EQ(calls, 1);
}

TEST_F(ESEventsTest, ReportsFailureWhenNoInotifyInstanceCanBeMade)
{
    // The same stream starts while descriptors are free. (This also lets the
    // sanitizer build meet the stream's types first: it checks a type it has
    // not seen through a pipe, which it cannot open once none are free; for
    // the same reason the log stays quiet while none are.)
    ASSERT_TRUE(ESEvents::create({ root }, [](ESEvents&, const ESEvent&) {}).ok());

    struct rlimit saved;
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    // dup() returns the lowest unused descriptor number, so all numbers below it are taken. If 0
    // to 9 are open it gives 10; a limit of 10 then permits exactly 0 to 9, and the next attempt
    // to open anything fails.
    const int lowestFree = ::dup(0);
    ASSERT_GE(lowestFree, 0);
    ::close(lowestFree);
    struct rlimit lowered = saved;
    // Lowers the soft limit and leaves the hard one, so the process may raise it again without
    // privileges.
    lowered.rlim_cur = rlim_t(lowestFree);
    const int level = gLogLevel.exchange(0);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    auto made = ESEvents::create({ root }, [](ESEvents&, const ESEvent&) {});
    ::setrlimit(RLIMIT_NOFILE, &saved);
    // Limit and log level are put back before the checks, because a failed ASSERT leaves the test
    // at once and would otherwise carry both settings into whatever runs next.
    gLogLevel = level;
    ASSERT_FALSE(made.ok());
    EXPECT_EQ(made.error(), QStringLiteral("Failed to create event stream."));
}

} // namespace
} // namespace qy
