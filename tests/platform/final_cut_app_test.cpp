/*
 * Checks how the application is found through its desktop entry, started with libraries, seen
 * running and watched until it quits. The fixture replaces the folders searched for entries, so an
 * installed copy cannot affect the results, and each test writes the entries it needs. Shell
 * scripts and copies of a system program stand in for the application, and the event loop must run
 * for the watcher's signal to arrive.
 */
#include "platform/final_cut_app.h"

#include "support/event_loop.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace qy::platform {
namespace {

// Points the XDG data folders at a temporary folder for the test's lifetime.
class FinalCutAppTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A variable that was unset is saved as empty and comes back as empty, which the XDG rules
        // treat the same way.
        m_oldHome = qgetenv("XDG_DATA_HOME");
        m_oldDirs = qgetenv("XDG_DATA_DIRS");
        qputenv("XDG_DATA_HOME", dir.filePath("home").toLocal8Bit());
        qputenv("XDG_DATA_DIRS", dir.filePath("system").toLocal8Bit());
        QDir().mkpath(dir.filePath("home/applications"));
        QDir().mkpath(dir.filePath("system/applications"));
    }
    void TearDown() override
    {
        qputenv("XDG_DATA_HOME", m_oldHome);
        qputenv("XDG_DATA_DIRS", m_oldDirs);
    }
    void writeEntry(const QString& where, const QString& identifier, const QString& exec, const QString& version)
    {
        QFile file(dir.filePath(where + "/applications/" + identifier + ".desktop"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The second group has an Exec key of its own, so a reader that ignores group headings
        // would pick up the wrong command.
        file.write(QStringLiteral("[Desktop Entry]\nType=Application\nName=Final Cut Pro\nExec=%1\nX-Version=%2\n"
                                  "[Desktop Action New]\nExec=ignored\n")
                       .arg(exec, version)
                       .toUtf8());
    }
    // A copy of sleep gives a real process under a chosen file name that does nothing but wait.
    // QFile::copy carries the permissions over, so the copy can be run.
    QString fakeProgram(const QString& name)
    {
        const QString path = dir.filePath(name);
        EXPECT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), path));
        return path;
    }

    QTemporaryDir dir;

private:
    QByteArray m_oldHome;
    QByteArray m_oldDirs;
};

TEST_F(FinalCutAppTest, NotInstalledMeansNoVersionAndNotRunning)
{
    EXPECT_FALSE(FinalCutApp::installed());
    EXPECT_FALSE(FinalCutApp::installedVersion());
    EXPECT_FALSE(FinalCutApp::isRunning());
}

TEST_F(FinalCutAppTest, FullVersionIsPreferredOverTrial)
{
    writeEntry("home", "com.apple.FinalCutTrial", "true %F", "10.4.1");
    EXPECT_EQ(FinalCutApp::installedVersion().value_or(QString()), QStringLiteral("10.4.1"));
    // The trial stays in the home folder, which normally comes before the system one, so the
    // identifier has to outweigh the folder order.
    writeEntry("system", "com.apple.FinalCut", "true %F", "11.2");
    EXPECT_EQ(FinalCutApp::installedVersion().value_or(QString()), QStringLiteral("11.2"));
}

TEST_F(FinalCutAppTest, OpensLibrariesWithTheirPathsAsArguments)
{
    const QString out = dir.filePath("args.txt");
    const QString script = dir.filePath("fcp.sh");
    {
        QFile file(script);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Written aside and renamed, so the test never reads a half-written list.
        file.write(QStringLiteral("#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > '%1.part' && mv '%1.part' '%1'\n")
                       .arg(out)
                       .toUtf8());
        file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
    }
    // %F becomes one argument for each library, so the space in "My Lib" must not split it. The
    // entry has no icon, so %i must vanish without leaving an empty argument, which would print a
    // blank line.
    writeEntry("home", "com.apple.FinalCut", script + " --open %F %i", "11.2");
    const auto app = FinalCutApp::installed();
    ASSERT_TRUE(app);
    ASSERT_TRUE(app->openLibraries({ "/Volumes/A/My Lib.fcpbundle", "/b.fcpbundle" }));
    ASSERT_TRUE(test::waitUntil([&] { return QFile(out).size() > 0; }));
    QFile file(out);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "--open\n/Volumes/A/My Lib.fcpbundle\n/b.fcpbundle\n");
}

TEST_F(FinalCutAppTest, FindsTheRunningInstanceAndSeesItQuit)
{
    const QString program = fakeProgram("Final Cut Pro");
    // The program's path contains spaces, so it is quoted to count as one word of the Exec line.
    writeEntry("home", "com.apple.FinalCut", "\"" + program + "\" %F", "11.2");
    QProcess process;
    // The sleep ends by itself after 30 seconds, even if the quit request never reaches it.
    process.start(program, { "30" });
    ASSERT_TRUE(process.waitForStarted(test::DeadlineMs));
    const auto app = FinalCutApp::installed();
    ASSERT_TRUE(app);
    ASSERT_TRUE(test::waitUntil([&] { return app->runningProcesses().contains(pid_t(process.processId())); }));
    EXPECT_TRUE(FinalCutApp::isRunning());

    ProcessTerminationWatcher watcher(pid_t(process.processId()));
    bool terminated = false;
    QObject::connect(&watcher, &ProcessTerminationWatcher::terminated, [&] { terminated = true; });
    ASSERT_TRUE(watcher.requestQuit());
    EXPECT_TRUE(test::waitUntil([&] { return terminated; }));
    EXPECT_TRUE(watcher.isTerminated());
    // A child that has exited stays in the process table until its parent collects it, so QProcess
    // has to do that before the next check.
    process.waitForFinished(test::DeadlineMs);
    EXPECT_FALSE(FinalCutApp::isRunning());
}

TEST_F(FinalCutAppTest, WatchingAProcessThatIsGoneReportsAtOnce)
{
    QProcess process;
    process.start(QStringLiteral("/bin/true"));
    ASSERT_TRUE(process.waitForFinished(test::DeadlineMs));
    // QProcess gives 0 as the id once the process has finished, so the fallback number is used
    // then.
    ProcessTerminationWatcher watcher(pid_t(process.processId() > 0 ? process.processId() : 999999));
    bool terminated = false;
    // Connected only after the watcher is built, so the signal must come later from the event
    // loop. One sent from the constructor would be lost.
    QObject::connect(&watcher, &ProcessTerminationWatcher::terminated, [&] { terminated = true; });
    EXPECT_TRUE(test::waitUntil([&] { return terminated; }));
}

} // namespace
} // namespace qy::platform
