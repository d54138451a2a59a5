/*
 * Runs one file or tree copy as an operation on a queue and leaves its outcome in atomics that
 * other threads may poll. enqueue() gives the queue a body that holds a shared pointer to the
 * object, so a shared_ptr must own it beforehand. main() does the copy there and calls the
 * delegate before, during and after it, while cancel() reaches it through the flag as well as the
 * operation.
 */
#include "cleaning/async_copy_operation.h"

#include "logging/log.h"
#include "platform/file_copier.h"
#include "platform/operation_queue.h"

#include <cerrno>

namespace qy {

AsyncCopyOperation::AsyncCopyOperation(QString fromPath, QString toPath)
    : m_fromPath(std::move(fromPath))
    , m_toPath(std::move(toPath))
{
}

void AsyncCopyOperation::enqueue(platform::OperationQueue& queue)
{
    // The body may run (and ask isCancelled()) before addOperation returns:
    // the lock keeps it from seeing the operation half-published.
    std::lock_guard lock(m_operationMutex);
    m_operation = queue.addOperation(
        [self = shared_from_this()](platform::Operation& operation) { self->main(operation); });
    // A cancel that came before the operation existed still stops it.
    if (m_cancelRequested)
        m_operation->cancel();
}

void AsyncCopyOperation::cancel()
{
    // Set before the lock is taken, so a cancel racing enqueue() is not lost: either enqueue()
    // reads the flag after making the operation, or this call finds the operation.
    m_cancelRequested = true;
    std::lock_guard lock(m_operationMutex);
    if (m_operation)
        m_operation->cancel();
}

bool AsyncCopyOperation::isCancelled() const
{
    if (m_cancelRequested)
        return true;
    std::lock_guard lock(m_operationMutex);
    return m_operation && m_operation->isCancelled();
}

QString AsyncCopyOperation::errorString() const
{
    return m_state == Failed ? m_errorString : QString();
}

void AsyncCopyOperation::main(platform::Operation& operation)
{
    if (m_delegate)
        m_delegate->asyncCopyOperationWillStart(*this);
    m_state = Copying;
    m_totalBytesCopied = 0;
    auto lastReported = std::chrono::steady_clock::time_point {};

    platform::FileCopier copier([&](const platform::CopyProgress& progress) {
        if (operation.isCancelled() || m_cancelRequested)
            return false;
        m_totalBytesCopied = progress.finishedBytes;
        const auto now = std::chrono::steady_clock::now();
        // With the last report at 0 ms, progress at 40 or 90 ms only updates the byte count, and
        // progress at 100 ms is reported.
        if (progress.currentFileBytes > 0 && now - lastReported >= ProgressInterval) {
            lastReported = now;
            if (m_delegate)
                m_delegate->asyncCopyOperationHasCopied(*this, progress.totalBytes());
        }
        return true;
    });
    // Cancelled before it began (by the delegate's start report too): nothing is written.
    const bool cancelledFirst = isCancelled();
    const Status status = cancelledFirst ? Status::failure(QStringLiteral("%1: copy cancelled").arg(m_fromPath))
                                         : copier.copy(m_fromPath, m_toPath);
    if (cancelledFirst || copier.wasCancelled()) {
        m_resultCode = ECANCELED;
        m_errorString = status.error();
    } else if (!status.ok()) {
        LGLogError("Copyfile Data Error");
        LGLogError("Copying %@ to %@ failed: %@", m_fromPath, m_toPath, status.error());
        m_copyError = true;
        // A failure without an error number becomes EIO, since 0 would read as success.
        m_resultCode = copier.errorNumber() != 0 ? copier.errorNumber() : EIO;
        m_errorString = status.error();
    }
    m_state = (m_resultCode != 0 || m_copyError) ? Failed : Finished;
    if (m_delegate)
        m_delegate->asyncCopyOperationDidFinish(*this);
}

} // namespace qy
