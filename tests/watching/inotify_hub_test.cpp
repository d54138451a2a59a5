#include "watching/es_events.h"
#include "watching/kq_watcher.h"
#include "watching/kq_watcher_delegate.h"

#include "support/event_loop.h"
#include "support/inotify_instances.h"
#include "support/scratch_mount.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <memory>
#include <vector>

namespace qy {
namespace {

using test::inotifyInstances;
using test::ScratchMount;

constexpr quint32 kVolumeFlags = ESEvents::UseCFTypes | ESEvents::WatchRoot | ESEvents::FileEvents;
constexpr quint32 kFolderFlags = ESEvents::UseCFTypes | ESEvents::WatchRoot;

bool writeFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Append) && file.write("x") == 1;
}

// One stream and what it reported.
struct Recorded {
    std::unique_ptr<ESEvents> stream;
    std::vector<ESEvent> events;

    bool has(const QString& path, quint32 flags) const
    {
        for (const ESEvent& event : events) {
            if (event.path() == path && (event.flags() & flags) == flags)
                return true;
        }
        return false;
    }
};

std::unique_ptr<Recorded> record(const QStringList& paths, quint32 flags, bool ignoreSubfolders = false)
{
    auto recorded = std::make_unique<Recorded>();
    ESEvents::Options options;
    options.latency = 0.02;
    options.creationFlags = flags;
    options.ignoreEventsFromSubDirectories = ignoreSubfolders;
    auto made = ESEvents::create(paths, [r = recorded.get()](ESEvents&, const ESEvent& event) {
        r->events.push_back(event);
    }, options);
    if (!made)
        return nullptr;
    recorded->stream = std::move(made).value();
    return recorded;
}

// Streams and watchers on the same folders share one kernel watch per folder:
// each sees its changes, and any of them stops alone.
TEST(SharedInotify, StreamsOnOneFolderEachSeeItAndStopAlone)
{
    if (!ScratchMount::available())
        GTEST_SKIP() << "needs root and mounts";
    if (const QString refused = test::inotifyWatchesRefused(); !refused.isEmpty())
        GTEST_SKIP() << refused.toStdString();
    auto disk = ScratchMount::tmpfs(QStringLiteral("Shared"));
    ASSERT_TRUE(disk);
    const QString bundle = disk->filePath(QStringLiteral("Projects/Library.fcpbundle"));
    const QString sibling = disk->filePath(QStringLiteral("Projects/Other.fcpbundle"));
    ASSERT_TRUE(QDir().mkpath(bundle + "/Event/Render Files"));
    ASSERT_TRUE(QDir().mkpath(sibling));
    const int before = inotifyInstances();

    auto first = record({ bundle }, kVolumeFlags);
    auto second = record({ bundle }, kVolumeFlags);
    auto other = record({ sibling }, kFolderFlags, true); // shares the watches of the folders above
    ASSERT_TRUE(first && second && other);
    struct Delegate : KQWatcherDelegate {
        void watcherReceivedNotification(KQWatcher&, const QString& name, const QString& path) override
        {
            heard.append(name + ' ' + path);
        }
        QStringList heard;
    } delegate;
    auto watcher = std::make_unique<KQWatcher>();
    watcher->setDelegate(&delegate);
    ASSERT_TRUE(watcher->addPath(bundle + "/Event", KQWatcher::Write));
    EXPECT_EQ(inotifyInstances() - before, 2); // the tmpfs, and the folders above the watched ones
    EXPECT_EQ(first->stream->watchCount(), second->stream->watchCount());

    const QString clip = bundle + "/Event/Render Files/a.mov";
    ASSERT_TRUE(writeFile(clip));
    EXPECT_TRUE(test::waitUntil([&] {
        return first->has(clip, ESEvent::ItemCreated) && second->has(clip, ESEvent::ItemCreated);
    }));

    // The watcher and the first stream stop; the second still sees the folders they shared.
    watcher->removeAllPaths();
    first.reset();
    const QString next = bundle + "/Event/b.mov";
    ASSERT_TRUE(writeFile(next));
    EXPECT_TRUE(test::waitUntil([&] { return second->has(next, ESEvent::ItemCreated); }));
    EXPECT_TRUE(delegate.heard.isEmpty()) << delegate.heard.join(", ").toStdString();
    watcher.reset();

    // The folders above stay watched for the other stream when the second stops too.
    second.reset();
    ASSERT_TRUE(QFile::rename(disk->filePath("Projects"), disk->filePath("Moved")));
    EXPECT_TRUE(test::waitUntil([&] { return other->has(sibling, ESEvent::RootChanged); }));

    // Unmounting reaches the stream left.
    other->events.clear();
    ASSERT_TRUE(disk->unmount());
    EXPECT_TRUE(test::waitUntil([&] { return other->has(sibling, ESEvent::Unmount | ESEvent::RootChanged); }));

    other.reset();
    EXPECT_EQ(inotifyInstances(), before);
}

// Events lost on a busy disk make the streams watching that disk rescan, and
// not the stream of a disk mounted below it, which shares the folders above.
TEST(SharedInotify, EventsLostOnOneDiskLeaveTheOtherDisksStreamsAlone)
{
    if (!ScratchMount::available())
        GTEST_SKIP() << "needs root and mounts";
    if (const QString refused = test::inotifyWatchesRefused(); !refused.isEmpty())
        GTEST_SKIP() << refused.toStdString();
    QFile limitFile(QStringLiteral("/proc/sys/fs/inotify/max_queued_events"));
    ASSERT_TRUE(limitFile.open(QIODevice::ReadOnly));
    const int limit = limitFile.readAll().trimmed().toInt();
    if (limit > 200000)
        GTEST_SKIP() << "the kernel queue holds " << limit << " events: a burst to overflow it is too slow";
    auto outer = ScratchMount::tmpfs(QStringLiteral("Busy"));
    ASSERT_TRUE(outer);
    const QString busy = outer->filePath(QStringLiteral("Renders"));
    const QString inner = outer->filePath(QStringLiteral("Volumes/Calm"));
    ASSERT_TRUE(QDir().mkpath(busy) && QDir().mkpath(inner));
    // Detached with the outer disk whatever happens.
    ASSERT_EQ(::mount("tmpfs", QFile::encodeName(inner).constData(), "tmpfs", 0, "size=1m"), 0);
    const QString library = inner + QStringLiteral("/Library.fcpbundle");
    ASSERT_TRUE(QDir().mkpath(library + "/Event"));
    auto busyStream = record({ busy }, kVolumeFlags);
    auto calmStream = record({ library }, kVolumeFlags);
    ASSERT_TRUE(busyStream && calmStream);

    // Empty files: the small disk holds them all. The loop does not run meanwhile.
    for (int i = 0; i < limit + 100; ++i) {
        const int fd = ::open(QFile::encodeName(busy + QStringLiteral("/%1").arg(i)).constData(),
                              O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    EXPECT_TRUE(test::waitUntil([&] {
        return busyStream->has(busy, ESEvent::MustScanSubDirs | ESEvent::KernelDropped);
    }));
    const QString marker = library + "/Event/marker.mov";
    ASSERT_TRUE(writeFile(marker));
    ASSERT_TRUE(test::waitUntil([&] { return calmStream->has(marker, ESEvent::ItemCreated); }));
    EXPECT_FALSE(calmStream->has(library, ESEvent::MustScanSubDirs));
}

// Far more streams than the per-user limit of 128 instances, over several
// disks: every one is watched, through a few instances in all.
TEST(SharedInotify, ThreeHundredStreamsOnSeveralDisksShareAFewInstances)
{
    if (!ScratchMount::available())
        GTEST_SKIP() << "needs root and mounts";
    if (const QString refused = test::inotifyWatchesRefused(400); !refused.isEmpty())
        GTEST_SKIP() << refused.toStdString();
    std::vector<std::unique_ptr<ScratchMount>> disks;
    for (const char* name : { "One", "Two", "Three" }) {
        disks.push_back(ScratchMount::tmpfs(QString::fromLatin1(name)));
        ASSERT_TRUE(disks.back());
    }
    QTemporaryDir local;
    const int before = inotifyInstances();
    std::vector<std::unique_ptr<Recorded>> streams;
    QStringList folders;
    for (int i = 0; i < 300; ++i) {
        // Sources (a folder, no file events) and volume-like streams, on three disks and the local one.
        const QString base = i % 4 == 3 ? local.path() : disks[i % 4]->mountPoint();
        const QString folder = QStringLiteral("%1/Clients/%2/Library %3.fcpbundle").arg(base).arg(i % 7).arg(i);
        ASSERT_TRUE(QDir().mkpath(folder + "/Event"));
        const bool source = i % 2 == 1;
        streams.push_back(record({ folder }, source ? kFolderFlags : kVolumeFlags, source));
        ASSERT_TRUE(streams.back()) << i;
        folders << folder;
    }
    EXPECT_LE(inotifyInstances() - before, 4);

    for (int i = 0; i < 300; ++i)
        ASSERT_TRUE(writeFile(folders[i] + "/new.mov"));
    for (int i = 0; i < 300; ++i) {
        const bool source = i % 2 == 1;
        const QString path = source ? folders[i] : folders[i] + "/new.mov";
        EXPECT_TRUE(test::waitUntil([&] { return streams[i]->has(path, source ? 0u : quint32(ESEvent::ItemCreated)); }))
            << i;
        // What the disk queued before a stream watched is not that stream's.
        EXPECT_FALSE(streams[i]->has(folders[i], ESEvent::RootChanged)) << i;
    }
    streams.clear();
    EXPECT_EQ(inotifyInstances(), before);
}

struct MoveCase {
    const char* label;
    bool eventsReadFirst; // the stream hears of the renames before it is pointed at the new place
    bool sharedWatches;   // another stream watches the same folders
};

class MovedTreeTest : public ::testing::TestWithParam<MoveCase> {};

// A watched tree moved to another folder of its disk, in two renames, and
// the stream then pointed at its new place: what is written deep inside is
// reported at the new place.
TEST_P(MovedTreeTest, ChangesInsideAreReportedAtTheNewPlace)
{
    if (!ScratchMount::available())
        GTEST_SKIP() << "needs root and mounts";
    if (const QString refused = test::inotifyWatchesRefused(); !refused.isEmpty())
        GTEST_SKIP() << refused.toStdString();
    const MoveCase& c = GetParam();
    auto disk = ScratchMount::ext4(QStringLiteral("MovedTree"));
    ASSERT_TRUE(disk);
    const QString from = disk->filePath(QStringLiteral("Clients/Wedding.fcpbundle"));
    const QString to = disk->filePath(QStringLiteral("Moved/Wedding.fcpbundle"));
    ASSERT_TRUE(QDir().mkpath(from + "/Ceremony/Original Media"));
    ASSERT_TRUE(QDir().mkpath(disk->filePath(QStringLiteral("Moved"))));

    auto recorded = record({ from }, kVolumeFlags);
    std::unique_ptr<Recorded> other = c.sharedWatches ? record({ from }, kVolumeFlags) : nullptr;
    ASSERT_TRUE(recorded && (other || !c.sharedWatches));

    ASSERT_TRUE(QFile::rename(from, to + ".copy"));
    ASSERT_TRUE(QFile::rename(to + ".copy", to));
    if (c.eventsReadFirst) {
        EXPECT_TRUE(test::waitUntil([&] { return recorded->has(from, ESEvent::RootChanged); }));
    }
    recorded->stream->removePaths({ from });
    recorded->stream->addPaths({ to });

    const QString clip = to + "/Ceremony/Original Media/A001.mov";
    ASSERT_TRUE(writeFile(clip));
    EXPECT_TRUE(test::waitUntil([&] { return recorded->has(clip, ESEvent::ItemCreated); }));
}

INSTANTIATE_TEST_SUITE_P(Orders, MovedTreeTest,
                         ::testing::Values(MoveCase { "EventsReadBefore", true, false },
                                           MoveCase { "EventsReadAfter", false, false },
                                           MoveCase { "SharedEventsReadBefore", true, true },
                                           MoveCase { "SharedEventsReadAfter", false, true }),
                         [](const auto& info) { return std::string(info.param.label); });

} // namespace
} // namespace qy
