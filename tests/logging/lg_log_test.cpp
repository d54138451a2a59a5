/*
 * Checks the logging hub: level filtering, adding and removing loggers, order and flushing, the
 * limit on pending messages, logging from inside a logger and logging after exit, and then the
 * message type and the per-class levels. Messages go from the calling threads through the hub to
 * recording loggers, which a test can close to hold messages back and open again. The tests change
 * global settings such as gLogAsync and gLogLevel, and each one that logs through the hub in this
 * process creates a HubState first.
 */
#include "recording_logger.h"
#include "stderr_capture.h"

#include "logging/lg_serial_queue.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <atomic>
#include <future>
#include <thread>

namespace qy {
namespace test {

// An argument that counts how often it is turned into text.
struct Counted {
    // Not owned; the counter must outlive each message call that uses it.
    std::atomic<int>* formatted;
};
// Placed in the namespace of Counted, so that argument-dependent lookup can find it for a "%@"
// argument.
QString toLogString(const Counted& c)
{
    ++*c.formatted;
    return QStringLiteral("counted");
}

} // namespace test

namespace {

using test::HubState;
using test::RecordingLogger;

TEST(LGLog, CallsBelowTheLevelBuildNothingAndLoggersGetTheFlagsOfTheirLevel)
{
    HubState state;
    gLogLevel = LogLevelDefault;
    auto all = std::make_shared<RecordingLogger>();
    auto infoOnly = std::make_shared<RecordingLogger>();
    LGLog::addLogger(all);
    // This logger takes a mask of flags and gets only messages whose flag is in it.
    LGLog::addLogger(infoOnly, LogFlagInfo);

    std::atomic<int> formatted { 0 };
    const test::Counted counted { &formatted };
    LGLogVerbose("%@", counted);
    LGLogDebug("%@", counted);
    // Needs no flush: the count would also rise if a filtered call formatted its argument before
    // giving up.
    EXPECT_EQ(formatted, 0);
    LGLogError("error %@", counted);
    LGLogWarn("warning");
    LGLogInfo("info");
    LGLog::flushLog();

    EXPECT_EQ(formatted, 1);
    EXPECT_EQ(all->texts(), QStringList({ "error counted", "warning", "info" }));
    EXPECT_EQ(all->flags(), QList<int>({ LogFlagError, LogFlagWarning, LogFlagInfo }));
    EXPECT_EQ(infoOnly->texts(), QStringList({ "info" }));
}

TEST(LGLog, AddingTwiceDoublesAndRemovingAnUnknownLoggerChangesNothing)
{
    HubState state;
    auto logger = std::make_shared<RecordingLogger>();
    auto other = std::make_shared<RecordingLogger>();
    LGLog::addLogger(logger);
    // The same logger is now registered twice and receives each message twice.
    LGLog::addLogger(logger);
    // Neither removing a logger that was not added nor adding null changes the list, so its size
    // stays 2.
    LGLog::removeLogger(other);
    LGLog::addLogger(nullptr);
    EXPECT_EQ(LGLog::allLoggers().size(), 2u);
    LGLogError("twice");
    // Takes out one of the two entries, so "once" is still delivered, a single time.
    LGLog::removeLogger(logger);
    LGLogError("once");
    LGLog::flushLog();
    EXPECT_EQ(logger->texts(), QStringList({ "twice", "twice", "once" }));
}

TEST(LGLog, FlushWaitsForEveryMessageAndAllLoggersSeeTheSameOrder)
{
    HubState state;
    gLogAsync = true;
    auto first = std::make_shared<RecordingLogger>();
    auto second = std::make_shared<RecordingLogger>();
    LGLog::addLogger(first);
    LGLog::addLogger(second);
    // Holds the first logger back so that messages are certain to be pending when the flush
    // begins.
    first->setOpen(false);

    std::vector<std::thread> threads;
    // Four threads with 250 messages each make 1000. The total must not go over
    // MaxPendingMessages: a thread beyond the limit would wait for the closed logger, and the join
    // below would not return.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 250; ++i)
                LGLogInfo("thread %d message %d", t, i);
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    first->waitUntilStarted(1);
    EXPECT_LT(first->texts().size(), 1000);

    // The flush runs on another thread because it cannot finish while the first logger is closed,
    // and this thread has to open it.
    auto flushed = std::async(std::launch::async, [] { LGLog::flushLog(); });
    first->setOpen(true);
    flushed.get();
    ASSERT_EQ(first->texts().size(), 1000);
    EXPECT_EQ(first->texts(), second->texts());
    for (int t = 0; t < 4; ++t) {
        // How the threads interleave is not fixed, but both loggers saw the same order, and within
        // each thread the messages keep the order of their calls. The space after the number ends
        // the match there.
        const QStringList ofThread = first->texts().filter(QStringLiteral("thread %1 ").arg(t));
        ASSERT_EQ(ofThread.size(), 250);
        for (int i = 0; i < 250; ++i)
            EXPECT_EQ(ofThread[i], QStringLiteral("thread %1 message %2").arg(t).arg(i));
    }
}

TEST(LGLog, SynchronousCallsReturnOnceWritten)
{
    HubState state;
    gLogAsync = false;
    auto logger = std::make_shared<RecordingLogger>();
    LGLog::addLogger(logger);
    // Lets the logger be added before the first message is counted.
    LGLog::flushLog();
    for (int i = 0; i < 20; ++i) {
        LGLogInfo("sync %d", i);
        // Checked without a flush, since the call itself must have waited for the write.
        ASSERT_EQ(logger->texts().size(), i + 1);
    }
}

TEST(LGLog, TheMessageBeyondAThousandPendingWaitsUntilOneIsWritten)
{
    HubState state;
    gLogAsync = true;
    auto logger = std::make_shared<RecordingLogger>();
    LGLog::addLogger(logger);
    // The logger has to be in place before it is closed, or the messages would not pile up behind
    // it.
    LGLog::flushLog();
    logger->setOpen(false);

    // Fills the hub exactly to its limit; none of these calls may block, as this thread opens the
    // logger later.
    for (int i = 0; i < LGLog::MaxPendingMessages; ++i)
        LGLogInfo("pending %d", i);
    logger->waitUntilStarted(1);
    // Made on another thread because this call is expected to block until the logger opens.
    auto beyond = std::async(std::launch::async, [] { LGLogInfo("beyond"); });
    // Not a speed goal: the call must still be waiting after this long.
    EXPECT_EQ(beyond.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);

    logger->setOpen(true);
    beyond.get();
    // The waiting call returns once there is room for its message, which may be before the message
    // is written.
    LGLog::flushLog();
    const QStringList texts = logger->texts();
    ASSERT_EQ(texts.size(), LGLog::MaxPendingMessages + 1);
    EXPECT_EQ(texts.first(), "pending 0");
    EXPECT_EQ(texts.last(), "beyond");
}

// Logs from inside its own logMessage, as a logger that reports its own
// failures would.
class ReentrantLogger : public RecordingLogger {
public:
    // The inner call comes first, while the logger is busy with the outer message. Waiting for the
    // hub here would mean waiting for itself.
    void logMessage(const LGLogMessage& message) override
    {
        LGLogError("inner %@", message.logMsg());
        RecordingLogger::logMessage(message);
    }
};

TEST(LGLog, LoggingFromInsideALoggerNeverWaitsOnItself)
{
    HubState state;
    test::StderrCapture capture;
    auto logger = std::make_shared<ReentrantLogger>();
    LGLog::addLogger(logger);
    LGLog::flushLog();

    gLogAsync = true;
    // More messages than may be pending, so this thread can run into the limit while the logger
    // makes calls of its own.
    for (int i = 0; i < 1500; ++i)
        LGLogInfo("async %d", i);
    // The same must hold in synchronous mode, where an ordinary call waits until its message is
    // written.
    gLogAsync = false;
    LGLogInfo("sync");
    LGLog::flushLog();

    // 1500 asynchronous messages and one synchronous one; the inner ones are not recorded but go
    // to standard error, one for each outer message.
    EXPECT_EQ(logger->texts().size(), 1501);
    const QByteArray err = capture.text();
    EXPECT_EQ(err.count("] inner async "), 1500);
    EXPECT_TRUE(err.contains("] inner sync\n"));
}

TEST(LGLog, AfterTheHubStoppedAtExitMessagesGoStraightToStandardError)
{
    // Runs the child from the start of the program, so that no earlier test has created the hub
    // there.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Exit handlers run in the reverse order of their registration, so the one registered first
    // runs last. Its message can no longer go through the hub and must be found on standard error.
    EXPECT_EXIT(
        {
            // Registered before the hub exists, so it runs after the hub stopped.
            std::atexit([] {
                gLogAsync = false;
                LGLogError("after exit");
            });
            LGLog::addLogger(std::make_shared<RecordingLogger>());
            LGLogError("before exit");
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "after exit");
}

TEST(LGLogMessage, FileNameThreadIDAndQueueLabel)
{
    // The name loses its directory and extension. A dot in a directory is no extension, so
    // "/a.b/c" gives "c", and a null path gives an empty name.
    const struct {
        const char* file;
        std::string_view name;
    } cases[] = {
        { "/a/b/Widget.m", "Widget" },
        { "/a.b/c", "c" },
        { "Widget.m", "Widget" },
        { nullptr, "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(LGLogMessage("t", 7, 4, 0, c.file, "f", 1).fileName(), c.name) << (c.file ? c.file : "null");

    const LGLogMessage onMain("t", 7, 4, 0, __FILE__, __func__, __LINE__);
    EXPECT_EQ(onMain.queueLabel(), LGLogMessage::MainThreadQueueLabel);
    // The ID is the kernel's thread ID written in hexadecimal.
    EXPECT_EQ(onMain.threadID(), QString::number(gettid(), 16));
    EXPECT_EQ(onMain.methodName(), QString::fromUtf8(__func__));

    LGSerialQueue queue("test.label");
    std::string label;
    // The label is taken from the queue on which the message is built, so the message has to be
    // made inside the block.
    queue.sync([&] { label = LGLogMessage("t", 7, 4, 0, nullptr, nullptr, 0).queueLabel(); });
    EXPECT_EQ(label, "test.label");
}

TEST(LGLogMessage, CopiesFileAndFunctionWhenAskedAndKeepsItsTag)
{
    // These strings are changed later, so a message that kept only the pointers would not show the
    // old names.
    std::string file = "/src/Mover.cpp";
    std::string function = "move";
    const LGLogMessage message("t", 7, 4, 0, file.c_str(), function.c_str(), 1, QStringLiteral("copy"),
                               LGLogMessage::CopyFile | LGLogMessage::CopyFunction);
    // The new message takes over the file, function, tag and options; only the text differs.
    const LGLogMessage copy = message.withText(QStringLiteral("u"));
    file.assign("overwritten!!!!!!!!!!!!");
    function.assign("overwritten");
    for (const LGLogMessage* m : { &message, &copy }) {
        EXPECT_EQ(m->fileName(), "Mover");
        EXPECT_EQ(m->methodName(), QStringLiteral("move"));
        EXPECT_EQ(m->tag(), QVariant(QStringLiteral("copy")));
        // Both copy options are set, and together they have the value 3.
        EXPECT_EQ(m->options(), 3);
    }
}

TEST(LGLog, PerClassLevelsAreReadAndSetByName)
{
    int level = 7;
    // The hub reads and sets the level through these two functions, so both reach the local
    // variable, which must live as long as they can be called.
    LGLog::registerClass(QStringLiteral("Mover"), [&] { return level; }, [&](int value) { level = value; });
    EXPECT_TRUE(LGLog::isRegisteredClass(QStringLiteral("Mover")));
    EXPECT_TRUE(LGLog::registeredClassNames().contains(QStringLiteral("Mover")));
    EXPECT_EQ(LGLog::logLevelForClassWithName(QStringLiteral("Mover")), 7);
    LGLog::setLogLevelForClassWithName(31, QStringLiteral("Mover"));
    EXPECT_EQ(level, 31);

    EXPECT_FALSE(LGLog::isRegisteredClass(QStringLiteral("Nobody")));
    // -1 stands for a class that is not registered; setting a level for one does nothing.
    EXPECT_EQ(LGLog::logLevelForClassWithName(QStringLiteral("Nobody")), -1);
    LGLog::setLogLevelForClassWithName(1, QStringLiteral("Nobody"));
    // Registering a name again replaces its functions, so later calls no longer reach the local
    // level, which ends with this test.
    LGLog::registerClass(QStringLiteral("Mover"), [] { return 1; }, [](int) {}); // replaced
    EXPECT_EQ(LGLog::logLevelForClassWithName(QStringLiteral("Mover")), 1);
}

} // namespace
} // namespace qy
