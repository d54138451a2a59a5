// What looking at the folders inotify does not hear costs an idle catalogue,
// and how soon a library copied into one of them is catalogued. Needs root:
// the disks are tmpfs mounts in a temporary folder, the share a bindfs mount.
//
//   bench_unheard_bench [folders [share libraries [idle minutes]]]   (default: 50000 100 2)
//
// 1. A source of that many folders (an archive of camera cards: projects of
//    days of cards) on a disk whose root source is its whole tree: its first
//    2,000 folders are watched, the others looked at by their dates. One
//    status walk of the folders (find -printf '%i %s %T@ %m'); the idle
//    minutes of the catalogue over it, their processor time as a fraction of
//    the walk's; how long a round of the looks takes; and the time from the
//    end of a copy of a library into the last folder of a round, copied just
//    after that folder's look, to the library catalogued with its sizes.
//    Then 4,000 empty folders made at once in the source by one mkdir: the
//    processor time until every one of them is followed.
// 2. The same 4,000 folders made at once in a source of one library, whose
//    watches are all free (the first 2,000 get one).
// 3. Libraries of the road's corpus (10 events of 250 entries) behind a FUSE
//    mount (bindfs over a folder of a tmpfs; the crawl covers the mount only),
//    as on a share another machine writes: every folder of the share is
//    looked at by its dates. The same figures against one status walk of
//    the libraries through the mount (bindfs's processor time beside), the
//    library written behind the mount, as from elsewhere.

#include "catalogue/bundle_arrivals.h"
#include "catalogue/catalogue.h"
#include "common/catalogue_over_disk.h"
#include "common/disk_bench_arguments.h"
#include "common/fuse_share.h"
#include "common/library_corpus.h"
#include "common/main_loop_lateness.h"
#include "model/catalogue_registry.h"
#include "model/library_instance.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <map>

#include <sys/resource.h>

namespace {

using namespace qy;
using bench::msSince;
using bench::processorMs;

constexpr int kBurst = 4000;

QByteArray loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().split(' ').mid(0, 3).join(' ') : QByteArray("?");
}

// Runs the main loop for that long.
void idleFor(int ms)
{
    QElapsedTimer timer;
    timer.start();
    bench::runUntil([&] { return timer.elapsed() >= ms; }, 20);
}

// Looking every intervalMs: the bench's own looks at the catalogue cost the
// process's processor time too.
bool runUntilWithin(const std::function<bool()>& done, int limitMs, int intervalMs = 20)
{
    QElapsedTimer timer;
    timer.start();
    bench::runUntil([&] { return done() || timer.elapsed() > limitMs; }, intervalMs);
    return done();
}

const BundleArrivals& arrivalsOf(const Catalogue& catalogue)
{
    return *catalogue.bundleArrivals();
}

qsizetype followed(const Catalogue& catalogue)
{
    // On a local disk a folder is watched or looked at by its dates, not both.
    const BundleArrivals* arrivals = catalogue.bundleArrivals();
    return arrivals ? arrivals->watchedFolders().size() + arrivals->unheardFolders().size() : 0;
}

std::shared_ptr<LibraryInstance> libraryAt(const Catalogue& catalogue, const QString& path)
{
    for (const auto& library : bench::librariesOf(catalogue)) {
        if (library->fullPath() == path)
            return library;
    }
    return nullptr;
}

// The idle minutes: the whole process's processor time and the looks' own.
void idleMinutes(const Catalogue& catalogue, int minutes, double walkMs, const bench::FuseShare* share)
{
    const UnheardFolders& unheard = arrivalsOf(catalogue).unheardFolders();
    double total = 0;
    for (int minute = 1; minute <= minutes; ++minute) {
        const double before = processorMs(RUSAGE_SELF);
        const double shareBefore = share ? share->processorMs() : 0;
        const UnheardFolders::Figures figures = unheard.figures();
        idleFor(60'000);
        const double ms = processorMs(RUSAGE_SELF) - before;
        const UnheardFolders::Figures after = unheard.figures();
        total += ms;
        std::printf("idle minute %d            processor %.1f ms (%.3f of a walk); the looks %.1f ms, %llu looks, "
                    "%llu rounds",
            minute, ms, ms / walkMs, double(after.processorNs - figures.processorNs) / 1e6,
            (unsigned long long)(after.looks - figures.looks), (unsigned long long)(after.rounds - figures.rounds));
        if (share)
            std::printf("; bindfs %.1f ms", share->processorMs() - shareBefore);
        std::printf("\n");
        std::fflush(stdout);
    }
    std::printf("idle minute, mean        processor %.1f ms: %.3f of one walk (load average %s)\n", total / minutes,
        total / minutes / walkMs, loadAverage().constData());
}

// Copies the library into the last folder of a round just after its look
// (behind: where it is written, for a share), and answers the ms from the
// copy's end to the library catalogued with its sizes; -1 after 5 minutes.
double copyIntoTheLastFolderLookedAt(const Catalogue& catalogue, const QString& staged, const bench::Expected& wrote,
    const std::function<QString(const QString&)>& behind)
{
    const UnheardFolders& unheard = arrivalsOf(catalogue).unheardFolders();
    const quint64 rounds = unheard.figures().rounds;
    runUntilWithin([&] { return unheard.figures().rounds > rounds; }, 600'000);
    const QString folder = unheard.figures().lastLooked;
    QProcess copy;
    copy.start(QStringLiteral("cp"), { QStringLiteral("-a"), staged, behind(folder) });
    copy.waitForFinished(-1);
    QElapsedTimer sinceEnd;
    sinceEnd.start();
    const QString arrived = folder + QLatin1Char('/') + QFileInfo(staged).fileName();
    const std::map<QString, bench::Expected> expected { { arrived, wrote } };
    const bool catalogued = runUntilWithin(
        [&] {
            const auto library = libraryAt(catalogue, arrived);
            return library && bench::measuredAsWritten(*library, expected);
        },
        300'000);
    std::printf("copied into              %s\n", qPrintable(folder));
    return catalogued ? msSince(sinceEnd) : -1;
}

// Makes kBurst empty folders at once in parent, with one mkdir; prints the
// processor time until every one of them is followed, and then 10 s on.
void burst(const Catalogue& catalogue, const QString& parent)
{
    QDir().mkpath(parent);
    idleFor(5000);
    const qsizetype before = followed(catalogue);
    QStringList names;
    for (int i = 0; i < kBurst; ++i)
        names << parent + QStringLiteral("/Card %1").arg(i);
    const double processorBefore = processorMs(RUSAGE_SELF);
    QElapsedTimer timer;
    timer.start();
    QProcess mkdir;
    mkdir.start(QStringLiteral("mkdir"), names);
    mkdir.waitForFinished(-1);
    const bool all = runUntilWithin([&] { return followed(catalogue) >= before + kBurst; }, 120'000, 1000);
    const double followedMs = msSince(timer);
    const double followedProcessorMs = processorMs(RUSAGE_SELF) - processorBefore;
    idleFor(10'000);
    std::printf("%d folders made at once  %s within %.1f s, processor %.1f ms by then, %.1f ms with 10 s more "
                "(load average %s)\n",
        kBurst, all ? "all followed" : "NOT ALL FOLLOWED", followedMs / 1000, followedProcessorMs,
        processorMs(RUSAGE_SELF) - processorBefore, loadAverage().constData());
}

// A library of the corpus made in the staging folder: its bundle's path, and what it holds.
std::pair<QString, bench::Expected> stagedLibrary(const QString& staging, int number)
{
    QDir().mkpath(staging);
    QString bundle;
    const bench::Expected wrote
        = bench::makeLibrary(staging, number, 250, false, bench::eventDatabase(staging), &bundle);
    return { bundle, wrote };
}

int sourceOfManyFolders(int folders, int minutes, const QString& staging)
{
    bench::CorpusDisk disk;
    if (disk.root().isEmpty())
        return 1;
    const QString root = disk.root();
    // Projects of 10 days of cards, about 500 folders each.
    const int projects = std::max(1, folders / 500);
    const int cards = std::max(1, (folders / projects - 11) / 10);
    int made = 1;
    for (int project = 0; project < projects; ++project) {
        for (int day = 0; day < 10; ++day) {
            for (int card = 0; card < cards; ++card)
                QDir().mkpath(QStringLiteral("%1/Archive/Project %2/Day %3/Card %4").arg(root).arg(project).arg(day).arg(card));
        }
        made += 11 + 10 * cards;
    }
    QDir().mkpath(staging);
    // A library of the archive makes the disk known, its whole tree the disk's source.
    QString archived;
    bench::makeLibrary(root + QStringLiteral("/Archive"), 0, 25, false, bench::eventDatabase(staging), &archived);
    made += 3; // its "Clients/Client 0/Projects 0"
    std::printf("== a source of %d folders (%d projects of 10 days of %d cards)\n", made, projects, cards);
    const bench::ToolTime walk = bench::timeTool(QStandardPaths::findExecutable(QStringLiteral("find")),
        { root, QStringLiteral("-printf"), QStringLiteral("%i %s %T@ %m\n") });
    std::printf("status walk              %.1f ms, processor %.1f ms\n", walk.ms, walk.processorMs);

    QTemporaryDir data;
    const auto catalogue = bench::startCatalogueOver(root, data.path(), 60 * 60 * 1000, 60 * 60 * 1000);
    if (!catalogue)
        return 1;
    QElapsedTimer timer;
    timer.start();
    if (!runUntilWithin([&] { return followed(*catalogue) >= made; }, 300'000)) {
        std::printf("the source's folders were not followed within 5 minutes (%lld)\n", (long long)followed(*catalogue));
        return 2;
    }
    const UnheardFolders& unheard = arrivalsOf(*catalogue).unheardFolders();
    runUntilWithin([&] { return unheard.figures().rounds >= 2; }, 600'000);
    std::printf("followed                 %lld folders after %.1f s: %lld watched, %lld looked at by their dates; "
                "a round of the looks %.1f s\n",
        (long long)followed(*catalogue), msSince(timer) / 1000,
        (long long)arrivalsOf(*catalogue).watchedFolders().size(), (long long)unheard.size(),
        double(unheard.figures().lastRound.count()) / 1000);
    idleMinutes(*catalogue, minutes, walk.processorMs, nullptr);
    std::printf("a round of the looks     %.1f s\n", double(unheard.figures().lastRound.count()) / 1000);
    const auto [staged, wrote] = stagedLibrary(staging, 1);
    const double ms = copyIntoTheLastFolderLookedAt(*catalogue, staged, wrote, [](const QString& folder) { return folder; });
    std::printf("copy's end to the library catalogued with its sizes: %.1f s (a round %.1f s)\n", ms / 1000,
        double(unheard.figures().lastRound.count()) / 1000);
    burst(*catalogue, root + QStringLiteral("/Archive/Project 0/Burst"));
    catalogue->stopSearch();
    CatalogueRegistry::setShared(nullptr);
    return ms < 0 ? 2 : 0;
}

int emptySource()
{
    bench::CorpusDisk disk;
    if (disk.root().isEmpty())
        return 1;
    std::printf("== an empty source, every watch free\n");
    QTemporaryDir data;
    QString library;
    bench::makeLibrary(disk.root(), 0, 25, false, bench::eventDatabase(disk.root()), &library);
    const auto catalogue = bench::startCatalogueOver(disk.root(), data.path(), 60 * 60 * 1000, 60 * 60 * 1000);
    if (!catalogue)
        return 1;
    runUntilWithin([&] { return followed(*catalogue) >= 4; }, 60'000);
    burst(*catalogue, disk.root() + QStringLiteral("/Burst"));
    catalogue->stopSearch();
    CatalogueRegistry::setShared(nullptr);
    return 0;
}

int librariesOnAShare(int libraries, int minutes, const QString& staging)
{
    bench::CorpusDisk disk;
    if (disk.root().isEmpty())
        return 1;
    const QString backing = disk.root() + QStringLiteral("/Backing");
    const std::map<QString, bench::Expected> written = bench::writeCorpus(backing, libraries, 250, false);
    bench::FuseShare share;
    if (!share.mount(backing, disk.root() + QStringLiteral("/Share")))
        return 1;
    const QString mountPoint = share.mountPoint();
    std::map<QString, bench::Expected> expected;
    for (const auto& [bundle, wrote] : written)
        expected.emplace(mountPoint + bundle.mid(backing.size()), wrote);
    std::printf("== %d libraries of 10 events of 250 entries behind a FUSE mount (bindfs) at %s\n", libraries,
        qPrintable(mountPoint));
    const double shareBeforeWalk = share.processorMs();
    const bench::ToolTime walk = bench::timeTool(QStandardPaths::findExecutable(QStringLiteral("find")),
        { mountPoint, QStringLiteral("-printf"), QStringLiteral("%i %s %T@ %m\n") });
    std::printf("status walk              %.1f ms, processor %.1f ms (bindfs: %.1f ms a walk)\n", walk.ms,
        walk.processorMs, (share.processorMs() - shareBeforeWalk) / 3);

    QTemporaryDir data;
    const auto catalogue = bench::startCatalogueOver(QStringList { mountPoint }, data.path(), 60 * 60 * 1000, 60 * 60 * 1000);
    if (!catalogue)
        return 1;
    const auto allMeasured = [&] {
        const auto found = bench::librariesOf(*catalogue);
        return found.size() == expected.size()
            && std::ranges::all_of(found, [&](const auto& library) { return bench::measuredAsWritten(*library, expected); });
    };
    QElapsedTimer timer;
    timer.start();
    if (!runUntilWithin(allMeasured, 600'000)) {
        std::printf("the share's libraries were not catalogued within 10 minutes\n");
        return 2;
    }
    const UnheardFolders& unheard = arrivalsOf(*catalogue).unheardFolders();
    runUntilWithin([&] { return unheard.figures().rounds >= 2; }, 600'000);
    std::printf("catalogued               %zu libraries after %.1f s; %lld folders looked at by their dates, a round "
                "%.1f s\n",
        expected.size(), msSince(timer) / 1000, (long long)unheard.size(),
        double(unheard.figures().lastRound.count()) / 1000);
    idleMinutes(*catalogue, minutes, walk.processorMs, &share);
    const auto [staged, wrote] = stagedLibrary(staging, libraries + 1);
    const double ms = copyIntoTheLastFolderLookedAt(*catalogue, staged, wrote,
        [&](const QString& folder) { return backing + folder.mid(mountPoint.size()); });
    std::printf("written behind the mount's end to the library catalogued with its sizes: %.1f s (a round %.1f s)\n",
        ms / 1000, double(unheard.figures().lastRound.count()) / 1000);
    catalogue->stopSearch();
    CatalogueRegistry::setShared(nullptr);
    return ms < 0 ? 2 : 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const auto args = bench::diskBenchArguments({ 50000, 100, 2 });
    if (!args)
        return 0;
    const auto [folders, libraries, minutes] = args->numbers;
    Catalogue::registerArchiveClasses();
    QTemporaryDir staging;
    int result = sourceOfManyFolders(std::max(folders, 2500), std::max(minutes, 1), staging.filePath(QStringLiteral("1")));
    result = std::max(result, emptySource());
    result = std::max(result, librariesOnAShare(std::max(libraries, 1), std::max(minutes, 1), staging.filePath(QStringLiteral("2"))));
    std::fflush(stdout);
    // Thousands of items are not torn down one by one.
    std::_Exit(result);
}
