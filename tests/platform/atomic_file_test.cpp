#include "platform/atomic_file.h"

#include "platform/path_bytes.h"
#include "platform/safe_read.h"
#include "support/scratch_folder.h"

#include <QDir>
#include <gtest/gtest.h>

#include <future>
#include <latch>
#include <vector>

namespace qy::platform {
namespace {

// Threads (or programs) making the same file at once: one makes it, whole,
// the others find it there and leave it as it is; nothing is left aside.
TEST(AtomicFileTest, OneOfManyMakingAFileAtOnceMakesIt)
{
    test::ScratchFolder dir;
    const QString path = QDir(dir.path()).filePath(QStringLiteral(".QLRY-UUID"));
    constexpr int kThreads = 16;
    std::latch start(kThreads);
    std::vector<std::future<Result<FileCreation>>> answers;
    for (int i = 0; i < kThreads; ++i) {
        answers.push_back(std::async(std::launch::async, [&, i] {
            start.arrive_and_wait();
            return createFileExclusively(path, QByteArray(1000, char('a' + i)));
        }));
    }
    int made = 0;
    char winner = 0;
    for (int i = 0; i < kThreads; ++i) {
        const Result<FileCreation> answer = answers[size_t(i)].get();
        ASSERT_TRUE(answer) << answer.error().toStdString();
        if (*answer == FileCreation::Made) {
            ++made;
            winner = char('a' + i);
        }
    }
    EXPECT_EQ(made, 1);
    EXPECT_EQ(*readRegularFile(path, 2000), QByteArray(1000, winner));
    EXPECT_EQ(*folderEntries(dir.path()), QStringList { QStringLiteral(".QLRY-UUID") });

    EXPECT_FALSE(createFileExclusively(QDir(dir.path()).filePath(QStringLiteral("absent/x")), "x"));
}

} // namespace
} // namespace qy::platform
