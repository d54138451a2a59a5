// The inotify watches a volume's stream takes over a disk of libraries shaped
// as Final Cut Pro writes them, with one folder per render and thumbnail item
// (about 250 folders per event), against the folders in the bundles (what a
// stream watching every folder took); the time to watch them, the longest
// turn of the main loop meanwhile, and what a periodic refresh's dating of
// every event by its folders costs. Needs root: the disk is a tmpfs.
//
//   bench_watch_scope_bench [libraries [events per library [items per kind]]]
//     (default: 40 10 120)

#include "model/folder_measure.h"
#include "common/disk_bench_arguments.h"
#include "common/followed_bundle.h"
#include "common/scratch_tmpfs.h"
#include "volumes/volume_instance.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace qy;

int folders = 0;

void makeFolder(const QString& path)
{
    if (::mkdir(QFile::encodeName(path).constData(), 0755) == 0)
        ++folders;
}

void makeFile(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
        if (::ftruncate(fd, 4096) != 0)
            std::perror("ftruncate");
        ::close(fd);
    }
}

void makeEvent(const QString& event, int items)
{
    makeFolder(event);
    makeFile(event + QStringLiteral("/CurrentVersion.fcpevent"));
    for (const char* folder : { "Original Media", "Transcoded Media", "Transcoded Media/High Quality Media",
                                "Transcoded Media/Proxy Media", "Render Files", "Render Files/High Quality Media",
                                "Render Files/Thumbnail Media", "Render Files/Peaks Data", "Analysis Files",
                                "Analysis Files/Optical Flow", "Shared Items", "Shared Items/Share", "Project" })
        makeFolder(event + QLatin1Char('/') + QLatin1String(folder));
    makeFile(event + QStringLiteral("/Project/CurrentVersion.fcpevent"));
    makeFile(event + QStringLiteral("/Shared Items/Share/ShareStatus.plist"));
    for (int i = 0; i < items; ++i) {
        const QString name = QStringLiteral("%1").arg(i, 32, 16, QLatin1Char('0'));
        for (const char* kind : { "Render Files/High Quality Media/", "Render Files/Thumbnail Media/" }) {
            const QString item = event + QLatin1Char('/') + QLatin1String(kind) + name;
            makeFolder(item);
            makeFile(item + QStringLiteral("/Frame 0 - 1023"));
        }
        makeFile(event + QStringLiteral("/Original Media/Clip %1.mov").arg(i));
        makeFile(event + QStringLiteral("/Render Files/Peaks Data/%1").arg(name));
    }
}

double msSince(const QElapsedTimer& timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const auto args = bench::diskBenchArguments({ 40, 10, 120 });
    if (!args)
        return 0;
    const auto [libraries, events, items] = args->numbers;

    QTemporaryDir dir;
    const QString root = dir.filePath(QStringLiteral("Disk"));
    const bench::ScratchTmpfs disk(root, "size=4g,nr_inodes=8m");
    if (!disk.mounted())
        return 1;

    QStringList bundles;
    QStringList eventFolders;
    for (int l = 0; l < libraries; ++l) {
        const QString bundle = QStringLiteral("%1/Clients/Client %2/Library %3.fcpbundle").arg(root).arg(l % 10).arg(l);
        QDir().mkpath(bundle);
        ++folders;
        makeFolder(bundle + QStringLiteral("/__Temp"));
        for (int e = 0; e < events; ++e) {
            eventFolders << bundle + QStringLiteral("/Event %1").arg(e);
            makeEvent(eventFolders.last(), items);
        }
        bundles << bundle;
    }

    auto volume = VolumeInstance::create(root);
    if (!volume)
        return 1;
    // The longest turn of the main loop while the trees are watched.
    QElapsedTimer turn;
    double longestTurn = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        longestTurn = std::max(longestTurn, msSince(turn));
        turn.restart();
    });
    ticker.start(0);
    QElapsedTimer timer;
    timer.start();
    turn.start();
    for (const QString& bundle : bundles)
        volume->addRootItem(std::make_shared<bench::FollowedBundle>(bundle));
    while (volume->watchedPaths().size() < bundles.size() || volume->watchUpdatePending())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const double watchMs = msSince(timer);
    ticker.stop();

    timer.restart();
    int changed = 0;
    for (const QString& event : eventFolders)
        changed += FolderMeasure::eventFolders(event, QDateTime::currentDateTimeUtc().addSecs(60)).newerFound ? 1 : 0;
    const double datingMs = msSince(timer);

    std::printf("%d libraries, %lld events, %d folders in the bundles (each its own watch before)\n", libraries,
                qint64(eventFolders.size()), folders);
    std::printf("watches taken now        %9d   (%.1f per event)\n", volume->watchCount(),
                double(volume->watchCount()) / double(eventFolders.size()));
    std::printf("trees watched in         %9.1f ms   longest main-loop turn %.1f ms\n", watchMs, longestTurn);
    std::printf("refresh: events dated    %9.1f ms   (every folder of every event, %d changed)\n", datingMs, changed);
    std::fflush(stdout);
    return 0;
}
