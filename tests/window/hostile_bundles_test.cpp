/*
 * Runs the whole catalogue over a scratch disk of deliberately broken bundles and checks what it
 * does to the rest of the system. Seven kinds of broken file, each put in place of six library
 * files and one cache file, give 42 libraries and 7 caches. The bundles are made first, then the
 * watches are set, and only then does the test become an unprivileged user and start the search.
 * While the search runs, a timer measures how long the main thread is held up, the watches note
 * file events, and a logger collects the reports.
 */
#include "window/catalogue.h"

#include "fixtures/event_fixture.h"
#include "fixtures/library_fixture.h"
#include "logging/recording_logger.h"
#include "model/library_instance.h"
#include "support/unprivileged.h"
#include "support/event_loop.h"
#include "support/folder_watch.h"
#include "support/scratch_mount.h"
#include "volumes/volume_identity.h"
#include "volumes/volume_instance.h"
#include "window/metadata_query.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace qy {
namespace {

using test::CacheFixture;
using test::kNobody;
using test::LibraryFixture;
using test::ScratchMount;
using test::waitUntil;

// The files Quillory reads in a bundle, by their path in it.
const char* const kLibraryFiles[] = { "Settings.plist", ".lock", ".lock-info", "CurrentVersion.plist",
                                      "Day/CurrentVersion.fcpevent", "Day/Shared Items/Share/ShareStatus.plist" };
// The one file that is replaced in a cache bundle.
const char* const kCacheFile = "Info.plist";
// What such a file may be instead; the first four cannot be read at all.
const char* const kKinds[] = { "fifo", "socket", "link to dev-zero", "link outside", "huge", "empty", "garbage" };
// Compared with the index into kKinds, so the kinds that cannot be read have to stay at the front
// of that array.
constexpr int kUnreadableKinds = 4;

// Puts a file of the given kind at the path, replacing what is there; a path that does not exist
// yet is fine, since its folder is created. A failed ASSERT leaves only this function, so the
// caller has to look for failures itself.
void makeHostile(const QString& path, const QString& kind, const QString& outsideFile)
{
    const QByteArray native = QFile::encodeName(path);
    ::unlink(native.constData());
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (kind == QLatin1String("fifo")) {
        ASSERT_EQ(mkfifo(native.constData(), 0644), 0);
    } else if (kind == QLatin1String("socket")) {
        // Bound by its name in its own folder: a socket path is short.
        const QByteArray here = QFile::encodeName(QDir::currentPath());
        // The address of a socket holds roughly a hundred bytes, fewer than a path deep in a
        // bundle may need. The working folder belongs to the whole process, so it is set back
        // afterwards.
        ASSERT_EQ(chdir(QFile::encodeName(QFileInfo(path).path()).constData()), 0);
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        qstrncpy(address.sun_path, QFile::encodeName(QFileInfo(path).fileName()).constData(), sizeof address.sun_path);
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        // Closing the socket does not remove its file, and the file is what the test needs.
        close(fd);
        ASSERT_EQ(chdir(here.constData()), 0);
    } else if (kind == QLatin1String("link to dev-zero")) {
        // Reading this to the end would never finish.
        ASSERT_EQ(symlink("/dev/zero", native.constData()), 0);
    } else if (kind == QLatin1String("link outside")) {
        ASSERT_EQ(symlink(QFile::encodeName(outsideFile).constData(), native.constData()), 0);
    } else if (kind == QLatin1String("huge")) {
        // 2^40 bytes, one TiB in length, though it takes up hardly any space on the small scratch
        // disk.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.resize(qint64(1) << 40)); // sparse
    } else if (kind == QLatin1String("empty")) {
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    } else if (kind == QLatin1String("garbage")) {
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        QByteArray bytes(4096, '\0');
        // A fixed pattern rather than random bytes, so each run sees the same content: 0, then
        // 7919 % 251 = 138, and so on, repeating after 251 bytes.
        for (int i = 0; i < bytes.size(); ++i)
            bytes[i] = char((i * 7919) % 251);
        file.write(bytes);
    }
}


// A disk of bundles in which each file Quillory reads is, in turn, each
// hostile kind of file. Run by an unprivileged user, the application keeps
// its main thread responsive, opens nothing outside the bundles, writes
// nothing into them, catalogues every library, and reports the unreadable
// files in the log by path.
TEST(HostileBundles, AreCataloguedWithoutHangingLeakingOrWriting)
{
    if (!ScratchMount::available())
        GTEST_SKIP() << "the catalogue is tested on real mounts, which need root";
    Catalogue::registerArchiveClasses();
    test::HubState hub;
    auto logger = std::make_shared<test::RecordingLogger>();
    LGLog::addLogger(logger);

    auto disk = ScratchMount::ext4("Hostile", "Hostile", 64);
    ASSERT_TRUE(disk);
    // Beside the disk, where no crawl goes: only a followed link reaches it.
    const QString outside = disk->scratchFolder(QStringLiteral("Outside"));
    QDir().mkpath(outside);
    const QString outsideFile = outside + QStringLiteral("/Settings.plist");
    {
        QFile file(outsideFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Well-formed content, so following the link would raise no error; it is the watch on this
        // folder that would give it away.
        file.write("<plist><dict/></plist>");
    }
    const QString bundles = disk->filePath(QStringLiteral("Bundles"));
    QDir().mkpath(bundles);
    QStringList libraries;
    QStringList unreadable; // the files that must be reported
    int number = 0;
    // Goes by index because the position of a kind decides below whether its files must be
    // reported.
    for (int k = 0; k < int(std::size(kKinds)); ++k) {
        const char* kind = kKinds[k];
        for (const char* file : kLibraryFiles) {
            ++number;
            // The running number gives each library its own name and, padded to twelve digits, its
            // own identifier, such as one ending in 000000000001. Caches take numbers from the
            // same series, so the first one is C7, after L1 to L6.
            LibraryFixture library(bundles, QStringLiteral("L%1").arg(number),
                                   QStringLiteral("5B7C8E52-3C4D-4A4B-9E0A-%1").arg(number, 12, 10, QLatin1Char('0')));
            // The bundle is completed with ordinary content first, so that the file replaced below
            // is the one thing wrong with it.
            library.addLockFile();
            library.writeLockInfo(QStringLiteral("editor"), QStringLiteral("suite"));
            auto event = library.addEvent(QStringLiteral("Day"));
            event.addRenderFile(1000);
            QDir().mkpath(event.path() + QStringLiteral("/Shared Items/Share"));
            const QString path = library.path() + QLatin1Char('/') + QLatin1String(file);
            makeHostile(path, QLatin1String(kind), outsideFile);
            libraries << library.path();
            // Reports are demanded for two of the six files, the settings and the event, in the
            // four unreadable kinds: eight paths in all.
            if (k < kUnreadableKinds && (QLatin1String(file) == QLatin1String("Settings.plist")
                                                      || QLatin1String(file).endsWith(QLatin1String(".fcpevent"))))
                unreadable << path;
        }
        ++number;
        CacheFixture cache(bundles, QStringLiteral("C%1").arg(number), QStringLiteral("5B7C8E52-3C4D-4A4B-9E0A-2A1F7D1C0B01"), 7);
        makeHostile(cache.path() + QLatin1Char('/') + QLatin1String(kCacheFile), QLatin1String(kind), outsideFile);
    }
    // The volume's own marker too: the worst of the kinds, a FIFO.
    makeHostile(disk->filePath(QLatin1String(VolumeIdentity::MarkerFileName)), QStringLiteral("fifo"), outsideFile);
    // Catches an ASSERT that failed inside makeHostile(), which would otherwise let the test go on
    // with a wrong disk.
    ASSERT_FALSE(::testing::Test::HasFailure());

    QTemporaryDir data;
    // The catalogue runs as this user later and has to be able to save here.
    ASSERT_EQ(::chown(QFile::encodeName(data.path()).constData(), kNobody, kNobody), 0);
    test::FolderWatch outsideWatch;
    // All events count here, even opening or reading, because nothing should reach this folder at
    // all.
    outsideWatch.addTree(outside, IN_ALL_EVENTS);
    test::FolderWatch bundleWatch;
    // Changes only: the bundles are meant to be read, so opening them is no failure. Set after the
    // bundles are finished, so making them is not counted.
    bundleWatch.addTree(bundles, IN_MODIFY | IN_ATTRIB | IN_CREATE | IN_DELETE | IN_MOVE | IN_DELETE_SELF | IN_MOVE_SELF);

    test::Unprivileged nobody(disk->mountPoint());
    ASSERT_TRUE(nobody.ok());
    qint64 worstLateness = 0;
    QElapsedTimer sinceTick;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        // The time since the last tick less the interval of 10 ms: a tick that comes after 35 ms
        // is 25 late. The timer shares the main thread, so whatever blocks that thread shows up
        // here.
        worstLateness = std::max(worstLateness, sinceTick.restart() - 10);
    });
    // Started ahead of the ticker, because restart() needs a timer that is already running.
    sinceTick.start();
    ticker.start(10);

    auto catalogue = Catalogue::create(data.path());
    catalogue->observeVolumes();
    // Limits the search to the scratch disk, so other disks of the machine are neither crawled nor
    // counted.
    catalogue->setSearchScope([&](const QString& mountPoint) { return mountPoint == disk->mountPoint(); });
    ASSERT_TRUE(catalogue->loadLibraries());
    catalogue->resumeDiskQueues();
    catalogue->initiateSearch();
    // Collects the full paths of the libraries found so far; the cast passes over root items of
    // other types.
    auto catalogued = [&] {
        QStringList found;
        for (const auto& volume : catalogue->volumes()) {
            for (const auto& item : volume->rootItems()) {
                if (auto library = std::dynamic_pointer_cast<LibraryInstance>(item))
                    found << library->fullPath();
            }
        }
        return found;
    };
    // The count alone is not enough, as the search might still be going on when it is reached.
    EXPECT_TRUE(waitUntil([&] { return catalogued().size() >= libraries.size() && !catalogue->metadataQuery()->isGathering(); }, 60000));
    // Reported once the disk queues have read the bundles.
    EXPECT_TRUE(waitUntil([&] {
        // Flushed before each look, so that messages still waiting to be written are seen as well.
        LGLog::flushLog();
        const QString log = logger->texts().join(QLatin1Char('\n'));
        return std::all_of(unreadable.begin(), unreadable.end(), [&](const QString& path) { return log.contains(path); });
    }, 60000)) << "not all reported:\n" << logger->texts().join(QLatin1Char('\n')).toStdString();
    // Saves while the results of the broken bundles are loaded, so the saving has to cope with
    // them too.
    ASSERT_TRUE(catalogue->saveLibrariesImmediately());
    catalogue->stopSearch();
    ticker.stop();

    QStringList found = catalogued();
    // Looks for each path, since the count awaited above does not say which libraries were found.
    for (const QString& library : libraries)
        EXPECT_TRUE(found.contains(library)) << library.toStdString();
    // Up to 100 ms is allowed, which leaves room for ordinary delays but not for a read that
    // blocks.
    EXPECT_LE(worstLateness, 100) << "the main thread was held up";
    const QStringList outsideEvents = outsideWatch.events();
    EXPECT_TRUE(outsideEvents.isEmpty()) << "opened outside the bundles: " << outsideEvents.join(QStringLiteral(", ")).toStdString();
    const QStringList bundleEvents = bundleWatch.events();
    EXPECT_TRUE(bundleEvents.isEmpty()) << "written into the bundles: " << bundleEvents.join(QStringLiteral(", ")).toStdString();
    // The catalogue does write its own file, in its data folder and outside the bundles.
    EXPECT_TRUE(QFileInfo::exists(catalogue->savedLibrariesLocation()));
}

} // namespace
} // namespace qy
