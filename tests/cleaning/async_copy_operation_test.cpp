#include "cleaning/async_copy_operation.h"

#include "platform/operation_queue.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <mutex>

namespace qy {
namespace {

void writeFile(const QString& path, qint64 size)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(size, 'x'));
}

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

std::shared_ptr<AsyncCopyOperation> runCopy(const QString& from, const QString& to, RecordingDelegate& delegate)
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
    EXPECT_FALSE(op->copyError());
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("copy.mov")));
    EXPECT_EQ(delegate.events.last(), QStringLiteral("end:3"));
}

} // namespace
} // namespace qy
