// The whole road, from a disk full of libraries to a measured catalogue,
// against `du -s` and `fdfind` (else `find`) over the same tree in the same
// run. Needs root: the disk is a tmpfs mounted in a temporary folder.
//
//   bench_road_bench [N ...]          the road over N libraries each, on a
//                                     disk with linked originals and on one
//                                     without (default: 20 200 1000), then
//                                     a table of both against du
//   bench_road_bench --one N [linked|inside] [entries]
//                                     one run in this process (entries per
//                                     event, 250 by default)
//   QY_ROAD_LIMIT_S: give up after so many seconds (600)
//
// Each run is a process of its own, over a disk the corpus generator writes
// (common/library_corpus.h). The road is
// the application's start with a fresh catalogue: discovery crawl, libraries
// created, every event scanned and measured, until every library holds the
// sizes the generator wrote. The sizes are checked.
// Then the inotify instances the process holds are counted, every library
// comes online as at a start with that scanned catalogue (timed), every event
// folder is dated by its folders and measured (each walk timed alone), and
// the catalogue is saved and loaded once (both timed). Last the application starts with
// that catalogue while the disk is absent: load time, peak memory and log
// lines ("is missing") are printed.

#include "catalogue/catalogue.h"
#include "common/catalogue_over_disk.h"
#include "common/library_corpus.h"
#include "catalogue/catalogue_file.h"
#include "catalogue/metadata_query.h"
#include "logging/log_setup.h"
#include "model/catalogue_registry.h"
#include "model/event_external_media.h"
#include "model/event_instance.h"
#include "model/external_file_reference.h"
#include "model/folder_measure.h"
#include "model/generated_media_kind.h"
#include "model/library_instance.h"
#include "model/physical_external_file.h"
#include "platform/operation_queue.h"
#include "volumes/volume_instance.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>

#include <sqlite3.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace qy;
using bench::Expected;
using bench::msSince;
using bench::processorMs;

int inotifyInstances()
{
    int count = 0;
    for (const QString& fd : QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::System | QDir::Files)) {
        char target[64] = {};
        const QByteArray link = "/proc/self/fd/" + fd.toLatin1();
        const ssize_t n = ::readlink(link.constData(), target, sizeof target - 1);
        count += n > 0 && QByteArray(target, int(n)) == "anon_inode:inotify" ? 1 : 0;
    }
    return count;
}

long peakMemoryKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return 0;
}

// Start-up with a catalogue whose disk is not there: loaded, linked and left
// to settle for a second; the log lines are counted by the parent.
// Leaves without tearing down thousands of items (not part of what is timed), yet never leaves the
// benchmark's disk mounted or its folders behind: a skipped destructor would keep gigabytes of tmpfs
// in the kernel after every run.
[[noreturn]] void leaveAtOnce(const QString& diskFolder, const QList<const QTemporaryDir*>& folders)
{
    if (!diskFolder.isEmpty())
        bench::removeCorpusDisk(diskFolder);
    for (const QTemporaryDir* folder : folders)
        QDir(folder->path()).removeRecursively();
    std::_Exit(0);
}

int startWithoutDisk(const QString& catalogueFile)
{
    QTemporaryDir dataFolder;
    QFile::copy(catalogueFile, dataFolder.filePath(CatalogueFile::FileName));
    setUpLogging(false, QStringLiteral("bench")); // as at launch: the parent counts the lines
    Catalogue::registerArchiveClasses();
    QElapsedTimer timer;
    timer.start();
    auto catalogue = Catalogue::create(dataFolder.path());
    CatalogueRegistry::setShared(catalogue);
    catalogue->observeVolumes();
    const bool loaded = catalogue->loadLibraries().ok();
    catalogue->resumeDiskQueues();
    const double loadMs = msSince(timer);
    while (msSince(timer) < loadMs + 1000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    for (const auto& volume : catalogue->volumes()) {
        if (volume->diskOpQueue())
            volume->diskOpQueue()->waitUntilAllOperationsAreFinished();
    }
    std::printf("start-up, disk absent: load %9.1f ms%s, peak memory %ld MB\n", loadMs, loaded ? "" : " (FAILED)",
        peakMemoryKiB() / 1024);
    std::fflush(stdout);
    leaveAtOnce({}, { &dataFolder });
}

int runOne(int libraries, bool linked, int entriesPerEvent)
{
    // The parent names the folder of the disk, so that it can remove the disk
    // whatever becomes of this process.
    QTemporaryDir ownFolder;
    const QString folder = qEnvironmentVariable("QY_ROAD_DISK", ownFolder.path());
    const QString root = bench::mountCorpusDisk(folder);
    if (root.isEmpty()) {
        std::printf("cannot mount a tmpfs in %s (root needed)\n", qPrintable(folder));
        return 1;
    }
    struct Unmount {
        QString folder;
        ~Unmount() { bench::removeCorpusDisk(folder); }
    } unmount { folder };

    // The disk, one library per thread at a time.
    QElapsedTimer timer;
    timer.start();
    const std::map<QString, Expected> expected = bench::writeCorpus(root, libraries, entriesPerEvent, linked);
    int events = 0;
    long links = 0;
    for (const auto& [bundle, wrote] : expected) {
        events += wrote.events;
        links += wrote.links;
    }
    std::printf("\n== %d libraries, %d events of %d entries, %ld of them links to originals outside "
                "(written in %.0f ms)\n",
        libraries, events, entriesPerEvent, links, msSince(timer));

    // The anchors, warm.
    const QString du = QStandardPaths::findExecutable(QStringLiteral("du"));
    QString fd = QStandardPaths::findExecutable(QStringLiteral("fdfind"));
    if (fd.isEmpty())
        fd = QStandardPaths::findExecutable(QStringLiteral("fd"));
    bench::timeTool(du, { QStringLiteral("-s"), root });
    const double duBeforeMs = bench::timeTool(du, { QStringLiteral("-s"), root }).ms;
    const double findMs = fd.isEmpty()
        ? bench::timeTool(QStringLiteral("find"), { root, QStringLiteral("-name"), QStringLiteral("*.fcpbundle") }).ms
        : bench::timeTool(fd, { QStringLiteral("-u"), QStringLiteral("-e"), QStringLiteral("fcpbundle"),
              QStringLiteral("."), root }).ms;

    // The road.
    QTemporaryDir dataFolder;
    Catalogue::registerArchiveClasses();
    const double processorAtStart = processorMs(RUSAGE_SELF);
    const double mainThreadAtStart = processorMs(RUSAGE_THREAD);
    timer.restart();
    // Saved below, once, timed.
    const auto catalogue = bench::startCatalogueOver(root, dataFolder.path(), 60 * 60 * 1000, 60 * 60 * 1000);
    if (!catalogue)
        return 1;

    auto librariesNow = [&] {
        std::vector<std::shared_ptr<LibraryInstance>> found;
        for (const auto& volume : catalogue->volumes()) {
            for (const auto& item : volume->rootItems()) {
                if (auto library = std::dynamic_pointer_cast<LibraryInstance>(item))
                    found.push_back(library);
            }
        }
        return found;
    };
    auto measured = [&](const LibraryInstance& library) { return bench::measuredAsWritten(library, expected); };
    double createdMs = -1;
    double doneMs = -1;
    const int limitSeconds = qEnvironmentVariableIntValue("QY_ROAD_LIMIT_S");
    const double limitMs = 1000.0 * (limitSeconds > 0 ? limitSeconds : 600);
    int done = 0;
    std::vector<std::shared_ptr<LibraryInstance>> found;
    // The main thread runs its event loop as the application's does; the end
    // is looked for every 10 ms, among the libraries not yet seen right (all
    // of them looked at again before the end is taken).
    std::set<const LibraryInstance*> right;
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (msSince(timer) >= limitMs)
            loop.quit();
        found = librariesNow();
        if (createdMs < 0 && int(found.size()) == libraries)
            createdMs = msSince(timer);
        if (createdMs < 0)
            return;
        for (const auto& library : found) {
            if (!right.contains(library.get()) && measured(*library))
                right.insert(library.get());
        }
        done = int(right.size());
        if (done < libraries)
            return;
        std::erase_if(right, [&](const LibraryInstance* library) { return !measured(*library); });
        if (int(right.size()) == libraries) {
            doneMs = msSince(timer);
            loop.quit();
        }
    });
    poll.start();
    loop.exec();
    poll.stop();
    if (doneMs < 0) {
        std::printf("road: NOT FINISHED after %.0f s: %zu of %d libraries catalogued, %d measured right\n",
            limitMs / 1000, found.size(), libraries, done);
        for (const auto& library : found) {
            if (!measured(*library)) {
                const auto wrote = expected.find(library->fullPath());
                std::printf("  first wrong: %s: %zu events, originals %llu (wrote %llu)\n",
                    qPrintable(library->fullPath()), library->events().size(),
                    (unsigned long long)library->originalsSize(),
                    wrote == expected.end() ? 0ull : (unsigned long long)wrote->second.originals);
                break;
            }
        }
        return 2;
    }
    const double processorRoadMs = processorMs(RUSAGE_SELF) - processorAtStart;
    // du again once the road is done, the best of both taken: a busy machine
    // slows one of them more than the other.
    const double duAfterMs = bench::timeTool(du, { QStringLiteral("-s"), root }).ms;
    const double duMs = std::min(duBeforeMs, duAfterMs);
    // The main thread polls for the end while the road runs: its time is shown apart.
    const double mainThreadRoadMs = processorMs(RUSAGE_THREAD) - mainThreadAtStart;
    const int instances = inotifyInstances();
    // Every link met has its reference; links to one file share its physical file.
    size_t references = 0;
    std::set<const PhysicalExternalFile*> physicalFiles;
    for (const auto& library : found) {
        for (const auto& event : library->events()) {
            for (const auto& reference : event->externalMedia().references(ExternalFileType::Original)) {
                ++references;
                physicalFiles.insert(reference->physicalFile().get());
            }
        }
    }

    // Start-up with the catalogue just scanned, nothing changed since: every
    // library comes online and refreshes, its events dated against the last scan.
    const double refreshProcessorAtStart = processorMs(RUSAGE_SELF);
    timer.restart();
    for (const auto& library : found)
        library->reactToOnlineStatus();
    for (const auto& volume : catalogue->volumes()) {
        if (volume->diskOpQueue())
            volume->diskOpQueue()->waitUntilAllOperationsAreFinished();
    }
    const double refreshMs = msSince(timer);
    const double refreshProcessorMs = processorMs(RUSAGE_SELF) - refreshProcessorAtStart;
    const bool stillRight = std::ranges::all_of(found, [&](const auto& library) { return measured(*library); });
    // Dating an event by its folders beside measuring it, every event one after the other.
    QStringList eventFolders;
    for (const auto& library : found) {
        for (const auto& event : library->events())
            eventFolders << event->fullPath();
    }
    timer.restart();
    for (const QString& folder : eventFolders)
        FolderMeasure::eventFolders(folder);
    const double datedMs = msSince(timer);
    timer.restart();
    for (const QString& folder : eventFolders)
        FolderMeasure::measureEvent(folder);
    const double walkedMs = msSince(timer);

    timer.restart();
    const bool saved = catalogue->saveLibrariesImmediately().ok();
    const double saveMs = msSince(timer);
    catalogue->stopSearch();
    timer.restart();
    auto reloaded = Catalogue::create(dataFolder.path());
    const bool loaded = reloaded->loadLibraries().ok();
    const double loadMs = msSince(timer);

    std::printf("du -s                    %9.1f ms   (best of 3 before the road: %.1f ms, after: %.1f ms)\n", duMs,
        duBeforeMs, duAfterMs);
    std::printf("%-24s %9.1f ms\n", fd.isEmpty() ? "find -name" : "fdfind -u -e fcpbundle", findMs);
    std::printf("road: all catalogued     %9.1f ms\n", createdMs);
    std::printf("road: every size known   %9.1f ms   %.2f x du   (sizes equal what was written: yes)\n", doneMs,
        doneMs / duMs);
    std::printf("road: processor time     %9.1f ms   (user and system; %.1f ms off the main thread)\n",
        processorRoadMs, processorRoadMs - mainThreadRoadMs);
    std::printf("linked originals         %9zu references to %zu files (links written: %ld)\n", references,
        physicalFiles.size(), links);
    std::printf("catalogue save           %9.1f ms%s\n", saveMs, saved ? "" : " (FAILED)");
    std::printf("catalogue load           %9.1f ms%s\n", loadMs, loaded ? "" : " (FAILED)");
    std::printf("inotify instances held   %9d\n", instances);
    std::printf("start-up, scanned: refresh %7.1f ms   processor %.1f ms%s\n", refreshMs, refreshProcessorMs,
        stillRight ? "" : " (SIZES WRONG)");
    std::printf("events dated by folders  %9.1f ms   (files not examined)\n", datedMs);
    std::printf("events measured          %9.1f ms   (every file examined)\n", walkedMs);
    std::fflush(stdout);
    if (const QString keep = qEnvironmentVariable("QY_ROAD_KEEP_CATALOGUE"); !keep.isEmpty())
        QFile::copy(catalogue->savedLibrariesLocation(), keep);
    leaveAtOnce(folder, { &dataFolder });
}

} // namespace

// The figure on the line of the child's output that begins with label.
double figure(const QByteArray& output, const QByteArray& label)
{
    for (const QByteArray& line : output.split('\n')) {
        if (line.startsWith(label))
            return line.mid(label.size()).trimmed().split(' ').value(0).toDouble();
    }
    return -1;
}

struct Figures {
    int libraries = 0;
    bool linked = false;
    double roadMs = -1; // below 0: not finished
    double duMs = -1;
};

void printTable(const std::vector<Figures>& runs)
{
    std::printf("\n== The road (start with an empty catalogue until every size is known) against du -s\n");
    std::printf("%10s  %-17s %12s %12s %8s\n", "libraries", "originals", "road ms", "du -s ms", "ratio");
    for (const Figures& run : runs) {
        const char* shape = run.linked ? "linked (1 in 9)" : "inside the events";
        if (run.roadMs < 0)
            std::printf("%10d  %-17s %12s %12.1f %8s\n", run.libraries, shape, "not done", run.duMs, "-");
        else
            std::printf("%10d  %-17s %12.1f %12.1f %7.2fx\n", run.libraries, shape, run.roadMs, run.duMs,
                run.roadMs / run.duMs);
    }
    // Growth between consecutive sizes of one shape: linear is the ratio of the sizes.
    for (const bool linked : { true, false }) {
        const Figures* before = nullptr;
        for (const Figures& run : runs) {
            if (run.linked != linked)
                continue;
            if (before && before->roadMs > 0 && run.roadMs > 0)
                std::printf("growth %d -> %d libraries, %s: road %.2fx (libraries %.1fx)\n", before->libraries,
                    run.libraries, linked ? "linked" : "inside", run.roadMs / before->roadMs,
                    double(run.libraries) / before->libraries);
            before = &run;
        }
    }
    std::fflush(stdout);
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (geteuid() != 0) {
        std::printf("This benchmark mounts a tmpfs: run it as root.\n");
        return 0;
    }
    QStringList args = app.arguments().mid(1);
    if (args.value(0) == QLatin1String("--one"))
        return runOne(args.value(1).toInt(), args.value(2) != QLatin1String("inside"),
            args.size() > 3 ? args.value(3).toInt() : 250);
    if (args.value(0) == QLatin1String("--without-disk"))
        return startWithoutDisk(args.value(1));
    if (args.isEmpty())
        args = { QStringLiteral("20"), QStringLiteral("200"), QStringLiteral("1000") };
    int status = 0;
    QTemporaryDir kept;
    std::vector<Figures> runs;
    for (const QString& n : args) {
        for (const bool linked : { true, false }) {
            const QString shape = linked ? QStringLiteral("linked") : QStringLiteral("inside");
            const QString catalogueFile = kept.filePath(QStringLiteral("libraries-%1-%2.plist").arg(n, shape));
            const QString diskFolder = kept.filePath(QStringLiteral("disk-%1-%2").arg(n, shape));
            QProcess child;
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("QY_ROAD_KEEP_CATALOGUE"), catalogueFile);
            environment.insert(QStringLiteral("QY_ROAD_DISK"), diskFolder);
            child.setProcessEnvironment(environment);
            child.setStandardErrorFile(QProcess::nullDevice());
            child.start(app.applicationFilePath(), { QStringLiteral("--one"), n, shape });
            QByteArray output;
            while (!child.waitForFinished(200) && child.state() != QProcess::NotRunning) {
                const QByteArray more = child.readAllStandardOutput();
                std::fwrite(more.constData(), 1, size_t(more.size()), stdout);
                std::fflush(stdout);
                output += more;
            }
            const QByteArray rest = child.readAllStandardOutput();
            std::fwrite(rest.constData(), 1, size_t(rest.size()), stdout);
            output += rest;
            // Whatever became of the child, its disk goes.
            bench::removeCorpusDisk(diskFolder);
            status = std::max(status, child.exitStatus() == QProcess::NormalExit ? child.exitCode() : 3);
            runs.push_back({ n.toInt(), linked, figure(output, "road: every size known"), figure(output, "du -s") });
            if (!QFile::exists(catalogueFile))
                continue;
            // The same catalogue, its disk gone: how much the absent items cost.
            QProcess startUp;
            startUp.setProcessChannelMode(QProcess::ForwardedOutputChannel);
            startUp.start(app.applicationFilePath(), { QStringLiteral("--without-disk"), catalogueFile });
            startUp.waitForFinished(-1);
            const QList<QByteArray> lines = startUp.readAllStandardError().split('\n');
            const auto missing = std::count_if(lines.begin(), lines.end(), [](const QByteArray& line) {
                return line.contains("is missing");
            });
            std::printf("start-up, disk absent: %lld log lines, %lld of them \"is missing\"\n",
                qint64(lines.size() - 1), qint64(missing));
            std::fflush(stdout);
            QFile::remove(catalogueFile);
        }
    }
    printTable(runs);
    return status;
}
