// A library copied onto a disk the catalogue already knows: the time from
// the end of the copy (`cp -a` exits, its last file written) to the library
// catalogued with its sizes, over a disk of N catalogued libraries (200 by
// default). Needs root: the disk is a tmpfs mounted in a temporary folder.
//
//   bench_arrival_bench [N] [copies]   (200 libraries, 5 copies)
//
// Each copy is a library of 8 events made in a staging folder on another
// file system, copied into the folder of a catalogued library. A bundle is
// handed over once nothing in it changed for BundleArrivals::QuietMs (2 s),
// which is most of this figure. The window
// shows a new row at its next coalesced refresh (up to 2 s later), which is
// not part of this figure.

#include "catalogue/bundle_arrivals.h"
#include "common/catalogue_over_disk.h"
#include "common/scratch_tmpfs.h"
#include "catalogue/catalogue.h"
#include "model/catalogue_registry.h"
#include "model/generated_media_kind.h"
#include "model/library_instance.h"
#include "volumes/volume_instance.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

using namespace qy;

constexpr int kEvents = 8;
constexpr uint64_t kOptimized = 3'000'000;
constexpr uint64_t kRender = 1'000'000;

bool writeFile(const QString& path, uint64_t size, const QByteArray& contents = {})
{
    const int fd
        = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    bool ok
        = contents.isEmpty() || ::write(fd, contents.constData(), size_t(contents.size())) == contents.size();
    if (contents.isEmpty() && size > 0)
        ok = ::ftruncate(fd, off_t(size)) == 0;
    ::close(fd);
    return ok;
}

// An empty event database with the tables the reader queries.
QByteArray eventDatabase(const QString& folder)
{
    const QString path = folder + QStringLiteral("/template.fcpevent");
    sqlite3* db = nullptr;
    if (sqlite3_open(QFile::encodeName(path).constData(), &db) != SQLITE_OK)
        return {};
    sqlite3_exec(db,
        "CREATE TABLE ZCOLLECTION (Z_PK INTEGER PRIMARY KEY, ZTYPE VARCHAR, ZNAME VARCHAR, ZMETADATA "
        "INTEGER);"
        "CREATE TABLE ZCOLLECTIONMD (Z_PK INTEGER PRIMARY KEY, ZDICTIONARYDATA BLOB);"
        "CREATE TABLE Z_3CHILDCOLLECTIONS (Z_3PARENTCOLLECTIONS INTEGER, Z_3CHILDCOLLECTIONS INTEGER);",
        nullptr, nullptr, nullptr);
    sqlite3_close(db);
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    const QByteArray bytes = file.readAll();
    file.remove();
    return bytes;
}

// A library of kEvents events, each with optimized media and a render file
// (sparse: the disk holds the names, not the bytes).
QString makeLibrary(const QString& folder, const QString& name, const QByteArray& database)
{
    const QString bundle = folder + QLatin1Char('/') + name + QStringLiteral(".fcpbundle");
    QDir().mkpath(bundle);
    writeFile(bundle + QStringLiteral("/Settings.plist"), 0,
        QStringLiteral(
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>libraryID</key>"
            "<string>BENCH-%1</string></dict></plist>\n")
            .arg(name)
            .toUtf8());
    for (int e = 0; e < kEvents; ++e) {
        const QString event = bundle + QStringLiteral("/Event %1").arg(e);
        QDir().mkpath(event + QStringLiteral("/Transcoded Media/High Quality Media"));
        QDir().mkpath(event + QStringLiteral("/Render Files/High Quality Media/BENCH"));
        QDir().mkpath(event + QStringLiteral("/Original Media"));
        writeFile(event + QStringLiteral("/CurrentVersion.fcpevent"), 0, database);
        writeFile(event + QStringLiteral("/Transcoded Media/High Quality Media/Clip.mov"), kOptimized);
        writeFile(event + QStringLiteral("/Render Files/High Quality Media/BENCH/Render.mov"), kRender);
        writeFile(event + QStringLiteral("/Original Media/Clip.mov"), 5'000'000);
    }
    return bundle;
}

bool measured(const LibraryInstance& library)
{
    return !library.missing() && int(library.events().size()) == kEvents
        && library.size(GeneratedMediaKind::HQ) == kEvents * kOptimized
        && library.size(GeneratedMediaKind::Render) == kEvents * kRender;
}

std::shared_ptr<LibraryInstance> libraryAt(const Catalogue& catalogue, const QString& path)
{
    for (const auto& volume : catalogue.volumes()) {
        for (const auto& item : volume->rootItems()) {
            if (item->fullPath() == path)
                return std::dynamic_pointer_cast<LibraryInstance>(item);
        }
    }
    return nullptr;
}

// Spins the event loop until the condition holds; false after the limit.
bool spinUntil(const std::function<bool()>& condition, int limitMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > limitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
    }
    return true;
}

int run(int libraries, int copies)
{
    QTemporaryDir mountDir;
    QTemporaryDir staging;
    QTemporaryDir dataFolder;
    const QString root = mountDir.filePath(QStringLiteral("Media"));
    const bench::ScratchTmpfs disk(root, "size=2g");
    if (!disk.mounted())
        return 1;

    // Libraries spread over up to 20 client folders; copies go into those.
    const int clients = std::min(libraries, 20);
    const QByteArray database = eventDatabase(staging.path());
    for (int i = 0; i < libraries; ++i)
        makeLibrary(root + QStringLiteral("/Clients/Client %1").arg(i % clients),
            QStringLiteral("Library %1").arg(i), database);

    Catalogue::registerArchiveClasses();
    const auto catalogue
        = bench::startCatalogueOver(root, dataFolder.path(), 60 * 60 * 1000, Catalogue::LongestSaveWaitMs);
    if (!catalogue)
        return 1;
    const bool ready = spinUntil(
        [&] {
            int done = 0;
            for (const auto& volume : catalogue->volumes()) {
                for (const auto& item : volume->rootItems()) {
                    const auto library = std::dynamic_pointer_cast<LibraryInstance>(item);
                    done += library && measured(*library) ? 1 : 0;
                }
            }
            return done == libraries && catalogue->bundleArrivals()
                && catalogue->bundleArrivals()->watchedFolders().size() >= clients;
        },
        600'000);
    if (!ready) {
        std::printf("the disk of %d libraries was not catalogued in 10 minutes\n", libraries);
        catalogue->stopSearch();
        return 2;
    }

    std::vector<double> times;
    for (int c = 0; c < copies; ++c) {
        const QString name = QStringLiteral("Copied %1").arg(c);
        const QString source = makeLibrary(staging.filePath(name), name, database);
        const QString into = root + QStringLiteral("/Clients/Client %1").arg(c % clients);
        QProcess copy;
        copy.start(QStringLiteral("cp"), { QStringLiteral("-a"), source, into });
        copy.waitForFinished(-1);
        QElapsedTimer sinceEnd;
        sinceEnd.start();
        const QString arrived = into + QStringLiteral("/") + name + QStringLiteral(".fcpbundle");
        const bool catalogued = spinUntil(
            [&] {
                const auto library = libraryAt(*catalogue, arrived);
                return library && measured(*library);
            },
            60'000);
        const double ms = double(sinceEnd.nsecsElapsed()) / 1e6;
        if (!catalogued) {
            std::printf("copy %d: NOT catalogued with its sizes within 60 s\n", c + 1);
            catalogue->stopSearch();
            return 2;
        }
        std::printf("copy %d: %7.1f ms\n", c + 1, ms);
        std::fflush(stdout);
        times.push_back(ms);
    }
    std::sort(times.begin(), times.end());
    std::printf("copy's end to the library catalogued with its sizes, over %d libraries: median %.0f ms, "
                "worst %.0f ms (goal under %d ms)\n",
        libraries, times[times.size() / 2], times.back(), BundleArrivals::QuietMs + 1000);
    catalogue->stopSearch();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (geteuid() != 0) {
        std::printf("This benchmark mounts a tmpfs: run it as root.\n");
        return 0;
    }
    const QStringList args = app.arguments().mid(1);
    const int libraries = args.size() > 0 ? args.value(0).toInt() : 200;
    const int copies = args.size() > 1 ? args.value(1).toInt() : 5;
    return run(std::max(1, libraries), std::max(1, copies));
}
