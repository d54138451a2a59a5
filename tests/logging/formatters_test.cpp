/*
 * Checks the formatters that filter or label a log message, alone, chained and attached to a
 * terminal logger. A formatter returns the text to write or nullopt to drop the message, and a
 * chain hands the text of one formatter to the next until one of them drops it. The label tests
 * depend on which thread and queue build the message, so they run on threads of their own where
 * the name matters.
 */
#include "recording_logger.h"

#include "logging/lg_context_blacklist_filter_log_formatter.h"
#include "logging/lg_context_whitelist_filter_log_formatter.h"
#include "logging/lg_dispatch_queue_log_formatter.h"
#include "logging/lg_multi_formatter.h"
#include "logging/lg_serial_queue.h"
#include "logging/lg_tty_logger.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryFile>

#include <pthread.h>
#include <thread>

namespace qy {
namespace {

// Only the context and text vary between calls; the level and flag stay fixed because these tests
// filter by context.
LGLogMessage messageWithContext(int context, QString text = QStringLiteral("text"))
{
    return LGLogMessage(std::move(text), 31, LogFlagInfo, context, __FILE__, __func__, __LINE__);
}

TEST(LGMultiFormatter, ChainsFormattersAndStopsAtADroppedMessage)
{
    // The whitelist goes first in the chain and lets only context 5 through.
    auto whitelist = std::make_shared<LGContextWhitelistFilterLogFormatter>();
    whitelist->addToWhitelist(5);
    auto labels = std::make_shared<LGDispatchQueueLogFormatter>();
    LGMultiFormatter multi;
    // With no formatter in it the chain returns the message text unchanged.
    EXPECT_EQ(multi.formatLogMessage(messageWithContext(0)), QStringLiteral("text"));
    multi.addFormatter(whitelist);
    multi.addFormatter(labels);
    EXPECT_TRUE(multi.isFormattingWithFormatter(labels));

    // Context 5 passes the whitelist, and the second formatter then adds the time and the "[main]"
    // label to the text.
    const std::optional<QString> line = multi.formatLogMessage(messageWithContext(5));
    ASSERT_TRUE(line);
    EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d:\d{3} \[main\] text$)"))
                    .match(*line)
                    .hasMatch())
        << line->toStdString();
    // Context 0 is not on the whitelist. The drop ends the chain, so the label formatter does not
    // turn it back into a line.
    EXPECT_EQ(multi.formatLogMessage(messageWithContext(0)), std::nullopt);

    // The whitelist is now in the chain twice. One removal takes out both entries, which leaves
    // only the label formatter and a size of 1.
    multi.addFormatter(whitelist);
    multi.removeFormatter(whitelist);
    EXPECT_FALSE(multi.isFormattingWithFormatter(whitelist));
    EXPECT_EQ(multi.formatters().size(), 1u);
    multi.removeAllFormatters();
    EXPECT_EQ(multi.formatLogMessage(messageWithContext(0)), QStringLiteral("text"));
}

TEST(LGDispatchQueueLogFormatter, LabelsByQueueThreadNameOrThreadID)
{
    LGDispatchQueueLogFormatter formatter;
    EXPECT_EQ(formatter.queueThreadLabelForLogMessage(messageWithContext(0)), QStringLiteral("main"));

    // On a thread named "worker", inside a queue of the given label.
    const auto labelOn = [&](const std::string& queueName) {
        QString label;
        std::thread([&] {
            pthread_setname_np(pthread_self(), "worker");
            LGSerialQueue queue(queueName);
            queue.sync([&] { label = formatter.queueThreadLabelForLogMessage(messageWithContext(0)); });
        }).join();
        return label;
    };
    EXPECT_EQ(labelOn("twelve-chars"), QStringLiteral("twelve-chars"));
    // A shared worker queue says nothing about where the message came from.
    EXPECT_EQ(labelOn("com.apple.root.default-priority"), QStringLiteral("worker"));

    QString unnamed;
    std::uint32_t unnamedID = 0;
    // With neither a queue nor a thread name, the label falls back to the thread ID in
    // hexadecimal. The ID is taken from the message itself, as it differs in each run.
    std::thread([&] {
        pthread_setname_np(pthread_self(), "");
        const LGLogMessage message = messageWithContext(0);
        unnamed = formatter.queueThreadLabelForLogMessage(message);
        unnamedID = message.machThreadID();
    }).join();
    EXPECT_EQ(unnamed, QString::number(unnamedID, 16));

    // A label over the maximum is cut at its end: "twelve-chars" becomes "twel".
    formatter.setMaxQueueLength(4);
    EXPECT_EQ(labelOn("twelve-chars"), QStringLiteral("twel"));
    // The limit counts whole characters. Each of these takes two QString units, so four of the
    // five remain, as eight units; counting units would leave just two.
    EXPECT_EQ(labelOn("\xF0\x9F\x93\x81\xF0\x9F\x93\x81\xF0\x9F\x93\x81\xF0\x9F\x93\x81\xF0\x9F\x93\x81"),
              QString::fromUtf8("\xF0\x9F\x93\x81\xF0\x9F\x93\x81\xF0\x9F\x93\x81\xF0\x9F\x93\x81"));
    // A maximum of 0 means no limit, not an empty label. The minimum pads on the right: "main"
    // gets six spaces to reach 10.
    formatter.setMaxQueueLength(0);
    formatter.setMinQueueLength(10);
    EXPECT_EQ(formatter.queueThreadLabelForLogMessage(messageWithContext(0)), QStringLiteral("main      "));

    formatter.setReplacementString(QStringLiteral("q"), QStringLiteral("twelve-chars"));
    formatter.setMinQueueLength(0);
    EXPECT_EQ(labelOn("twelve-chars"), QStringLiteral("q"));
    // Setting a null string takes the replacement away again.
    formatter.setReplacementString(QString(), QStringLiteral("twelve-chars"));
    EXPECT_EQ(formatter.replacementStringForQueueLabel(QStringLiteral("twelve-chars")), QString());
}

TEST(LGContextFilters, PassOrDropByContext)
{
    LGContextWhitelistFilterLogFormatter whitelist;
    LGContextBlacklistFilterLogFormatter blacklist;
    whitelist.addToWhitelist(5);
    blacklist.addToBlacklist(5);
    // Removing a context that is not listed changes nothing; 5 stays.
    whitelist.removeFromWhitelist(7);
    EXPECT_EQ(whitelist.whitelist(), QList<int>({ 5 }));
    EXPECT_TRUE(blacklist.isOnBlacklist(5));
    EXPECT_EQ(whitelist.formatLogMessage(messageWithContext(5)), QStringLiteral("text"));
    EXPECT_EQ(whitelist.formatLogMessage(messageWithContext(0)), std::nullopt);
    EXPECT_EQ(blacklist.formatLogMessage(messageWithContext(5)), std::nullopt);
    EXPECT_EQ(blacklist.formatLogMessage(messageWithContext(0)), QStringLiteral("text"));
}

TEST(LGTTYLogger, AFormattedMessageIsWrittenAsTheFormatterMadeIt)
{
    test::HubState state;
    QTemporaryFile out;
    ASSERT_TRUE(out.open());
    auto logger = std::make_shared<LGTTYLogger>(out.handle());
    auto blacklist = std::make_shared<LGContextBlacklistFilterLogFormatter>();
    logger->setLogFormatter(blacklist);
    LGLog::addLogger(logger);
    LGLog::log(true, 31, LogFlagInfo, 0, __FILE__, __func__, __LINE__, QStringLiteral("kept"));
    // The earlier message has context 0, so it is kept even if it is still waiting when 3 is added
    // to the list.
    blacklist->addToBlacklist(3);
    LGLog::log(true, 31, LogFlagInfo, 3, __FILE__, __func__, __LINE__, QStringLiteral("dropped"));
    // Both messages must have been handled before the file is read.
    LGLog::flushLog();
    EXPECT_EQ(logger->logFormatter(), blacklist);
    QFile file(out.fileName());
    file.open(QIODevice::ReadOnly);
    // The logger adds the newline but no time or label of its own.
    EXPECT_EQ(file.readAll(), "kept\n");
}

} // namespace
} // namespace qy
