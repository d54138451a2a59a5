// Volume identities and mount tracking with 50 real tmpfs mounts (needs
// root), and the inotify watches that the event streams of a catalogue of
// 1,000 libraries take.
//
//   FirstIdentityOf50Volumes (printed once): the same with every marker read.
//   IdentityOf50Volumes: the identity of every mounted volume, as at start-up
//     once each marker has been read (cached).
//   Restore50Volumes: 50 archived volumes restored and matched by identity
//     to their mount points.
//   MountChangeWith50Volumes: one disk mounted with 50 volumes listening, from
//     the kernel's report to the last volume told.
//   WatchesFor1000Libraries (printed once): watches of a volume's stream over
//     1,000 catalogued bundles of one event each.
//   ExternalMediaGroupsOf100000References/1 and /0: a volume's external-media
//     groups made anew, per library and volume-wide, as every outline rebuild
//     makes them.

#include "common/followed_bundle.h"
#include "model/event_instance.h"
#include "model/external_file_reference.h"
#include "model/library_instance.h"
#include "model/physical_external_file.h"
#include "model/physical_originals_group.h"
#include "model/volume_physical_media.h"
#include "platform/keyed_archiver.h"
#include "platform/keyed_unarchiver.h"
#include "volumes/mount_events.h"
#include "volumes/volume_identity.h"
#include "volumes/volume_instance.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <cstdio>

#include <sys/mount.h>
#include <unistd.h>

namespace {

using namespace qy;

constexpr int kVolumes = 50;

// Tmpfs mounts in a temporary folder, unmounted at exit.
class Mounts {
public:
    bool mount(const QString& name)
    {
        const QString point = m_dir.filePath(name);
        QDir().mkpath(point);
        if (::mount("tmpfs", QFile::encodeName(point).constData(), "tmpfs", 0, "size=1m") != 0)
            return false;
        m_points.append(point);
        return true;
    }
    void unmountLast()
    {
        ::umount2(QFile::encodeName(m_points.takeLast()).constData(), MNT_DETACH);
    }
    ~Mounts()
    {
        while (!m_points.isEmpty())
            unmountLast();
    }
    const QStringList& points() const { return m_points; }

private:
    QTemporaryDir m_dir;
    QStringList m_points;
};

Mounts& volumes()
{
    static Mounts mounts;
    return mounts;
}

bool waitFor(const std::function<bool()>& condition, int ms = 10000)
{
    QDeadlineTimer deadline(ms);
    while (!condition() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    return condition();
}

void IdentityOf50Volumes(benchmark::State& state)
{
    for (auto _ : state) {
        for (const QString& point : volumes().points())
            benchmark::DoNotOptimize(VolumeIdentity::volumeIdentifierFromPath(point));
    }
}
BENCHMARK(IdentityOf50Volumes)->Unit(benchmark::kMillisecond);

void Restore50Volumes(benchmark::State& state)
{
    std::vector<QByteArray> archives;
    for (const QString& point : volumes().points()) {
        auto volume = VolumeInstance::create(point);
        archives.push_back(*platform::KeyedArchiver::archivedData(std::static_pointer_cast<platform::Archivable>(volume)));
    }
    for (auto _ : state) {
        for (const QByteArray& archive : archives) {
            auto restored = platform::KeyedUnarchiver::unarchivedObject<VolumeInstance>(archive);
            if (!restored || !(*restored)->online())
                state.SkipWithError("a volume was not found again");
        }
        state.PauseTiming();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(Restore50Volumes)->Unit(benchmark::kMillisecond)->Iterations(5);

void MountChangeWith50Volumes(benchmark::State& state)
{
    std::vector<std::shared_ptr<VolumeInstance>> listening;
    for (const QString& point : volumes().points())
        listening.push_back(VolumeInstance::create(point));
    int told = 0;
    // Observers are told in the order they were added: this one comes last.
    const quint64 last = MountEvents::shared().addObserver(
        { [&](const QString&, const QString&) { ++told; }, [](const QString&) { }, {} });
    waitFor([] { return false; }, 500); // the reports of the volumes' own mounts
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const int before = told;
        if (!volumes().mount(QStringLiteral("Extra %1").arg(n++))) {
            state.SkipWithError("cannot mount (root needed)");
            break;
        }
        state.ResumeTiming();
        MountEvents::shared().refresh();
        if (!waitFor([&] { return told > before; }))
            state.SkipWithError("the mount was not reported");
        state.PauseTiming();
        volumes().unmountLast();
        MountEvents::shared().refresh();
        state.ResumeTiming();
    }
    MountEvents::shared().removeObserver(last);
}
BENCHMARK(MountChangeWith50Volumes)->Unit(benchmark::kMillisecond)->Iterations(20);

// The external-media groups of a volume whose 1,000 libraries link 100
// originals each outside their bundles (one clip in ten shared with another
// library), made anew as every rebuild of the outline does: per library
// (grouping) and in one volume-wide group.
void ExternalMediaGroupsOf100000References(benchmark::State& state)
{
    auto volume = VolumeInstance::create(volumes().points().first());
    const auto originals = VolumePhysicalMedia::of(volume)->externalMediaGroup();
    std::vector<std::shared_ptr<LibraryInstance>> libraries; // events only point at them
    std::vector<std::shared_ptr<EventInstance>> events;
    for (int i = 0; i < 1000; ++i) {
        libraries.push_back(std::make_shared<LibraryInstance>());
        events.push_back(std::make_shared<EventInstance>());
        events.back()->setLibrary(libraries.back());
    }
    for (int i = 0; i < 1000; ++i) {
        for (int f = 0; f < 100; ++f) {
            auto file = std::make_shared<PhysicalExternalFile>();
            file->setFileSize(1'000'000 + uint64_t(f));
            originals->addPhysicalFile(file);
            for (int shared = 0; shared < (f % 10 == 0 ? 2 : 1); ++shared) {
                auto reference = std::make_shared<ExternalFileReference>();
                reference->setEvent(events[size_t((i + shared) % 1000)]);
                reference->setPhysicalFile(file);
                file->addExternalFileReference(reference);
            }
        }
    }
    for (auto _ : state)
        volume->createExternalMediaGroups(state.range(0) != 0);
}
BENCHMARK(ExternalMediaGroupsOf100000References)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(5);

void printWatchesFor1000Libraries()
{
    Mounts disk;
    if (!disk.mount(QStringLiteral("Libraries")))
        return;
    const QString root = disk.points().first();
    auto volume = VolumeInstance::create(root);
    const QStringList folders { "Event/Original Media", "Event/Transcoded Media/High Quality Media",
                                "Event/Transcoded Media/Proxy Media", "Event/Render Files/High Quality Media",
                                "Event/Render Files/Peaks Data", "Event/Analysis Files", "Event/Shared Items",
                                "Motion Templates.localized", "__Temp" };
    int created = 0;
    for (int i = 0; i < 1000; ++i) {
        const QString bundle = QStringLiteral("%1/Projects %2/Library %3.fcpbundle").arg(root).arg(i / 100).arg(i);
        for (const QString& folder : folders)
            QDir().mkpath(bundle + QLatin1Char('/') + folder);
        created += 13;
        volume->addRootItem(std::make_shared<bench::FollowedBundle>(bundle));
    }
    waitFor([&] { return volume->watchedPaths().size() == 1000; });
    std::printf("WatchesFor1000Libraries: %d inotify watches for 1000 bundles (%d folders inside them, "
                "in 10 folders on a volume)\n",
                volume->watchCount(), created);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (geteuid() != 0) {
        std::printf("These benchmarks mount tmpfs file systems: run them as root.\n");
        return 0;
    }
    VolumeInstance::registerArchiveClass();
    for (int i = 0; i < kVolumes; ++i) {
        if (!volumes().mount(QStringLiteral("Volume %1").arg(i)))
            return 1;
        VolumeIdentity::volumeIdentifierFromPath(volumes().points().last(), true);
    }
    // The first read of every marker, with nothing cached.
    for (const QString& point : volumes().points())
        VolumeIdentity::forgetMountPoint(point);
    QElapsedTimer first;
    first.start();
    for (const QString& point : volumes().points())
        VolumeIdentity::volumeIdentifierFromPath(point);
    std::printf("FirstIdentityOf50Volumes: %.1f ms (markers read, nothing cached)\n", first.nsecsElapsed() / 1e6);
    printWatchesFor1000Libraries();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
