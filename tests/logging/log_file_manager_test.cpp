/*
 * Covers the life of log files on disk: naming, recognising, pruning, marking as archived and
 * renaming, and the text layout of their lines. Each disk test works in its own temporary folder
 * with real files. Changing the limit starts pruning in the background, so those tests flush the
 * log before they list the folder. The archived mark decides whether the newest file counts
 * towards the limit.
 */
#include "stderr_capture.h"

#include "logging/lg_log.h"
#include "logging/lg_log_file_formatter_default.h"
#include "logging/lg_log_file_info.h"
#include "logging/lg_log_message.h"
#include "logging/log_file_manager.h"

#include <QTimeZone>
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/mount.h>
#include <thread>
#include <unistd.h>

namespace qy {
namespace {

// Fixes the application name, so that expected file names do not depend on the name of the test
// program.
class MyAppManager : public LGLogFileManagerDefault {
public:
    using LGLogFileManagerDefault::LGLogFileManagerDefault;
    QString applicationName() const override { return QStringLiteral("MyApp"); }
};

void makeFile(const QString& path, const QByteArray& content = {})
{
    QFile file(path);
    // ASSERT_TRUE returns from this helper only, so a calling test goes on after a failure here.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();
    // Distinct creation times (the file system's clock ticks every few
    // milliseconds), so that the newest file is well defined.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// Hidden files are listed too, so a side file left behind shows up. Sorting minds case: capitals
// come before small letters, and "Log 2.txt" before "Log.txt" because a blank sorts before a dot.
QStringList names(const QDir& dir)
{
    return dir.entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

TEST(LGLogFileManagerDefault, RecognisesDatedLogFileNames)
{
    const MyAppManager manager(QStringLiteral("/nonexistent"));
    // A name needs the application, a real date and a time, then at most one number. Month 13 is
    // refused although its digits fit the pattern, and so is a second number as in "2 3".
    const struct {
        const char* name;
        bool isLogFile;
    } cases[] = {
        { "MyApp 2024-03-05 14-07.log", true },  { "MyApp 2024-03-05 14-07 2.log", true },
        { "MyApp.log", false },                  { "MyApp 2024-03-05.log", false },
        { "MyApp 2024-03-05 14-07.txt", false }, { "MyApp 2024-13-05 14-07.log", false },
        { "Other 2024-03-05 14-07.log", false }, { "MyApp 2024-03-05 14-07 2 3.log", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(manager.isLogFile(QString::fromUtf8(c.name)), c.isLogFile) << c.name;
}

TEST(LGLogFileManagerDefault, NamesANewFileOfTheSameMinuteWithANumber)
{
    QTemporaryDir dir;
    auto manager = std::make_shared<MyAppManager>(dir.path());
    // Zero means no limit, so the first file cannot be pruned when the second is made.
    manager->setMaximumNumberOfLogFiles(0);
    const QString first = manager->createNewLogFile();
    const QString second = manager->createNewLogFile();
    const QString expected = manager->newLogFileName();
    // The expected name is taken after both files exist. If it differs from the first, the clock
    // has moved on and the comparison would mean nothing.
    if (QFileInfo(first).fileName() != expected)
        GTEST_SKIP() << "the minute changed between the two files";
    // Dropping the four characters of ".log" turns "14-07.log" into "14-07 2.log".
    EXPECT_EQ(QFileInfo(second).fileName(), expected.chopped(4) + QStringLiteral(" 2.log"));
}

TEST(LogFileManager, OnlyTheExactNameIsALogFileAndPruningKeepsTheLimit)
{
    QTemporaryDir dir;
    const QString name = QStringLiteral("QLRY Verbose Log.txt");
    // These two names differ from the log file's in case or by a number. They must neither be
    // listed nor be deleted by the limit of one set below.
    makeFile(dir.filePath(QStringLiteral("qlry verbose log.txt")));
    makeFile(dir.filePath(QStringLiteral("QLRY Verbose Log 2.txt")));
    auto manager = std::make_shared<LogFileManager>(dir.path(), name);
    EXPECT_TRUE(manager->unsortedLogFilePaths().isEmpty());

    const QString path = manager->createNewLogFile();
    EXPECT_EQ(path, dir.filePath(name));
    EXPECT_EQ(manager->unsortedLogFilePaths(), QStringList({ path }));
    manager->setMaximumNumberOfLogFiles(1);
    LGLog::flushLog();
    EXPECT_EQ(names(QDir(dir.path())), QStringList({ "QLRY Verbose Log 2.txt", name, "qlry verbose log.txt" }));
}

TEST(LGLogFileManagerDefault, PruningSparesTheFileBeingWrittenAndStartsOnlyOnAChange)
{
    QTemporaryDir dir;
    const QDir folder(dir.path());
    const QStringList files = { "MyApp 2024-03-01 10-00.log", "MyApp 2024-03-02 10-00.log",
                                "MyApp 2024-03-03 10-00.log", "MyApp 2024-03-04 10-00.log" };
    for (const QString& file : files)
        makeFile(folder.filePath(file));
    // The newest file is left unmarked, which is how a file still being written is told from a
    // finished one.
    for (int i = 0; i < 3; ++i)
        LGLogFileInfo(folder.filePath(files[i])).setIsArchived(true);
    auto manager = std::make_shared<MyAppManager>(dir.path());

    manager->setMaximumNumberOfLogFiles(0);
    LGLog::flushLog();
    EXPECT_EQ(names(folder), files);

    // The newest file is not archived: it is being written and does not count.
    manager->setMaximumNumberOfLogFiles(1);
    LGLog::flushLog();
    // With a limit of one, the unmarked newest file is spared without being counted. The one place
    // goes to the newest of the three archived files, and the two oldest are deleted.
    EXPECT_EQ(names(folder), QStringList({ files[2], files[3] }));

    LGLogFileInfo(folder.filePath(files[3])).setIsArchived(true);
    // All files are archived now, so one is too many. The limit was already 1, however, and
    // setting the same value starts no pruning.
    manager->setMaximumNumberOfLogFiles(1);
    LGLog::flushLog();
    EXPECT_EQ(names(folder), QStringList({ files[2], files[3] }));
    // A direct call deletes before it returns, so no flush is needed. The newest file now counts
    // and takes the only place.
    manager->deleteOldLogFiles();
    EXPECT_EQ(names(folder), QStringList({ files[3] }));
}

TEST(LGLogFileInfo, ArchivedMarkAndRenaming)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.log"));
    makeFile(path, "abc");
    LGLogFileInfo info(path);
    EXPECT_EQ(info.fileSize(), 3u);
    EXPECT_FALSE(info.isArchived());
    {
        // Clearing a mark that was never set must not report an error. The inner block limits the
        // capture to this one call.
        test::StderrCapture capture;
        info.setIsArchived(false);
        EXPECT_EQ(capture.text(), QByteArray());
    }
    info.setIsArchived(true);
    EXPECT_TRUE(LGLogFileInfo(path).isArchived());

    // Renaming a file to its own name succeeds and must leave it in place; removing the target
    // first would delete the file itself.
    EXPECT_TRUE(info.renameFile(QStringLiteral("a.log")));
    EXPECT_EQ(info.filePath(), path);

    makeFile(dir.filePath(QStringLiteral("b.log")), "old");
    // An existing file of the new name is replaced. The archived mark checked below travels with
    // the renamed file, as the old b.log had none.
    EXPECT_TRUE(info.renameFile(QStringLiteral("b.log")));
    EXPECT_EQ(info.filePath(), dir.filePath(QStringLiteral("b.log")));
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_EQ(info.fileSize(), 3u);
    EXPECT_TRUE(info.isArchived());

    // A folder of that name cannot be replaced: the file stays where it is.
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("c.log/inside")));
    test::StderrCapture capture;
    EXPECT_FALSE(info.renameFile(QStringLiteral("c.log")));
    EXPECT_EQ(info.filePath(), dir.filePath(QStringLiteral("b.log")));
    EXPECT_TRUE(QFileInfo::exists(info.filePath()));
    EXPECT_TRUE(capture.text().contains("LGLogFileInfo: Error renaming file (b.log): "));
}

TEST(LGLogFileInfo, KeepsTheArchivedMarkInASideFileWithoutUserAttributes)
{
    if (getuid() != 0)
        GTEST_SKIP() << "mounting a ramfs (no user attributes) needs root";
    QTemporaryDir dir;
    // The mount covers the folder with a file system that cannot store the mark as an attribute.
    // The checks up to the unmount use EXPECT, which continues after a failure, so the folder does
    // not stay mounted.
    ASSERT_EQ(::mount("none", QFile::encodeName(dir.path()).constData(), "ramfs", 0, nullptr), 0);
    const QString path = dir.filePath(QStringLiteral("a.log"));
    makeFile(path);
    LGLogFileInfo(path).setIsArchived(true);
    EXPECT_TRUE(LGLogFileInfo(path).isArchived());
    EXPECT_TRUE(QFileInfo::exists(dir.filePath(QStringLiteral(".a.log.quillory.log.archived"))));
    LGLogFileInfo(path).setIsArchived(false);
    EXPECT_FALSE(LGLogFileInfo(path).isArchived());
    // Clearing the mark must remove the hidden side file, which this listing would show.
    EXPECT_EQ(names(QDir(dir.path())), QStringList({ "a.log" }));
    ::umount(QFile::encodeName(dir.path()).constData());
}

TEST(LGLogFileFormatterDefault, WritesTheTimeWithADateFormatOfItsOwn)
{
    // A fixed zone makes the result the same on every machine. The quoted T in the format is
    // written as it stands, and two blanks separate time and text.
    const QDateTime when(QDate(2024, 3, 5), QTime(14, 7, 9, 42), QTimeZone::utc());
    const LGLogMessage message("Version 1.0", 31, 4, 0, nullptr, nullptr, 0,
                               LGLogMessage::Clock::time_point(std::chrono::milliseconds(when.toMSecsSinceEpoch())));
    EXPECT_EQ(LGLogFileFormatterDefault(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz"), QTimeZone::utc())
                  .formatLogMessage(message),
              QStringLiteral("2024-03-05T14:07:09.042  Version 1.0"));
    // The zone offset is in seconds: 3600 moves 14:07 to 15:07.
    EXPECT_EQ(LGLogFileFormatterDefault(QStringLiteral("d MMM HH:mm"), QTimeZone(3600)).formatLogMessage(message),
              QStringLiteral("5 Mar 15:07  Version 1.0"));
}

TEST(LGLogFileFormatterDefault, WritesTheLocalTimeTwoBlanksAndTheText)
{
    const QDateTime when(QDate(2024, 3, 5), QTime(14, 7, 9, 42));
    const LGLogMessage message("Version 1.0", 31, 4, 0, nullptr, nullptr, 0,
                               LGLogMessage::Clock::time_point(std::chrono::milliseconds(when.toMSecsSinceEpoch())));
    EXPECT_EQ(LGLogFileFormatterDefault().formatLogMessage(message), QStringLiteral("2024/03/05 14:07:09:042  Version 1.0"));
}

} // namespace
} // namespace qy
