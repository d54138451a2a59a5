// A disk whose libraries need more inotify watches than the kernel lets a
// user have. The limit is lowered for real, in a child process of this
// executable that runs in a user namespace of its own (the limit of watches is
// counted per user and namespace): the system's limit and the tests running
// beside are left alone.

#include "fixtures/library_fixture.h"
#include "logging/lg_log.h"
#include "logging/recording_logger.h"
#include "model/bundle_watch_scope.h"
#include "model/event_instance.h"
#include "model/generated_media_kind.h"
#include "model/library_instance.h"
#include "platform/operation_queue.h"
#include "support/event_loop.h"
#include "support/inotify_instances.h"
#include "support/own_namespace_child.h"
#include "support/scratch_mount.h"
#include "support/unwatched_looks.h"
#include "volumes/unwatched_rota.h"
#include "volumes/volume_instance.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcessEnvironment>
#include <QSysInfo>
#include <QUuid>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qy {
namespace {

using test::ScratchMount;
using test::waitUntil;

constexpr const char* kDiskVariable = "QY_WATCH_LIMIT_DISK";
constexpr const char* kWatchedVariable = "QY_WATCH_LIMIT_VARIANT";
constexpr int kLibraries = 8;
constexpr int kEventsPerLibrary = 2;
constexpr int kRenderItemsPerEvent = 12;
constexpr uint64_t kProxy = 1000;
constexpr uint64_t kRender = 3000;
const QString kLimitMessage = QStringLiteral("Cannot watch every library folder on");

QString bundleName(int library)
{
    return QStringLiteral("Library %1.fcpbundle").arg(library);
}

// The folders below a bundle the volume's stream watches, and all of them.
std::pair<int, int> countFolders(const QString& bundle)
{
    int scoped = 1;
    int all = 1;
    QDirIterator it(bundle, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString relative = it.next().mid(bundle.size() + 1);
        ++all;
        // A folder is watched when it and every folder above it are in scope.
        bool watched = true;
        for (qsizetype slash = relative.indexOf(u'/'); watched && slash >= 0; slash = relative.indexOf(u'/', slash + 1))
            watched = BundleWatchScope::watches(QStringView(relative).left(slash));
        scoped += watched && BundleWatchScope::watches(relative) ? 1 : 0;
    }
    return { scoped, all };
}

// The bytes of the files in a folder of each event of the bundle, as the
// measure counts them: direct files only, or every file below.
uint64_t filesSize(const QString& bundle, const QString& folder, bool below)
{
    uint64_t size = 0;
    for (int e = 0; e < kEventsPerLibrary; ++e) {
        QDirIterator it(bundle + QStringLiteral("/Event %1/").arg(e) + folder, QDir::Files | QDir::NoSymLinks,
                        below ? QDirIterator::Subdirectories : QDirIterator::NoIteratorFlags);
        while (it.hasNext())
            size += uint64_t(it.nextFileInfo().size());
    }
    return size;
}

// Dates every file and folder of the tree last week, the tree's own folder last.
void dateLastWeek(const QString& tree)
{
    const qint64 lastWeek = QDateTime::currentSecsSinceEpoch() - 7 * 86400;
    const timespec times[2] = {{lastWeek, 0}, {lastWeek, 0}};
    QDirIterator it(tree, QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    QStringList paths;
    while (it.hasNext())
        paths.prepend(it.next());
    paths.append(tree);
    for (const QString& path : paths)
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// A file grown in place (sparse), as a write at its end does.
void growBy(const QString& path, uint64_t bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite) && file.resize(file.size() + qint64(bytes))) << path.toStdString();
}

bool setWatchLimit(int watches)
{
    QFile limit(QStringLiteral("/proc/sys/user/max_inotify_watches"));
    return limit.open(QIODevice::WriteOnly) && limit.write(QByteArray::number(watches)) > 0;
}

int limitLines(const test::RecordingLogger& logger)
{
    LGLog::flushLog();
    const QStringList texts = logger.texts();
    return int(std::count_if(texts.begin(), texts.end(), [](const QString& text) { return text.contains(kLimitMessage); }));
}

// The libraries of the disk: kLibraries of kEventsPerLibrary events, each
// with a proxy file and kRenderItemsPerEvent render items. Answers how many
// folders the volume's stream watches in them and how many they hold.
std::pair<int, int> writeLibraries(const QString& clients)
{
    int scoped = 0;
    int all = 0;
    for (int i = 0; i < kLibraries; ++i) {
        test::LibraryFixture library(clients, bundleName(i).chopped(10),
                                     QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
        for (int e = 0; e < kEventsPerLibrary; ++e) {
            test::EventFixture event = library.addEvent(QStringLiteral("Event %1").arg(e));
            event.addProxyMedia(QStringLiteral("clip.mov"), kProxy);
            for (int r = 0; r < kRenderItemsPerEvent; ++r)
                event.addRenderFile(kRender);
        }
        const auto [inScope, folders] = countFolders(library.path());
        scoped += inScope;
        all += folders;
    }
    return { scoped, all };
}

// The folders above the bundles, watched for their names.
int ancestorsOf(const QString& clients)
{
    return int(clients.count(u'/')) + 1;
}

// The libraries of the disk, catalogued on its volume.
std::vector<std::shared_ptr<LibraryInstance>> catalogue(const std::shared_ptr<VolumeInstance>& volume, int count)
{
    std::vector<std::shared_ptr<LibraryInstance>> libraries;
    for (int i = 0; i < count; ++i) {
        libraries.push_back(LibraryInstance::create(QStringLiteral("/Clients/") + bundleName(i), volume));
        volume->addRootItem(libraries.back());
    }
    return libraries;
}

// The disk's volume with its first libraries catalogued, the log recorded meanwhile.
struct CataloguedDisk {
    CataloguedDisk(const QString& disk, int libraries)
    {
        LGLog::addLogger(logger);
        volume = VolumeInstance::create(disk);
        if (volume)
            this->libraries = catalogue(volume, libraries);
    }
    ~CataloguedDisk() { LGLog::removeLogger(logger); }
    CataloguedDisk(const CataloguedDisk&) = delete;
    CataloguedDisk& operator=(const CataloguedDisk&) = delete;

    std::shared_ptr<test::RecordingLogger> logger = std::make_shared<test::RecordingLogger>();
    std::shared_ptr<VolumeInstance> volume;
    std::vector<std::shared_ptr<LibraryInstance>> libraries;
};

// The periodic refresh's look at every library of the volume, until it has run.
void refresh(VolumeInstance& volume)
{
    ASSERT_TRUE(test::lookAtEveryItem(volume));
}

// The body, run by WatchLimitTest in a child process in a user namespace of
// its own, over the disk it mounted.
TEST(WatchLimitChild, DISABLED_LibrariesBeyondTheLimit)
{
    const QString disk = qEnvironmentVariable(kDiskVariable);
    ASSERT_FALSE(disk.isEmpty());
    const QString clients = disk + QStringLiteral("/Clients");
    const auto [scoped, all] = writeLibraries(clients);
    // The folders holding the bundles are watched too; the disk holds more
    // folders than the limit, and its watched ones about twice as many.
    const int limit = ancestorsOf(clients) + scoped / 2;
    ASSERT_GT(all, limit);
    ASSERT_TRUE(setWatchLimit(limit));

    const CataloguedDisk catalogued(disk, kLibraries);
    const auto& [logger, volume, libraries] = catalogued;
    ASSERT_TRUE(volume);
    // Render items hold a property list beside their frames.
    const QString first = libraries.front()->fullPath();
    const uint64_t proxy = filesSize(first, QStringLiteral("Transcoded Media/Proxy Media"), false);
    const uint64_t render = filesSize(first, QStringLiteral("Render Files/High Quality Media"), true);
    ASSERT_EQ(proxy, uint64_t(kEventsPerLibrary) * kProxy);
    ASSERT_GT(render, uint64_t(kEventsPerLibrary) * kRenderItemsPerEvent * kRender);
    auto sized = [](const LibraryInstance& library, uint64_t proxy, uint64_t render) {
        return library.size(GeneratedMediaKind::Proxy) == proxy && library.size(GeneratedMediaKind::Render) == render;
    };

    // Measured whole, watched or not.
    for (const auto& library : libraries)
        EXPECT_TRUE(waitUntil([&] { return sized(*library, proxy, render); })) << library->fullPath().toStdString();
    ASSERT_TRUE(waitUntil([&] { return !volume->watchUpdatePending() && volume->watchedPaths().size() == kLibraries; }));
    std::shared_ptr<LibraryInstance> watched;
    std::shared_ptr<LibraryInstance> unwatched;
    for (const auto& library : libraries)
        (volume->watchesWhole(library->fullPath()) ? watched : unwatched) = library;
    ASSERT_TRUE(watched && unwatched) << "the limit should leave some libraries watched and some not";
    EXPECT_EQ(limitLines(*logger), 1);

    // A change in a watched library is followed by itself.
    const QString watchedEvent = watched->fullPath() + QStringLiteral("/Event 0");
    test::EventFixture(watchedEvent, false).addProxyMedia(QStringLiteral("more.mov"), kProxy);
    EXPECT_TRUE(waitUntil([&] { return sized(*watched, proxy + kProxy, render); }));

    // What the watches do not see, a new frame in a render item of the watched
    // library and a new proxy file in the unwatched one, the refresh finds.
    QDir renders(watchedEvent + QStringLiteral("/Render Files/High Quality Media"));
    const QString item = renders.entryList(QDir::Dirs | QDir::NoDotAndDotDot).value(0);
    ASSERT_FALSE(item.isEmpty());
    QFile frame(renders.filePath(item + QStringLiteral("/Frame 1024 - 2047")));
    ASSERT_TRUE(frame.open(QIODevice::WriteOnly) && frame.resize(qint64(kRender)));
    frame.close();
    test::EventFixture(unwatched->fullPath() + QStringLiteral("/Event 1"), false)
        .addProxyMedia(QStringLiteral("more.mov"), kProxy);
    refresh(*volume);
    EXPECT_TRUE(waitUntil([&] { return sized(*watched, proxy + kProxy, render + kRender); }));
    EXPECT_TRUE(waitUntil([&] { return sized(*unwatched, proxy + kProxy, render); }));

    // Files grown in place, in both libraries left alone since last week: a
    // frame in the watched one, a proxy file in the unwatched one.
    for (const auto& library : {watched, unwatched})
        dateLastWeek(library->fullPath());
    refresh(*volume);
    growBy(frame.fileName(), kRender);
    growBy(unwatched->fullPath() + QStringLiteral("/Event 1/Transcoded Media/Proxy Media/more.mov"), kProxy);
    refresh(*volume);
    EXPECT_TRUE(waitUntil([&] { return sized(*watched, proxy + kProxy, render + 2 * kRender); }));
    EXPECT_TRUE(waitUntil([&] { return sized(*unwatched, proxy + 2 * kProxy, render); }));

    // Folders made where no watch is left: the watched library, now watched
    // in part, still follows the folders it watches; a new event of the
    // unwatched one is found by the refresh; the log said it once.
    for (int n = 0; n < 5; ++n)
        ASSERT_TRUE(QDir().mkpath(watchedEvent + QStringLiteral("/Folder %1").arg(n)));
    EXPECT_TRUE(waitUntil([&] { return !volume->watchesWhole(watched->fullPath()); }));
    test::EventFixture(watchedEvent, false).addProxyMedia(QStringLiteral("last.mov"), kProxy);
    EXPECT_TRUE(waitUntil([&] { return sized(*watched, proxy + 2 * kProxy, render + 2 * kRender); }));
    test::EventFixture(unwatched->fullPath() + QStringLiteral("/New Event")).addProxyMedia(QStringLiteral("a.mov"), kProxy);
    refresh(*volume);
    EXPECT_TRUE(waitUntil([&] { return unwatched->events().size() == kEventsPerLibrary + 1; }));
    EXPECT_TRUE(waitUntil([&] { return sized(*unwatched, proxy + 3 * kProxy, render); }));
    EXPECT_EQ(limitLines(*logger), 1);
}

// The process keeps to half of the limit of watches: the user's other
// applications can still watch as many folders, though its libraries need
// more than the whole limit.
TEST(WatchLimitChild, DISABLED_HalfTheLimit)
{
    const QString disk = qEnvironmentVariable(kDiskVariable);
    ASSERT_FALSE(disk.isEmpty());
    const QString clients = disk + QStringLiteral("/Clients");
    const int needed = ancestorsOf(clients) + writeLibraries(clients).first;
    const int limit = needed + needed / 4; // room for every library, but not in half of it
    ASSERT_TRUE(setWatchLimit(limit));

    const CataloguedDisk catalogued(disk, kLibraries);
    const auto& [logger, volume, libraries] = catalogued;
    ASSERT_TRUE(volume);
    ASSERT_TRUE(waitUntil([&] { return !volume->watchUpdatePending() && volume->watchedPaths().size() == kLibraries; }));
    const int held = test::inotifyWatches();
    EXPECT_LE(held, limit / 2);
    const auto whole = std::count_if(libraries.begin(), libraries.end(),
                                     [&](const auto& library) { return volume->watchesWhole(library->fullPath()); });
    EXPECT_GT(whole, 0);
    EXPECT_LT(whole, kLibraries);
    LGLog::flushLog();
    const QStringList lines = logger->texts().filter(kLimitMessage);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines.first().contains(QStringLiteral("half of the %1").arg(limit))) << lines.first().toStdString();

    // Another application takes the watches left.
    const QString elsewhere = disk + QStringLiteral("/Elsewhere");
    const int instance = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(instance, 0);
    int taken = 0;
    for (int n = 0; n < limit - held; ++n) {
        const QString folder = elsewhere + QStringLiteral("/%1").arg(n);
        ASSERT_TRUE(QDir().mkpath(folder));
        taken += inotify_add_watch(instance, QFile::encodeName(folder).constData(), IN_CREATE) >= 0 ? 1 : 0;
    }
    ::close(instance);
    EXPECT_EQ(taken, limit - held);
    EXPECT_GE(taken, limit / 2);
}

// A library catalogued while its copy was under way lists every event once
// the copy ends, and an event removed goes, at the next refresh, whether
// the watches follow it or the budget leaves it unwatched; the copy writes
// each event's folder before its database and sets the dates back to the
// original's at its end (cp -a, rsync -a), as a removal by rsync --delete
// does too.
TEST(WatchLimitChild, DISABLED_EventsComeAndGo)
{
    const QString disk = qEnvironmentVariable(kDiskVariable);
    ASSERT_FALSE(disk.isEmpty());
    const bool watched = qEnvironmentVariable(kWatchedVariable) == QLatin1String("watched");
    if (!watched) {
        ASSERT_TRUE(setWatchLimit(2)); // a budget of one watch: no library folder is watched
    }
    test::LibraryFixture copied(disk + QStringLiteral("/Clients"), bundleName(0).chopped(10));
    const auto writeEvent = [&](int e, bool withDatabase) {
        test::EventFixture(copied.path() + QStringLiteral("/Event %1").arg(e), withDatabase)
            .addProxyMedia(QStringLiteral("clip.mov"), kProxy);
    };
    for (int e = 0; e < 2; ++e)
        writeEvent(e, true);
    dateLastWeek(copied.path());

    auto volume = VolumeInstance::create(disk);
    ASSERT_TRUE(volume);
    const auto library = catalogue(volume, 1).front();
    const auto holds = [&](int events) {
        return int(library->events().size()) == events && library->size(GeneratedMediaKind::Proxy) == uint64_t(events) * kProxy;
    };
    ASSERT_TRUE(waitUntil([&] { return holds(2) && !volume->watchUpdatePending(); }));
    ASSERT_EQ(volume->watchesWhole(library->fullPath()), watched);
    refresh(*volume);

    // The copy goes on: three events whole, three folders whose database
    // comes after the refresh, then the dates set back.
    for (int e = 2; e < 8; ++e)
        writeEvent(e, e < 5);
    refresh(*volume);
    for (int e = 5; e < 8; ++e)
        test::EventFixture(copied.path() + QStringLiteral("/Event %1").arg(e));
    dateLastWeek(copied.path());
    refresh(*volume);
    EXPECT_TRUE(waitUntil([&] { return holds(8); })) << library->events().size() << " events";

    ASSERT_TRUE(QDir(copied.path() + QStringLiteral("/Event 1")).removeRecursively());
    dateLastWeek(copied.path());
    refresh(*volume);
    EXPECT_TRUE(waitUntil([&] { return holds(7); })) << library->events().size() << " events";
    ASSERT_EQ(volume->watchesWhole(library->fullPath()), watched);
}

// Where the budget leaves libraries out, the rota's turns give the watches
// to a library found changed, then to one opened in Final Cut Pro, each
// time from a library left alone.
TEST(WatchLimitChild, DISABLED_WatchesGoFirstToLibrariesChangedOrOpen)
{
    const QString disk = qEnvironmentVariable(kDiskVariable);
    ASSERT_FALSE(disk.isEmpty());
    const QString clients = disk + QStringLiteral("/Clients");
    const int scoped = writeLibraries(clients).first;
    ASSERT_TRUE(setWatchLimit(2 * (ancestorsOf(clients) + scoped / 2))); // about half the libraries watched

    const CataloguedDisk catalogued(disk, kLibraries);
    const auto& [logger, volume, libraries] = catalogued;
    ASSERT_TRUE(volume);
    for (const auto& library : libraries)
        ASSERT_TRUE(waitUntil([&] { return library->size(GeneratedMediaKind::Proxy) == kEventsPerLibrary * kProxy; }));
    ASSERT_TRUE(waitUntil([&] { return !volume->watchUpdatePending() && volume->watchedPaths().size() == kLibraries; }));
    const auto whole = [&](const std::shared_ptr<LibraryInstance>& library) { return volume->watchesWhole(library->fullPath()); };
    const auto wholeCount = [&] { return std::count_if(libraries.begin(), libraries.end(), whole); };
    const auto watched = wholeCount();
    ASSERT_GT(watched, 0);
    ASSERT_LT(watched, kLibraries - 1);
    UnwatchedRota rota;
    // The turns of a minute: every library left out is looked at once.
    const auto turns = [&] {
        for (int turn = 0; turn < UnwatchedRota::LeastInterval / UnwatchedRota::TurnInterval; ++turn) {
            rota.takeTurns({ volume });
            ASSERT_TRUE(waitUntil([&] { return !rota.looking(); }));
            volume->diskOpQueue()->waitUntilAllOperationsAreFinished();
        }
    };
    turns();

    const auto left = [&] { return *std::find_if(libraries.begin(), libraries.end(), [&](const auto& l) { return !whole(l); }); };
    const std::shared_ptr<LibraryInstance> changed = left();
    growBy(changed->fullPath() + QStringLiteral("/Event 0/Transcoded Media/Proxy Media/clip.mov"), kProxy);
    turns(); // finds the change
    EXPECT_TRUE(waitUntil([&] { return changed->size(GeneratedMediaKind::Proxy) == (kEventsPerLibrary + 1) * kProxy; }));
    turns();
    EXPECT_TRUE(whole(changed));
    EXPECT_EQ(wholeCount(), watched);

    const std::shared_ptr<LibraryInstance> opened = left();
    test::LibraryFixture::lockBundle(opened->fullPath(), QStringLiteral("editor"), QSysInfo::machineHostName());
    turns(); // finds it open
    EXPECT_TRUE(opened->isOpenInFCP());
    turns();
    EXPECT_TRUE(whole(opened));
    EXPECT_TRUE(whole(changed));
    EXPECT_EQ(wholeCount(), watched);

    // With nothing changed, the turns leave the watches where they are: a
    // library that gave its watches away is no library changed.
    const auto wholeOnes = [&] {
        std::vector<bool> found;
        for (const auto& library : libraries)
            found.push_back(whole(library));
        return found;
    };
    const std::vector<bool> settled = wholeOnes();
    for (int turn = 1; turn <= 3; ++turn) {
        turns();
        EXPECT_EQ(wholeOnes(), settled) << "after " << turn << " quiet turns";
    }
    test::LibraryFixture::unlockBundle(opened->fullPath());
}

// Runs the child test named (WatchLimitChild.DISABLED_<name>) in a child
// process in a user namespace of its own, over a scratch disk.
void runChild(const QString& name, const QString& watchedVariant = {})
{
    if (!ScratchMount::available())
        GTEST_SKIP() << "the disk is a real mount, which needs root";
    auto disk = ScratchMount::tmpfs(QStringLiteral("Limit"));
    ASSERT_TRUE(disk);
    QProcessEnvironment variables;
    variables.insert(QString::fromLatin1(kDiskVariable), disk->mountPoint());
    variables.insert(QString::fromLatin1(kWatchedVariable), watchedVariant);
    test::runChildInOwnUserNamespace(QStringLiteral("WatchLimitChild.DISABLED_") + name, variables, 2 * test::DeadlineMs);
}

TEST(WatchLimitTest, LibrariesBeyondTheLimitAreMeasuredWholeAndFollowed)
{
    runChild(QStringLiteral("LibrariesBeyondTheLimit"));
}

TEST(WatchLimitTest, HalfTheWatchesAreLeftToTheUsersOtherApplications)
{
    runChild(QStringLiteral("HalfTheLimit"));
}

TEST(WatchLimitTest, TheWatchesGoFirstToTheLibrariesChangedOrOpenedMostRecently)
{
    runChild(QStringLiteral("WatchesGoFirstToLibrariesChangedOrOpen"));
}

TEST(WatchLimitTest, EventsCopiedInOrRemovedShowByTheNextRefreshWatchedOrNot)
{
    for (const QString& variant : { QStringLiteral("unwatched"), QStringLiteral("watched") }) {
        SCOPED_TRACE(variant.toStdString());
        runChild(QStringLiteral("EventsComeAndGo"), variant);
    }
}

} // namespace
} // namespace qy
