/*
 * Builds a small tree of real mounts and checks which bundles a crawl of it finds, then runs a
 * whole query over it. The one-shot crawl stays on a single mount, while the query crawls each
 * mount its filter lets in and hands the paths to a results handler. The query test depends on
 * order: gather, crawl again, then mount another disk, each step adding one report to a running
 * count. A separate test checks the I/O priority on a thread of its own.
 */
#include "catalogue/metadata_query.h"

#include "support/event_loop.h"
#include "support/scratch_mount.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace qy {
namespace {

using test::ScratchMount;
using test::waitUntil;

// The assertion returns from this helper only: a caller goes on after a failure, though the test
// is marked as failed.
void makeFolder(const QString& path)
{
    ASSERT_TRUE(QDir().mkpath(path));
}

class MetadataQueryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Skipping here leaves both mounts null, and TearDown still runs.
        if (!ScratchMount::available())
            GTEST_SKIP() << "the crawl is tested on real mounts, which need root";
        disk = ScratchMount::tmpfs("Crawl");
        ASSERT_TRUE(disk);
        makeFolder(disk->filePath("Projects/A.fcpbundle/Inner.fcpbundle"));
        makeFolder(disk->filePath("Projects/A.fcpbundle/Event"));
        makeFolder(disk->filePath("Caches/B.fcpcache"));
        // The bundle suffix stands in the middle of this name, so a match on anything but the end
        // would report it.
        makeFolder(disk->filePath("Other/B.fcpbundle.zip"));
        QFile plain(disk->filePath("Other/plain.fcpbundle")); // a file, not a bundle
        ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
        // Links are never followed, whatever their name.
        ASSERT_EQ(
            ::symlink("../Projects", QFile::encodeName(disk->filePath("Other/Projects link")).constData()),
            0);
        ASSERT_EQ(::symlink("../Projects/A.fcpbundle",
                      QFile::encodeName(disk->filePath("Other/L.fcpbundle")).constData()),
            0);
        // Another file system inside the crawled one is its own volume.
        makeFolder(disk->filePath("Nested"));
        // The bind mount shows this second file system at Nested. N.fcpbundle is made after it,
        // through the mount; made before, it would lie hidden underneath.
        nested = ScratchMount::tmpfs("Nested");
        ASSERT_TRUE(nested);
        ASSERT_EQ(::mount(QFile::encodeName(nested->mountPoint()).constData(),
                      QFile::encodeName(disk->filePath("Nested")).constData(), nullptr, MS_BIND, nullptr),
            0);
        makeFolder(disk->filePath("Nested/N.fcpbundle"));
    }
    void TearDown() override
    {
        // The bind mount hangs inside the other disk, so it is detached here, before the members
        // that own the disks are destroyed.
        if (disk)
            ::umount2(QFile::encodeName(disk->filePath("Nested")).constData(), MNT_DETACH);
    }

    std::unique_ptr<ScratchMount> disk;
    std::unique_ptr<ScratchMount> nested;
};

TEST_F(MetadataQueryTest, CrawlFindsBundlesWithoutEnteringThemFollowingLinksOrLeavingTheMount)
{
    EXPECT_EQ(MetadataQuery::crawl(disk->mountPoint()),
        QStringList({ disk->filePath("Caches/B.fcpcache"), disk->filePath("Projects/A.fcpbundle") }));
}

// Gathered first, then only what is new: a re-crawl that finds nothing new
// reports nothing.
TEST_F(MetadataQueryTest, ReportsTheGatheredBundlesThenOnlyNewOnes)
{
    // The bundle is put on this disk and the disk unmounted before the query starts, so the first
    // gathering cannot find it.
    auto later = ScratchMount::ext4("Later", "Later");
    ASSERT_TRUE(later);
    makeFolder(later->filePath("Late.fcpbundle"));
    ASSERT_TRUE(later->unmount());

    MetadataQuery query;
    const QString root = disk->mountPoint();
    const QString laterPoint = later->mountPoint();
    // The prefix also lets in the mount at Nested, which is why N.fcpbundle is expected below but
    // not from the single crawl above.
    query.setMountPointFilter(
        [&](const QString& mountPoint) { return mountPoint.startsWith(root) || mountPoint == laterPoint; });
    std::vector<QStringList> reports;
    bool gathered = false;
    query.setResultsHandler([&](const QStringList& paths) { reports.push_back(paths); });
    query.setGatheringFinishedHandler([&] { gathered = true; });
    query.start();
    ASSERT_TRUE(waitUntil([&] { return gathered; }));
    EXPECT_FALSE(query.isGathering());
    QStringList all;
    for (const auto& report : reports)
        all += report;
    // Bundles may come in several reports and in any order, so they are joined and sorted before
    // the comparison.
    all.sort();
    EXPECT_EQ(all,
        QStringList({ disk->filePath("Caches/B.fcpcache"), disk->filePath("Nested/N.fcpbundle"),
            disk->filePath("Projects/A.fcpbundle") }))
        << all.join(", ").toStdString();
    const size_t initialReports = reports.size();

    query.recrawl(); // nothing new
    makeFolder(disk->filePath("Projects/New.fcpbundle"));
    query.recrawl();
    ASSERT_TRUE(waitUntil([&] { return reports.size() == initialReports + 1; }));
    EXPECT_EQ(reports.back(), QStringList { disk->filePath("Projects/New.fcpbundle") });

    // A disk mounted while the query runs is crawled at once.
    ASSERT_TRUE(later->remount(laterPoint));
    ASSERT_TRUE(waitUntil([&] { return reports.size() == initialReports + 2; }));
    EXPECT_EQ(reports.back(), QStringList { later->filePath("Late.fcpbundle") });
    query.stop();
}

TEST(MetadataQueryPriority, ReCrawlsRunAtIdleIOPriority)
{
    // Linux keeps I/O priority per thread, so a thread of its own leaves the test runner's
    // priority alone.
    std::thread thread([] {
        ASSERT_TRUE(MetadataQuery::setIOPriority(true));
        // The arguments 1 and 0 ask for the calling thread. The class sits above the low 13 bits:
        // idle is 3 << 13 = 24576, and shifting back gives 3.
        EXPECT_EQ(::syscall(SYS_ioprio_get, 1, 0) >> 13, 3); // idle class
        ASSERT_TRUE(MetadataQuery::setIOPriority(false));
        EXPECT_NE(::syscall(SYS_ioprio_get, 1, 0) >> 13, 3);
    });
    thread.join();
}

} // namespace
} // namespace qy
