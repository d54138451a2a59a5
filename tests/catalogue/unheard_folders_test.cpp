// The looks at folders by their dates, over real folders, the budget's clock
// driven by the tests: a folder whose entries changed is reported at the
// next turn and one whose files alone changed is not; and a turn looks at no
// more than its budget pays for, the round going on at the next turns.

#include "catalogue/unheard_folders.h"

#include "platform/path_bytes.h"
#include "support/event_loop.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <chrono>

namespace qy {
namespace {

using test::waitUntil;

class UnheardFoldersTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(root.isValid()); }

    QString folder(const QString& name) const { return root.filePath(name); }

    UnheardFolders::Stamp stampOf(const QString& path) const
    {
        return UnheardFolders::stampOf(platform::pathBytes(path));
    }

    // Waits until the dates the folders were given last are over a second
    // old: no longer recent, they are the folders' own.
    static void letDatesAge() { QThread::msleep(1100); }

    // One turn, the clock a turn on, until its look is done; what it reported.
    QStringList turn(UnheardFolders& folders)
    {
        reported.clear();
        clock += std::chrono::milliseconds(UnheardFolders::TurnMs);
        folders.takeTurn();
        EXPECT_TRUE(waitUntil([&] { return !folders.looking(); }));
        QCoreApplication::processEvents();
        reported.sort();
        return reported;
    }

    QTemporaryDir root;
    QStringList reported;
    std::chrono::steady_clock::time_point clock = std::chrono::steady_clock::now();
};

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Each change made in a folder of its own, with a file "a" in it, dated once
// its dates have aged: reported at the next look when it adds, removes,
// renames or replaces an entry, not when it only writes into a file. A
// folder given no dates is reported at its first look; one removed from the
// looks, never.
TEST_F(UnheardFoldersTest, TheFoldersWhoseEntriesChangedAreReported)
{
    struct Case {
        const char* name;
        std::function<void(const QString& folder)> change;
        bool reported;
    };
    const Case cases[] = {
        { "nothing changed", [](const QString&) {}, false },
        { "file added", [](const QString& f) { ASSERT_TRUE(writeFile(f + "/b", "b")); }, true },
        { "file removed", [](const QString& f) { ASSERT_TRUE(QFile::remove(f + "/a")); }, true },
        { "file renamed", [](const QString& f) { ASSERT_TRUE(QFile::rename(f + "/a", f + "/c")); }, true },
        { "folder made in it", [](const QString& f) { ASSERT_TRUE(QDir(f).mkdir("Card")); }, true },
        { "file written", [](const QString& f) { ASSERT_TRUE(writeFile(f + "/a", "longer")); }, false },
        { "folder replaced", [](const QString& f) {
              ASSERT_TRUE(QDir(f).removeRecursively());
              ASSERT_TRUE(QDir().mkpath(f));
          }, true },
    };
    UnheardFolders folders([&](const QStringList& changed) { reported += changed; }, 1.0, [&] { return clock; });
    for (const Case& c : cases) {
        ASSERT_TRUE(QDir().mkpath(folder(c.name)));
        ASSERT_TRUE(writeFile(folder(c.name) + "/a", "a"));
    }
    ASSERT_TRUE(QDir().mkpath(folder("undated")));
    ASSERT_TRUE(QDir().mkpath(folder("removed")));
    letDatesAge();
    for (const Case& c : cases)
        folders.add(folder(c.name), stampOf(folder(c.name)));
    folders.add(folder("undated"));
    folders.add(folder("removed"), stampOf(folder("removed")));
    folders.remove(folder("removed"));
    ASSERT_TRUE(writeFile(folder("removed") + "/b", "b"));
    EXPECT_EQ(turn(folders), QStringList { folder("undated") });

    QStringList expected;
    for (const Case& c : cases) {
        c.change(folder(c.name));
        if (c.reported)
            expected.append(folder(c.name));
    }
    expected.sort();
    EXPECT_EQ(turn(folders), expected);
    // Those changed within a second of their look are looked at again; then
    // they rest.
    letDatesAge();
    turn(folders);
    EXPECT_TRUE(turn(folders).isEmpty());
    EXPECT_EQ(folders.size(), qsizetype(std::size(cases)) + 1);
}

// With a budget that pays for a part of the folders a turn, a turn looks at
// that part, the next ones go on from there, and the processor time of the
// looks stays within what the turns earned (and one reading's overshoot);
// a folder changed in the round's last part is reported in that round.
TEST_F(UnheardFoldersTest, ARoundCostingMoreThanATurnEarnsGoesOnAtTheNextTurns)
{
    constexpr int kFolders = 3000;
    for (int i = 0; i < kFolders; ++i)
        ASSERT_TRUE(QDir().mkpath(folder(QStringLiteral("Card %1").arg(i))));
    letDatesAge();
    // A millionth of a core: 3 microseconds a turn, a few looks.
    constexpr double kShare = 1e-6;
    UnheardFolders folders([&](const QStringList& changed) { reported += changed; }, kShare, [&] { return clock; });
    for (int i = 0; i < kFolders; ++i)
        folders.add(folder(QStringLiteral("Card %1").arg(i)), stampOf(folder(QStringLiteral("Card %1").arg(i))));
    const auto started = clock;

    turn(folders);
    const UnheardFolders::Figures first = folders.figures();
    EXPECT_GT(first.looks, 0u);
    EXPECT_LT(first.looks, quint64(kFolders));
    EXPECT_EQ(first.rounds, 0u);
    // The last folder is changed while the round has not reached it.
    ASSERT_TRUE(writeFile(folder(QStringLiteral("Card %1").arg(kFolders - 1)) + "/clip.mov", "x"));
    QStringList seen;
    int turns = 1;
    while (folders.figures().rounds == 0 && turns < 1'000'000) {
        seen += turn(folders);
        ++turns;
    }
    const UnheardFolders::Figures figures = folders.figures();
    EXPECT_EQ(figures.rounds, 1u);
    EXPECT_EQ(figures.looks, quint64(kFolders));
    EXPECT_EQ(figures.lastLooked, folder(QStringLiteral("Card %1").arg(kFolders - 1)));
    EXPECT_EQ(seen, QStringList { folder(QStringLiteral("Card %1").arg(kFolders - 1)) });
    EXPECT_GT(turns, 2);
    const double earnedNs = kShare * double(std::chrono::nanoseconds(clock - started).count() + 3'000'000'000LL);
    // One reading's overshoot: a few looks, a millisecond at the very most.
    EXPECT_LT(double(figures.processorNs), earnedNs + 1e6) << turns << " turns";
}

} // namespace
} // namespace qy
