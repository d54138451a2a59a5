/*
 * Shared support for the database tests: a capture of logged messages and a fixture with a
 * temporary folder. LogCapture registers a recorder with LGLog for as long as it lives and flushes
 * the log before each look at the recorder, so messages still on their way are counted.
 * DatabaseTest owns one capture and one folder per test.
 */
#pragma once

#include "database/sq_database.h"
#include "logging/lg_log.h"
#include "logging/lg_log_message.h"
#include "logging/lg_logger.h"

#include <QDir>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <mutex>

namespace qy::test
{

// Collects what the code under test logs while it lives.
class LogCapture
{
public:
    LogCapture() { LGLog::addLogger(m_logger); }
    ~LogCapture()
    {
        // Flushed while the recorder is still registered, so pending messages reach it and not
        // whatever is listening afterwards.
        LGLog::flushLog();
        LGLog::removeLogger(m_logger);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    QStringList messages() const
    {
        LGLog::flushLog();
        return m_logger->texts();
    }
    bool contains(const QString& text) const
    {
        const QStringList all = messages();
        return std::any_of(all.begin(), all.end(), [&](const QString& m) { return m.contains(text); });
    }
    // Without the flush, a message logged earlier could arrive after the clearing and look new. It
    // can be const because it changes the recorder behind the pointer, not the capture itself.
    void clear() const
    {
        LGLog::flushLog();
        m_logger->clear();
    }

private:
    // The mutex lets messages be appended on one thread while a test reads them on another; texts
    // returns a copy made under the lock.
    class Recorder : public LGLogger
    {
    public:
        void logMessage(const LGLogMessage& message) override
        {
            std::lock_guard lock(m_mutex);
            m_texts.append(message.logMsg());
        }
        std::shared_ptr<LGLogFormatter> logFormatter() override { return nullptr; }
        void setLogFormatter(std::shared_ptr<LGLogFormatter>) override { }
        QStringList texts() const
        {
            std::lock_guard lock(m_mutex);
            return m_texts;
        }
        void clear()
        {
            std::lock_guard lock(m_mutex);
            m_texts.clear();
        }

    private:
        mutable std::mutex m_mutex;
        QStringList m_texts;
    };
    std::shared_ptr<Recorder> m_logger = std::make_shared<Recorder>();
};

// A temporary folder for database files, removed with the fixture, and the
// messages logged meanwhile.
class DatabaseTest : public ::testing::Test
{
protected:
    QString pathFor(const QString& name) const { return QDir(m_dir.path()).filePath(name); }

    // An open read-write handle on a new file holding the statements' tables.
    std::shared_ptr<SQDatabase> makeDatabase(const QString& name, const QStringList& statements = {})
    {
        auto db = SQDatabase::databaseWithPath(pathFor(name));
        // EXPECT is used because ASSERT works only in functions returning void. After a failure
        // here the test goes on with the handle it gets.
        EXPECT_TRUE(db->open());
        for (const QString& sql : statements)
            EXPECT_TRUE(db->executeUpdate(sql)) << sql.toStdString();
        return db;
    }

    QTemporaryDir m_dir;
    LogCapture m_log;
};

} // namespace qy::test
