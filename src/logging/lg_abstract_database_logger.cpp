/*
 * Counts accepted messages into a batch and ends the batch through performSaveAndSuspendSaveTimer,
 * reached by count, by timer, by flush or on removal. Setters swap an atomic value on the calling
 * thread and leave the consequences to a block on the logger's queue. The counters and timer
 * fields are plain members without a lock, so the code that touches them must run on that queue.
 * Each timer is one pending asyncAt call that arms its successor when it fires.
 */
#include "logging/lg_abstract_database_logger.h"

namespace qy {

LGAbstractDatabaseLogger::LGAbstractDatabaseLogger(QString name)
    : LGAbstractLogger(std::move(name))
{
}

LGAbstractDatabaseLogger::Clock::duration LGAbstractDatabaseLogger::seconds(double s)
{
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
}

void LGAbstractDatabaseLogger::setSaveThreshold(std::uint64_t count)
{
    // Setting the same value again queues nothing.
    if (m_saveThreshold.exchange(count) == count)
        return;
    runOnLoggerQueue([this] {
        // Read again here, so after several quick changes each block works with the latest value.
        const std::uint64_t threshold = m_saveThreshold;
        if (threshold > 0 && m_unsavedCount >= threshold)
            performSaveAndSuspendSaveTimer();
    });
}

void LGAbstractDatabaseLogger::setSaveInterval(double interval)
{
    if (m_saveInterval.exchange(interval) == interval)
        return;
    runOnLoggerQueue([this] {
        if (m_saveInterval > 0) {
            // Does nothing when the timer exists. The next call counts from the batch's first
            // message: for a batch 20 seconds old, an interval cut from 60 to 30 leaves 10
            // seconds.
            createSuspendedSaveTimer();
            updateAndResumeSaveTimer();
        } else {
            destroySaveTimer();
        }
    });
}

void LGAbstractDatabaseLogger::setMaxAge(double age)
{
    const double old = m_maxAge.exchange(age);
    if (old == age)
        return;
    // The old age is captured because the atomic already holds the new one when the block runs.
    runOnLoggerQueue([this, old, age] {
        if (age <= 0) {
            destroyDeleteTimer();
            return;
        }
        // Raising the age from 100 to 200 makes no further entry too old, so there is nothing to
        // delete now. Going from 0 to 100 or from 200 to 100 does go on to delete.
        if (old > 0 && age > old)
            return;
        performDelete();
        if (m_hasDeleteTimer)
            updateDeleteTimer();
        else
            createAndStartDeleteTimer();
    });
}

void LGAbstractDatabaseLogger::setDeleteInterval(double interval)
{
    if (m_deleteInterval.exchange(interval) == interval)
        return;
    runOnLoggerQueue([this] {
        if (m_deleteInterval <= 0)
            destroyDeleteTimer();
        else if (m_hasDeleteTimer)
            updateDeleteTimer();
        else
            createAndStartDeleteTimer();
    });
}

void LGAbstractDatabaseLogger::savePendingLogEntries()
{
    runOnLoggerQueue([this] { performSaveAndSuspendSaveTimer(); });
}

void LGAbstractDatabaseLogger::deleteOldLogEntries()
{
    runOnLoggerQueue([this] { performDelete(); });
}

void LGAbstractDatabaseLogger::didAddLogger()
{
    createSuspendedSaveTimer();
    createAndStartDeleteTimer();
}

void LGAbstractDatabaseLogger::willRemoveLogger()
{
    // Saved here because no timer is left afterwards to write the open batch.
    performSaveAndSuspendSaveTimer();
    destroySaveTimer();
    destroyDeleteTimer();
}

void LGAbstractDatabaseLogger::flush()
{
    performSaveAndSuspendSaveTimer();
}

void LGAbstractDatabaseLogger::logMessage(const LGLogMessage& message)
{
    if (!db_log(message))
        return;
    const bool first = m_unsavedCount == 0;
    ++m_unsavedCount;
    const std::uint64_t threshold = m_saveThreshold;
    // With a threshold of 500 the first message starts the timer, the next 498 are only counted
    // and the 500th saves. With a threshold of 1 each accepted message saves at once and the timer
    // is not started.
    if (threshold > 0 && m_unsavedCount >= threshold) {
        performSaveAndSuspendSaveTimer();
    } else if (first) {
        m_unsavedTime = Clock::now();
        updateAndResumeSaveTimer();
    }
}

void LGAbstractDatabaseLogger::performSaveAndSuspendSaveTimer()
{
    if (m_unsavedCount == 0)
        return;
    if (m_deleteOnEverySave)
        db_saveAndDelete();
    else
        db_save();
    m_unsavedCount = 0;
    m_unsavedTime = {};
    // Suspending cancels the pending call but leaves m_hasSaveTimer set, so the first message of
    // the next batch can start it again.
    if (m_hasSaveTimer && !m_saveTimerSuspended) {
        m_saveTimerSuspended = true;
        loggerQueue()->cancelTimer(m_saveTimer);
        m_saveTimer = 0;
    }
}

void LGAbstractDatabaseLogger::performDelete()
{
    if (m_maxAge <= 0)
        return;
    db_delete();
    m_lastDeleteTime = Clock::now();
}

void LGAbstractDatabaseLogger::createSuspendedSaveTimer()
{
    if (m_hasSaveTimer || m_saveInterval <= 0)
        return;
    m_hasSaveTimer = true;
    m_saveTimerSuspended = true;
}

void LGAbstractDatabaseLogger::updateAndResumeSaveTimer()
{
    // A default time point means that no batch is open, so there is no moment to count from.
    if (!m_hasSaveTimer || m_saveInterval <= 0 || m_unsavedTime == Clock::time_point {})
        return;
    m_saveDue = m_unsavedTime + seconds(m_saveInterval);
    m_saveTimerSuspended = false;
    armSaveTimer();
}

void LGAbstractDatabaseLogger::armSaveTimer()
{
    // Cancelling first keeps at most one save call pending.
    loggerQueue()->cancelTimer(m_saveTimer);
    m_saveTimer = loggerQueue()->asyncAt(m_saveDue, [this, weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self)
            return;
        // This call has already fired, so its id is cleared before the save below could cancel it.
        m_saveTimer = 0;
        performSaveAndSuspendSaveTimer();
        // Nothing was unsaved: the timer goes on firing every interval.
        if (m_hasSaveTimer && !m_saveTimerSuspended) {
            m_saveDue += seconds(m_saveInterval);
            armSaveTimer();
        }
    });
}

void LGAbstractDatabaseLogger::destroySaveTimer()
{
    loggerQueue()->cancelTimer(m_saveTimer);
    m_saveTimer = 0;
    m_hasSaveTimer = false;
    m_saveTimerSuspended = false;
}

void LGAbstractDatabaseLogger::createAndStartDeleteTimer()
{
    if (m_hasDeleteTimer || m_deleteInterval <= 0 || m_maxAge <= 0)
        return;
    m_hasDeleteTimer = true;
    updateDeleteTimer();
}

void LGAbstractDatabaseLogger::updateDeleteTimer()
{
    if (!m_hasDeleteTimer || m_deleteInterval <= 0 || m_maxAge <= 0)
        return;
    // With the last delete 100 seconds ago and an interval of 300, the next is due in 200 seconds;
    // before the first delete, a full interval from now.
    const Clock::time_point from = m_lastDeleteTime == Clock::time_point {} ? Clock::now() : m_lastDeleteTime;
    m_deleteDue = from + seconds(m_deleteInterval);
    armDeleteTimer();
}

void LGAbstractDatabaseLogger::armDeleteTimer()
{
    loggerQueue()->cancelTimer(m_deleteTimer);
    m_deleteTimer = loggerQueue()->asyncAt(m_deleteDue, [this, weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self)
            return;
        m_deleteTimer = 0;
        performDelete();
        // Stepping from the previous due time keeps a late call from shifting the later ones.
        m_deleteDue += seconds(m_deleteInterval);
        armDeleteTimer();
    });
}

void LGAbstractDatabaseLogger::destroyDeleteTimer()
{
    loggerQueue()->cancelTimer(m_deleteTimer);
    m_deleteTimer = 0;
    m_hasDeleteTimer = false;
}

} // namespace qy
