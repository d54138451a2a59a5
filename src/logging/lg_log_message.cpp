/*
 * Captures a log event together with the thread it is made on. The constructors meet in the one
 * that takes a time stamp, which records thread id, thread name and queue label from the calling
 * thread, so a message has to be built where the event happens. Later readers use these stored
 * values, and withText() passes them on unchanged.
 */
#include "logging/lg_log_message.h"

#include "logging/lg_serial_queue.h"

#include <QCoreApplication>
#include <QThread>

#include <pthread.h>
#include <unistd.h>

namespace qy {

namespace {

std::string currentQueueLabel()
{
    // Asked before the main thread test, because LGSerialQueue::sync() may run a block on the
    // calling thread: on the main thread, such a block still reports the queue's label.
    if (const LGSerialQueue* queue = LGSerialQueue::current())
        return queue->label();
    const QCoreApplication* app = QCoreApplication::instance();
    if (app && QThread::currentThread() == app->thread())
        return LGLogMessage::MainThreadQueueLabel;
    return {};
}

// Read once per thread: asking the kernel on every message would cost a
// system call each. Threads name themselves when they start.
const std::string& currentThreadName()
{
    thread_local const std::string name = [] {
        // Linux thread names have at most 15 bytes and a terminating zero.
        char buffer[16] = {};
        return pthread_getname_np(pthread_self(), buffer, sizeof buffer) == 0 ? std::string(buffer) : std::string();
    }();
    return name;
}

std::uint32_t currentThreadID()
{
    thread_local const auto id = std::uint32_t(gettid());
    return id;
}

} // namespace

LGLogMessage::LGLogMessage(QString text, int level, int flag, int context, const char* file, const char* function,
                           int line)
    : LGLogMessage(std::move(text), level, flag, context, file, function, line, Clock::now())
{
}

LGLogMessage::LGLogMessage(QString text, int level, int flag, int context, const char* file, const char* function,
                           int line, Clock::time_point timestamp)
    : m_text(std::move(text))
    , m_level(level)
    , m_flag(flag)
    , m_context(context)
    , m_file(file)
    , m_function(function)
    , m_line(line)
    , m_timestamp(timestamp)
    , m_threadID(currentThreadID())
    , m_queueLabel(currentQueueLabel())
    , m_threadName(currentThreadName())
{
}

LGLogMessage::LGLogMessage(QString text, int level, int flag, int context, const char* file, const char* function,
                           int line, QVariant tag, int options)
    : LGLogMessage(std::move(text), level, flag, context, file, function, line, Clock::now())
{
    m_tag = std::move(tag);
    m_options = options;
    if ((options & CopyFile) && file) {
        // Copying a message copies the raw m_file pointer. As the string is shared, not held by
        // value, that pointer stays valid in every copy, even after the first message is gone.
        m_ownedFile = std::make_shared<const std::string>(file);
        m_file = m_ownedFile->c_str();
    }
    if ((options & CopyFunction) && function) {
        m_ownedFunction = std::make_shared<const std::string>(function);
        m_function = m_ownedFunction->c_str();
    }
}

LGLogMessage LGLogMessage::withText(QString text) const
{
    // Copying keeps the original time and thread; a newly constructed message would record those
    // of the formatting call.
    LGLogMessage copy(*this);
    copy.m_text = std::move(text);
    return copy;
}

QString LGLogMessage::threadID() const
{
    // Thread 4242 gives "1092".
    return QString::number(m_threadID, 16);
}

std::string_view LGLogMessage::fileName() const
{
    if (!m_file)
        return {};
    std::string_view path(m_file);
    const auto slash = path.rfind('/');
    if (slash != std::string_view::npos)
        path.remove_prefix(slash + 1);
    // Searched after the folder is cut off, so a dot in a folder name does no harm: "a.b/Makefile"
    // gives "Makefile", and "src/x.test.cpp" gives "x.test".
    const auto dot = path.rfind('.');
    if (dot != std::string_view::npos)
        path = path.substr(0, dot);
    return path;
}

QString LGLogMessage::methodName() const
{
    return m_function ? QString::fromUtf8(m_function) : QString();
}

} // namespace qy
