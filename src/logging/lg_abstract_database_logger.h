#pragma once

#include "logging/lg_abstract_logger.h"
#include "logging/lg_serial_queue.h"

#include <atomic>
#include <cstdint>

namespace qy {

// Base of loggers that store messages in a database. It batches: a batch is
// saved when saveThreshold messages are unsaved or saveInterval seconds after
// its first message, whichever comes first; entries older than maxAge are
// deleted every deleteInterval seconds, and at once when maxAge is switched
// on or shortened. A subclass stores through the four db_ operations.
//
// The settings can be read from any thread; changes take effect on the
// logger's queue after the messages already queued.
class LGAbstractDatabaseLogger : public LGAbstractLogger {
public:
    explicit LGAbstractDatabaseLogger(QString name);

    // 0 turns the count rule off.
    std::uint64_t saveThreshold() const { return m_saveThreshold; }
    void setSaveThreshold(std::uint64_t count);
    // 0 or less turns the save timer off.
    double saveInterval() const { return m_saveInterval; }
    void setSaveInterval(double seconds);
    // 0 or less turns deleting off.
    double maxAge() const { return m_maxAge; }
    void setMaxAge(double seconds);
    // 0 or less turns the delete timer off.
    double deleteInterval() const { return m_deleteInterval; }
    void setDeleteInterval(double seconds);
    bool deleteOnEverySave() const { return m_deleteOnEverySave; }
    void setDeleteOnEverySave(bool deleteOnEverySave) { m_deleteOnEverySave = deleteOnEverySave; }

    void savePendingLogEntries();
    void deleteOldLogEntries();

    void didAddLogger() override;
    void willRemoveLogger() override;
    void logMessage(const LGLogMessage& message) override;
    void flush() override;

protected:
    // Stores or buffers one message; true when it was accepted.
    virtual bool db_log(const LGLogMessage&) { return false; }
    // Writes the buffered messages.
    virtual void db_save() {}
    // Deletes the entries older than maxAge().
    virtual void db_delete() {}
    virtual void db_saveAndDelete() {}

private:
    using Clock = LGSerialQueue::Clock;

    void performSaveAndSuspendSaveTimer();
    void performDelete();
    void createSuspendedSaveTimer();
    void updateAndResumeSaveTimer();
    void armSaveTimer();
    void destroySaveTimer();
    void createAndStartDeleteTimer();
    void updateDeleteTimer();
    void armDeleteTimer();
    void destroyDeleteTimer();
    static Clock::duration seconds(double s);

    std::atomic<std::uint64_t> m_saveThreshold { 500 };
    std::atomic<double> m_saveInterval { 60.0 };
    std::atomic<double> m_maxAge { 7 * 24 * 3600.0 };
    std::atomic<double> m_deleteInterval { 300.0 };
    std::atomic<bool> m_deleteOnEverySave { false };

    // Used on the logger's queue only.
    std::uint64_t m_unsavedCount = 0;
    Clock::time_point m_unsavedTime {};
    bool m_hasSaveTimer = false;
    bool m_saveTimerSuspended = false;
    Clock::time_point m_saveDue {};
    LGSerialQueue::TimerId m_saveTimer = 0;
    Clock::time_point m_lastDeleteTime {};
    bool m_hasDeleteTimer = false;
    Clock::time_point m_deleteDue {};
    LGSerialQueue::TimerId m_deleteTimer = 0;
};

} // namespace qy
