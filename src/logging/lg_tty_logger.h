#pragma once

#include "logging/lg_abstract_logger.h"

#include <QByteArray>

#include <unistd.h>

namespace qy {

// Writes each message as one line to the console (standard error):
// "2024-03-05 14:07:09:042 quillory[512:1a03] text". A message that a
// formatter has rewritten is written as the formatter's text alone.
class LGTTYLogger : public LGAbstractLogger {
public:
    // The console logger of the process, writing to standard error.
    static const std::shared_ptr<LGTTYLogger>& sharedInstance();

    // A console logger writing to another descriptor (the descriptor stays
    // the caller's).
    explicit LGTTYLogger(int fd = STDERR_FILENO);

    void logMessage(const LGLogMessage& message) override;

    // Writes text as a full console line with one vector write.
    static void writeConsoleLine(int fd, const LGLogMessage& message, const QByteArray& text);

private:
    int m_fd;
};

} // namespace qy
