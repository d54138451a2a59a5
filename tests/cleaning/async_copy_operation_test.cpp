/*
 * Runs AsyncCopyOperation on real files in a temporary folder and checks its state, its result
 * code, the file it leaves behind and the reports its delegate gets. Copies that run undisturbed,
 * or are cancelled from inside a report, go through runCopy, which queues one operation and blocks
 * until the queue is empty, so the checks after it read settled values. Tests that must act
 * between queueing and running build their own queue. In the recorded texts the number is the
 * operation's state: "end:2" goes with Finished and "end:3" with Failed.
 */
#include "cleaning/async_copy_operation.h"

#include "platform/operation_queue.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <mutex>

namespace qy {
namespace {

// Makes the missing parent folders first, so a test can name a file inside a bundle that does not
// exist yet. ASSERT_TRUE returns from this helper only: if the file cannot be opened the test is
// marked as failed but goes on.
void writeFile(const QString& path, qint64 size)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(size, 'x'));
}

// Reports come in on the thread that runs the copy, hence the lock around both lists. The tests
// read the lists without it, which holds only because they have waited for the queue first.
class RecordingDelegate : public AsyncCopyOperationDelegate {
public:
    void asyncCopyOperationWillStart(AsyncCopyOperation& op) override
    {
        std::lock_guard lock(mutex);
        events.append(QStringLiteral("start:%1").arg(op.state()));
    }
    void asyncCopyOperationHasCopied(AsyncCopyOperation& op, qint64 bytes) override
    {
        std::lock_guard lock(mutex);
        progress.append(bytes);
        // While the flag is set this cancels on each report, not just on the first. The mutex is
        // held during the call and is not recursive, so cancel must not report back to this
        // delegate on the same thread.
        if (cancelAfterFirstProgress)
            op.cancel();
    }
    void asyncCopyOperationDidFinish(AsyncCopyOperation& op) override
    {
        std::lock_guard lock(mutex);
        events.append(QStringLiteral("end:%1").arg(op.state()));
    }
    std::mutex mutex;
    QStringList events;
    QList<qint64> progress;
    bool cancelAfterFirstProgress = false;
};

// The operation is handed a plain pointer to the delegate and outlives this function, so the
// caller must declare the delegate before the variable that takes the result.
std::shared_ptr<AsyncCopyOperation> runCopy(
    const QString& from, const QString& to, RecordingDelegate& delegate)
{
    platform::OperationQueue queue(QStringLiteral("copies"));
    auto op = std::make_shared<AsyncCopyOperation>(from, to);
    op->setDelegate(&delegate);
    op->setClientCode(3);
    op->enqueue(queue);
    queue.waitUntilAllOperationsAreFinished();
    return op;
}

TEST(AsyncCopyOperation, CopiesAFileWithProgressFromItsData)
{
    QTemporaryDir dir;
    writeFile(dir.filePath("clip.mov"), 64 * 1024 * 1024);
    RecordingDelegate delegate;
    const auto op = runCopy(dir.filePath("clip.mov"), dir.filePath("copy.mov"), delegate);
    EXPECT_EQ(op->state(), AsyncCopyOperation::Finished);
    EXPECT_EQ(op->resultCode(), 0);
    EXPECT_EQ(op->clientCode(), 3);
    EXPECT_EQ(QFileInfo(dir.filePath("copy.mov")).size(), 64 * 1024 * 1024);
    EXPECT_EQ(delegate.events, QStringList({ "start:0", "end:2" }));
    // An empty list counts as sorted, so without this the next check would pass with no report at
    // all. Equal neighbours are accepted there too.
    ASSERT_FALSE(delegate.progress.isEmpty());
    EXPECT_TRUE(std::is_sorted(delegate.progress.begin(), delegate.progress.end()));
}

TEST(AsyncCopyOperation, ExistingDestinationFails)
{
    QTemporaryDir dir;
    writeFile(dir.filePath("Lib.fcpbundle/Settings.plist"), 10);
    writeFile(dir.filePath("Copy.fcpbundle/keep"), 1);
    RecordingDelegate delegate;
    const auto op = runCopy(dir.filePath("Lib.fcpbundle"), dir.filePath("Copy.fcpbundle"), delegate);
    EXPECT_EQ(op->state(), AsyncCopyOperation::Failed);
    EXPECT_EQ(op->resultCode(), EEXIST);
    // A refused copy must leave alone what was at the destination before it.
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("Copy.fcpbundle/keep")));
    EXPECT_EQ(delegate.events, QStringList({ "start:0", "end:3" }));
}

TEST(AsyncCopyOperation, CancelInMidFileStillSendsTheEndReport)
{
    QTemporaryDir dir;
    writeFile(dir.filePath("big.mov"), 32 * 1024 * 1024);
    RecordingDelegate delegate;
    delegate.cancelAfterFirstProgress = true;
    const auto op = runCopy(dir.filePath("big.mov"), dir.filePath("copy.mov"), delegate);
    EXPECT_EQ(op->state(), AsyncCopyOperation::Failed);
    EXPECT_NE(op->resultCode(), 0);
    // A cancelled copy ends as Failed with a result code other than 0, just as a broken one does;
    // copyError staying false is what tells the two apart.
    EXPECT_FALSE(op->copyError());
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("copy.mov")));
    EXPECT_EQ(delegate.events.last(), QStringLiteral("end:3"));
}

TEST(AsyncCopyOperation, CancelBeforeItRunsKeepsItFromRunning)
{
    for (const bool beforeEnqueue : { true, false }) {
        SCOPED_TRACE(beforeEnqueue ? "cancelled before it was queued" : "cancelled while queued");
        QTemporaryDir dir;
        writeFile(dir.filePath("clip.mov"), 1024);
        RecordingDelegate delegate;
        // The suspended queue holds the operation back, so in the second round the cancel is sure
        // to land after queueing and before running.
        platform::OperationQueue queue(QStringLiteral("copies"), 1, /*suspended*/ true);
        auto op = std::make_shared<AsyncCopyOperation>(dir.filePath("clip.mov"), dir.filePath("copy.mov"));
        op->setDelegate(&delegate);
        if (beforeEnqueue)
            op->cancel();
        op->enqueue(queue);
        if (!beforeEnqueue)
            op->cancel();
        EXPECT_TRUE(op->isCancelled());
        queue.setSuspended(false);
        queue.waitUntilAllOperationsAreFinished();
        // A copy that never ran stays NotStarted instead of turning Failed, and its delegate hears
        // neither a start nor an end.
        EXPECT_EQ(op->state(), AsyncCopyOperation::NotStarted);
        EXPECT_TRUE(delegate.events.isEmpty());
        EXPECT_FALSE(QFileInfo::exists(dir.filePath("copy.mov")));
    }
}

// The copy asks whether it is cancelled from its queue's thread while the
// caller cancels it at once: a ThreadSanitizer build (scripts/tsan) shows any
// unguarded access. Whenever the cancel lands, it leaves a whole copy or none.
TEST(AsyncCopyOperation, CancelRightAfterQueueingLeavesAWholeCopyOrNone)
{
    class AskingDelegate : public AsyncCopyOperationDelegate {
    public:
        void asyncCopyOperationWillStart(AsyncCopyOperation& op) override { asked = op.isCancelled(); }
        // No check reads this value. What matters is the call to isCancelled on the queue's
        // thread, which may meet the cancel from the test's thread.
        std::atomic<bool> asked { false };
    };
    QTemporaryDir dir;
    const qint64 size = 4 * 1024 * 1024;
    writeFile(dir.filePath("clip.mov"), size);
    platform::OperationQueue queue(QStringLiteral("copies"), 4);
    for (int i = 0; i < 20; ++i) {
        AskingDelegate delegate;
        // Each round needs a new name, copy0.mov to copy19.mov, since a copy onto an existing file
        // would fail for that reason alone.
        const QString copy = dir.filePath(QStringLiteral("copy%1.mov").arg(i));
        auto op = std::make_shared<AsyncCopyOperation>(dir.filePath("clip.mov"), copy);
        op->setDelegate(&delegate);
        op->enqueue(queue);
        op->cancel();
        queue.waitUntilAllOperationsAreFinished();
        // The cancelled flag holds even when the cancel came too late and the copy finished, so
        // only the state tells which file result to expect.
        EXPECT_TRUE(op->isCancelled());
        if (op->state() == AsyncCopyOperation::Finished)
            EXPECT_EQ(QFileInfo(copy).size(), size) << i;
        else
            EXPECT_FALSE(QFileInfo::exists(copy)) << i << " state " << op->state();
    }
}

} // namespace
} // namespace qy
