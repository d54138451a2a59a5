/*
 * Checks that the comment stored on a bundle or event folder and the notes held by the model stay
 * in step, in both directions. Each test builds a bundle in a temporary folder, opens it through a
 * fake volume mounted there, then changes one side and compares the other. Failed disk access must
 * leave the notes alone, and caches must ignore comments altogether.
 */
#include "fixtures/fake_volume.h"
#include "fixtures/library_fixture.h"
#include "fixtures/notification_recorder.h"
#include "model/cache_instance.h"
#include "model/event_instance.h"
#include "model/event_presentation.h"
#include "model/finder_comments.h"
#include "model/library_instance.h"
#include "model/model_notifications.h"
#include "platform/xattr.h"
#include "support/event_loop.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <QDir>

namespace qy {
namespace {

using test::CacheFixture;
using test::FakeVolume;
using test::LibraryFixture;
using test::NotificationRecorder;

class FinderCommentsTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // Probes the very folder the bundles will live in, since support depends on its file
        // system; without it the tests are skipped rather than failed.
        if (!platform::setXattr(m_dir.path(), QStringLiteral("user.quillory.probe"), "1"))
            GTEST_SKIP() << "The temporary folder's file system keeps no extended attributes";
        m_volume = std::make_shared<FakeVolume>(m_dir.path(), QStringLiteral("Disk"));
    }

    // GoogleTest builds a new fixture object for each test, so the bundles named Trip never meet
    // in one folder.
    QTemporaryDir m_dir;
    std::shared_ptr<FakeVolume> m_volume;
};

TEST_F(FinderCommentsTest, ALibraryWritesAndRereadsItsComment)
{
    LibraryFixture fixture(m_dir.path(), QStringLiteral("Trip"));
    // The library is addressed relative to the mount point. Cutting off the length of the folder's
    // path keeps the leading slash, as in /Trip.fcpbundle.
    const auto library = LibraryInstance::create(fixture.path().mid(m_dir.path().size()), m_volume);
    // Created after the library, so the single update counted below comes from the comment change
    // and not from opening the bundle.
    NotificationRecorder recorder;

    ASSERT_TRUE(library->changeFinderComment(QStringLiteral("Rushes — day 1\nfinal")));
    EXPECT_EQ(library->notes(), QStringLiteral("Rushes — day 1\nfinal"));
    EXPECT_EQ(*platform::finderComment(fixture.path()), QStringLiteral("Rushes — day 1\nfinal"));
    EXPECT_EQ(library->commentImage(), QStringLiteral("comment-on"));
    EXPECT_EQ(recorder.count(ModelNotifications::RootItemUpdated, static_cast<const RootItem*>(library.get())), 1);

    // Written by someone else, read in the background: stored on the main thread.
    ASSERT_TRUE(platform::setFinderComment(fixture.path(), QStringLiteral("changed")));
    // With true the result arrives later, so the test has to wait for it; with false, as further
    // down, the notes are checked straight after the call.
    library->recacheFinderCommentBackground(true);
    EXPECT_TRUE(test::waitUntil([&] { return library->notes() == QStringLiteral("changed"); }));

    // Writing an empty string clears the comment, and the reread must empty the notes too instead
    // of keeping the last text.
    ASSERT_TRUE(platform::setFinderComment(fixture.path(), QString()));
    library->recacheFinderCommentBackground(false);
    EXPECT_TRUE(library->notes().isEmpty());
    EXPECT_EQ(library->commentImage(), QStringLiteral("comment-off"));
}

TEST_F(FinderCommentsTest, AnEventCommentRoundTrips)
{
    LibraryFixture fixture(m_dir.path(), QStringLiteral("Trip"));
    fixture.addEvent(QStringLiteral("Day 1"));
    const auto library = LibraryInstance::create(fixture.path().mid(m_dir.path().size()), m_volume);
    ASSERT_EQ(library->events().size(), 1u);
    const auto event = library->events().front();

    ASSERT_TRUE(EventPresentation::changeFinderComment(event, QStringLiteral("best takes")));
    EXPECT_EQ(*platform::finderComment(event->fullPath()), QStringLiteral("best takes"));
    // Emptying the notes in memory first proves that the text found afterwards was read back from
    // disk.
    event->setNotes(QString());
    EventPresentation::recacheFinderCommentBackground(event, false);
    EXPECT_EQ(event->notes(), QStringLiteral("best takes"));
}

TEST_F(FinderCommentsTest, AFailedReadOrWriteKeepsTheKnownComment)
{
    LibraryFixture fixture(m_dir.path(), QStringLiteral("Trip"));
    const auto library = LibraryInstance::create(fixture.path().mid(m_dir.path().size()), m_volume);
    ASSERT_TRUE(library->changeFinderComment(QStringLiteral("known")));

    // The bundle is gone behind the library's back: reads and writes fail.
    ASSERT_TRUE(QDir(fixture.path()).removeRecursively());
    // A read that fails differs from a comment that is empty: the first keeps the notes, the
    // second clears them.
    library->recacheFinderCommentBackground(false);
    EXPECT_EQ(library->notes(), QStringLiteral("known"));
    bool done = false;
    // The failure must reach the callback as an error, not as an empty string. The flag shows that
    // the callback ran at all; otherwise the check inside it could be passed over silently.
    FinderComments::commentForFile(fixture.path(), [&](const Result<QString>& comment) {
        EXPECT_FALSE(comment);
        done = true;
    });
    EXPECT_TRUE(test::waitUntil([&] { return done; }));

    // The notes may change only once the write has succeeded, or the model would show a comment
    // that the disk doesn't hold.
    EXPECT_FALSE(library->changeFinderComment(QStringLiteral("new")));
    EXPECT_EQ(library->notes(), QStringLiteral("known"));
}

TEST_F(FinderCommentsTest, CachesHaveNoComment)
{
    CacheFixture fixture(m_dir.path(), QStringLiteral("Trip"), QStringLiteral("L"), 1);
    fixture.addEvent(QStringLiteral("Day 1"));
    // Real comments are put on both the cache and its event, so empty notes mean that they were
    // ignored, not that there was nothing to read.
    ASSERT_TRUE(platform::setFinderComment(fixture.path(), QStringLiteral("ignored")));
    ASSERT_TRUE(platform::setFinderComment(fixture.path() + QStringLiteral("/Day 1"), QStringLiteral("ignored")));
    const auto cache = CacheInstance::create(fixture.path().mid(m_dir.path().size()), m_volume);
    cache->recacheFinderCommentBackground(false);
    EXPECT_TRUE(cache->notes().isEmpty());
    ASSERT_EQ(cache->events().size(), 1u);
    EventPresentation::recacheFinderCommentBackground(cache->events().front(), false);
    EXPECT_TRUE(cache->events().front()->notes().isEmpty());
}

} // namespace
} // namespace qy
