/*
 * Checks that a library can be renamed on a mounted disk without blocking the caller, even while
 * that disk does not answer. The fixture mounts a scratch disk, puts the library "Trip" in its
 * Clients folder and counts the signals of the rename object. A test starts a rename, reads the
 * immediate status, then turns the event loop until the end signal fills the stored result. Disk
 * entries and the library's own name are compared after that, since neither is settled before the
 * end is told.
 */
#include "catalogue/library_renames.h"

#include "fixtures/fake_volume.h"
#include "fixtures/library_fixture.h"
#include "model/library_instance.h"
#include "support/event_loop.h"
#include "support/frozen_disk.h"
#include "support/scratch_mount.h"

#include <QDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <optional>

namespace qy {
namespace {

using test::FakeVolume;
using test::FrozenDisk;
using test::LibraryFixture;
using test::ScratchMount;
using test::waitUntil;

class LibraryRenamesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Skipping in SetUp also keeps the test body from running, so the tests can use the disk
        // without checking for it again.
        if (!ScratchMount::available())
            GTEST_SKIP() << "renames are tested on a real mount, which needs root";
        m_disk = ScratchMount::ext4(QStringLiteral("Disk"));
        ASSERT_TRUE(m_disk);
        m_volume = std::make_shared<FakeVolume>(m_disk->mountPoint(), QStringLiteral("Disk"));
        m_folder = m_disk->filePath(QStringLiteral("Clients"));
        LibraryFixture(m_folder, QStringLiteral("Trip")).addEvent(QStringLiteral("Day 1"));
        // The path is relative to the volume, whose root is the mount point; fullPath() later
        // joins the two.
        m_library = LibraryInstance::create(QStringLiteral("/Clients/Trip.fcpbundle"), m_volume);
        m_library->setupFromPath();
        ASSERT_TRUE(m_library->onlineState());
        QObject::connect(&m_renames, &LibraryRenames::started, [this] { ++m_started; });
        QObject::connect(&m_renames, &LibraryRenames::stillWaiting, [this] { ++m_stillWaiting; });
        QObject::connect(&m_renames, &LibraryRenames::ended,
            [this](const std::shared_ptr<LibraryInstance>&, const QString& former, const Status& result) {
                m_former = former;
                m_result = result;
            });
    }

    QStringList entries() const
    {
        return QDir(m_folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
    }

    std::unique_ptr<ScratchMount> m_disk;
    std::shared_ptr<FakeVolume> m_volume;
    QString m_folder;
    std::shared_ptr<LibraryInstance> m_library;
    LibraryRenames m_renames;
    int m_started = 0;
    int m_stillWaiting = 0;
    QString m_former;
    // Empty until the end is told, which keeps "not ended yet" apart from "ended with an error".
    std::optional<Status> m_result;
};

// A disk that stops answering holds its rename, not the caller: the event
// loop goes on turning, the library keeps its name and is busy, a second
// rename is refused, and the wait is told after the patience delay. Once
// the disk answers, the rename is done and told.
TEST_F(LibraryRenamesTest, ADiskThatStopsAnsweringHoldsOnlyItsRename)
{
    m_renames.setPatience(50);
    FrozenDisk frozen(m_disk->mountPoint());
    ASSERT_TRUE(frozen.frozen());
    ASSERT_TRUE(m_renames.start(m_library, QStringLiteral("Trip 2")));
    EXPECT_EQ(m_started, 1);
    EXPECT_EQ(m_renames.runningCount(), 1);

    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(10);
    // Ticks count as proof only once the rename is really stuck on the disk, so the counter goes
    // back to zero after this wait.
    ASSERT_TRUE(waitUntil([&] { return FrozenDisk::waiting() > 0; })) << "the rename waits for the disk";
    ticks = 0;
    // Five ticks of 10 ms need a turning event loop; a blocked caller would get none.
    EXPECT_TRUE(waitUntil([&] { return ticks >= 5 && m_stillWaiting == 1; }));
    EXPECT_EQ(m_library->displayName(), QStringLiteral("Trip"));
    EXPECT_EQ(m_library->operationInProgress(), LibraryRenames::renamingText());
    EXPECT_FALSE(m_result);
    const Status second = m_renames.start(m_library, QStringLiteral("Trip 3"));
    EXPECT_FALSE(second);
    // The message quotes the present name, not the "Trip 2" under way.
    EXPECT_EQ(second.error(), QStringLiteral("\"Trip\" is being renamed."));

    frozen.answerAgain();
    ASSERT_TRUE(waitUntil([&] { return m_result.has_value(); }));
    EXPECT_TRUE(*m_result) << m_result->error().toStdString();
    EXPECT_EQ(m_former, QStringLiteral("Trip"));
    // A single entry shows that the bundle was moved and not copied.
    EXPECT_EQ(entries(), QStringList { QStringLiteral("Trip 2.fcpbundle") });
    EXPECT_EQ(m_library->displayName(), QStringLiteral("Trip 2"));
    EXPECT_EQ(m_library->fullPath(), m_folder + QStringLiteral("/Trip 2.fcpbundle"));
    EXPECT_TRUE(m_library->operationInProgress().isEmpty());
    EXPECT_EQ(m_renames.runningCount(), 0);
    // The long wait is told once per rename, not repeated at each patience delay.
    EXPECT_EQ(m_stillWaiting, 1);
}

// What the name alone refuses is refused at once, without the disk; what
// the disk refuses comes with the rename's end. Nothing moves either way.
TEST_F(LibraryRenamesTest, RefusalsComeAtOnceOrWhenTheDiskAnswers)
{
    LibraryFixture(m_folder, QStringLiteral("Taken"));
    const Status slash = m_renames.start(m_library, QStringLiteral("a/b"));
    EXPECT_FALSE(slash);
    EXPECT_EQ(slash.error(), QStringLiteral("A name cannot contain \"/\"."));
    // The typed extension is dropped before comparing, so this equals the present name and
    // succeeds without a started signal.
    EXPECT_TRUE(m_renames.start(m_library, QStringLiteral("Trip.fcpbundle"))) << "no change: nothing to do";
    EXPECT_EQ(m_started, 0);

    // The start succeeds although the name is taken, because the clash is found on the disk and
    // reported at the end.
    ASSERT_TRUE(m_renames.start(m_library, QStringLiteral("Taken")));
    ASSERT_TRUE(waitUntil([&] { return m_result.has_value(); }));
    EXPECT_FALSE(*m_result);
    EXPECT_EQ(m_result->error(),
        QStringLiteral("\"Taken.fcpbundle\" is already taken in that folder. Please choose another name."));
    EXPECT_EQ(
        entries(), (QStringList { QStringLiteral("Taken.fcpbundle"), QStringLiteral("Trip.fcpbundle") }));
    EXPECT_EQ(m_library->displayName(), QStringLiteral("Trip"));
    EXPECT_TRUE(m_library->operationInProgress().isEmpty());
}

} // namespace
} // namespace qy
