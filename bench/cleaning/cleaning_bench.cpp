// Removing the generated media of a library of 100,000 files with the
// cleaner against "rm -rf" of the same folders, and trashing them on the
// same disk, which must move them without copying any data.

#include "cleaning/event_folder_cleaner.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Times two ways of emptying the same generated-media folders, then checks that trashing moves
// files instead of copying them. Each of two rounds writes the library, times rm on it, writes it
// again and times the cleaner. A last library goes to the trash, and one clip's inode, read before
// and after, decides the exit status. Both contenders work on the folders listed here, so the list
// and the kinds asked for in request() must stay in step.
constexpr int kEvents = 10;
constexpr int kFilesPerFolder = 2500; // 10 events x 4 kinds x 2,500 = 100,000 files
const char* const kFolders[] = { "Render Files/High Quality Media", "Transcoded Media/Proxy Media",
                                 "Transcoded Media/High Quality Media", "Analysis Files/Optical Flow" };

void makeLibrary(const QString& library)
{
    // At 1 KiB a file the whole library is about 102 MB, so the timings weigh directory entries
    // more than data.
    const QByteArray block(1024, 'x');
    for (int e = 0; e < kEvents; ++e) {
        for (const char* folder : kFolders) {
            const QString path = QStringLiteral("%1/Event %2/%3").arg(library).arg(e).arg(QLatin1String(folder));
            QDir().mkpath(path);
            for (int f = 0; f < kFilesPerFolder; ++f) {
                const QByteArray name = QFile::encodeName(QStringLiteral("%1/clip %2.mov").arg(path).arg(f));
                const int fd = open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
                if (fd < 0 || write(fd, block.constData(), block.size()) != block.size())
                    std::perror("write");
                close(fd);
            }
        }
    }
    // Flushes the new files before any timer starts, so that their pending writes do not slow
    // whichever removal follows.
    sync();
}

qy::EventCleanRequest request(const QString& library, int event)
{
    qy::EventCleanRequest r;
    r.containerPath = library;
    r.eventPathFromContainer = QStringLiteral("Event %1").arg(event);
    for (qy::GeneratedMediaKind kind : { qy::GeneratedMediaKind::Render, qy::GeneratedMediaKind::Proxy,
                                         qy::GeneratedMediaKind::HQ, qy::GeneratedMediaKind::Flow })
        r.kinds[kind] = true;
    return r;
}

double cleanLibrary(const QString& library, bool toTrash, qint64* removed)
{
    QElapsedTimer timer;
    timer.start();
    // One disposal serves every event, so its report adds up over the whole library; the count is
    // of reported items, and a folder moved whole can be one item.
    qy::MediaDisposal disposal(toTrash);
    for (int e = 0; e < kEvents; ++e)
        qy::EventFolderCleaner::clean(request(library, e), disposal);
    *removed = disposal.report().removed.size();
    return timer.nsecsElapsed() / 1e6;
}

double removeWithRm(const QString& library)
{
    // The 40 paths are built before the timer starts, leaving only rm's own start and run in the
    // measurement.
    QStringList folders;
    for (int e = 0; e < kEvents; ++e) {
        for (const char* folder : kFolders)
            folders << QStringLiteral("%1/Event %2/%3").arg(library).arg(e).arg(QLatin1String(folder));
    }
    QElapsedTimer timer;
    timer.start();
    QProcess::execute(QStringLiteral("rm"), QStringList { QStringLiteral("-rf") } + folders);
    return timer.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/QuilloryBench-XXXXXX"));
    // Must be set before anything is trashed: it puts the trash inside the temporary folder, on
    // the library's filesystem and away from the user's own.
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir.filePath(QStringLiteral("data"))));
    const QString library = dir.filePath(QStringLiteral("Bench.fcpbundle"));
    std::printf("Generated media of %d files in %d events\n", kEvents * 4 * kFilesPerFolder, kEvents);
    for (int round = 0; round < 2; ++round) {
        makeLibrary(library);
        const double rm = removeWithRm(library);
        // rm has just emptied the folders, so the cleaner needs a fresh set.
        makeLibrary(library);
        qint64 removed = 0;
        const double clean = cleanLibrary(library, false, &removed);
        std::printf("delete: cleaner %.0f ms (%lld items), rm -rf %.0f ms, ratio %.2f\n", clean,
                    static_cast<long long>(removed), rm, clean / rm);
    }
    makeLibrary(library);
    struct stat before;
    stat(QFile::encodeName(library + QStringLiteral("/Event 0/Render Files/High Quality Media/clip 7.mov")).constData(), &before);
    qint64 trashed = 0;
    const double trash = cleanLibrary(library, true, &trashed);
    struct stat after;
    // An inode number is unique only within one device, hence both comparisons; after is read only
    // if stat succeeded.
    const bool sameInode = stat(QFile::encodeName(dir.filePath(QStringLiteral("data/Trash/files/High Quality Media/clip 7.mov"))).constData(), &after) == 0
        && after.st_ino == before.st_ino && after.st_dev == before.st_dev;
    std::printf("trash: %.0f ms for %lld moves (render and flow folders whole, proxy and optimized files one by one), data copied: %s\n", trash,
                static_cast<long long>(trashed), sameInode ? "no (same inode)" : "YES");
    return sameInode ? 0 : 1;
}
