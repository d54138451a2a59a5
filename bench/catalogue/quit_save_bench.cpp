// The catalogue's save at quit, step by step, over a catalogue file given
// (e.g. the one bench_idle_bench leaves at 1,000 libraries):
//   bench_quit_save_bench <folder holding libraries.plist> [saves] [copy] [rest s]
// The file is copied to a folder of its own, loaded, then saved with a
// change as the quit saves it; each step is timed. The file saved is copied
// to copy when given (to compare the bytes two builds write). With a rest,
// the quit's saves come as in the application: after a save during the
// session, which gives its memory back, and that many seconds of rest.

#include "catalogue/catalogue.h"
#include "catalogue/catalogue_file.h"
#include "common/main_loop_lateness.h"
#include "platform/keyed_archiver.h"
#include "platform/mapped_file_output.h"
#include "volumes/volume_instance.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>
#include <unistd.h>

using namespace qy;

namespace {

// Processor time of this thread, in ms: on a loaded machine it tells the
// work apart from the waiting for a core.
double threadCpuMs()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

double loadAverage()
{
    double load[1] {};
    return ::getloadavg(load, 1) == 1 ? load[0] : -1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::printf("usage: %s <folder holding libraries.plist> [saves] [copy of the file saved] [rest s]\n", argv[0]);
        return 2;
    }
    const int saves = argc > 2 ? std::atoi(argv[2]) : 3;
    const int restSeconds = argc > 4 ? std::atoi(argv[4]) : 0;
    QTemporaryDir folder;
    if (!QFile::copy(QDir(QString::fromLocal8Bit(argv[1])).filePath(CatalogueFile::FileName),
            QDir(folder.path()).filePath(CatalogueFile::FileName))) {
        std::printf("cannot copy the catalogue\n");
        return 1;
    }
    Catalogue::registerArchiveClasses();
    auto catalogue = Catalogue::create(folder.path());
    catalogue->setSaveDelay(3600 * 1000, 3600 * 1000);
    QElapsedTimer timer;
    timer.start();
    const double loadCpu = threadCpuMs();
    if (!catalogue->loadLibraries()) {
        std::printf("cannot load\n");
        return 1;
    }
    std::printf("load: %lld ms, %.0f ms of processor (%lld bytes, load average %.1f)\n", timer.elapsed(),
        threadCpuMs() - loadCpu, QFileInfo(catalogue->savedLibrariesLocation()).size(), loadAverage());

    for (int i = 0; i < saves; ++i) {
        if (restSeconds > 0) {
            // A save during the session, in the background, its memory given back.
            const int written = catalogue->savesWritten();
            catalogue->setSaveDelay(0, 0);
            catalogue->saveLibraries();
            bench::runUntil([&] { return catalogue->savesWritten() > written; }, 50);
            catalogue->waitForSaves();
            catalogue->setSaveDelay(3600 * 1000, 3600 * 1000);
            std::this_thread::sleep_for(std::chrono::seconds(restSeconds));
        }
        catalogue->saveLibraries(); // a change
        timer.restart();
        const double cpu = threadCpuMs();
        const Status saved = catalogue->saveLibrariesImmediately();
        std::printf("save at quit: %lld ms, %.0f ms of processor%s (load average %.1f)\n", timer.elapsed(),
            threadCpuMs() - cpu, saved ? "" : " FAILED", loadAverage());
    }
    if (argc > 3 && *argv[3]) {
        const QString copy = QString::fromLocal8Bit(argv[3]);
        QFile::remove(copy);
        if (!QFile::copy(catalogue->savedLibrariesLocation(), copy))
            std::printf("cannot copy the file saved to %s\n", argv[3]);
    }
    // The steps apart.
    for (int i = 0; i < saves; ++i) {
        timer.restart();
        double cpu = threadCpuMs();
        QVariantList archived;
        for (const auto& volume : catalogue->volumes())
            archived.append(platform::objectVariant(volume));
        platform::ArchiveSnapshotBuffers buffers;
        Result<CatalogueFile::Snapshot> snapshot = CatalogueFile::snapshot(archived, &buffers);
        const qint64 snapshotMs = timer.restart();
        const double snapshotCpu = threadCpuMs() - cpu;
        cpu = threadCpuMs();
        const platform::PropertyListLimits limits { CatalogueFile::DefaultMaxBytes,
            quint64(CatalogueFile::DefaultMaxBytes) };
        platform::ArchiveWriterBuffers writerBuffers;
        writerBuffers.expectArchiveOf(QFileInfo(catalogue->savedLibrariesLocation()).size());
        // Laid out in the file's pages, as the catalogue writes it.
        platform::MappedFileOutput out(QDir(folder.path()).filePath(QStringLiteral("apart")));
        const Result<quint64> bytes = platform::KeyedArchiver::writeArchive(*snapshot, limits, &writerBuffers, nullptr,
            0, [&out](quint64 size) { return out.memory(size); });
        const qint64 archiveMs = timer.restart();
        const double archiveCpu = threadCpuMs() - cpu;
        const Status flushed = out.finish();
        const qint64 flushMs = timer.restart();
        std::printf("snapshot %lld ms (%.0f ms of processor), archive laid out in the file %lld ms (%.0f), flush %lld "
                    "ms%s (%llu bytes, load average %.1f)\n",
            snapshotMs, snapshotCpu, archiveMs, archiveCpu, flushMs, bytes && flushed ? "" : " FAILED",
            bytes ? static_cast<unsigned long long>(*bytes) : 0ULL, loadAverage());
    }
    return 0;
}
