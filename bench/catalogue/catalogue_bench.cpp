// The catalogue file and the discovery crawl.
//
//   SaveCatalogue / LoadCatalogue: "libraries.plist" with 1,000 libraries of
//     20 events each (20,000 events) on a disk that is not mounted, each
//     event linking 32 originals in a "Footage" folder of that disk (640,000
//     references to 48,000 files); the load includes the linking. The file
//     size is printed. A save's time is the whole save, from its request to
//     its file in place; its counter main_thread_cpu_ms is the processor
//     time the main thread spent meanwhile (its share of the save).
//   ArchiveCatalogue / UnarchiveCatalogue: the keyed-archive coding of that
//     catalogue alone, in memory.
//   Save lateness (printed once): the catalogue saved in the background as
//     the application saves it, 10 times, while a 10 ms main-thread timer
//     runs: how late it fired at worst and at the 99th percentile, the
//     worst during each save and during the save the load asks for (the
//     first of the run, not counted in the others), and the time from each
//     save's request to its file in place.
//   Discovery (printed once; left out when --benchmark_filter is given): a
//     tree of 500,000 entries holding 300 bundles (built in a tmpfs when run
//     as root, else in the temporary folder), crawled by MetadataQuery::crawl
//     and by `fdfind -u -e fcpbundle -e fcpcache` (else `find`), warm caches,
//     best of 5 runs each.

#include "catalogue/catalogue.h"
#include "catalogue/catalogue_file.h"
#include "catalogue/metadata_query.h"
#include "common/linked_catalogue.h"
#include "common/main_loop_lateness.h"
#include "model/event_instance.h"
#include "model/library_instance.h"
#include "platform/keyed_archiver.h"
#include "platform/keyed_unarchiver.h"
#include "volumes/volume_instance.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>
#include <ctime>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace {
using namespace qy;


QTemporaryDir& dataFolder()
{
    static QTemporaryDir dir;
    return dir;
}

// A catalogue saved once, for the load benchmark.
void buildCatalogue()
{
    static bool built = false;
    if (built)
        return;
    built = true;
    Catalogue::registerArchiveClasses();
    bench::buildLinkedCatalogue(dataFolder().path());
    std::printf("Catalogue of %d libraries x %d events, %d linked originals each: %lld bytes\n", bench::kLibraries,
        bench::kEventsPerLibrary, bench::kLinksPerEvent,
        QFileInfo(CatalogueFile(dataFolder().path()).path()).size());
}

void SaveCatalogue(benchmark::State& state)
{
    buildCatalogue();
    auto catalogue = Catalogue::create(dataFolder().path());
    if (!catalogue->loadLibraries()) {
        state.SkipWithError("cannot load");
        return;
    }
    // Saved as the application saves it: asked for on the main thread,
    // whose event loop turns until the file is in place.
    catalogue->setSaveDelay(0, 0);
    double mainThreadCpuMs = 0;
    const auto cpuMs = [] {
        timespec now {};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
    };
    const auto written = [&](int before) { return catalogue->savesWritten() > before; };
    bench::runUntil([&] { return written(0); }, 5); // the save the load asks for
    for (auto _ : state) {
        const double cpuStart = cpuMs();
        const int before = catalogue->savesWritten();
        catalogue->saveLibraries();
        bench::runUntil([&] { return written(before); }, 5);
        mainThreadCpuMs += cpuMs() - cpuStart;
    }
    // The processor time of the main thread from the request to the file
    // in place: what a save costs the window.
    state.counters["main_thread_cpu_ms"] = benchmark::Counter(mainThreadCpuMs, benchmark::Counter::kAvgIterations);
}
BENCHMARK(SaveCatalogue)->Unit(benchmark::kMillisecond)->Iterations(10);

void LoadCatalogue(benchmark::State& state)
{
    buildCatalogue();
    size_t items = 0;
    for (auto _ : state) {
        auto catalogue = Catalogue::create(dataFolder().path());
        if (!catalogue->loadLibraries())
            state.SkipWithError("cannot load");
        items = catalogue->volumes().empty() ? 0 : catalogue->volumes()[0]->rootItems().size();
        state.PauseTiming();
        catalogue.reset();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["libraries"] = double(items);
}
BENCHMARK(LoadCatalogue)->Unit(benchmark::kMillisecond)->Iterations(10);

// The keyed-archive coding alone, without the file, the flush and the
// linking: the archive of the loaded catalogue made, and the saved file's
// bytes decoded into volumes, libraries and events.
void ArchiveCatalogue(benchmark::State& state)
{
    buildCatalogue();
    auto catalogue = Catalogue::create(dataFolder().path());
    if (!catalogue->loadLibraries()) {
        state.SkipWithError("cannot load");
        return;
    }
    QVariantList volumes;
    for (const auto& volume : catalogue->volumes())
        volumes.append(platform::objectVariant(volume));
    const QVariantMap root { { QStringLiteral("version"), CatalogueFile::FormatVersion },
        { QStringLiteral("volumes"), volumes } };
    for (auto _ : state) {
        if (!platform::KeyedArchiver::archivedData(QVariant(root)))
            state.SkipWithError("cannot archive");
    }
}
BENCHMARK(ArchiveCatalogue)->Unit(benchmark::kMillisecond)->Iterations(10);

void UnarchiveCatalogue(benchmark::State& state)
{
    buildCatalogue();
    QFile file(CatalogueFile(dataFolder().path()).path());
    if (!file.open(QIODevice::ReadOnly)) {
        state.SkipWithError("cannot read");
        return;
    }
    const QByteArray data = file.readAll();
    // Read within the limits the catalogue file reads with: the defaults
    // (64 MB) refuse this catalogue.
    const platform::PropertyListLimits limits { CatalogueFile::DefaultMaxBytes,
        quint64(CatalogueFile::DefaultMaxBytes) };
    for (auto _ : state) {
        Result<QVariant> read = platform::KeyedUnarchiver::unarchivedValue(data, limits);
        if (!read) {
            state.SkipWithError(qPrintable(read.error()));
            return;
        }
        QVariant root = std::move(read).value();
        state.PauseTiming();
        root = QVariant();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(UnarchiveCatalogue)->Unit(benchmark::kMillisecond)->Iterations(10);

void saveLateness()
{
    buildCatalogue();
    auto catalogue = Catalogue::create(dataFolder().path());
    if (!catalogue->loadLibraries()) {
        std::fprintf(stderr, "cannot load the catalogue\n");
        return;
    }
    catalogue->setSaveDelay(0, 0);
    // The save the load asks for: the first of the run, its snapshot made
    // in memory of its own.
    const qint64 first = [&] {
        bench::LatenessProbe probe;
        const int loaded = catalogue->savesWritten();
        bench::runUntil([&] { return catalogue->savesWritten() > loaded; }, 5);
        return probe.takeWorst();
    }();

    bench::LatenessProbe probe;
    std::vector<double> saves;
    QByteArray worstEach;
    for (int i = 0; i < 10; ++i) {
        const int before = catalogue->savesWritten();
        QElapsedTimer save;
        save.start();
        catalogue->saveLibraries();
        bench::runUntil([&] { return catalogue->savesWritten() > before; }, 5);
        saves.push_back(save.nsecsElapsed() / 1e6);
        worstEach += ' ' + QByteArray::number(probe.takeWorst());
    }
    const QByteArray lateness = probe.stop();
    std::sort(saves.begin(), saves.end());
    std::printf("Save lateness: a 10 ms main-thread timer %s during %zu background saves (worst of each:%s ms; "
                "%lld ms during the first save after the load); request to file in place: median %.0f ms, worst "
                "%.0f ms\n",
        lateness.constData(), saves.size(), worstEach.constData(), first, saves[saves.size() / 2], saves.back());
}

// The discovery tree: 500 folders of 8 folders of 123 files, and 300 bundles
// of 10 entries each spread among them: about 500,000 entries.
bool touch(const QByteArray& path)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

qint64 buildTree(const QString& root)
{
    qint64 entries = 0;
    int bundles = 0;
    for (int d = 0; d < 500; ++d) {
        for (int s = 0; s < 8; ++s) {
            const QByteArray folder = QFile::encodeName(QStringLiteral("%1/d%2/s%3").arg(root).arg(d).arg(s));
            QDir().mkpath(QFile::decodeName(folder));
            entries += s == 0 ? 2 : 1;
            for (int f = 0; f < 123; ++f)
                entries += touch(folder + "/clip" + QByteArray::number(f) + ".mov") ? 1 : 0;
            if (bundles < 300 && (d * 8 + s) % 13 == 0) {
                const QByteArray bundle = folder + "/Library " + QByteArray::number(bundles)
                    + (bundles % 10 == 0 ? ".fcpcache" : ".fcpbundle");
                QDir().mkpath(QFile::decodeName(bundle + "/Event/Original Media"));
                entries += 3;
                for (int f = 0; f < 7; ++f)
                    entries += touch(bundle + "/Event/Original Media/m" + QByteArray::number(f)) ? 1 : 0;
                ++bundles;
            }
        }
    }
    return entries;
}

template <typename F> double bestOf5(F run)
{
    double best = 1e18;
    for (int i = 0; i < 5; ++i) {
        QElapsedTimer timer;
        timer.start();
        run();
        best = std::min(best, timer.nsecsElapsed() / 1e6);
    }
    return best;
}

void discovery()
{
    QTemporaryDir dir;
    QString root = dir.filePath(QStringLiteral("tree"));
    QDir().mkpath(root);
    const bool mounted
        = geteuid() == 0 && ::mount("tmpfs", QFile::encodeName(root).constData(), "tmpfs", 0, "size=2g") == 0;
    QElapsedTimer built;
    built.start();
    const qint64 entries = buildTree(root);
    std::printf("Discovery tree: %lld entries (%s), built in %.1f s\n", entries,
        mounted ? "tmpfs" : "temporary folder", built.nsecsElapsed() / 1e9);

    QStringList found;
    const double ours = bestOf5([&] { found = MetadataQuery::crawl(root); });
    std::printf("MetadataQuery::crawl: %lld bundles, best %.1f ms\n", qint64(found.size()), ours);

    QString tool = QStandardPaths::findExecutable(QStringLiteral("fdfind"));
    QStringList args { QStringLiteral("-u"), QStringLiteral("-e"), QStringLiteral("fcpbundle"),
        QStringLiteral("-e"), QStringLiteral("fcpcache"), QStringLiteral("-t"), QStringLiteral("d"),
        QStringLiteral("."), root };
    if (tool.isEmpty()) {
        tool = QStringLiteral("find");
        args = { root, QStringLiteral("-type"), QStringLiteral("d"), QStringLiteral("("),
            QStringLiteral("-name"), QStringLiteral("*.fcpbundle"), QStringLiteral("-o"),
            QStringLiteral("-name"), QStringLiteral("*.fcpcache"), QStringLiteral(")"),
            QStringLiteral("-prune") };
    }
    qint64 theirs = 0;
    const double other = bestOf5([&] {
        QProcess process;
        process.start(tool, args);
        process.waitForFinished(-1);
        theirs = process.readAllStandardOutput().count('\n');
    });
    std::printf("%s: %lld bundles, best %.1f ms\n", qPrintable(QFileInfo(tool).fileName()), theirs, other);
    if (mounted)
        ::umount2(QFile::encodeName(root).constData(), MNT_DETACH);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // The discovery tree takes a while to build: a run narrowed with
    // --benchmark_filter (to profile one benchmark) leaves it out.
    bool filtered = false;
    for (int i = 1; i < argc; ++i)
        filtered = filtered || QByteArray(argv[i]).startsWith("--benchmark_filter");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    saveLateness();
    if (!filtered)
        discovery();
    return 0;
}
