#pragma once

#include <QString>
#include <QVariant>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace qy {

// One log event, made on the caller's thread and shared, immutable, by every
// logger that receives it. file and function are borrowed: call sites pass
// __FILE__ and __func__, which live as long as the program; a caller whose
// strings do not live that long sets the options that copy them.
class LGLogMessage {
public:
    using Clock = std::chrono::system_clock;

    // Options, combinable.
    static constexpr int CopyFile = 1;
    static constexpr int CopyFunction = 2;

    LGLogMessage(QString text, int level, int flag, int context, const char* file, const char* function,
                 int line);
    // The same with a given time stamp instead of now.
    LGLogMessage(QString text, int level, int flag, int context, const char* file, const char* function, int line,
                 Clock::time_point timestamp);
    // The same with a tag of the caller's choosing (a console colour may
    // follow it) and options.
    LGLogMessage(QString text, int level, int flag, int context, const char* file, const char* function, int line,
                 QVariant tag, int options);

    // A copy whose text is replaced; everything else is the same.
    LGLogMessage withText(QString text) const;

    int logLevel() const { return m_level; }
    int logFlag() const { return m_flag; }
    int logContext() const { return m_context; }
    const QString& logMsg() const { return m_text; }
    Clock::time_point timestamp() const { return m_timestamp; }
    const char* file() const { return m_file; }
    const char* function() const { return m_function; }
    int lineNumber() const { return m_line; }
    const QVariant& tag() const { return m_tag; }
    int options() const { return m_options; }
    // The kernel thread id of the calling thread.
    std::uint32_t machThreadID() const { return m_threadID; }
    // The logging queue the caller ran on, "com.apple.main-thread" on the main
    // thread, else empty.
    const std::string& queueLabel() const { return m_queueLabel; }
    const std::string& threadName() const { return m_threadName; }

    // The thread id in lower-case hexadecimal, no prefix.
    QString threadID() const;
    // The source file's name without folder and extension; empty without a file.
    std::string_view fileName() const;
    QString methodName() const;

    // The label a message made on the main thread carries.
    static constexpr const char* MainThreadQueueLabel = "com.apple.main-thread";

private:
    QString m_text;
    int m_level;
    int m_flag;
    int m_context;
    const char* m_file;
    const char* m_function;
    int m_line;
    QVariant m_tag;
    int m_options = 0;
    // The copies the options ask for, shared by the message's copies.
    std::shared_ptr<const std::string> m_ownedFile;
    std::shared_ptr<const std::string> m_ownedFunction;
    Clock::time_point m_timestamp;
    std::uint32_t m_threadID;
    std::string m_queueLabel;
    std::string m_threadName;
};

} // namespace qy
