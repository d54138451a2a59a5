// The application quits the normal way on SIGTERM, SIGINT and SIGHUP,
// whatever it is doing: its catalogue is on disk and complete afterwards.
// Each test runs the real program in a home of its own.

#include "app/running_app.h"
#include "catalogue/catalogue.h"
#include "fixtures/fixture_files.h"
#include "fixtures/library_fixture.h"
#include "support/event_loop.h"
#include "support/scratch_mount.h"
#include "support/served_mount.h"
#include "support/unanswering_mount.h"
#include "support/write_lease.h"
#include "volumes/volume_instance.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QMap>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <memory>
#include <iostream>
#include <ostream>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace qy {
namespace {

constexpr int kLibraries = 50;

int librariesIn(const QString& dataFolder)
{
    auto catalogue = Catalogue::create(dataFolder);
    if (!catalogue->loadLibraries())
        return -1;
    int count = 0;
    for (const auto& volume : catalogue->volumes())
        count += int(volume->rootItems().size());
    return count;
}

// Libraries on a disk that is not mounted (an empty folder stands where it
// would be): nothing for the application to read.
void writeCatalogue(const QString& home, const QString& dataFolder, int libraries)
{
    Catalogue::registerArchiveClasses();
    const QString unmounted = home + QStringLiteral("/Unmounted");
    QDir().mkpath(unmounted);
    auto catalogue = Catalogue::create(dataFolder);
    for (int i = 0; i < libraries; ++i)
        ASSERT_TRUE(catalogue->createOrReturnItemAtPath(
            unmounted + QStringLiteral("/Edit/Library %1.fcpbundle").arg(i), true));
    ASSERT_TRUE(catalogue->saveLibrariesImmediately());
}

void reportQuit(const char* moment, qint64 ms)
{
    std::cout << "Quit " << moment << " in " << ms << " ms\n";
}

class QuitSignalTest : public ::testing::TestWithParam<int> { };

TEST_P(QuitSignalTest, LeavesTheCatalogueSavedAndComplete)
{
    RunningApp app;
    writeCatalogue(app.home(), app.dataFolder(), kLibraries);
    app.start();
    ASSERT_TRUE(app.waitForLog("Finished loading libraries")) << app.log();
    // The catalogue is loaded; what the application holds is saved only by quitting.
    ASSERT_TRUE(QFile::remove(app.catalogueFile()));
    EXPECT_GE(app.quitWith(GetParam()), 0) << app.log();
    EXPECT_TRUE(app.endedNormally()) << app.log();
    ASSERT_TRUE(QFile::exists(app.catalogueFile())) << app.log();
    EXPECT_EQ(librariesIn(app.dataFolder()), kLibraries);
}

INSTANTIATE_TEST_SUITE_P(Signals, QuitSignalTest, ::testing::Values(SIGTERM, SIGINT, SIGHUP));

// What a moment sets up beyond the catalogue: the application, and a disk
// with a library that it is given, with what the library held.
struct Scene {
    RunningApp app;
    QStringList arguments;
    std::unique_ptr<test::ScratchMount> disk;
    QString library;
    QMap<QString, qint64> libraryFiles;
    std::unique_ptr<WriteLease> lease;
    std::unique_ptr<test::UnansweringMount> stuck; // a file of the library on a disk that stopped answering
};

// The moments at which the application waits for the user or works for
// them, each reached from outside: the quit request ends the application
// there, with the catalogue it loaded saved again, neither reset nor kept
// aside (unless it could not be read), and the work stopped soundly.
struct WaitingMoment {
    const char* name;
    QStringList arguments;
    QByteArray shownLine; // logged when the moment has come
    bool loaded; // the catalogue is loaded by then
    std::function<void(Scene&)> prepare;
    int libraries; // in the catalogue it loaded
    QString keptAside; // empty, or what the names of an unreadable catalogue and backup kept aside hold
    std::function<void(Scene&)> reached; // the moment is there, checked once shownLine came
    std::function<void(Scene&)> meanwhile; // between the signal and the end
    std::function<void(Scene&)> check; // after the end
};

constexpr int kEvents = 4;
constexpr int kProxiesPerEvent = 20;

// Every file below a folder, by its path from there, with its size.
QMap<QString, qint64> filesUnder(const QString& folder)
{
    QMap<QString, qint64> files;
    for (QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();) {
        const QString path = it.next();
        files.insert(path.mid(folder.size()), it.fileInfo().size());
    }
    return files;
}

// A disk with a library of a few events, each with originals and their
// proxy media, given to the application at its start.
void giveALibraryOnADisk(Scene& scene)
{
    if (!test::ScratchMount::available())
        GTEST_SKIP() << "the library is on a real mount, which needs root";
    // Room for the library's copy, which a disk too small for it refuses before it starts.
    scene.disk = test::ScratchMount::tmpfs(QStringLiteral("Edit"), false, 16);
    ASSERT_TRUE(scene.disk);
    test::LibraryFixture library(scene.disk->mountPoint(), QStringLiteral("Wedding"));
    for (int day = 1; day <= kEvents; ++day) {
        test::EventFixture event = library.addEvent(QStringLiteral("Day %1").arg(day));
        for (int clip = 0; clip < kProxiesPerEvent; ++clip) {
            const QString name = QStringLiteral("C%1.mov").arg(clip, 3, 10, QLatin1Char('0'));
            event.addOriginalMedia(name, 50'000);
            event.addProxyMedia(name, 20'000);
        }
    }
    QFile notes(library.path() + QStringLiteral("/Transfer Notes.txt"));
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    notes.write("Cards 1 to 4 copied.\n");
    notes.close();
    scene.library = library.path();
    scene.libraryFiles = filesUnder(library.path());
    // The fixtures are written by a Final Cut Pro whose libraries a clean refuses unless told not to check.
    scene.arguments = { QStringLiteral("--no-catalog-version-check"), library.path() };
}

// The proxy media files left in each event of the library.
QList<int> proxiesLeft(const Scene& scene)
{
    QList<int> left;
    for (int day = 1; day <= kEvents; ++day)
        left << int(filesUnder(scene.library + QStringLiteral("/Day %1/Transcoded Media/Proxy Media").arg(day)).size());
    return left;
}

// A copy of the library into the disk's "Copies" that waits on one of its
// files until the lease on it goes.
void holdACopy(Scene& scene)
{
    if (scene.library.isEmpty())
        return;
    ASSERT_TRUE(QDir().mkpath(scene.disk->filePath(QStringLiteral("Copies"))));
    scene.lease = std::make_unique<WriteLease>(scene.library + QStringLiteral("/Transfer Notes.txt"));
    ASSERT_TRUE(scene.lease->held());
    scene.app.drive(QStringLiteral("copy"), scene.disk->filePath(QStringLiteral("Copies/Wedding copy.fcpbundle")));
}

void waitForTheCopy(Scene& scene)
{
    ASSERT_TRUE(test::waitUntil([&] { return scene.lease->someoneWaits(); }))
        << "the copy never reached the file\n" << scene.app.log();
}

// A clean of the library's proxy media that waits in the kernel on one of
// them, its disk no longer answering.
void holdACleanOnAStuckFile(Scene& scene)
{
    const QString proxy = scene.library + QStringLiteral("/Day 2/Transcoded Media/Proxy Media/C003.mov");
    scene.stuck = std::make_unique<test::UnansweringMount>(proxy);
    ASSERT_TRUE(scene.stuck->mounted());
    // The application notices the new mount, and waits on it to describe it.
    const int before = test::UnansweringMount::settledWaiting(scene.app.pid());
    QFile cue(scene.disk->filePath(QStringLiteral("go")));
    ASSERT_TRUE(cue.open(QIODevice::WriteOnly));
    cue.close();
    ASSERT_TRUE(test::waitUntil([&] { return test::UnansweringMount::waiting(scene.app.pid()) > before; }))
        << "the clean never reached the file\n" << scene.app.log();
}

void PrintTo(const WaitingMoment& moment, std::ostream* out)
{
    *out << moment.name;
}

class QuitWhileWaitingTest : public ::testing::TestWithParam<WaitingMoment> { };

TEST_P(QuitWhileWaitingTest, QuitsWithTheCatalogueSaved)
{
    const WaitingMoment& moment = GetParam();
    Scene scene;
    RunningApp& app = scene.app;
    writeCatalogue(app.home(), app.dataFolder(), kLibraries);
    if (moment.prepare)
        moment.prepare(scene);
    if (HasFatalFailure() || IsSkipped())
        return;
    app.start(moment.arguments + scene.arguments);
    ASSERT_TRUE(app.waitForLog(moment.shownLine)) << app.log();
    if (moment.reached)
        moment.reached(scene);
    ASSERT_FALSE(HasFatalFailure());
    // What the application holds comes back only by quitting.
    if (moment.loaded) {
        ASSERT_TRUE(QFile::remove(app.catalogueFile()));
    }
    const qint64 took = app.quitWith(SIGTERM, [&] {
        if (moment.meanwhile)
            moment.meanwhile(scene);
    });
    ASSERT_GE(took, 0) << "still running " << test::DeadlineMs << " ms after SIGTERM\n" << app.log();
    reportQuit(moment.name, took);
    EXPECT_TRUE(app.endedNormally()) << app.log();
    ASSERT_TRUE(QFile::exists(app.catalogueFile())) << app.log();
    EXPECT_EQ(librariesIn(app.dataFolder()), moment.libraries) << app.log();
    int keptAside = 0;
    for (const QString& file : QDir(app.dataFolder()).entryList({ QStringLiteral("libraries.plist*") })) {
        if (!moment.keptAside.isEmpty() && file.contains(moment.keptAside))
            ++keptAside;
        else
            EXPECT_TRUE(file == "libraries.plist" || file == "libraries.plist.backup") << file.toStdString();
    }
    EXPECT_EQ(keptAside, moment.keptAside.isEmpty() ? 0 : 2) << "the unreadable catalogue and backup are kept";
    if (moment.check)
        moment.check(scene);
}

INSTANTIATE_TEST_SUITE_P(Moments, QuitWhileWaitingTest,
    ::testing::Values(
        // Before the main loop: the question that a reset asks first.
        WaitingMoment { "at the reset question", { QStringLiteral("--reset-volumes") }, "Starting QLRY version", false, {}, kLibraries, {}, {}, {}, {} },
        WaitingMoment { "at the welcome sheet", {}, "Showing the welcome sheet", true, {}, kLibraries, {}, {}, {}, {} },
        // A sheet on the window: the report of the last crash.
        WaitingMoment { "at the crash report sheet", {}, "Offering to send the report of the last crash", true,
            [](Scene& scene) {
                RunningApp& app = scene.app;
                // A first run notes the version and time when it looks for a crash log, just
                // before its welcome sheet; a crash log newer than that is offered.
                app.start();
                ASSERT_TRUE(app.waitForLog("Showing the welcome sheet")) << app.log();
                ASSERT_GE(app.quitWith(SIGTERM), 0) << app.log();
                const QString crashes = app.home() + QStringLiteral("/state/Quillory/CrashReports");
                QDir().mkpath(crashes);
                QFile log(crashes + QStringLiteral("/quillory_%1.crash")
                                        .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd-HHmmss"))));
                ASSERT_TRUE(log.open(QIODevice::WriteOnly));
                log.write("Process: quillory\n**********\n\nSignal: SIGSEGV\n");
            },
            kLibraries, {}, {}, {}, {} },
        // The sheet saying that the catalogue could not be read and starts empty.
        WaitingMoment { "at the notice of an unreadable catalogue", {}, "Showing the notice of the unreadable catalogue",
            false,
            [](Scene& scene) {
                RunningApp& app = scene.app;
                for (const QString& name : { app.catalogueFile(), app.catalogueFile() + QStringLiteral(".backup") }) {
                    QFile file(name);
                    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                    file.write("<?xml version=\"1.0\"?><plist><dict><key>volumes</key>");
                }
            },
            0, QStringLiteral(".unreadable-"), {}, {}, {} },
        // A clean of the library's proxy media, at its confirmation sheet: nothing is removed.
        WaitingMoment { "at the confirmation sheet of a clean", {}, "Driving: the clean's confirmation sheet is up", true,
            [](Scene& scene) {
                giveALibraryOnADisk(scene);
                scene.app.drive(QStringLiteral("confirm-clean"));
            },
            kLibraries + 1, {}, {}, {}, [](Scene& scene) { EXPECT_EQ(filesUnder(scene.library), scene.libraryFiles); } },
        // The clean deleting them, under its progress sheet, held after its first event as a long removal is:
        // it stops between items, the event it cleaned clean, the others untouched, nothing else removed.
        WaitingMoment { "during a clean", {}, "Driving: holding the clean after its first event", true,
            [](Scene& scene) {
                giveALibraryOnADisk(scene);
                scene.app.drive(QStringLiteral("clean"));
            },
            kLibraries + 1, {}, {}, {},
            [](Scene& scene) {
                QList<int> expected(kEvents, kProxiesPerEvent);
                QList<int> left = proxiesLeft(scene);
                EXPECT_EQ(left.count(0), 1) << "the event cleaned before the quit is clean";
                left.removeOne(0);
                expected.removeLast();
                EXPECT_EQ(left, expected) << "the clean stopped after that event\n" << scene.app.log();
                for (auto it = scene.libraryFiles.cbegin(); it != scene.libraryFiles.cend(); ++it) {
                    if (!it.key().contains(QStringLiteral("/Transcoded Media/Proxy Media/"))) {
                        EXPECT_EQ(QFileInfo(scene.library + it.key()).size(), it.value()) << it.key().toStdString();
                    }
                }
            } },
        // The window up while the catalogue is read, the reading held up by a disk that does not answer:
        // the quit does not wait for the reading, and the file stays as it was.
        WaitingMoment { "while the catalogue loads", {}, "Loading the catalogue in the background", false,
            [](Scene& scene) {
                const QString folder = scene.app.home() + QStringLiteral("/Stuck Disk");
                ASSERT_TRUE(QDir().mkpath(folder));
                scene.stuck = std::make_unique<test::UnansweringMount>(folder);
                ASSERT_TRUE(scene.stuck->mounted());
            },
            kLibraries, {},
            [](Scene& scene) {
                ASSERT_TRUE(test::waitUntil([&] { return test::UnansweringMount::waiting(scene.app.pid()) > 0; }))
                    << "the application never looked at the disk\n" << scene.app.log();
            },
            {},
            [](Scene& scene) {
                const std::string log = scene.app.log();
                EXPECT_EQ(log.find("Finished loading libraries"), std::string::npos) << log;
                EXPECT_NE(log.find("Quitting while the catalogue loads"), std::string::npos) << log;
            } },
        // A disk mounted meanwhile that does not answer, which the application waits on to describe it.
        WaitingMoment { "with a disk that does not answer", {}, "Finished loading libraries", true, {}, kLibraries, {},
            [](Scene& scene) {
                const QString folder = scene.app.home() + QStringLiteral("/Stuck Disk");
                ASSERT_TRUE(QDir().mkpath(folder));
                scene.stuck = std::make_unique<test::UnansweringMount>(folder);
                ASSERT_TRUE(scene.stuck->mounted());
                ASSERT_TRUE(test::waitUntil([&] { return test::UnansweringMount::waiting(scene.app.pid()) > 0; }))
                    << "the application never looked at the disk\n" << scene.app.log();
            },
            {}, {} },
        // The discovery crawling a disk mounted meanwhile that does not answer, which it waits on: the quit
        // does not wait for the crawl.
        WaitingMoment { "while the discovery crawls a disk that does not answer", {}, "Finished loading libraries",
            true, [](Scene& scene) { scene.app.setDiscoveryScope(scene.app.home() + QStringLiteral("/Stuck Disk")); },
            kLibraries, {},
            [](Scene& scene) {
                const QString folder = scene.app.home() + QStringLiteral("/Stuck Disk");
                ASSERT_TRUE(QDir().mkpath(folder));
                scene.stuck = std::make_unique<test::UnansweringMount>(folder);
                ASSERT_TRUE(scene.stuck->mounted());
                ASSERT_TRUE(scene.app.waitForLog("Crawling " + QFile::encodeName(folder))) << scene.app.log();
                ASSERT_GT(test::UnansweringMount::settledWaiting(scene.app.pid()), 0)
                    << "the crawl never looked at the disk\n" << scene.app.log();
            },
            {}, {} },
        // The clean waiting on a disk that does not answer: the quit does not wait for it past its limit, the
        // catalogue is saved as it was, and the clean, when the disk answers again (with an error) as the
        // application ends, changes nothing more; only proxy media were removed.
        WaitingMoment { "during a clean that does not stop", {}, "Driving: the clean's confirmation sheet is up", true,
            [](Scene& scene) {
                giveALibraryOnADisk(scene);
                scene.app.drive(QStringLiteral("stuck-clean"), scene.disk->filePath(QStringLiteral("go")));
            },
            kLibraries + 1, {}, holdACleanOnAStuckFile,
            [](Scene& scene) {
                EXPECT_TRUE(scene.app.waitForLog("Quitting without waiting longer")) << scene.app.log();
                scene.stuck->answerAgain();
            },
            [](Scene& scene) {
                for (auto it = scene.libraryFiles.cbegin(); it != scene.libraryFiles.cend(); ++it) {
                    if (!it.key().contains(QStringLiteral("/Transcoded Media/Proxy Media/"))) {
                        EXPECT_EQ(QFileInfo(scene.library + it.key()).size(), it.value()) << it.key().toStdString();
                    }
                }
            } },
        // A copy of the library waiting on a file of it: cancelled, and its unfinished files removed, once the
        // file can be read again.
        WaitingMoment { "during a copy", {}, "Driving: copying", true,
            [](Scene& scene) {
                giveALibraryOnADisk(scene);
                holdACopy(scene);
            },
            kLibraries + 1, {}, waitForTheCopy,
            [](Scene& scene) {
                EXPECT_TRUE(scene.app.waitForLog("Quitting: cancelling 1 file operations")) << scene.app.log();
                scene.lease->release();
            },
            [](Scene& scene) {
                EXPECT_EQ(QDir(scene.disk->filePath(QStringLiteral("Copies"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                    QStringList()) << "nothing of the copy is left";
                EXPECT_EQ(filesUnder(scene.library), scene.libraryFiles);
            } },
        // The same copy on a disk that does not answer again: the application does not wait for it past its limit.
        WaitingMoment { "during a copy that does not stop", {}, "Driving: copying", true,
            [](Scene& scene) {
                giveALibraryOnADisk(scene);
                holdACopy(scene);
            },
            kLibraries + 1, {}, waitForTheCopy, {},
            [](Scene& scene) {
                scene.lease->release();
                EXPECT_EQ(filesUnder(scene.library), scene.libraryFiles);
            } }),
    [](const ::testing::TestParamInfo<WaitingMoment>& info) {
        return QString::fromLatin1(info.param.name).remove(QLatin1Char(' ')).remove(QLatin1Char('-')).toStdString();
    });

TEST(QuitTest, QuitAnywayDuringACleanThatDoesNotStopLeavesTheCatalogueSaved)
{
    Scene scene;
    RunningApp& app = scene.app;
    writeCatalogue(app.home(), app.dataFolder(), kLibraries);
    giveALibraryOnADisk(scene);
    if (HasFatalFailure() || IsSkipped())
        return;
    const QString cue = scene.disk->filePath(QStringLiteral("go"));
    app.drive(QStringLiteral("stuck-clean"), cue);
    app.start(scene.arguments);
    ASSERT_TRUE(app.waitForLog("Driving: the clean's confirmation sheet is up")) << app.log();
    holdACleanOnAStuckFile(scene);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(QFile::remove(app.catalogueFile()));
    QFile quit(cue + QStringLiteral(".quit"));
    ASSERT_TRUE(quit.open(QIODevice::WriteOnly));
    quit.close();
    ASSERT_TRUE(app.waitForLog("Driving: quitting anyway")) << app.log();
    const qint64 took = app.waitForEnd();
    ASSERT_GE(took, 0) << "still running " << test::DeadlineMs << " ms after Quit Anyway\n" << app.log();
    reportQuit("by Quit Anyway during a clean that does not stop", took);
    EXPECT_TRUE(app.endedNormally()) << app.log();
    EXPECT_EQ(librariesIn(app.dataFolder()), kLibraries + 1) << app.log();
    scene.stuck->answerAgain();
    for (auto it = scene.libraryFiles.cbegin(); it != scene.libraryFiles.cend(); ++it) {
        if (!it.key().contains(QStringLiteral("/Transcoded Media/Proxy Media/"))) {
            EXPECT_EQ(QFileInfo(scene.library + it.key()).size(), it.value()) << it.key().toStdString();
        }
    }
}

// A library on a share that answers slowly, one of its render items holding
// folders nested 3,000 deep: the quit the system asks for while the walks of
// the library's scan are deep in that tree stops them, so that no work is
// left running past the quit's limit, and the catalogue is saved.
TEST(QuitTest, DuringWalksOfAVeryDeepTreeStopsThemWithinItsLimit)
{
    if (!test::ScratchMount::available())
        GTEST_SKIP() << "the share is served through FUSE from a scratch mount, which needs root";
    RunningApp app;
    writeCatalogue(app.home(), app.dataFolder(), kLibraries);
    // On a disk of its own, which takes the tree away: it is too deep to be removed by path.
    const auto served = test::ScratchMount::tmpfs(QStringLiteral("Served"), false, 16);
    ASSERT_TRUE(served);
    test::LibraryFixture library(served->mountPoint(), QStringLiteral("Wedding"));
    const QString item = QFileInfo(library.addEvent(QStringLiteral("Ceremony")).addRenderFile(100'000)).path();
    test::FixtureFiles::nestFolders(item, 3000, QStringLiteral("Layer"), 1000);
    const int itemDepth = int(item.mid(served->mountPoint().size()).count(u'/'));
    const QString point = app.home() + QStringLiteral("/Share");
    ASSERT_TRUE(QDir().mkpath(point));
    test::ServedMount share(served->mountPoint(), point, QStringLiteral("sshfs"), std::chrono::milliseconds(20));
    if (!share.mounted())
        GTEST_SKIP() << "needs FUSE (/dev/fuse) to serve a share";

    app.start({ QStringLiteral("--no-catalog-version-check"), point + QStringLiteral("/Wedding.fcpbundle") });
    ASSERT_TRUE(app.waitForLog("Finished loading libraries")) << app.log();
    // A walk is well inside the tree: each folder further down takes it a few answers of the share.
    ASSERT_TRUE(test::waitUntil([&] { return share.deepestLookup() >= itemDepth + 20; })) << app.log();
    const qint64 took = app.quitWith(SIGTERM);
    ASSERT_GE(took, 0) << "still running " << test::DeadlineMs << " ms after SIGTERM\n" << app.log();
    reportQuit("during walks of a very deep tree", took);
    EXPECT_TRUE(app.endedNormally()) << app.log();
    const std::string log = app.log();
    EXPECT_EQ(log.find("Disk work on Share did not stop"), std::string::npos) << log;
    EXPECT_EQ(librariesIn(app.dataFolder()), kLibraries + 1) << log;
}

TEST(QuitTest, TheWelcomeSheetsQuitQuitsAsTheQuitCommandDoes)
{
    RunningApp app;
    writeCatalogue(app.home(), app.dataFolder(), kLibraries);
    app.drive(QStringLiteral("quit-welcome"));
    app.start();
    ASSERT_TRUE(app.waitForLog("Finished loading libraries")) << app.log();
    // What the application holds comes back only by quitting.
    ASSERT_TRUE(QFile::remove(app.catalogueFile()));
    ASSERT_TRUE(app.waitForLog("Driving: quitting at the welcome sheet")) << app.log();
    const qint64 took = app.waitForEnd();
    ASSERT_GE(took, 0) << "still running " << test::DeadlineMs << " ms after Quit\n" << app.log();
    reportQuit("by the welcome sheet's Quit", took);
    EXPECT_TRUE(app.endedNormally()) << app.log();
    EXPECT_EQ(librariesIn(app.dataFolder()), kLibraries) << app.log();
    const QSettings preferences(app.preferencesFile(), QSettings::IniFormat);
    EXPECT_TRUE(preferences.contains(QStringLiteral("mainWindow"))) << "the window's frame is kept for the next launch";
    EXPECT_FALSE(preferences.value(QStringLiteral("welcomeAgreed")).toBool()) << "the sheet comes back";
}

TEST(QuitTest, AtTheLoadFailureAlertLeavesTheCatalogueFilesAsTheyWere)
{
    // A catalogue and backup that cannot be read, in a folder where nothing
    // can be moved or written: the start stops at the alert.
    if (!test::ScratchMount::available())
        GTEST_SKIP() << "the read-only catalogue folder is a mount, which needs root";
    const auto folder = test::ScratchMount::tmpfs(QStringLiteral("Quillory"));
    ASSERT_TRUE(folder);
    RunningApp app;
    app.setDataHome(QFileInfo(folder->mountPoint()).path());
    const QByteArray unreadable = "<?xml version=\"1.0\"?><plist><dict><key>volumes</key>";
    for (const char* name : { "libraries.plist", "libraries.plist.backup" }) {
        QFile file(folder->filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(unreadable);
    }
    ASSERT_TRUE(folder->setReadOnly(true));

    app.start();
    ASSERT_TRUE(app.waitForLog("Cannot read")) << app.log();
    const qint64 took = app.quitWith(SIGTERM);
    ASSERT_GE(took, 0) << "still running " << test::DeadlineMs << " ms after SIGTERM\n" << app.log();
    reportQuit("at the load-failure alert", took);
    EXPECT_TRUE(app.endedNormally()) << app.log();
    for (const char* name : { "libraries.plist", "libraries.plist.backup" }) {
        QFile file(folder->filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), unreadable) << name;
    }
}

// Waits for the creation of name in folder; false when it did not come in time.
bool waitForCreation(int inotify, const QByteArray& name)
{
    QElapsedTimer waited;
    waited.start();
    alignas(inotify_event) char buffer[4096];
    while (waited.elapsed() < test::DeadlineMs) {
        pollfd ready { inotify, POLLIN, 0 };
        if (::poll(&ready, 1, 1000) <= 0)
            continue;
        const ssize_t length = ::read(inotify, buffer, sizeof buffer);
        for (ssize_t at = 0; at < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (event->len && name == event->name)
                return true;
            at += ssize_t(sizeof(inotify_event) + event->len);
        }
    }
    return false;
}

TEST(QuitTest, DuringASaveWaitsForItAndLeavesTheCatalogueComplete)
{
    // Large enough for its save to take a while.
    constexpr int libraries = 2000;
    RunningApp app;
    writeCatalogue(app.home(), app.dataFolder(), libraries);
    const int inotify = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(inotify, 0);
    ASSERT_GE(::inotify_add_watch(inotify, QFile::encodeName(app.dataFolder()).constData(), IN_CREATE), 0);
    // A library given at the start is a change: the catalogue is saved after it.
    // On a disk of its own where one can be mounted, so that the scan of its
    // disk finds no library of the tests running beside this one.
    std::unique_ptr<test::ScratchMount> disk;
    QString added = app.home() + QStringLiteral("/Added");
    if (test::ScratchMount::available()) {
        disk = test::ScratchMount::tmpfs(QStringLiteral("Added"));
        ASSERT_TRUE(disk);
        added = disk->mountPoint();
    }
    QDir().mkpath(added);
    const test::LibraryFixture library(added, QStringLiteral("Added"));
    app.start({library.path()});
    ASSERT_TRUE(app.waitForLog("Finished loading libraries")) << app.log();
    // That save begins by writing the new catalogue beside the old one.
    const bool saving = waitForCreation(inotify, "libraries.plist.saving");
    ::close(inotify);
    ASSERT_TRUE(saving) << app.log();
    const qint64 took = app.quitWith(SIGTERM);
    ASSERT_GE(took, 0) << "still running " << test::DeadlineMs << " ms after SIGTERM\n" << app.log();
    reportQuit("during a save", took);
    EXPECT_TRUE(app.endedNormally()) << app.log();
    EXPECT_FALSE(QFile::exists(app.catalogueFile() + QStringLiteral(".saving")));
    EXPECT_EQ(librariesIn(app.dataFolder()), libraries + 1) << app.log();
}

} // namespace
} // namespace qy
