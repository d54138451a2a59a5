/*
 * Checks the file logger against real files in temporary directories, and the setup function that
 * attaches loggers for normal and verbose runs. A message goes through the logger's formatter into
 * the file its manager provides; the logger reopens the file if it vanishes and tells the manager
 * when it rolls. The fixture logs asynchronously, so its tests flush before they read a file. The
 * write-failure test runs in a child process, because its limit counts for the whole process.
 */
#include "recording_logger.h"
#include "stderr_capture.h"

#include "logging/lg_file_logger.h"
#include "logging/log_file_manager.h"
#include "logging/log_setup.h"

#include "support/event_loop.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

namespace qy {
namespace {

// Counts the rolls it is told about.
class CountingManager : public LogFileManager {
public:
    using LogFileManager::LogFileManager;
    void didRollAndArchiveLogFile(const QString&) override { ++rolls; }
    // Atomic, because a test polls it while a roll may be counted on another thread.
    std::atomic<int> rolls { 0 };
};

// A file that cannot be opened gives an empty array, so an empty result does not prove that the
// file exists.
QByteArray contents(const QString& path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

class LGFileLoggerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        gLogAsync = true;
        manager = std::make_shared<CountingManager>(dir.path(), QStringLiteral("Verbose.txt"));
        logger = std::make_shared<LGFileLogger>(manager);
        path = dir.filePath(QStringLiteral("Verbose.txt"));
    }
    // Writes the texts as they are, without the time.
    void writeRawLines()
    {
        // With no formatter the message text itself is written, which lets the tests compare exact
        // bytes.
        logger->setLogFormatter(nullptr);
    }

    test::HubState state;
    QTemporaryDir dir;
    std::shared_ptr<CountingManager> manager;
    std::shared_ptr<LGFileLogger> logger;
    QString path;
};

TEST_F(LGFileLoggerTest, AppendsOneFormattedLinePerMessage)
{
    LGLog::addLogger(logger);
    LGLogInfo("first");
    LGLogInfo("second\n");
    LGLog::flushLog();
    // Each line ends in a newline, so splitting two lines gives a third, empty entry. "second\n"
    // already has its newline and gets no other; a second one would make four entries.
    const QStringList lines = QString::fromUtf8(contents(path)).split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 3);
    const QRegularExpression line(QStringLiteral(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d:\d{3}  (first|second)$)"));
    EXPECT_TRUE(line.match(lines[0]).hasMatch()) << lines[0].toStdString();
    EXPECT_TRUE(line.match(lines[1]).hasMatch()) << lines[1].toStdString();
    EXPECT_EQ(lines[2], QString());
}

TEST_F(LGFileLoggerTest, StartsANewFileWhenTheOpenOneIsDeletedOrRenamed)
{
    writeRawLines();
    LGLog::addLogger(logger);
    LGLogInfo("one");
    LGLog::flushLog();
    // On Linux an open file lives on after its name is removed. Without noticing this, the logger
    // would write "two" to a file nobody can open by its path.
    ASSERT_TRUE(QFile::remove(path));
    LGLogInfo("two");
    LGLog::flushLog();
    EXPECT_EQ(contents(path), "two\n");

    // The open file follows its new name, so the logger has to compare it with the path, or
    // "three" would end up in moved.txt.
    ASSERT_TRUE(QFile::rename(path, dir.filePath(QStringLiteral("moved.txt"))));
    LGLogInfo("three");
    LGLog::flushLog();
    EXPECT_EQ(contents(dir.filePath(QStringLiteral("moved.txt"))), "two\n");
    EXPECT_EQ(contents(path), "three\n");
}

TEST_F(LGFileLoggerTest, RollsOncePerSizeLimitAndKeepsGrowingTheOneFile)
{
    writeRawLines();
    logger->setMaximumFileSize(100);
    LGLog::addLogger(logger);
    // 49 characters and a newline make 50 bytes, so ten lines make 500. With a limit of 100 that
    // is one roll for every two lines, five in all. Comparing the whole size with the limit after
    // each line would give nine instead. A roll marks the file as archived but goes on using it,
    // so the directory still holds one file.
    const QString line = QString(49, QLatin1Char('x'));
    for (int i = 0; i < 10; ++i)
        LGLogInfo("%@", line);
    LGLog::flushLog();
    EXPECT_EQ(contents(path).size(), 500);
    EXPECT_EQ(manager->rolls, 5);
    EXPECT_TRUE(LGLogFileInfo(path).isArchived());
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList({ "Verbose.txt" }));
}

TEST_F(LGFileLoggerTest, RollsWhenTheFileHasBeenOpenForTheRollingFrequency)
{
    // A limit of 0 turns rolling by size off, so the roll counted below can only come from the
    // time.
    logger->setMaximumFileSize(0);
    logger->setRollingFrequency(0.05);
    LGLog::addLogger(logger);
    LGLogInfo("opens the file");
    LGLog::flushLog();
    EXPECT_TRUE(test::waitUntil([&] { return manager->rolls == 1; }));
    EXPECT_EQ(logger->maximumFileSize(), 0u);
    EXPECT_EQ(logger->rollingFrequency(), 0.05);
}

TEST(LGFileLogger, ReusesTheNewestFileUnlessToldNotTo)
{
    test::HubState state;
    // The newest file is empty and marked as archived. By default the logger still appends to it,
    // leaving one file; when told not to reuse, it leaves that file empty and makes a second.
    for (bool doNotReuse : { false, true }) {
        QTemporaryDir dir;
        auto manager = std::make_shared<LGLogFileManagerDefault>(dir.path());
        const QString newest = manager->createNewLogFile();
        LGLogFileInfo(newest).setIsArchived(true);
        auto logger = std::make_shared<LGFileLogger>(manager);
        logger->setDoNotReuseLogFiles(doNotReuse);
        LGLog::addLogger(logger);
        LGLogError("line");
        LGLog::removeLogger(logger);
        // Waits for both the message and the removal, which were queued in that order.
        LGLog::flushLog();
        EXPECT_EQ(manager->unsortedLogFilePaths().size(), doNotReuse ? 2 : 1) << doNotReuse;
        EXPECT_EQ(contents(newest).isEmpty(), doNotReuse) << doNotReuse;
    }
}

// Always answers a device on which every write fails.
class FullDeviceManager : public LGLogFileManagerDefault {
public:
    using LGLogFileManagerDefault::LGLogFileManagerDefault;
    // Linux lets /dev/full be opened but fails each write with "No space left on device".
    std::vector<LGLogFileInfo> sortedLogFileInfos() override { return { LGLogFileInfo(QStringLiteral("/dev/full")) }; }
};

// The first ten failures of the process are reported: it is watched from a
// fresh one, which no earlier test has spent any of them in.
TEST(LGFileLogger, ReportsTheFirstTenWriteFailuresAndGoesOn)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe"); // the child starts afresh
    // Expectations that fail in the child are not seen by the parent, so the child turns them into
    // its exit code and prints the captured text again. Twelve failing writes must give ten
    // reports and a single closing notice. Logging is synchronous there, so all twelve are done
    // when the text is read.
    EXPECT_EXIT(
        {
            test::HubState state;
            test::StderrCapture capture;
            QTemporaryDir dir;
            auto logger = std::make_shared<LGFileLogger>(std::make_shared<FullDeviceManager>(dir.path()));
            LGLog::addLogger(logger);
            gLogAsync = false;
            for (int i = 0; i < 12; ++i)
                LGLogError("message %d", i);
            const QByteArray err = capture.text();
            EXPECT_EQ(err.count("LGFileLogger.logMessage: No space left on device\n"), 10);
            EXPECT_EQ(
                err.count("LGFileLogger.logMessage: Too many exceptions -- will not log any more of them.\n"),
                1);
            std::fputs(err.constData(), stderr); // shown when it fails
            std::exit(testing::Test::HasFailure() ? 1 : 0);
        },
        testing::ExitedWithCode(0), "");
}

TEST(LogSetup, VerboseModeStartsAFreshLogWithTheVersionAndWaitsForEachMessage)
{
    test::HubState state;
    QTemporaryDir desktop;
    const QString path = desktop.filePath(QString::fromLatin1(VerboseLogFileName));
    // Left over from an earlier run; its line must be gone after the setup.
    QFile old(path);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("earlier run\n");
    old.close();

    setUpLogging(true, QStringLiteral("1.2.3"), desktop.path());
    EXPECT_EQ(gLogLevel, LogLevelVerbose);
    EXPECT_FALSE(gLogAsync);
    LGLogVerbose("verbose line");
    // Synchronous: written before the call returns.
    const QStringList lines = QString::fromUtf8(contents(path)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The version and the message make two lines; had the old content been kept, there would be
    // three.
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral("  Version 1.2.3")));
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral("  verbose line")));
    EXPECT_EQ(LGLog::allLoggers().size(), 3u);

    // The setup adds loggers, so the first three are taken away to let the count below cover the
    // second call alone.
    LGLog::removeAllLoggers();
    setUpLogging(false, QStringLiteral("1.2.3"), desktop.path());
    EXPECT_EQ(gLogLevel, LogLevelDefault);
    EXPECT_TRUE(gLogAsync);
    EXPECT_EQ(LGLog::allLoggers().size(), 2u);
}

// A terminal shows only what needs the user's attention, unless everything is asked for.
TEST(LogSetup, TheTerminalShowsWarningsAndErrorsOnlyOutsideVerboseMode)
{
    // Each round has its own hub state and directory, so loggers of the quiet round do not write
    // in the verbose one.
    for (const bool verbose : { false, true }) {
        test::HubState state;
        QTemporaryDir desktop;
        QByteArray terminal;
        {
            // The text is taken while the capture is still alive; the expectations run after it
            // has ended.
            test::StderrCapture capture;
            setUpLogging(verbose, QStringLiteral("1.2.3"), desktop.path());
            LGLogInfo("Creating library for volume Edit");
            LGLogVerbose("Scanning Edit");
            LGLogWarn("Not opening /nowhere: neither a library nor a folder");
            LGLogError("The catalogue could not be saved");
            // Outside verbose mode messages are logged asynchronously, so they may not have
            // reached the terminal yet.
            LGLog::flushLog();
            terminal = capture.text();
        }
        SCOPED_TRACE(verbose ? "verbose" : "quiet");
        // Comparing with the flag covers both modes: the text must be there when verbose is true
        // and missing when it is false.
        EXPECT_EQ(terminal.contains("Creating library for volume Edit"), verbose);
        EXPECT_EQ(terminal.contains("Scanning Edit"), verbose);
        EXPECT_EQ(terminal.contains("Version 1.2.3"), verbose);
        EXPECT_TRUE(terminal.contains("Not opening /nowhere: neither a library nor a folder"));
        EXPECT_TRUE(terminal.contains("The catalogue could not be saved"));
    }
}

} // namespace
} // namespace qy
