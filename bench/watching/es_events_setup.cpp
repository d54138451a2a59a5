// Starts an event stream over a tree of 50,000 folders and prints the setup
// time beside a `find` over the same tree, and the kernel memory per watch
// (the growth of the kernel's slab memory divided by the watches; noisy on a
// busy machine).

#include "watching/es_events.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

namespace {

constexpr int kFanOut[] = { 10, 10, 10, 50 }; // 50,000 folders at the deepest level

void makeTree(const QString& dir, int level)
{
    if (level == int(std::size(kFanOut)))
        return;
    for (int i = 0; i < kFanOut[level]; ++i) {
        const QString child = dir + QStringLiteral("/Event %1").arg(i);
        QDir().mkdir(child);
        makeTree(child, level + 1);
    }
}

// Kernel slab memory in bytes, from /proc/meminfo.
qint64 slabBytes()
{
    QFile meminfo(QStringLiteral("/proc/meminfo"));
    if (!meminfo.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : meminfo.readAll().split('\n')) {
        if (line.startsWith("Slab:"))
            return line.mid(5).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return -1;
}

double findMilliseconds(const QString& dir)
{
    QElapsedTimer timer;
    timer.start();
    QProcess find;
    find.setStandardOutputFile(QProcess::nullDevice());
    find.start(QStringLiteral("find"), { dir, QStringLiteral("-type"), QStringLiteral("d") });
    find.waitForFinished(-1);
    return timer.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString root = dir.filePath(QStringLiteral("Volume"));
    QDir().mkdir(root);
    std::printf("making the tree...\n");
    makeTree(root, 0);

    findMilliseconds(root); // warm the dentry cache for both runs
    double findBest = 1e9;
    double streamBest = 1e9;
    int watches = 0;
    qint64 slabPerWatch = 0;
    for (int run = 0; run < 3; ++run) {
        findBest = std::min(findBest, findMilliseconds(root));
        const qint64 slabBefore = slabBytes();
        QElapsedTimer timer;
        timer.start();
        qy::ESEvents::Options options;
        options.latency = 1.0;
        options.creationFlags = qy::ESEvents::UseCFTypes | qy::ESEvents::WatchRoot | qy::ESEvents::FileEvents;
        auto stream = qy::ESEvents::create({ root }, [](qy::ESEvents&, const qy::ESEvent&) {}, options);
        const double elapsed = timer.nsecsElapsed() / 1e6;
        if (!stream) {
            std::fprintf(stderr, "%s\n", qPrintable(stream.error()));
            return 1;
        }
        streamBest = std::min(streamBest, elapsed);
        watches = (*stream)->watchCount();
        slabPerWatch = (slabBytes() - slabBefore) / std::max(watches, 1);
    }
    std::printf("folders watched:          %d\n", watches);
    std::printf("find -type d:             %.1f ms\n", findBest);
    std::printf("stream setup:             %.1f ms (%.2fx find)\n", streamBest, streamBest / findBest);
    std::printf("kernel slab per watch:    %lld bytes\n", static_cast<long long>(slabPerWatch));
    return 0;
}
