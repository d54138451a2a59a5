// The main window over a large catalogue, and its responsiveness while the
// catalogue works. Prints its figures:
//
//   Start: a catalogue of 1,000 libraries x 20 events (their bundles absent
//     from their disk) loaded, linked and shown, until the outline's first
//     paint. As in an editor's catalogue, each event links 32 originals left
//     in place in a "Footage" folder of the same disk (one in 16 of them no
//     longer there): 640,000 references to 48,000 files.
//   Rebuild: the outline's full rebuild over that catalogue (groups,
//     placeholders, links, filters, sort, model update); Filter and sort: the
//     displayed rows again from the filters and sort alone.
//   Responsiveness: while the large catalogue, shown, takes in 200 generated
//     libraries (QY_BENCH_FOUND sets how many) found at once, whose events
//     link 32 originals each in a
//     "Footage" folder, and measures them on its disk queue (a tmpfs, as
//     root), the lateness of a 10 ms main-thread timer: worst and 99th
//     percentile.
//   Hostile bundles: the same lateness while the catalogue finds and reads
//     bundles whose files are FIFOs, sockets, links to /dev/zero or out of
//     the bundles, 1 TiB sparse files, empty files and garbage (a tmpfs, as
//     root).

#include "catalogue/catalogue.h"
#include "common/linked_catalogue.h"
#include "common/main_loop_lateness.h"
#include "catalogue/metadata_query.h"
#include "model/catalogue_registry.h"
#include "model/event_external_media.h"
#include "fixtures/hostile_bundles.h"
#include "fixtures/library_fixture.h"
#include "model/event_instance.h"
#include "model/library_instance.h"
#include "platform/operation_queue.h"
#include "platform/user_defaults.h"
#include "ui/library_outline_view.h"
#include "volumes/volume_identity.h"
#include "volumes/volume_instance.h"
#include "window/library_window_controller.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <cstdio>
#include <sys/mount.h>
#include <unistd.h>

namespace {

using namespace qy;

using bench::clipName;
using bench::kClipsPerLibrary;
using bench::kEventsPerLibrary;
using bench::kLibraries;
using bench::kLinksPerEvent;
using bench::makeClip;
// QY_BENCH_FOUND: how many libraries are found at once (200 by default).
const int kGenerated = qEnvironmentVariableIntValue("QY_BENCH_FOUND") > 0 ? qEnvironmentVariableIntValue("QY_BENCH_FOUND") : 200;

// Counts the paints of a widget.
class PaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        paints += event->type() == QEvent::Paint ? 1 : 0;
        return false;
    }
};

// Looking for the end now and then costs the main thread nothing worth counting.
void runUntil(const std::function<bool()>& done)
{
    bench::runUntil(done, 200);
}

// Stops the search and the disk queues' work, before the disk goes.
void stop(Catalogue& catalogue)
{
    catalogue.stopSearch();
    for (const auto& volume : catalogue.volumes()) {
        if (volume->diskOpQueue()) {
            volume->diskOpQueue()->cancelAllOperations();
            volume->diskOpQueue()->waitUntilAllOperationsAreFinished();
        }
    }
}

template <class Fn>
void timeRuns(const char* name, int runs, Fn fn)
{
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer clock;
        clock.start();
        fn();
        ms.push_back(clock.nsecsElapsed() / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    std::printf("%-16s median %7.2f ms, worst %7.2f ms (%d runs)\n", name, ms[ms.size() / 2], ms.back(), runs);
}

void largeCatalogue(platform::UserDefaults& defaults, const QString& data)
{
    QElapsedTimer clock;
    clock.start();
    auto catalogue = Catalogue::create(data);
    CatalogueRegistry::setShared(catalogue);
    catalogue->setSearchScope([](const QString&) { return false; });
    LibraryWindowController window(catalogue, Preferences(defaults));
    PaintCounter counter;
    window.outlineView()->viewport()->installEventFilter(&counter);
    if (!window.start({})) {
        std::fprintf(stderr, "cannot load the catalogue\n");
        std::exit(1);
    }
    window.resize(1280, 800);
    window.show();
    while (counter.paints == 0)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::printf("Start            %7.1f ms to the first painted outline (%d libraries x %d events, %zu rows)\n",
        clock.nsecsElapsed() / 1e6, kLibraries, kEventsPerLibrary, window.displayedItems().size());
    timeRuns("Rebuild", 20, [&] { window.updateOutlineView(); });
    timeRuns("Filter and sort", 50, [&] { window.setFilters(); });
    catalogue->stopSearch();
}

void responsiveness(platform::UserDefaults& defaults, const QString& data)
{
    QTemporaryDir scratch;
    const QString disk = scratch.filePath(QStringLiteral("disk"));
    QDir().mkpath(disk);
    if (geteuid() != 0 || ::mount("tmpfs", QFile::encodeName(disk).constData(), "tmpfs", 0, "size=512m") != 0) {
        std::printf("Responsiveness   skipped: needs root to mount a scratch disk\n");
        return;
    }
    QStringList paths;
    for (int i = 0; i < kGenerated; ++i) {
        const QString folder = disk + QStringLiteral("/Client %1").arg(i % 20);
        const QString footage = folder + QStringLiteral("/Footage/Library %1").arg(i);
        QDir().mkpath(footage);
        for (int c = 0; c < kClipsPerLibrary; ++c)
            makeClip(footage + QLatin1Char('/') + clipName(0, c), qint64(100'000'000) * (1 + c % 20));
        test::LibraryFixture library(folder, QStringLiteral("Library %1").arg(i));
        for (int e = 0; e < 4; ++e) {
            auto event = library.addEvent(QStringLiteral("Event %1").arg(e));
            for (int l = 0; l < kLinksPerEvent; ++l)
                event.addOriginalLink(clipName(e, l), footage + QLatin1Char('/') + clipName(e, l));
            event.addOptimizedMedia(QStringLiteral("A%1.mov").arg(e), 50'000'000);
            event.addProxyMedia(QStringLiteral("A%1.mov").arg(e), 5'000'000);
            event.addRenderFile(10'000'000);
            event.addProject(QStringLiteral("Cut %1").arg(e));
        }
        paths << library.path();
    }
    {
        // Found while the large catalogue is shown.
        auto catalogue = Catalogue::create(data);
        CatalogueRegistry::setShared(catalogue);
        catalogue->setSearchScope([](const QString&) { return false; });
        // The results come from the crawl of the scratch disk, which the
        // crawl therefore covers, as the application tells its volumes.
        VolumeInstance::setDiscoveryCoverage([disk](const QString& mountPoint) { return mountPoint == disk; });
        LibraryWindowController window(catalogue, Preferences(defaults));
        PaintCounter counter;
        window.outlineView()->viewport()->installEventFilter(&counter);
        window.start({});
        window.resize(1280, 800);
        window.show();
        runUntil([&] { return counter.paints > 0 && !window.diskWorkInProgress(); });
        const size_t rowsBefore = window.displayedItems().size();

        bench::LatenessProbe probe;
        QElapsedTimer handOver;
        handOver.start();
        catalogue->processQueryResults(paths);
        const double handOverMs = handOver.nsecsElapsed() / 1e6;
        auto measured = [&] {
            size_t done = 0;
            for (const auto& volume : catalogue->volumes()) {
                for (const auto& item : volume->rootItems()) {
                    const auto library = std::dynamic_pointer_cast<LibraryInstance>(item);
                    done += library && library->size(GeneratedMediaKind::HQ) > 0 ? 1 : 0;
                }
            }
            return done;
        };
        runUntil([&] {
            return (measured() >= size_t(kGenerated) && window.displayedItems().size() >= rowsBefore + kGenerated
                       && !window.diskWorkInProgress())
                || probe.elapsed() > 120'000;
        });
        const double seconds = probe.elapsed() / 1000.0;
        std::printf("Responsiveness   %d libraries catalogued and measured in %.1f s; 10 ms timer %s; the "
                    "discovery results took %.1f ms to hand over on the main thread\n",
            int(measured()), seconds, probe.stop().constData(), handOverMs);
        stop(*catalogue);
        VolumeInstance::setDiscoveryCoverage({});
    }
    ::umount2(QFile::encodeName(disk).constData(), MNT_DETACH);
}

void hostileBundles(platform::UserDefaults& defaults)
{
    QTemporaryDir scratch;
    const QString disk = scratch.filePath(QStringLiteral("disk"));
    QDir().mkpath(disk);
    if (geteuid() != 0 || ::mount("tmpfs", QFile::encodeName(disk).constData(), "tmpfs", 0, "size=64m") != 0) {
        std::printf("Hostile bundles  skipped: needs root to mount a scratch disk\n");
        return;
    }
    const QString outsideFile = scratch.filePath(QStringLiteral("Settings.plist"));
    {
        QFile file(outsideFile);
        if (file.open(QIODevice::WriteOnly))
            file.write("<plist><dict/></plist>");
    }
    const test::HostileBundles hostile(disk + QStringLiteral("/Bundles"), outsideFile);
    test::HostileBundles::makeFile(disk + QLatin1Char('/') + QLatin1String(VolumeIdentity::MarkerFileName),
                                   QStringLiteral("fifo"), outsideFile);
    {
        QTemporaryDir data;
        auto catalogue = Catalogue::create(data.path());
        CatalogueRegistry::setShared(catalogue);
        catalogue->setSearchScope([&](const QString& mountPoint) { return mountPoint == disk; });
        VolumeInstance::setDiscoveryCoverage([disk](const QString& mountPoint) { return mountPoint == disk; });
        LibraryWindowController window(catalogue, Preferences(defaults));
        window.start({});
        window.resize(1280, 800);
        window.show();
        bench::LatenessProbe probe; // the search began with the start
        auto catalogued = [&] {
            qsizetype found = 0;
            for (const auto& volume : catalogue->volumes())
                found += qsizetype(volume->rootItems().size());
            return found;
        };
        runUntil([&] {
            return (catalogued() >= hostile.libraries().size() && !catalogue->metadataQuery()->isGathering()
                       && !window.diskWorkInProgress())
                || probe.elapsed() > 120'000;
        });
        const double seconds = probe.elapsed() / 1000.0;
        std::printf("Hostile bundles  %lld bundles found and read in %.1f s; 10 ms timer %s\n",
            qlonglong(catalogued()), seconds, probe.stop().constData());
        stop(*catalogue);
        VolumeInstance::setDiscoveryCoverage({});
    }
    ::umount2(QFile::encodeName(disk).constData(), MNT_DETACH);
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir settings;
    platform::UserDefaults defaults;
    defaults.useFile(settings.filePath(QStringLiteral("Quillory.conf")));
    Catalogue::registerArchiveClasses();
    QTemporaryDir data;
    bench::buildLinkedCatalogue(data.path());
    if (!qEnvironmentVariableIsSet("QY_BENCH_RESPONSIVENESS_ONLY"))
        largeCatalogue(defaults, data.path());
    responsiveness(defaults, data.path());
    hostileBundles(defaults);
    return 0;
}
