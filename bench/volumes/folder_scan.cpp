// Scans a generated tree of 500,000 entries holding 300 library and cache
// bundles with the folder scanner, and times `fd` (Debian's fdfind) and GNU
// `find` looking for the same bundles in the same tree in the same run. Each
// tool runs five times on a warm cache; the best and median times are shown,
// with the ratios to ours. Pass a folder to build the tree there (default: a
// temporary folder).

#include "volumes/folder_scanner.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <vector>

namespace {

// Fills a temporary folder with a tree of known size, then times the scanner and each outside tool
// through the same timing helper, so that warm-up, run count and statistics are alike. Every run
// returns how many bundles it found, which lets the printed lines be checked against each other as
// well as compared for speed. The scanner goes first because the later lines divide its best time
// by theirs.
constexpr int kTop = 20, kMiddle = 25, kLeaf = 20; // 10,000 folders
constexpr int kFilesPerFolder = 49; // 490,000 files
constexpr int kBundles = 300;
constexpr int kEntriesPerBundle = 10;

// Returns the number of entries by arithmetic: 490,000 files or bundle entries, plus 10,000
// client, 500 project and 20 disk folders, 500,520 in all.
int buildTree(const QString& root)
{
    int entries = 0;
    int bundle = 0;
    QByteArray content("x");
    for (int t = 0; t < kTop; ++t)
        for (int m = 0; m < kMiddle; ++m)
            for (int l = 0; l < kLeaf; ++l) {
                const QString folder
                    = root + QStringLiteral("/Disk %1/Projects %2/Client %3").arg(t).arg(m).arg(l);
                QDir().mkpath(folder);
                // The first client of a project folder also counts that folder, and the first of a
                // disk the disk too: 3, 2 or 1.
                entries += l == 0 ? (m == 0 ? 3 : 2) : 1;
                // Numbers the client folders 0 to 9,999. Every 33rd gets a bundle until 300 are
                // placed, the last at 299 * 33 = 9,867. Such a folder has 38 clips, as its bundle
                // brings 11 entries: itself, Event and 9 render files.
                const int index = (t * kMiddle + m) * kLeaf + l;
                const int files
                    = kFilesPerFolder - ((index % 33 == 0 && bundle < kBundles) ? kEntriesPerBundle + 1 : 0);
                for (int f = 0; f < files; ++f) {
                    QFile file(folder + QStringLiteral("/clip %1.mov").arg(f));
                    file.open(QIODevice::WriteOnly);
                    file.write(content);
                    ++entries;
                }
                if (files < kFilesPerFolder) {
                    // Chosen before bundle++ below moves the number on. Numbers 2, 5, 8 and so on
                    // become caches: 100 of the 300.
                    const QString extension
                        = bundle % 3 == 2 ? QStringLiteral("fcpcache") : QStringLiteral("fcpbundle");
                    const QString bundlePath
                        = folder + QStringLiteral("/Library %1.%2").arg(bundle++).arg(extension);
                    QDir().mkpath(bundlePath + QStringLiteral("/Event"));
                    for (int f = 0; f < kEntriesPerBundle - 1; ++f) {
                        QFile file(bundlePath + QStringLiteral("/Event/render %1").arg(f));
                        file.open(QIODevice::WriteOnly);
                    }
                    entries += kEntriesPerBundle + 1;
                }
            }
    return entries;
}

struct Timing {
    double best = 0;
    double median = 0;
    int found = 0;
};

Timing timeRuns(const std::function<int()>& run)
{
    run(); // warm the cache
    std::vector<double> ms;
    int found = 0;
    for (int i = 0; i < 5; ++i) {
        QElapsedTimer timer;
        timer.start();
        found = run();
        ms.push_back(timer.nsecsElapsed() / 1e6);
    }
    // Once sorted, the first of the five is the best and index 5 / 2 = 2 the median. The count is
    // that of the last run.
    std::sort(ms.begin(), ms.end());
    return { ms.front(), ms[ms.size() / 2], found };
}

// Counts one result per output line, which holds because no name in the tree has a line break. The
// time measured around it includes starting the process and reading its output.
int countLines(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(-1);
    return int(process.readAllStandardOutput().count('\n'));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir temporary(
        app.arguments().value(1, QDir::tempPath()) + QStringLiteral("/folder-scan-XXXXXX"));
    const QString root = temporary.path();
    std::printf("Building the tree in %s...\n", qPrintable(root));
    std::fflush(stdout);
    const int entries = buildTree(root);
    std::printf("%d entries, %d bundles\n\n", entries, kBundles);

    const Timing ours = timeRuns([&] {
        // Atomic so that the count stays right even if the callback runs on several threads, and
        // local so that each run starts at zero.
        std::atomic<int> found = 0;
        qy::FolderScanner::findBundles(root, [&](const QString&) { ++found; });
        return found.load();
    });
    std::printf("%-44s best %8.1f ms  median %8.1f ms  found %d\n", "FolderScanner::findBundles", ours.best,
        ours.median, ours.found);

    const auto compare = [&](const char* name, const QString& program, const QStringList& arguments) {
        if (QStandardPaths::findExecutable(program).isEmpty()) {
            std::printf("%-44s not installed\n", name);
            return;
        }
        const Timing t = timeRuns([&] { return countLines(program, arguments); });
        std::printf("%-44s best %8.1f ms  median %8.1f ms  found %d  ours/it %.2f\n", name, t.best, t.median,
            t.found, ours.best / t.best);
    };
    // The "." is the pattern that matches every name; without it fd would take the root for the
    // pattern.
    const QStringList fdArguments { "-HI", "-t", "d", "-e", "fcpbundle", "-e", "fcpcache", ".", root };
    compare("fdfind -HI -t d -e fcpbundle -e fcpcache", QStringLiteral("fdfind"), fdArguments);
    compare("fdfind -e fcpbundle -e fcpcache", QStringLiteral("fdfind"),
        { "-e", "fcpbundle", "-e", "fcpcache", ".", root });
    // The parentheses make the folder test, -print and -prune apply to both names, as -o binds
    // loosest. Pruning keeps find out of each bundle it has printed.
    compare("find -xdev (bundles pruned)", QStringLiteral("find"),
        { root, "-xdev", "-type", "d", "(", "-name", "*.fcpbundle", "-o", "-name", "*.fcpcache", ")",
            "-print", "-prune" });
    compare("find (every match)", QStringLiteral("find"),
        { root, "-type", "d", "(", "-name", "*.fcpbundle", "-o", "-name", "*.fcpcache", ")" });
    return 0;
}
