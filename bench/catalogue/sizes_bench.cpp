// What following the disk's sizes costs over the corpus of the road benchmark
// (common/library_corpus.h: by default 1,000 libraries of 10 events of 430
// entries, one in nine of the originals linked), measured side by side with
// a status walk of every entry (find -printf '%i %s %T@ %m') and `du -s` of
// the same folders (the libraries' "Clients") in one run. Needs root: the
// disk is a tmpfs mounted in a temporary folder.
//
//   bench_sizes_bench [libraries [entries per event [idle minutes [idle] [fuse]]]]   (default: 1000 430 5)
//
// "idle" ends the run after the third part. "fuse" puts a tenth of the
// libraries behind a FUSE mount (bindfs over a folder of the same disk,
// common/fuse_share.h), as on a share another machine writes: the walk and
// du go through it too, and bindfs's own processor time is given beside.
//
// 1. The catalogue is made as at a first start (the road) and its volume's
//    watches set up: the inotify watches it takes, against its budget (half
//    of the per-user limit) and the limit.
// 2. Idle minutes: the window's refresh every 30 seconds, where the rota
//    looks for what the watches do not report, and at the external
//    originals, within its processor budget (its clock stands in for the
//    turns: each runs until the turn's budget is spent): the first round,
//    where each library is compared whole once, then the processor time of
//    the steady minutes, against the walk's (walked again after them, the
//    cheaper of the two kept): their mean and the worst minute, each as a
//    fraction of one walk (at most a tenth). Then the longest delays for a
//    change inside a render item, in a library the watches follow whole
//    (they report it) and in one they leave out (the turns find it): a
//    render file grown in place in the library of those whose look began
//    last, the time until it shows.
// 3. The refresh of every library at once (as a burst of lost events asks
//    for), watched as the budget allows and with every library unwatched.
// 4. The first pass after a start (the catalogue saved, then loaded again
//    with the disk as it was): from the disk queues' resumption until every
//    library has been compared with the disk; three starts, the best kept,
//    against du -s before and after. Before the last start, files grown in
//    place in 20 libraries: that pass measures them again, and only them.

#include "catalogue/catalogue.h"
#include "common/catalogue_over_disk.h"
#include "common/disk_bench_arguments.h"
#include "common/fuse_share.h"
#include "common/library_corpus.h"
#include "common/main_loop_lateness.h"
#include "model/catalogue_registry.h"
#include "model/event_instance.h"
#include "model/event_scanner.h"
#include "model/library_instance.h"
#include "platform/operation_queue.h"
#include "support/inotify_instances.h"
#include "volumes/unwatched_rota.h"
#include "volumes/volume_instance.h"
#include "watching/inotify_hub.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>

#include <sys/resource.h>

namespace {

using namespace qy;
using bench::librariesOf;
using bench::msSince;
using bench::processorMs;

// Runs the main loop, as the application's runs, until every disk queue is idle.
void runUntilDisksIdle(const Catalogue& catalogue)
{
    bench::runUntil([&] {
        for (const auto& volume : catalogue.volumes()) {
            if (volume->diskOpQueue() && volume->diskOpQueue()->operationCount() > 0)
                return false;
        }
        return true;
    }, 5);
}

// The full scans asked for so far, over every event.
uint64_t fullScans(const std::vector<std::shared_ptr<LibraryInstance>>& libraries)
{
    uint64_t scans = 0;
    for (const auto& library : libraries) {
        for (const auto& event : library->events())
            scans += EventScanner::scanReference(*event);
    }
    return scans;
}

QByteArray fileText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray("?");
}

// Whether every library holds what the disk holds.
bool allAsWritten(const Catalogue& catalogue, const std::map<QString, bench::Expected>& expected)
{
    const auto libraries = librariesOf(catalogue);
    return libraries.size() == expected.size()
        && std::ranges::all_of(libraries, [&](const auto& library) { return bench::measuredAsWritten(*library, expected); });
}

// A render file of the first event of the library, to grow in place: in the
// render item's folder, which the watches reach in a library they follow
// whole.
QString renderFileOf(const LibraryInstance& library)
{
    const QString item = library.fullPath() + QStringLiteral("/Event 0/Render Files/High Quality Media/9F2C41D0-7A1B-4E55-8D3A-BENCH");
    const QString name = QDir(item).entryList(QDir::Files).value(0);
    return name.isEmpty() ? QString() : item + QLatin1Char('/') + name;
}

struct Minute {
    double processorMs = 0;
    double shareProcessorMs = 0; // bindfs's, with a share
    quint64 looks = 0;
    quint64 originalsLooks = 0;
    double lookingMs = 0; // the looks' own processor time, within processorMs
};

constexpr int kTurnsAMinute = int(std::chrono::minutes(1) / UnwatchedRota::TurnInterval);

// One idle turn: the rota's clock a turn on, the turn taken and run to its
// end with whatever it set off.
void idleTurn(const Catalogue& catalogue, UnwatchedRota& rota, std::chrono::steady_clock::time_point& clock)
{
    clock += UnwatchedRota::TurnInterval;
    rota.takeTurns(catalogue.volumes());
    runUntilDisksIdle(catalogue);
    bench::runUntil([&] { return !rota.looking(); }, 5);
    runUntilDisksIdle(catalogue);
}

// One idle minute: its turns.
Minute idleMinute(const Catalogue& catalogue, UnwatchedRota& rota, std::chrono::steady_clock::time_point& clock,
                  const bench::FuseShare& share)
{
    const double before = processorMs(RUSAGE_SELF);
    const double shareBefore = share.processorMs();
    const UnwatchedRota::Figures figures = rota.figures();
    for (int turn = 0; turn < kTurnsAMinute; ++turn)
        idleTurn(catalogue, rota, clock);
    return { processorMs(RUSAGE_SELF) - before, share.processorMs() - shareBefore, rota.figures().looks - figures.looks,
             rota.figures().originalsLooks - figures.originalsLooks,
             double(rota.figures().processorNs - figures.processorNs) / 1e6 };
}

// The longest delay for a change inside a render item, in the libraries the
// watches follow whole or in the others: a render file grown in place in the
// library of those whose look began last, the seconds of turns until it
// shows (at most an hour), and the processor time a minute meanwhile; in a
// library watched whole, the seconds until its watches report it.
void longestDelay(const Catalogue& catalogue, UnwatchedRota& rota, std::chrono::steady_clock::time_point& clock,
                  std::map<QString, bench::Expected>& expected, bool watchedWhole)
{
    const auto last = std::dynamic_pointer_cast<LibraryInstance>(rota.lastLooked(watchedWhole));
    const QString grownFrame = last ? renderFileOf(*last) : QString();
    if (grownFrame.isEmpty()) {
        std::printf("longest delay, %s  none looked at\n", watchedWhole ? "watched  " : "unwatched");
        return;
    }
    runUntilDisksIdle(catalogue);
    const uint64_t render = last->size(GeneratedMediaKind::Render);
    QFile frame(grownFrame);
    if (!frame.open(QIODevice::ReadWrite) || !frame.resize(frame.size() + 1'000'000))
        return;
    frame.close();
    expected[last->fullPath()].sizes[GeneratedMediaKind::Render] += 1'000'000;
    const auto shown = [&] { return last->size(GeneratedMediaKind::Render) == render + 1'000'000; };
    if (watchedWhole) {
        // The watches reach the render items' folders: no turn should be needed.
        QElapsedTimer waited;
        waited.start();
        bench::runUntil([&] { return shown() || waited.elapsed() > 30'000; }, 20);
        if (shown()) {
            std::printf("longest delay, watched    %.1f s for a file grown in a render item of a library watched "
                        "whole, without a turn (its watches reported it)\n", double(waited.elapsed()) / 1000);
            return;
        }
    }
    const double before = processorMs(RUSAGE_SELF);
    int turns = 0;
    while (!shown() && turns < 60 * kTurnsAMinute) {
        idleTurn(catalogue, rota, clock);
        ++turns;
    }
    const auto seconds = std::chrono::seconds(UnwatchedRota::TurnInterval * turns).count();
    std::printf("longest delay, %s  %lld s for a file grown in a render item of a library %s "
                "(processor %.1f ms a minute meanwhile)\n",
        watchedWhole ? "watched  " : "unwatched", (long long)seconds,
        watchedWhole ? "watched whole" : "left out by the watches, whole or in part",
        (processorMs(RUSAGE_SELF) - before) * kTurnsAMinute / std::max(turns, 1));
}

struct Refresh {
    double ms = 0;
    double processorMs = 0;
    uint64_t scans = 0;
};

// One periodic refresh of every volume, as the window's timer runs it, until
// the disk queues are idle; or, unwatched, every library told its tree is not
// watched whole.
Refresh refreshOnce(const Catalogue& catalogue, bool unwatched)
{
    const auto libraries = librariesOf(catalogue);
    const uint64_t scansBefore = fullScans(libraries);
    const double processorBefore = processorMs(RUSAGE_SELF);
    QElapsedTimer timer;
    timer.start();
    for (const auto& volume : catalogue.volumes()) {
        for (const auto& item : volume->rootItems()) {
            if (unwatched)
                item->refreshUnwatched(0);
            else if (item->followsFileEvents())
                volume->refreshUnwatched(*item, {});
        }
    }
    runUntilDisksIdle(catalogue);
    return {msSince(timer), processorMs(RUSAGE_SELF) - processorBefore, fullScans(libraries) - scansBefore};
}

struct Pass {
    double loadMs = 0;
    double ms = 0;
    double processorMs = 0; // off the main thread
    uint64_t scans = 0;
    bool right = false;
};

// A start with the saved catalogue: loaded, then the disk queues resumed and
// the first pass run to its end.
Pass startOnce(const QString& root, const QString& data, const std::map<QString, bench::Expected>& expected)
{
    Pass pass;
    QElapsedTimer timer;
    timer.start();
    auto catalogue = Catalogue::create(data);
    CatalogueRegistry::setShared(catalogue);
    catalogue->setSearchScope([root](const QString& mountPoint) { return mountPoint == root; });
    catalogue->observeVolumes();
    if (!catalogue->loadLibraries()) {
        std::printf("cannot load the saved catalogue\n");
        return pass;
    }
    pass.loadMs = msSince(timer);
    const auto libraries = librariesOf(*catalogue);
    const uint64_t scansBefore = fullScans(libraries);
    const double processorBefore = processorMs(RUSAGE_SELF);
    const double mainBefore = processorMs(RUSAGE_THREAD);
    timer.restart();
    catalogue->resumeDiskQueues();
    runUntilDisksIdle(*catalogue);
    pass.ms = msSince(timer);
    pass.processorMs = (processorMs(RUSAGE_SELF) - processorBefore) - (processorMs(RUSAGE_THREAD) - mainBefore);
    pass.scans = fullScans(libraries) - scansBefore;
    pass.right = allAsWritten(*catalogue, expected);
    catalogue->stopSearch();
    CatalogueRegistry::setShared(nullptr);
    return pass;
}

// Grows in place, by 1,000,000 bytes, a render file of the fourth event of
// one library in every (an optimized file in every other one of those);
// answers how many libraries changed.
int growFiles(std::map<QString, bench::Expected>& expected, int every)
{
    int grown = 0;
    int n = 0;
    for (auto& [bundle, wrote] : expected) {
        if (n++ % every != 0)
            continue;
        // A render file and, in every other one, an optimized file.
        const bool render = (grown % 2) == 0;
        const GeneratedMediaKind kind = render ? GeneratedMediaKind::Render : GeneratedMediaKind::HQ;
        const QString folder = bundle
            + (render ? QStringLiteral("/Event 3/Render Files/High Quality Media/9F2C41D0-7A1B-4E55-8D3A-BENCH")
                      : QStringLiteral("/Event 3/Transcoded Media/High Quality Media"));
        const QString name = QDir(folder).entryList(QDir::Files).value(0);
        if (name.isEmpty())
            continue;
        QFile file(folder + QLatin1Char('/') + name);
        if (!file.open(QIODevice::ReadWrite) || !file.resize(file.size() + 1'000'000))
            continue;
        wrote.sizes[kind] += 1'000'000;
        ++grown;
    }
    return grown;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const auto args = bench::diskBenchArguments({ 1000, 430, 5 });
    if (!args)
        return 0;
    const auto [libraries, entries, idleArgument] = args->numbers;
    const int idleMinutes = std::max(1, idleArgument);
    const bool withStarts = !args->words.contains(QStringLiteral("idle"));
    const bool withShare = args->words.contains(QStringLiteral("fuse"));

    QTemporaryDir diskFolder;
    const QString root = bench::mountCorpusDisk(diskFolder.path());
    if (root.isEmpty()) {
        std::printf("cannot mount a tmpfs in %s\n", qPrintable(diskFolder.path()));
        return 1;
    }
    struct Unmount {
        QString folder;
        ~Unmount() { bench::removeCorpusDisk(folder); }
    } unmount { diskFolder.path() };

    QElapsedTimer timer;
    timer.start();
    std::map<QString, bench::Expected> expected = bench::writeCorpus(root, libraries, entries, true);
    std::printf("== %d libraries of 10 events of %d entries, one in nine of the originals linked (written in %.0f ms)\n",
        libraries, entries, msSince(timer));
    // The libraries' trees: "Clients", and the share's.
    QStringList trees { root + QStringLiteral("/Clients") };
    bench::FuseShare share;
    if (withShare) {
        if (!share.open(root, expected, 10)) {
            share.close();
            return 1;
        }
        trees << share.mountPoint();
        std::printf("%d of the libraries behind a FUSE mount (bindfs) at %s\n", share.libraries(),
            qPrintable(share.mountPoint()));
    }
    const QString du = QStandardPaths::findExecutable(QStringLiteral("du"));
    const QStringList duArguments = QStringList { QStringLiteral("-s") } + trees;
    bench::timeTool(du, duArguments); // warm
    const bench::ToolTime duBefore = bench::timeTool(du, duArguments);
    const QString find = QStandardPaths::findExecutable(QStringLiteral("find"));
    const QStringList findArguments = trees + QStringList { QStringLiteral("-printf"), QStringLiteral("%i %s %T@ %m\n") };
    const double shareBeforeWalk = share.processorMs();
    const bench::ToolTime walk = bench::timeTool(find, findArguments);
    std::printf("status walk (find -printf '%%i %%s %%T@ %%m')  %.1f ms, processor %.1f ms", walk.ms, walk.processorMs);
    // bindfs's share of one walk, of the three timed.
    const double shareWalkMs = (share.processorMs() - shareBeforeWalk) / 3;
    if (withShare)
        std::printf(" (bindfs: %.1f ms a walk)", shareWalkMs);
    std::printf("\n");

    // 1. The road, and the watches.
    Catalogue::registerArchiveClasses();
    QTemporaryDir data;
    QStringList mountPoints { root };
    if (withShare)
        mountPoints << share.mountPoint();
    auto catalogue = bench::startCatalogueOver(mountPoints, data.path(), 60 * 60 * 1000, 60 * 60 * 1000);
    if (!catalogue)
        return 1;
    timer.restart();
    bench::runUntil([&] { return allAsWritten(*catalogue, expected) || msSince(timer) > 600'000; }, 50);
    if (!allAsWritten(*catalogue, expected)) {
        std::printf("the road did not end within 10 minutes\n");
        return 2;
    }
    std::printf("road: every size known   %9.1f ms\n", msSince(timer));
    const auto volumes = catalogue->volumes();
    bench::runUntil([&] {
        qsizetype watched = 0;
        bool pending = false;
        for (const auto& volume : volumes) {
            watched += volume->watchedPaths().size();
            pending = pending || volume->watchUpdatePending();
        }
        return !pending && watched == libraries;
    }, 20);
    int streamWatches = 0;
    for (const auto& volume : volumes)
        streamWatches += volume->watchCount();
    int wholeTrees = 0;
    for (const auto& volume : volumes) {
        for (const QString& tree : volume->watchedPaths())
            wholeTrees += volume->watchesWhole(tree) ? 1 : 0;
    }
    std::printf("inotify watches          %9d of the volume's stream, %d held by the process, of a budget of %d "
                "(half of the limit of %d per user, fs.inotify.max_user_watches): %d of %d libraries watched whole\n",
        streamWatches, test::inotifyWatches(), InotifyHub::shared().watchBudget(), InotifyHub::shared().watchLimit(),
        wholeTrees, libraries);

    // 2. Idle minutes.
    auto clock = std::chrono::steady_clock::now();
    UnwatchedRota rota(UnwatchedRota::DefaultShare, [&clock] { return clock; });
    // Each library's first look compares it whole (its watches were set up
    // since it was last measured): the first round, then the steady minutes.
    int firstRound = 0;
    double firstRoundMs = 0;
    while (rota.figures().looks < quint64(libraries) && firstRound < 600) {
        firstRoundMs += idleMinute(*catalogue, rota, clock, share).processorMs;
        ++firstRound;
    }
    std::printf("idle, first round        %d minutes, processor %.1f ms a minute; %llu of its looks at libraries "
                "whose watches came after their last whole comparison began\n",
        firstRound, firstRoundMs / std::max(firstRound, 1), (unsigned long long)rota.figures().freshLooks);
    std::vector<Minute> minutes;
    for (int minute = 0; minute < idleMinutes; ++minute)
        minutes.push_back(idleMinute(*catalogue, rota, clock, share));
    // The walk again, now that the idle minutes are over: a load that came or
    // went meanwhile moves it, and the cheaper of the two walks is kept (what
    // the walk costs on a quiet machine, the stricter yardstick).
    const bench::ToolTime walkAfter = bench::timeTool(find, findArguments);
    const double walkMs = std::min(walk.processorMs, walkAfter.processorMs);
    std::printf(
        "status walk, again       %.1f ms, processor %.1f ms: one walk taken as %.1f ms of processor\n",
        walkAfter.ms, walkAfter.processorMs, walkMs);
    double idleProcessorMs = 0;
    double idleShareMs = 0;
    double worstMs = 0;
    for (size_t minute = 0; minute < minutes.size(); ++minute) {
        std::printf(
            "idle minute %zu             processor %.1f ms (%.3f of a walk), %llu looks at libraries and "
            "%llu at external originals taking %.1f ms of it\n",
            minute + 1, minutes[minute].processorMs, minutes[minute].processorMs / walkMs,
            (unsigned long long)minutes[minute].looks, (unsigned long long)minutes[minute].originalsLooks,
            minutes[minute].lookingMs);
        if (withShare)
            std::printf("  bindfs                  processor %.1f ms\n", minutes[minute].shareProcessorMs);
        idleProcessorMs += minutes[minute].processorMs / double(minutes.size());
        idleShareMs += minutes[minute].shareProcessorMs / double(minutes.size());
        worstMs = std::max(worstMs, minutes[minute].processorMs);
    }
    std::printf("idle minute, steady      processor %.1f ms a minute (the worst %.1f ms), one walk %.1f ms: "
                "%.3f of a walk a minute, the worst minute %.3f (goal: at most 0.100; load average %s); "
                "%llu rounds of the external originals so far\n",
        idleProcessorMs, worstMs, walkMs, idleProcessorMs / walkMs, worstMs / walkMs,
        fileText(QStringLiteral("/proc/loadavg")).split(' ').mid(0, 3).join(' ').constData(),
        (unsigned long long)rota.figures().originalsRounds);
    if (withShare)
        std::printf(
            "idle minute, steady, with bindfs's  processor %.1f ms: %.3f of the walk's with bindfs's in one "
            "walk\n",
            idleProcessorMs + idleShareMs, (idleProcessorMs + idleShareMs) / (walkMs + shareWalkMs));
    for (const bool watchedWhole : { true, false })
        longestDelay(*catalogue, rota, clock, expected, watchedWhole);

    // 3. The refresh of every library at once.
    const Refresh first = refreshOnce(*catalogue, false);
    std::printf("refresh, first (whole)   %9.1f ms   processor %.1f ms, %llu full scans\n", first.ms, first.processorMs,
        (unsigned long long)first.scans);
    double steadyMs = 0;
    double steadyProcessorMs = 0;
    constexpr int kSteadyRounds = 3;
    for (int round = 0; round < kSteadyRounds; ++round) {
        const Refresh steady = refreshOnce(*catalogue, false);
        steadyMs += steady.ms / kSteadyRounds;
        steadyProcessorMs += steady.processorMs / kSteadyRounds;
        if (steady.scans != 0)
            std::printf("  (a steady refresh asked for %llu full scans)\n", (unsigned long long)steady.scans);
    }
    std::printf("refresh, steady          %9.1f ms   processor %.1f ms: %.3f processor s a minute\n", steadyMs,
        steadyProcessorMs, steadyProcessorMs / 1000);
    const Refresh unwatched = refreshOnce(*catalogue, true);
    std::printf("refresh, none watched    %9.1f ms   processor %.1f ms: %.3f processor s a minute, %llu full scans\n",
        unwatched.ms, unwatched.processorMs, unwatched.processorMs / 1000, (unsigned long long)unwatched.scans);
    if (!withStarts) {
        std::fflush(stdout);
        share.close();
        bench::removeCorpusDisk(diskFolder.path());
        QDir(data.path()).removeRecursively();
        std::_Exit(0);
    }

    if (!catalogue->saveLibrariesImmediately()) {
        std::printf("cannot save the catalogue\n");
        return 1;
    }
    catalogue->stopSearch();
    CatalogueRegistry::setShared(nullptr);
    catalogue.reset();

    // 4. The first pass after a start.
    std::vector<Pass> passes;
    for (int start = 0; start < 2; ++start)
        passes.push_back(startOnce(root, data.path(), expected));
    const int grown = growFiles(expected, 50);
    const Pass changed = startOnce(root, data.path(), expected);
    const bench::ToolTime duAfter = bench::timeTool(du, duArguments);
    const double duMs = std::min(duBefore.ms, duAfter.ms);
    const double duProcessorMs = std::min(duBefore.processorMs, duAfter.processorMs);
    const Pass best = *std::ranges::min_element(passes, {}, &Pass::ms);

    std::printf("du -s                    %9.1f ms   processor %.1f ms (best of 3 before: %.1f ms, after: %.1f ms)\n",
        duMs, duProcessorMs, duBefore.ms, duAfter.ms);
    for (const Pass& pass : passes)
        std::printf("start: load %.1f ms, pass %.1f ms, processor %.1f ms off the main thread, %llu full scans%s\n",
            pass.loadMs, pass.ms, pass.processorMs, (unsigned long long)pass.scans, pass.right ? "" : " (SIZES WRONG)");
    std::printf("start, %d libraries with a file grown in place: pass %.1f ms, processor %.1f ms, %llu full scans%s\n",
        grown, changed.ms, changed.processorMs, (unsigned long long)changed.scans,
        changed.right ? ", every size as on the disk" : " (SIZES WRONG)");
    std::printf("first pass after a start %9.1f ms   %.2f x du -s   (processor %.2f x du's; load average %s)\n", best.ms,
        best.ms / duMs, best.processorMs / duProcessorMs,
        fileText(QStringLiteral("/proc/loadavg")).split(' ').mid(0, 3).join(' ').constData());
    std::fflush(stdout);
    // Thousands of items are not torn down one by one: the disk goes, then the process.
    share.close();
    bench::removeCorpusDisk(diskFolder.path());
    QDir(data.path()).removeRecursively();
    std::_Exit(best.right && changed.right ? 0 : 2);
}
