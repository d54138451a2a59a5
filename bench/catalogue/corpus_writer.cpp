// Writes the benchmarks' corpus (common/library_corpus.h) into a folder and
// leaves it there, to try the application itself over it:
//
//   bench_corpus_writer <folder> [libraries [entries per event]]   (default: 1000 430)
//
// then start it with QUILLORY_DISCOVERY_SCOPE set to that folder's disk.

#include "common/library_corpus.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>

#include <cstdio>

#include <sys/statvfs.h>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    if (arguments.isEmpty()) {
        std::printf("usage: bench_corpus_writer <folder> [libraries [entries per event]]\n");
        return 2;
    }
    const QString root = QDir(arguments[0]).absolutePath();
    const int libraries = arguments.value(1, QStringLiteral("1000")).toInt();
    const int entries = arguments.value(2, QStringLiteral("430")).toInt();
    if (libraries <= 0 || entries <= 0 || !QDir().mkpath(root)) {
        std::printf("cannot write %d libraries of %d entries an event into %s\n", libraries, entries,
            qPrintable(root));
        return 2;
    }
    QElapsedTimer timer;
    timer.start();
    qy::bench::writeCorpus(root, libraries, entries, true);
    // The corpus's writes are not checked one by one: a disk that filled up
    // is told here (a tmpfs needs nr_inodes=8m, or 0 for no limit, for a
    // thousand libraries).
    struct statvfs disk {};
    const bool read = ::statvfs(qPrintable(root), &disk) == 0;
    if (read && ((disk.f_files > 0 && disk.f_favail == 0) || (disk.f_blocks > 0 && disk.f_bavail == 0))) {
        std::printf("the disk of %s is full: the corpus is incomplete\n", qPrintable(root));
        return 1;
    }
    std::printf("%d libraries written into %s in %lld ms\n", libraries, qPrintable(root), timer.elapsed());
    return 0;
}
