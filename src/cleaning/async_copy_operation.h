#pragma once

#include <QString>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

namespace qy {

namespace platform {
class Operation;
class OperationQueue;
} // namespace platform

class AsyncCopyOperation;

// Receives the reports of a copy, on the copy's queue thread: a delegate that
// touches the interface hops to the main thread itself.
class AsyncCopyOperationDelegate {
public:
    virtual ~AsyncCopyOperationDelegate() = default;
    virtual void asyncCopyOperationWillStart(AsyncCopyOperation&) { }
    virtual void asyncCopyOperationHasCopied(AsyncCopyOperation&, qint64 /*bytesCopied*/) { }
    virtual void asyncCopyOperationDidFinish(AsyncCopyOperation&) { }
};

// Copies one file or folder tree to a destination that must not exist, on an
// operation queue, reporting start, throttled progress and end. The caller
// tags it with a client code and context that say what to do when it ends.
class AsyncCopyOperation : public std::enable_shared_from_this<AsyncCopyOperation> {
public:
    enum State : qint8 { NotStarted = 0, Copying = 1, Finished = 2, Failed = 3 };

    AsyncCopyOperation(QString fromPath, QString toPath);

    // Queues the copy; cancel() then stops it at the next chunk or file.
    void enqueue(platform::OperationQueue& queue);
    void cancel();
    bool isCancelled() const;

    const QString& fromPath() const { return m_fromPath; }
    const QString& toPath() const { return m_toPath; }
    State state() const { return m_state.load(); }
    bool copyError() const { return m_copyError.load(); }
    // 0 on success, else the system error number (ECANCELED when cancelled).
    int resultCode() const { return m_resultCode.load(); }
    QString errorString() const;
    qint64 totalBytesCopied() const { return m_totalBytesCopied.load(); }

    qint64 clientCode() const { return m_clientCode; }
    void setClientCode(qint64 code) { m_clientCode = code; }
    std::shared_ptr<void> clientContext() const { return m_clientContext.lock(); }
    void setClientContext(const std::shared_ptr<void>& context) { m_clientContext = context; }
    // Not owned: the delegate outlives the queue that runs the copy.
    void setDelegate(AsyncCopyOperationDelegate* delegate) { m_delegate = delegate; }

    static constexpr std::chrono::milliseconds ProgressInterval { 100 };

private:
    void main(platform::Operation& operation);

    const QString m_fromPath;
    const QString m_toPath;
    std::atomic<State> m_state { NotStarted };
    std::atomic<bool> m_copyError { false };
    std::atomic<int> m_resultCode { 0 };
    std::atomic<qint64> m_totalBytesCopied { 0 };
    QString m_errorString;
    qint64 m_clientCode = 0;
    std::weak_ptr<void> m_clientContext;
    AsyncCopyOperationDelegate* m_delegate = nullptr;
    mutable std::mutex m_operationMutex;
    std::shared_ptr<platform::Operation> m_operation; // guarded by m_operationMutex
    std::atomic<bool> m_cancelRequested { false };
};

} // namespace qy
