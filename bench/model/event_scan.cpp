// Times measuring the generated media of a library of 200 events and 200,000
// files, against `du -s` on the same tree in the same run: the scan's walks
// one event after another, then with the events measured in parallel.
#include "model/folder_measure.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Builds the tree in a temporary folder, walks it once untimed, then times du, a serial scan and a
// threaded scan in turn. Both scans add up measureEvent() over the same events, and the exit
// status is 0 only if their totals match. The times are printed as ratios to du and do not affect
// the status.
constexpr int kEvents = 200;
constexpr int kFilesPerEvent = 1000;

// The folders an event scan measures, with a share of the event's files each.
const char* const kFolders[] = {
    "Render Files/High Quality Media/0A1B2C3D4E5F60718293A4B5C6D7E8F9", "Render Files/Thumbnail Media",
    "Render Files/Peaks Data", "Transcoded Media/High Quality Media", "Transcoded Media/Proxy Media",
    "Analysis Files/Optical Flow", "Shared Items/Export 1", "Original Media",
};

void writeFile(const QString& path, int size)
{
    const int fd = open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    // Sets the length without writing data, so 200,000 files are made quickly and take little disk
    // space.
    if (size > 0 && ftruncate(fd, size) != 0)
        std::perror("ftruncate");
    close(fd);
}

QStringList makeLibrary(const QString& bundle)
{
    QStringList events;
    for (int e = 0; e < kEvents; ++e) {
        const QString event = bundle + QStringLiteral("/Event %1").arg(e);
        events << event;
        for (const char* folder : kFolders)
            QDir().mkpath(event + QLatin1Char('/') + QLatin1String(folder));
        for (int f = 0; f < kFilesPerEvent; ++f) {
            // The files go round the eight folders, 125 in each. File 10 lands in "Render
            // Files/Peaks Data" with a size of 11 bytes; sizes run from 1 to 1000 bytes.
            const char* folder = kFolders[f % std::size(kFolders)];
            writeFile(event + QLatin1Char('/') + QLatin1String(folder) + QStringLiteral("/f%1.mov").arg(f), 1 + f % 4096);
        }
    }
    return events;
}

// What a full scan reads of one event's folders.
uint64_t measureEvent(const QString& event)
{
    // The lengths of the three lists are added to the total, so the comparison in main() also
    // notices a list that came out longer or shorter.
    const qy::FolderMeasure::EventMeasure measure = qy::FolderMeasure::measureEvent(event);
    uint64_t total = measure.total;
    for (const auto* list : {&measure.proxy, &measure.optimized, &measure.originals})
        total += list->size();
    return total;
}

double seconds(const QElapsedTimer& timer)
{
    return double(timer.nsecsElapsed()) / 1e9;
}

} // namespace

int main()
{
    QTemporaryDir dir;
    const QString bundle = dir.filePath(QStringLiteral("Bench.fcpbundle"));
    std::printf("Making %d events of %d files...\n", kEvents, kFilesPerEvent);
    const QStringList events = makeLibrary(bundle);

    const QString du = QStandardPaths::findExecutable(QStringLiteral("du"));
    QElapsedTimer timer;
    // One warm-up pass so that every figure reads from the cache alike.
    for (const QString& event : events)
        measureEvent(event);

    // Started before the process, so du's figure includes its launch. The wait has no time limit.
    timer.start();
    QProcess process;
    process.start(du, {QStringLiteral("-s"), bundle});
    process.waitForFinished(-1);
    const double duSeconds = seconds(timer);

    timer.restart();
    uint64_t serialTotal = 0;
    for (const QString& event : events)
        serialTotal += measureEvent(event);
    const double serialSeconds = seconds(timer);

    // At least two threads, even where one core is reported, so the parallel pass never falls back
    // to a single worker.
    const int threads = std::max(2, QThread::idealThreadCount());
    timer.restart();
    std::atomic<int> next = 0;
    std::atomic<uint64_t> parallelTotal = 0;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&] {
            // Each fetch hands out a different index, so no event is measured twice and a thread
            // that gets quick events simply takes more. Every worker stops at its first index past
            // the end: with 8 threads the counter finishes at 208.
            for (int i = next++; i < events.size(); i = next++)
                parallelTotal += measureEvent(events[i]);
        });
    // Joining comes before the time and the total are read, and also because destroying a thread
    // that is still joinable ends the program.
    for (std::thread& worker : workers)
        worker.join();
    const double parallelSeconds = seconds(timer);

    std::printf("du -s:                       %8.1f ms\n", duSeconds * 1000);
    // A ratio below 1 means the scan beat du: 150 ms against 200 ms prints 0.75.
    std::printf("scan, one event at a time:   %8.1f ms  (%.2f x du)\n", serialSeconds * 1000, serialSeconds / duSeconds);
    std::printf("scan, %2d events in parallel: %8.1f ms  (%.2f x du)\n", threads, parallelSeconds * 1000,
                parallelSeconds / duSeconds);
    std::printf("bytes counted: %llu (parallel: %llu)\n", static_cast<unsigned long long>(serialTotal),
                static_cast<unsigned long long>(parallelTotal.load()));
    return serialTotal == parallelTotal ? 0 : 1;
}
