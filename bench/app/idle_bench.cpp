// What a large catalogue costs at rest, with its window, over the corpus of
// the sizes benchmark (common/library_corpus.h: libraries of 10 events, one in
// nine of the originals linked) on a tmpfs; needs root.
//
//   bench_idle_bench [libraries [entries per event [idle minutes]]]   (default: 1000 430 3)
//
// 1. A first start, in a process of its own: the window over an empty
//    catalogue, the crawl finding every library, until every size is
//    measured as written and the disk queues are idle; then the first save.
//    Resident memory then, in all and per catalogued entry (an entry: a file
//    or link of an event).
// 2. Idle minutes, nothing changing on the disk, the window's own timers
//    running (the refresh every 30 seconds among them): per minute the processor
//    time of the whole process (the window's work included), resident
//    memory, the outline's rebuilds, the catalogue's saves, the load average.
// 3. A quit with nothing changed since the last save: from the request until
//    the application would end (the catalogue's file must be left as it
//    was: same inode, same date).
// 4. A second start, in a process of its own, from the saved catalogue, read
//    in the background as the application reads it: its first pass, resident
//    memory after the load and after the pass (and the most of either), and
//    once the save the pass asked for is written; then files grown in place
//    in 20 libraries, shown; the same idle minutes; and a quit with those
//    changes not saved yet.
//
// With QY_MALLOC_INFO_DIR set, the heaps' own account (malloc_info) and the
// process's mappings (smaps) after each start's save and after the second
// start's load and pass are written there, to tell catalogue data from
// memory the heaps keep.

#include "app/quit_sequence.h"
#include "catalogue/catalogue.h"
#include "catalogue/library_file_operations.h"
#include "catalogue/preferences.h"
#include "common/catalogue_over_disk.h"
#include "common/disk_bench_arguments.h"
#include "common/library_corpus.h"
#include "common/main_loop_lateness.h"
#include "model/catalogue_registry.h"
#include "model/event_instance.h"
#include "model/library_instance.h"
#include "platform/operation_queue.h"
#include "platform/user_defaults.h"
#include "volumes/volume_instance.h"
#include "window/library_window_controller.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>

#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

using namespace qy;
using bench::librariesOf;
using bench::msSince;
using bench::processorMs;

constexpr int kEventsPerLibrary = 10;
constexpr int kGrownLibraries = 20;

QByteArray fileText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray("?");
}

QByteArray loadAverage()
{
    return fileText(QStringLiteral("/proc/loadavg")).split(' ').mid(0, 3).join(' ');
}

// A figure of /proc/self/status in kB, in MB.
double statusMB(const QByteArray& field)
{
    for (const QByteArray& line : fileText(QStringLiteral("/proc/self/status")).split('\n')) {
        if (line.startsWith(field))
            return line.mid(field.size()).trimmed().split(' ').value(0).toDouble() / 1024;
    }
    return -1;
}

// Resident memory of this process, in MB.
double residentMB()
{
    return statusMB("VmRSS:");
}

// The most resident memory since the start or since resetPeakResident(), in MB.
double peakResidentMB()
{
    return statusMB("VmHWM:");
}

void resetPeakResident()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

// What the C library's heaps hold in use, in MB: resident memory beyond it
// (and beyond the empty process) is freed memory not handed back.
double heapInUseMB()
{
    return double(mallinfo2().uordblks) / (1 << 20);
}

// The heaps' own account (malloc_info) and the process's mappings at a
// point of the run, written to $QY_MALLOC_INFO_DIR/<point>.xml and .smaps
// when that variable is set.
void dumpHeaps(const char* point)
{
    const QByteArray folder = qgetenv("QY_MALLOC_INFO_DIR");
    if (folder.isEmpty())
        return;
    if (FILE* out = std::fopen((folder + '/' + point + ".xml").constData(), "w")) {
        ::malloc_info(0, out);
        std::fclose(out);
    }
    QFile smaps(QString::fromLocal8Bit(folder + '/' + point + ".smaps"));
    if (smaps.open(QIODevice::WriteOnly))
        smaps.write(fileText(QStringLiteral("/proc/self/smaps")));
}

// Whether every library has its events, each scanned in this session.
bool allScanned(const Catalogue& catalogue, int libraries)
{
    const auto found = librariesOf(catalogue);
    if (int(found.size()) != libraries)
        return false;
    return std::ranges::all_of(found, [](const auto& library) {
        const auto events = library->events();
        return int(events.size()) == kEventsPerLibrary
            && std::ranges::all_of(events, [](const auto& event) { return event->scannedInThisSession(); });
    });
}

struct FileStamp {
    ino_t inode = 0;
    timespec modified {};
    off_t size = 0;
    bool operator==(const FileStamp& other) const
    {
        return inode == other.inode && modified.tv_sec == other.modified.tv_sec
            && modified.tv_nsec == other.modified.tv_nsec && size == other.size;
    }
};

FileStamp stampOf(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return { st.st_ino, st.st_mtim, st.st_size };
}

// The window over the catalogue kept in data, as the application starts it,
// the crawl limited to the disk at root.
struct Session {
    QString root;
    platform::UserDefaults defaults;
    std::shared_ptr<Catalogue> catalogue;
    std::unique_ptr<LibraryWindowController> window;

    Session(const QString& root, const QString& data)
        : root(root)
    {
        defaults.useFile(data + QStringLiteral("/Quillory.conf"));
        catalogue = Catalogue::create(data);
        CatalogueRegistry::setShared(catalogue);
        catalogue->setSearchScope([root](const QString& mountPoint) { return mountPoint == root; });
        VolumeInstance::setDiscoveryCoverage([root](const QString& mountPoint) { return mountPoint == root; });
        window = std::make_unique<LibraryWindowController>(catalogue, Preferences(defaults));
        window->resize(1280, 800);
        window->show();
        // Read while the window shows and answers, as the application reads it.
        std::optional<Status> loaded;
        window->loadInBackground([&loaded](const Status& status) { loaded = status; });
        bench::runUntil([&] { return loaded.has_value(); }, 50);
        if (!*loaded) {
            std::printf("cannot load the catalogue\n");
            std::_Exit(1);
        }
    }

    // Runs the main loop until every library is scanned and the window shows
    // no disk work; answers the wall time it took.
    double untilSettled(int libraries)
    {
        QElapsedTimer timer;
        timer.start();
        bench::runUntil([&] {
            return (allScanned(*catalogue, libraries) && !window->diskWorkInProgress()
                       && !window->displayedItems().empty())
                || msSince(timer) > 1'200'000;
        }, 200);
        if (!allScanned(*catalogue, libraries)) {
            std::printf("the first pass did not end within 20 minutes\n");
            std::_Exit(2);
        }
        return msSince(timer);
    }

    // Idle minutes, as the window's timers run them, nothing changing on the
    // disk: per minute the processor time, resident memory, rebuilds and
    // saves; then the average and resident memory against sinceMB.
    // Each minute also as a fraction of one status walk of every entry of the
    // libraries (find -printf '%i %s %T@ %m', best of three), walked first.
    void idleMinutes(int minutes, double sinceMB, double totalEntries)
    {
        const QStringList walkArguments { root + QStringLiteral("/Clients"), QStringLiteral("-printf"),
            QStringLiteral("%i %s %T@ %m\n") };
        const double walkMs
            = bench::timeTool(QStandardPaths::findExecutable(QStringLiteral("find")), walkArguments)
                  .processorMs;
        std::printf("status walk (find -printf '%%i %%s %%T@ %%m')  processor %.1f ms\n", walkMs);
        std::printf("idle minute  processor s  of a walk  resident MB  rebuilds  saves  load average\n");
        double idleProcessorMs = 0;
        double worstMs = 0;
        for (int minute = 1; minute <= minutes; ++minute) {
            const double processorBefore = processorMs(RUSAGE_SELF);
            const int rebuildsBefore = window->rebuildCount();
            const int savesBefore = catalogue->savesWritten();
            // One wait of a minute: the main loop wakes only for the
            // application's own work (a check every 50 ms would cost a fifth
            // of a processor second a minute of its own).
            bench::runUntil([] { return true; }, 60'000);
            const double minuteMs = processorMs(RUSAGE_SELF) - processorBefore;
            idleProcessorMs += minuteMs;
            if (minute > 1)
                worstMs = std::max(worstMs, minuteMs);
            std::printf("%11d  %11.2f  %9.3f  %11.1f  %8d  %5d  %s\n", minute, minuteMs / 1000,
                minuteMs / walkMs, residentMB(), window->rebuildCount() - rebuildsBefore,
                catalogue->savesWritten() - savesBefore, loadAverage().constData());
            std::fflush(stdout);
        }
        const double lastMB = residentMB();
        std::printf(
            "idle: %.2f processor s a minute on average, the worst after the first %.3f of a walk; resident "
            "memory %.1f MB after %d idle minutes (%+.1f MB since the save): %.0f bytes per catalogued "
            "entry\n",
            idleProcessorMs / 1000 / std::max(1, minutes), worstMs / walkMs, lastMB, minutes,
            lastMB - sinceMB, lastMB * (1 << 20) / totalEntries);
    }

    // The application's quit: the quit sequence, the end of the main loop,
    // the end of the work and the save, the window closed; answers its wall
    // time in ms, with its parts in parts.
    double quit(QByteArray* parts)
    {
        QElapsedTimer timer;
        timer.start();
        auto* sequence = new QuitSequence(*window, window->fileOperations()); // the window's, as the menus make it
        bool ready = false;
        QObject::connect(sequence, &QuitSequence::readyToQuit, [&] { ready = true; });
        sequence->requestQuit();
        bench::runUntil([&] { return ready; }, 1);
        const double sequenceMs = msSince(timer);
        QuitSequence::endApplication(catalogue, *window, true, QuitSequence::DefaultLimitMs, 0);
        const double endMs = msSince(timer);
        window.reset();
        const double ms = msSince(timer);
        *parts = QStringLiteral("the quit sequence %1 ms, the save and the end of the work %2 ms, the window %3 ms")
                     .arg(sequenceMs, 0, 'f', 0)
                     .arg(endMs - sequenceMs, 0, 'f', 0)
                     .arg(ms - endMs, 0, 'f', 0)
                     .toUtf8();
        return ms;
    }
};

// Grows in place, by 1,000,000 bytes, an optimized file of the fourth event
// of kGrownLibraries libraries; answers the libraries and their optimized
// sizes expected.
std::map<std::shared_ptr<LibraryInstance>, uint64_t> growFiles(const Catalogue& catalogue)
{
    std::map<std::shared_ptr<LibraryInstance>, uint64_t> grown;
    const auto libraries = librariesOf(catalogue);
    const size_t every = std::max<size_t>(1, libraries.size() / kGrownLibraries);
    for (size_t i = 0; i < libraries.size() && grown.size() < size_t(kGrownLibraries); i += every) {
        const auto& library = libraries[i];
        const QString folder = library->fullPath() + QStringLiteral("/Event 3/Transcoded Media/High Quality Media");
        const QString name = QDir(folder).entryList(QDir::Files).value(0);
        QFile file(folder + QLatin1Char('/') + name);
        if (name.isEmpty() || !file.open(QIODevice::ReadWrite) || !file.resize(file.size() + 1'000'000))
            continue;
        grown.emplace(library, library->size(GeneratedMediaKind::HQ) + 1'000'000);
    }
    return grown;
}

int firstStart(const QString& root, const QString& data, int libraries, int entries, int minutes)
{
    const double baseMB = residentMB();
    QElapsedTimer timer;
    timer.start();
    std::map<QString, bench::Expected> expected = bench::writeCorpus(root, libraries, entries, true);
    const double totalEntries = double(libraries) * kEventsPerLibrary * entries;
    std::printf("== %d libraries of %d events of %d entries (%.0f entries), one in nine of the originals linked "
                "(written in %.0f ms)\n",
        libraries, kEventsPerLibrary, entries, totalEntries, msSince(timer));

    Session session(root, data);
    const double firstPassMs = session.untilSettled(libraries);
    const auto found = librariesOf(*session.catalogue);
    const bool right = std::ranges::all_of(found, [&](const auto& l) { return bench::measuredAsWritten(*l, expected); });
    expected.clear();
    std::printf("first start: every library catalogued and measured in %.1f s%s; %zu rows shown\n",
        firstPassMs / 1000, right ? ", every size as written" : " (SIZES WRONG)", session.window->displayedItems().size());
    // The save that the first pass asked for.
    timer.restart();
    bench::runUntil([&] { return session.catalogue->savesWritten() > 0 || msSince(timer) > 120'000; }, 200);
    session.catalogue->waitForSaves();
    const QString file = session.catalogue->savedLibrariesLocation();
    const double fileMB = double(stampOf(file).size) / (1 << 20);
    const double firstMB = residentMB();
    dumpHeaps("first-saved");
    std::printf("catalogue file %.1f MB; resident memory %.1f MB (%.1f before the catalogue, %.1f in use in the "
                "heap): %.0f bytes per catalogued entry (%.0f above the empty process); load average %s\n",
        fileMB, firstMB, baseMB, heapInUseMB(), firstMB * (1 << 20) / totalEntries,
        (firstMB - baseMB) * (1 << 20) / totalEntries, loadAverage().constData());

    session.idleMinutes(minutes, firstMB, totalEntries);

    session.catalogue->waitForSaves();
    const FileStamp before = stampOf(file);
    const int savesBefore = session.catalogue->savesWritten();
    std::fflush(stdout); // a quit whose work does not stop ends the process
    QByteArray parts;
    const double quitMs = session.quit(&parts);
    const bool untouched = stampOf(file) == before && session.catalogue->savesWritten() == savesBefore;
    std::printf("quit, nothing changed since the last save: %.0f ms (%s), %s (load average %s)\n", quitMs,
        parts.constData(), untouched ? "the catalogue file left as it was" : "THE CATALOGUE FILE WAS WRITTEN",
        loadAverage().constData());
    std::fflush(stdout);
    return right ? 0 : 2;
}

int secondStart(const QString& root, const QString& data, int libraries, int entries, int minutes)
{
    QElapsedTimer timer;
    timer.start();
    Session session(root, data);
    const double loadMs = msSince(timer);
    const double loadedMB = residentMB();
    const double loadPeakMB = peakResidentMB();
    resetPeakResident();
    dumpHeaps("second-loaded");
    const int savesBeforePass = session.catalogue->savesWritten();
    const double passMs = session.untilSettled(libraries);
    const double passMB = residentMB();
    const double passPeakMB = peakResidentMB();
    dumpHeaps("second-pass");
    std::printf("second start: catalogue loaded in %.1f s (resident memory %.1f MB, at most %.1f), first pass %.1f s "
                "(%.1f MB, %.1f in use in the heap, at most %.1f during the pass)\n",
        loadMs / 1000, loadedMB, loadPeakMB, passMs / 1000, passMB, heapInUseMB(), passPeakMB);
    // What the pass leaves once the save it asked for is written (a save
    // under way holds a snapshot of the catalogue meanwhile).
    timer.restart();
    bench::runUntil([&] { return session.catalogue->savesWritten() > savesBeforePass || msSince(timer) > 90'000; }, 200);
    session.catalogue->waitForSaves();
    const double savedMB = residentMB();
    dumpHeaps("second-saved");
    const double totalEntries = double(libraries) * kEventsPerLibrary * entries;
    std::printf("%s: resident memory %.1f MB (%.1f in use in the heap): %.0f bytes per catalogued entry\n",
        session.catalogue->savesWritten() > savesBeforePass ? "after its save" : "no save within 90 s", savedMB,
        heapInUseMB(), savedMB * (1 << 20) / totalEntries);
    const auto watchedWhole = [](const LibraryInstance& library) {
        const auto volume = std::dynamic_pointer_cast<VolumeInstance>(library.volume());
        return volume && volume->watchesWhole(library.fullPath());
    };
    const auto catalogued = librariesOf(*session.catalogue);
    std::printf("libraries watched whole: %td of %zu\n",
        std::ranges::count_if(catalogued, [&](const auto& library) { return watchedWhole(*library); }), catalogued.size());
    // A change shown, the quit asked for before its save.
    session.catalogue->setSaveDelay(3'600'000, 3'600'000);
    const auto grown = growFiles(*session.catalogue);
    // When each library showed its new size, apart for those its disk's
    // watches followed whole when the file grew and those left to the looks
    // in turn.
    std::map<std::shared_ptr<LibraryInstance>, bool> watchedWhenGrown;
    for (const auto& [library, size] : grown)
        watchedWhenGrown.emplace(library, watchedWhole(*library));
    std::map<std::shared_ptr<LibraryInstance>, double> shownAt;
    // A library the watches leave out waits for its turn in a round of all
    // of them, about 5.5 minutes at a thousand libraries.
    constexpr qint64 kShowLimitMs = 600'000;
    timer.restart();
    bench::runUntil([&] {
        for (const auto& [library, size] : grown) {
            if (library->size(GeneratedMediaKind::HQ) == size)
                shownAt.try_emplace(library, msSince(timer));
        }
        return shownAt.size() == grown.size() || msSince(timer) > kShowLimitMs;
    }, 50);
    const bool shown = shownAt.size() == grown.size();
    for (const bool watched : { true, false }) {
        int count = 0;
        int shownCount = 0;
        double latestMs = 0;
        for (const auto& [library, size] : grown) {
            if (watchedWhenGrown.at(library) != watched)
                continue;
            ++count;
            if (const auto at = shownAt.find(library); at != shownAt.end()) {
                ++shownCount;
                latestMs = std::max(latestMs, at->second);
            }
        }
        std::printf("%d libraries %s with a file grown in place: %d shown, the last after %.1f s%s\n", count,
            watched ? "watched whole when it grew" : "left to the looks in turn then", shownCount, latestMs / 1000,
            shownCount < count ? "; THE OTHERS NOT WITHIN 600 s" : "");
    }
    // At rest once the changes show (they are saved by the quit).
    session.idleMinutes(minutes, savedMB, totalEntries);
    session.catalogue->waitForSaves();
    const QString file = session.catalogue->savedLibrariesLocation();
    const FileStamp before = stampOf(file);
    const int savesBefore = session.catalogue->savesWritten();
    std::fflush(stdout); // a quit whose work does not stop ends the process
    QByteArray parts;
    const double quitMs = session.quit(&parts);
    const bool written = !(stampOf(file) == before) && session.catalogue->savesWritten() == savesBefore + 1;
    std::printf("quit with those changes: %.0f ms (%s), %s (load average %s)\n", quitMs, parts.constData(),
        written ? "the catalogue saved once" : "THE CATALOGUE WAS NOT SAVED ONCE", loadAverage().constData());
    std::fflush(stdout);
    return shown && written ? 0 : 2;
}

// Runs this program again with arguments, its output forwarded; answers its exit code.
int runStart(const QStringList& arguments)
{
    std::fflush(stdout);
    QProcess run;
    run.setProcessChannelMode(QProcess::ForwardedChannels);
    run.start(QCoreApplication::applicationFilePath(), arguments);
    run.waitForFinished(-1);
    return run.exitStatus() == QProcess::NormalExit ? run.exitCode() : 3;
}

} // namespace

int main(int argc, char** argv)
{
    // Each start runs in a process of its own, as the application's starts
    // do: the second one meets no watches left by the first.
    //   --first-start root data libraries entries minutes
    //   --second-start root data libraries entries minutes
    const std::string_view mode = argc > 1 ? std::string_view(argv[1]) : std::string_view();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Catalogue::registerArchiveClasses();
    const QStringList given = app.arguments().mid(1);
    if (mode == "--first-start" && given.size() == 6)
        std::_Exit(firstStart(given[1], given[2], given[3].toInt(), given[4].toInt(), given[5].toInt()));
    if (mode == "--second-start" && given.size() == 6)
        std::_Exit(secondStart(given[1], given[2], given[3].toInt(), given[4].toInt(), given[5].toInt()));
    const auto args = bench::diskBenchArguments({ 1000, 430, 3 });
    if (!args)
        return 0;
    const auto [libraries, entries, minutes] = args->numbers;

    bench::CorpusDisk disk;
    const QString root = disk.root();
    if (root.isEmpty())
        return 1;
    // The window's settings and recent files stay in the run's own folders.
    QTemporaryDir home;
    for (const char* variable : { "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME" })
        qputenv(variable, QFile::encodeName(home.filePath(QString::fromLatin1(variable))));
    const QString data = home.filePath(QStringLiteral("catalogue"));
    QDir().mkpath(data);

    const QString count = QString::number(libraries);
    const int first = runStart({ QStringLiteral("--first-start"), root, data, count, QString::number(entries),
        QString::number(minutes) });
    const int second = runStart({ QStringLiteral("--second-start"), root, data, count, QString::number(entries),
        QString::number(minutes) });
    disk.remove();
    return first != 0 ? first : second;
}
