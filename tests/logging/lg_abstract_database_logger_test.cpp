/*
 * Checks when the database logger saves and deletes, using a subclass that keeps its entries in
 * memory and records each save and delete it is asked for. Messages collect in a buffer until a
 * threshold, a timer, a flush or a removal moves them to the saved list, and deletion works on
 * that list by age. Settings take effect on the logger's queue, so a test waits for that queue
 * before it looks at the calls.
 */
#include "recording_logger.h"

#include "logging/lg_abstract_database_logger.h"
#include "logging/lg_serial_queue.h"

#include "support/event_loop.h"

#include <gtest/gtest.h>

#include <mutex>

namespace qy {
namespace {

using namespace std::chrono_literals;

// Keeps its entries in memory: a buffer of unsaved messages and the saved ones.
class MemoryStoreLogger : public LGAbstractDatabaseLogger {
public:
    MemoryStoreLogger()
        : LGAbstractDatabaseLogger(QStringLiteral("test.database"))
    {
    }

    // Returns a copy made under the lock, since the tests read it on their own thread while a
    // timer may be adding calls.
    QStringList calls() const
    {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }
    QStringList saved() const
    {
        std::lock_guard lock(m_mutex);
        QStringList texts;
        for (const LGLogMessage& m : m_saved)
            texts.append(m.logMsg());
        return texts;
    }
    // Runs on the logger's queue, as the hub would.
    void receive(const LGLogMessage& message)
    {
        loggerQueue()->sync([&] { logMessage(message); });
    }
    // Waits for the changes made so far, which reach the logger's queue
    // through the logging queue.
    void waitForQueue()
    {
        // The order matters: a change still on the logging queue has yet to be put on the logger's
        // queue, so draining the logger's queue first could miss it.
        LGLog::loggingQueue().sync([] {});
        loggerQueue()->sync([] {});
    }

protected:
    bool db_log(const LGLogMessage& message) override
    {
        std::lock_guard lock(m_mutex);
        m_buffer.push_back(message);
        return true;
    }
    // The size is recorded before the buffer is cleared, so "save 2" means two messages went into
    // that batch.
    void db_save() override
    {
        std::lock_guard lock(m_mutex);
        m_calls.append(QStringLiteral("save %1").arg(m_buffer.size()));
        m_saved.insert(m_saved.end(), m_buffer.begin(), m_buffer.end());
        m_buffer.clear();
    }
    // The cut-off is now minus maxAge() seconds: at 3600, messages stamped over an hour ago go.
    // Only saved messages are looked at; the unsaved buffer is left alone.
    void db_delete() override
    {
        std::lock_guard lock(m_mutex);
        m_calls.append(QStringLiteral("delete"));
        const auto oldest = LGLogMessage::Clock::now() - std::chrono::duration_cast<LGLogMessage::Clock::duration>(
                                                               std::chrono::duration<double>(maxAge()));
        std::erase_if(m_saved, [&](const LGLogMessage& m) { return m.timestamp() < oldest; });
    }

private:
    mutable std::mutex m_mutex;
    std::vector<LGLogMessage> m_buffer;
    std::vector<LGLogMessage> m_saved;
    QStringList m_calls;
};

// The time can be set, so a test can make a message that is already days old.
LGLogMessage message(const QString& text, LGLogMessage::Clock::time_point when = LGLogMessage::Clock::now())
{
    return LGLogMessage(text, 31, LogFlagInfo, 0, __FILE__, __func__, __LINE__, when);
}

class DatabaseLoggerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each log call then returns once its message is written, so calls() can be read right
        // after it.
        gLogAsync = false;
        LGLog::addLogger(logger);
        LGLog::flushLog();
    }

    // Declared before the logger, so it is set up first and destroyed last.
    test::HubState state;
    std::shared_ptr<MemoryStoreLogger> logger = std::make_shared<MemoryStoreLogger>();
};

TEST_F(DatabaseLoggerTest, SavesABatchWhenTheThresholdIsReached)
{
    EXPECT_EQ(logger->saveThreshold(), 500u);
    // 499 messages stay one short of the default threshold; the next one causes a single save of
    // all 500.
    for (int i = 0; i < 499; ++i)
        LGLogInfo("message %d", i);
    EXPECT_TRUE(logger->calls().isEmpty());
    LGLogInfo("message 499");
    EXPECT_EQ(logger->calls(), QStringList({ "save 500" }));

    LGLogInfo("one");
    LGLogInfo("two");
    // Lowering the threshold to 2 with two messages unsaved saves them without waiting for another
    // message.
    logger->setSaveThreshold(2);
    logger->waitForQueue();
    EXPECT_EQ(logger->calls(), QStringList({ "save 500", "save 2" }));
}

TEST_F(DatabaseLoggerTest, SavesSaveIntervalSecondsAfterTheFirstUnsavedMessage)
{
    // A threshold of 0 turns saving by count off, which leaves the timer.
    logger->setSaveThreshold(0);
    logger->setSaveInterval(0.05);
    LGLogInfo("first");
    LGLogInfo("second");
    EXPECT_TRUE(test::waitUntil([&] { return logger->calls() == QStringList({ "save 2" }); }));
    // The first save emptied the buffer, so this message starts a new interval and is saved alone.
    LGLogInfo("third");
    EXPECT_TRUE(test::waitUntil([&] { return logger->calls() == QStringList({ "save 2", "save 1" }); }));
}

TEST_F(DatabaseLoggerTest, WithoutTheTimerOnlyFlushOrRemovalSaves)
{
    // Two messages are far below the default threshold of 500, so neither the count nor the timer
    // can save them here.
    logger->setSaveInterval(0);
    LGLogInfo("first");
    LGLog::flushLog();
    EXPECT_EQ(logger->calls(), QStringList({ "save 1" }));
    // A flush with nothing unsaved does not reach db_save, so no "save 0" appears.
    LGLog::flushLog();
    EXPECT_EQ(logger->calls(), QStringList({ "save 1" }));

    LGLogInfo("second");
    LGLog::removeLogger(logger);
    LGLog::flushLog();
    logger->waitForQueue();
    EXPECT_EQ(logger->calls(), QStringList({ "save 1", "save 1" }));
    EXPECT_EQ(logger->saved(), QStringList({ "first", "second" }));
}

TEST_F(DatabaseLoggerTest, DeletesAtOnceWhenMaxAgeIsShortenedOnly)
{
    const auto now = LGLogMessage::Clock::now();
    // Handed to the logger directly, because the log macros take no time.
    logger->receive(message(QStringLiteral("three days old"), now - 72h));
    logger->receive(message(QStringLiteral("two hours old"), now - 2h));
    // Saved first, because db_delete looks only at saved messages.
    logger->savePendingLogEntries();
    logger->waitForQueue();

    // One day is shorter than the limit before it, so deletion runs at once: 72 hours is too old,
    // 2 hours is not.
    logger->setMaxAge(24 * 3600.0);
    logger->waitForQueue();
    EXPECT_EQ(logger->calls(), QStringList({ "save 2", "delete" }));
    EXPECT_EQ(logger->saved(), QStringList({ "two hours old" }));

    // A longer limit cannot make more messages too old, so no second "delete" is recorded.
    logger->setMaxAge(7 * 24 * 3600.0);
    logger->waitForQueue();
    EXPECT_EQ(logger->calls(), QStringList({ "save 2", "delete" }));

    logger->setMaxAge(3600.0);
    logger->waitForQueue();
    EXPECT_TRUE(logger->saved().isEmpty());
}

TEST_F(DatabaseLoggerTest, DeletesEveryDeleteInterval)
{
    logger->setDeleteInterval(0.05);
    EXPECT_TRUE(test::waitUntil([&] { return logger->calls().count(QStringLiteral("delete")) >= 2; }));
    // An age of 0 turns deletion off, even when it is asked for directly. The wait lets a delete
    // already under way finish before the calls are counted.
    logger->setMaxAge(0);
    logger->waitForQueue();
    const qsizetype deletes = logger->calls().size();
    logger->deleteOldLogEntries();
    logger->waitForQueue();
    EXPECT_EQ(logger->calls().size(), deletes);
}

} // namespace
} // namespace qy
