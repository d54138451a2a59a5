#pragma once

#include "logging/lg_log_formatter.h"

#include <QHash>

#include <atomic>
#include <cstdint>
#include <mutex>

namespace qy {

class LGLogMessage;

// Writes "<date> [<queue or thread>] <text>", the date as
// "2024-03-05 14:07:09:042" in local time. The label is the message's logging
// queue, else its thread name, else its thread id in hexadecimal; labels can
// be given short replacements ("com.apple.main-thread" shows as "main") and be
// padded to a minimum or cut to a maximum length.
class LGDispatchQueueLogFormatter : public LGLogFormatter {
public:
    LGDispatchQueueLogFormatter();

    std::optional<QString> formatLogMessage(const LGLogMessage& message) override;

    QString queueThreadLabelForLogMessage(const LGLogMessage& message) const;
    static QString stringFromDate(const LGLogMessage& message);

    QString replacementStringForQueueLabel(const QString& label) const;
    // An empty replacement removes the entry.
    void setReplacementString(const QString& replacement, const QString& label);

    // 0: no padding.
    std::uint64_t minQueueLength() const { return m_minQueueLength; }
    void setMinQueueLength(std::uint64_t length) { m_minQueueLength = length; }
    // 0: no limit.
    std::uint64_t maxQueueLength() const { return m_maxQueueLength; }
    void setMaxQueueLength(std::uint64_t length) { m_maxQueueLength = length; }

private:
    std::atomic<std::uint64_t> m_minQueueLength { 0 };
    std::atomic<std::uint64_t> m_maxQueueLength { 0 };
    mutable std::mutex m_mutex;
    QHash<QString, QString> m_replacements;
};

} // namespace qy
