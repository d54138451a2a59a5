// The application quits the normal way on SIGTERM, SIGINT and SIGHUP,
// whatever it is doing: its catalogue is on disk and complete afterwards.
// Each test runs the real program in a home of its own.

#include "app/running_app.h"
#include "catalogue/catalogue.h"
#include "support/scratch_mount.h"
#include "volumes/volume_instance.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <iostream>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/mount.h>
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

// The moments at which the application waits for the user, each reached
// from outside: the quit request ends the application there, with the
// catalogue it loaded saved again, neither reset nor kept aside (unless it
// could not be read).
struct WaitingMoment {
    const char* name;
    QStringList arguments;
    QByteArray shownLine; // logged when the moment has come
    bool loaded; // the catalogue is loaded by then
    std::function<void(RunningApp&)> prepare;
    int libraries; // in the catalogue it loaded
    QString keptAside; // empty, or what the names of an unreadable catalogue and backup kept aside hold
};

class QuitWhileWaitingTest : public ::testing::TestWithParam<WaitingMoment> { };

TEST_P(QuitWhileWaitingTest, QuitsWithTheCatalogueSaved)
{
    const WaitingMoment& moment = GetParam();
    RunningApp app;
    writeCatalogue(app.home(), app.dataFolder(), kLibraries);
    if (moment.prepare)
        moment.prepare(app);
    app.start(moment.arguments);
    ASSERT_TRUE(app.waitForLog(moment.shownLine)) << app.log();
    // What the application holds comes back only by quitting.
    if (moment.loaded) {
        ASSERT_TRUE(QFile::remove(app.catalogueFile()));
    }
    const qint64 took = app.quitWith(SIGTERM);
    ASSERT_GE(took, 0) << "still running " << RunningApp::QuitMs << " ms after SIGTERM\n" << app.log();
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
}

INSTANTIATE_TEST_SUITE_P(Moments, QuitWhileWaitingTest,
    ::testing::Values(
        // Before the main loop: the question that a reset asks first.
        WaitingMoment { "at the reset question", { QStringLiteral("--reset-volumes") }, "Starting QLRY version", false, {}, kLibraries, {} },
        WaitingMoment { "at the welcome sheet", {}, "Showing the welcome sheet", true, {}, kLibraries, {} },
        // A sheet on the window: the report of the last crash.
        WaitingMoment { "at the crash report sheet", {}, "Offering to send the report of the last crash", true,
            [](RunningApp& app) {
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
            kLibraries, {} },
        // The sheet saying that the catalogue could not be read and starts empty.
        WaitingMoment { "at the notice of an unreadable catalogue", {}, "Showing the notice of the unreadable catalogue",
            false,
            [](RunningApp& app) {
                for (const QString& name : { app.catalogueFile(), app.catalogueFile() + QStringLiteral(".backup") }) {
                    QFile file(name);
                    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                    file.write("<?xml version=\"1.0\"?><plist><dict><key>volumes</key>");
                }
            },
            0, QStringLiteral(".unreadable-") }),
    [](const ::testing::TestParamInfo<WaitingMoment>& info) {
        return QString::fromLatin1(info.param.name).remove(QLatin1Char(' ')).remove(QLatin1Char('-')).toStdString();
    });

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
    ASSERT_EQ(::mount(nullptr, QFile::encodeName(folder->mountPoint()).constData(), nullptr, MS_REMOUNT | MS_RDONLY,
                  nullptr),
        0);

    app.start();
    ASSERT_TRUE(app.waitForLog("Cannot read")) << app.log();
    const qint64 took = app.quitWith(SIGTERM);
    ASSERT_GE(took, 0) << "still running " << RunningApp::QuitMs << " ms after SIGTERM\n" << app.log();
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
    while (waited.elapsed() < RunningApp::StartMs) {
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
    app.start();
    ASSERT_TRUE(app.waitForLog("Finished loading libraries")) << app.log();
    // The save that follows the load begins by writing the new catalogue beside the old one.
    const bool saving = waitForCreation(inotify, "libraries.plist.saving");
    ::close(inotify);
    ASSERT_TRUE(saving) << app.log();
    const qint64 took = app.quitWith(SIGTERM);
    ASSERT_GE(took, 0) << "still running " << RunningApp::QuitMs << " ms after SIGTERM\n" << app.log();
    reportQuit("during a save", took);
    EXPECT_TRUE(app.endedNormally()) << app.log();
    EXPECT_FALSE(QFile::exists(app.catalogueFile() + QStringLiteral(".saving")));
    EXPECT_EQ(librariesIn(app.dataFolder()), libraries) << app.log();
}

} // namespace
} // namespace qy
