/*
 * Checks what two loggers hand to their outputs: whole lines in the console layout for one, a
 * priority and the bare text for the other. Messages go through the global hub where queueing
 * matters, and the hub must be flushed before the output is read. The time layout and the priority
 * table are tested by direct calls, without the hub.
 */
#include "recording_logger.h"

#include "logging/lg_asl_logger.h"
#include "logging/lg_tty_logger.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryFile>

#include <syslog.h>

namespace qy {
namespace {

QByteArray readAll(const QString& path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

TEST(LGTTYLogger, WritesOneWholeLinePerMessageInTheConsoleLayout)
{
    test::HubState state;
    QTemporaryFile out;
    ASSERT_TRUE(out.open());
    LGLog::addLogger(std::make_shared<LGTTYLogger>(out.handle()));
    const QString longText(5000, QLatin1Char('x'));
    // Messages are now queued, so the file is complete only after the flush below.
    gLogAsync = true;
    LGLogError("Cannot open %@: %@", QStringLiteral("/a/b"), QStringLiteral("denied"));
    LGLogInfo("ends with a newline\n");
    LGLogInfo("%@", longText);
    LGLog::flushLog();

    const QStringList lines = QString::fromUtf8(readAll(out.fileName())).split(QLatin1Char('\n'));
    // Three messages give three lines and an empty piece after the last newline. A newline kept
    // from the second message would add a fifth piece.
    ASSERT_EQ(lines.size(), 4) << lines.join(QLatin1Char('|')).left(300).toStdString();
    EXPECT_EQ(lines[3], QString());
    // The layout is date, time with milliseconds after a colon, program name, process number and
    // the thread number in hexadecimal. The thread is the one that logged the message. The program
    // name is escaped because it may hold pattern characters.
    const QString prefix = QStringLiteral(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d:\d{3} %1\[%2:%3\] )")
                               .arg(QRegularExpression::escape(QString::fromLocal8Bit(program_invocation_short_name)))
                               .arg(getpid())
                               .arg(QString::number(gettid(), 16));
    const QString texts[] = { QStringLiteral("Cannot open /a/b: denied"), QStringLiteral("ends with a newline"),
                              longText };
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(QRegularExpression(prefix + texts[i] + QLatin1Char('$')).match(lines[i]).hasMatch())
            << lines[i].left(200).toStdString();
}

TEST(LGTTYLogger, TheTimeIsTheMessagesLocalTimeWithMilliseconds)
{
    QTemporaryFile out;
    ASSERT_TRUE(out.open());
    // The time is built as local time and expected as local time, so the result does not depend on
    // the zone of the machine. The 42 milliseconds must be padded to 042.
    const QDateTime when(QDate(2024, 3, 5), QTime(14, 7, 9, 42));
    const LGLogMessage message("text", 31, 4, 0, nullptr, nullptr, 0,
                               LGLogMessage::Clock::time_point(std::chrono::milliseconds(when.toMSecsSinceEpoch())));
    LGTTYLogger::writeConsoleLine(out.handle(), message, "text");
    EXPECT_TRUE(readAll(out.fileName()).startsWith("2024-03-05 14:07:09:042 "));
}

// Keeps each priority and text instead of passing them to the system log. The list has no lock, so
// read it only after a flush.
class CapturingSystemLog : public LGASLLogger {
public:
    QList<QPair<int, QByteArray>> written;

protected:
    void writeToSystemLog(int priority, const QByteArray& text) override { written.append({ priority, text }); }
};

TEST(LGASLLogger, MapsFlagsToSyslogPriorities)
{
    // Debug and verbose share one priority, and a message without a flag becomes a notice.
    const struct {
        int flag;
        int priority;
    } cases[] = {
        { LogFlagError, LOG_ERR },   { LogFlagWarning, LOG_WARNING }, { LogFlagInfo, LOG_INFO },
        { LogFlagDebug, LOG_DEBUG }, { LogFlagVerbose, LOG_DEBUG },   { 0, LOG_NOTICE },
    };
    for (const auto& c : cases)
        EXPECT_EQ(LGASLLogger::priorityForFlag(c.flag), c.priority) << c.flag;

    test::HubState state;
    auto logger = std::make_shared<CapturingSystemLog>();
    LGLog::addLogger(logger);
    LGLogWarn("disk %@ is full", QStringLiteral("X"));
    LGLog::flushLog();
    ASSERT_EQ(logger->written.size(), 1);
    EXPECT_EQ(logger->written[0].first, LOG_WARNING);
    EXPECT_EQ(logger->written[0].second, "disk X is full");
}

} // namespace
} // namespace qy
