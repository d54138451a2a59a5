/*
 * Checks the scan that measures an event's folders and stores sizes, names of originals and
 * records of optimized files in the event. The tests write files of known length, ask for a scan
 * with scanEventAfter or run one directly with runScan, and compare what the event then holds with
 * fixed numbers or with a separate walk of the folder. Without a disk queue on the volume the
 * results are read right after the request; with one, the test decides when the queued scans run.
 * The scanner's clock is shared by all tests, so a test that replaces it relies on the fixture to
 * put it back. A second fixture adds links to files on another disk.
 */
#include "external_media_world.h"
#include "fixtures/fake_volume.h"
#include "fixtures/fixture_files.h"
#include "fixtures/library_fixture.h"
#include "fixtures/notification_recorder.h"
#include "model/event_scanner.h"
#include "model/model_notifications.h"
#include "platform/operation_queue.h"
#include "support/event_loop.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace qy {
namespace {

using test::EventFixture;
using test::FakeVolume;
using test::FixtureFiles;
using test::LibraryFixture;
using K = GeneratedMediaKind;

// Sizes worked out apart from the scanner: lstat of every file below the
// folder, links left out, names filtered by the test's own rule.
uint64_t independentSize(const QString& folder, const std::function<bool(const QString& relative)>& counts = {})
{
    uint64_t total = 0;
    // Hidden and system entries are included, since the event's total counts them too.
    // FollowSymlinks is not given, so the walk does not enter linked folders.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat st {};
        // lstat describes a link itself and not its target, so the test for a regular file drops
        // links as well as folders. An entry that cannot be read adds nothing.
        if (lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        // The filter gets the path without the folder and the slash after it, such as
        // "Deep/Deeper/clip.mov". Without a filter every regular file counts. st_size is the
        // length of the file and not the blocks it takes up, which matters for sparse files.
        if (!counts || counts(path.mid(folder.size() + 1)))
            total += uint64_t(st.st_size);
    }
    return total;
}

class EventScanTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_volume = std::make_shared<FakeVolume>(m_dir.path(), QStringLiteral("Disk"));
        m_fixture = std::make_unique<LibraryFixture>(m_dir.path(), QStringLiteral("A"));
    }

    // A clock set by a test would otherwise stay in place for the following ones, along with
    // whatever it has captured, such as the volume in the offline test.
    void TearDown() override { EventScanner::setClock(nullptr); }

    // Each call builds a new instance from the same folder, so state set on an earlier instance
    // does not carry over.
    std::shared_ptr<LibraryInstance> makeLibrary()
    {
        return LibraryInstance::create(m_fixture->path().mid(m_dir.path().size()), m_volume);
    }

    // Gives null for no event and also for more than one, so callers assert the result before they
    // use it.
    static std::shared_ptr<EventInstance> onlyEvent(const LibraryInstance& library)
    {
        const auto events = library.events();
        return events.size() == 1 ? events.front() : nullptr;
    }

    QTemporaryDir m_dir;
    std::shared_ptr<FakeVolume> m_volume;
    std::unique_ptr<LibraryFixture> m_fixture;
};

TEST_F(EventScanTest, EachKindMeasuresItsFoldersAsAnIndependentWalkDoes)
{
    EventFixture ev = m_fixture->addEvent(QStringLiteral("Day 1"));
    // The lengths differ so that a file counted under the wrong kind shows up in the sums checked
    // below, for example 9,000 + 2,000 = 11,000 for the originals.
    ev.addRenderFile(100'000);
    ev.addRenderFile(3'000);
    ev.addRenderThumbnail(700);
    ev.addPeaksData(300);
    ev.addOptimizedMedia(QStringLiteral("A.mov"), 5'000);
    ev.addProxyMedia(QStringLiteral("A.mov"), 1'200);
    ev.addOpticalFlow(QStringLiteral("A.flow"), 400);
    ev.addOriginalMedia(QStringLiteral("A.mov"), 9'000);
    ev.addOriginalMedia(QStringLiteral("B.wav"), 2'000);
    ev.addShare({test::ShareEntry {}}, 1'500);
    // A movie two levels deep counts, a hidden file and property lists do not.
    FixtureFiles::writeSparseFile(ev.path() + QStringLiteral("/Shared Items/Deep/Deeper/clip.mov"), 800);
    FixtureFiles::writeSparseFile(ev.path() + QStringLiteral("/Shared Items/.hidden.mov"), 50);
    // These 60 bytes must stay out of the proxy size, which remains 1,200, but they are part of
    // the event's total.
    FixtureFiles::writeSparseFile(ev.path() + QStringLiteral("/Transcoded Media/Proxy Media/.DS_Store"), 60);
    // Folders inside the one-level folders are not descended into.
    FixtureFiles::writeSparseFile(ev.path() + QStringLiteral("/Original Media/Sub/inner.mov"), 90);
    // A link inside the event is neither followed nor counted.
    FixtureFiles::makeSymlink(m_fixture->path(), ev.path() + QStringLiteral("/Render Files/loop"));

    for (const bool thumbnails : {false, true}) {
        SCOPED_TRACE(thumbnails ? "thumbnails deleted too" : "thumbnails kept");
        // A fresh library per pass keeps the second pass from reading sizes that the first one
        // stored.
        const auto library = makeLibrary();
        const auto event = onlyEvent(*library);
        ASSERT_NE(event, nullptr);
        event->setDeleteThumbnailRenderFiles(thumbnails);
        EventScanner::scanEventAfter(event, 0, true);

        const QString root = ev.path();
        const EventSizes sizes = event->sizes();
        // The total takes in every regular file below the event, including the hidden files,
        // property lists and nested originals that the single kinds leave out. The "loop" link
        // leads back to the library that holds this event, so a scan that followed it would come
        // round to the same folders again.
        EXPECT_EQ(sizes.total, independentSize(root));
        EXPECT_EQ(sizes.renderMedia, independentSize(root + QStringLiteral("/Render Files/High Quality Media")));
        // Peaks data and thumbnails count only when the event is set to delete them; otherwise the
        // size is 0 although the files are there.
        EXPECT_EQ(sizes.renderThumbs,
                  thumbnails ? independentSize(root + QStringLiteral("/Render Files/Peaks Data"))
                          + independentSize(root + QStringLiteral("/Render Files/Thumbnail Media"))
                             : 0u);
        EXPECT_EQ(sizes.proxy, 1'200u);
        EXPECT_EQ(sizes.hq, 5'000u);
        EXPECT_EQ(sizes.originals, 11'000u);
        EXPECT_EQ(sizes.flow, independentSize(root + QStringLiteral("/Analysis Files/Optical Flow")));
        // A hidden name is met in two places: after a slash in a deeper folder, and at the very
        // start, because the relative path has no leading slash. The second test is the one that
        // catches ".hidden.mov".
        EXPECT_EQ(sizes.shared, independentSize(root + QStringLiteral("/Shared Items"), [](const QString& relative) {
                      return !relative.endsWith(QStringLiteral(".plist")) && !relative.contains(QStringLiteral("/."))
                          && !relative.startsWith(QLatin1Char('.'));
                  }));
        // 1,500 for the share and 800 for the clip two levels down. The fixed number guards
        // against the scanner and the filter above being wrong in the same way.
        EXPECT_EQ(sizes.shared, 2'300u);
        // Every direct entry of "Original Media" is an original, folders too.
        QStringList names = event->internalOriginalLeafnames();
        // Sorting keeps the comparison independent of the order in which the folder was read.
        names.sort();
        EXPECT_EQ(names, (QStringList {QStringLiteral("A.mov"), QStringLiteral("B.wav"), QStringLiteral("Sub")}));
        EXPECT_EQ(event->numInternalMedia(), 3);
        for (K kind : kGeneratedMediaKinds)
            EXPECT_TRUE(event->canDelete(kind)) << int(kind);
        // The optimized file's original lies inside the event: no record.
        EXPECT_TRUE(event->externalMedia().hqMediaWithoutInternalOriginal().isEmpty());
        // The library adds the event's sizes up.
        EXPECT_EQ(library->size(K::Render), sizes.renderMedia + sizes.renderThumbs);
        EXPECT_EQ(library->size(K::HQ), 5'000u);
    }
}

TEST_F(EventScanTest, ABurstOfRequestsScansTheFirstAndTheNewestOnly)
{
    m_fixture->addEvent(QStringLiteral("Day 1")).addProxyMedia(QStringLiteral("p.mov"), 10);
    const auto library = makeLibrary();
    const auto event = onlyEvent(*library);
    ASSERT_NE(event, nullptr);

    struct Case {
        const char* name;
        int secondsBetweenScans; // clock step per scan start
        int expectedScans;
    };
    // All three requests wait in the queue and the clock moves on at each start. With a step of 1
    // the first scan starts at 1, the second request comes up at 2, is neither the newest nor far
    // enough from the last scan, and is skipped; the third runs at 3 because it is the newest.
    // With a step of 4 the second comes up at 8, four seconds after the first, and runs too.
    for (const Case& c : {Case {"within three seconds", 1, 2}, Case {"far apart", 4, 3}}) {
        SCOPED_TRACE(c.name);
        // One operation at a time, and suspended from the start: no scan can begin before all
        // three requests are made, so the outcome does not depend on timing.
        platform::OperationQueue queue(QStringLiteral("disk"), 1, true);
        m_volume->setDiskOpQueue(&queue);
        const QDateTime start = QDateTime::currentDateTimeUtc().addDays(1);
        // Copies of the clock must go on counting together, so the counter sits behind a shared
        // pointer. It is atomic because scans read the clock on the queue's thread.
        auto tick = std::make_shared<std::atomic<int>>(0);
        EventScanner::setClock([start, tick, step = c.secondsBetweenScans] { return start.addSecs(step * ++*tick); });
        // Clears the time of the former scan, so that the first request is not skipped as too
        // recent.
        event->setLastScanTime(QDateTime());
        const uint32_t before = EventScanner::scanReference(*event);
        // Created after the library, so notifications sent while it was being built are not
        // counted.
        test::NotificationRecorder recorder;
        for (int i = 0; i < 3; ++i)
            EventScanner::scanEventAfter(event, 0, true);
        // The reference goes up with each request, whether or not its scan will run; that is how a
        // queued scan can tell that a newer one follows.
        EXPECT_EQ(EventScanner::scanReference(*event), before + 3);
        queue.setSuspended(false);
        queue.waitUntilAllOperationsAreFinished();
        EXPECT_EQ(recorder.count(ModelNotifications::RootItemUpdatedSizes, event.get()), c.expectedScans);
        // The clock was read three times in both cases, also for the skipped request, so the last
        // scan is stamped with three steps.
        EXPECT_EQ(event->lastScanTime(), start.addSecs(c.secondsBetweenScans * 3)) << "the newest request ran";
        // The queue lives only for this pass, and the volume must not keep a pointer to it.
        m_volume->setDiskOpQueue(nullptr);
    }
}

TEST_F(EventScanTest, ADelayedRequestIsHandedToTheDiskQueueFromTheMainThread)
{
    m_fixture->addEvent(QStringLiteral("Day 1"));
    const auto library = makeLibrary();
    const auto event = onlyEvent(*library);
    ASSERT_NE(event, nullptr);
    platform::OperationQueue queue(QStringLiteral("disk"));
    m_volume->setDiskOpQueue(&queue);
    // Written after the library was made, so this size can reach the event only through the
    // delayed scan.
    FixtureFiles::writeSparseFile(event->fullPath() + QStringLiteral("/Transcoded Media/Proxy Media/p.mov"), 4'096);
    EventScanner::scanEventAfter(event, 0.05, true);
    // The hand-over takes place on this thread, so the wait has to let its events be processed;
    // merely sleeping here would hold up the request.
    EXPECT_TRUE(test::waitUntil([&] { return event->size(K::Proxy) == 4'096; }));
    // The size can be visible before the operation has ended, so the queue is drained before it is
    // taken off the volume and destroyed.
    queue.waitUntilAllOperationsAreFinished();
    m_volume->setDiskOpQueue(nullptr);
}

TEST_F(EventScanTest, AVolumeThatGoesOfflineLeavesTheFormerSizes)
{
    EventFixture ev = m_fixture->addEvent(QStringLiteral("Day 1"));
    ev.addOptimizedMedia(QStringLiteral("A.mov"), 5'000);
    const auto library = makeLibrary();
    const auto event = onlyEvent(*library);
    ASSERT_NE(event, nullptr);
    ASSERT_EQ(event->size(K::HQ), 5'000u);
    const uint64_t totalBefore = event->sizes().total;
    // A scan that went through would now give 6,000, so finding 5,000 below proves that nothing
    // was stored.
    ev.addOptimizedMedia(QStringLiteral("B.mov"), 1'000);

    // Offline before the queued scan runs: nothing measured.
    platform::OperationQueue queue(QStringLiteral("disk"), 1, true);
    m_volume->setDiskOpQueue(&queue);
    // The request is made while the volume is still online and is therefore accepted; the scan
    // itself has to notice the change once the queue runs.
    EventScanner::scanEventAfter(event, 0, true);
    m_volume->setOnline(false);
    queue.setSuspended(false);
    queue.waitUntilAllOperationsAreFinished();
    m_volume->setDiskOpQueue(nullptr);
    EXPECT_EQ(event->size(K::HQ), 5'000u);

    // Offline while the scan runs (the scan's clock is read as it starts).
    m_volume->setOnline(true);
    EventScanner::setClock([volume = m_volume] {
        volume->setOnline(false);
        return QDateTime::currentDateTimeUtc();
    });
    // With a former scan time in place the scan might be skipped as too recent, and the case would
    // pass without being tried.
    event->setLastScanTime(QDateTime());
    // Runs the scan on this thread with the current reference, so it counts as the newest request.
    EventScanner::runScan(event, EventScanner::scanReference(*event));
    EXPECT_EQ(event->size(K::HQ), 5'000u);
    EXPECT_EQ(event->sizes().total, totalBefore) << "nothing stored";

    // Requests while offline do nothing.
    const uint32_t reference = EventScanner::scanReference(*event);
    // An offline volume turns the request away before it takes a number, so the reference stays
    // the same.
    EventScanner::scanEventAfter(event, 0, true);
    EXPECT_EQ(EventScanner::scanReference(*event), reference);
}

TEST_F(EventScanTest, ADeletedEventStillReportsItsScanAsFinished)
{
    m_fixture->addEvent(QStringLiteral("Day 1"));
    const auto library = makeLibrary();
    const auto event = onlyEvent(*library);
    ASSERT_NE(event, nullptr);
    QDir(event->fullPath()).removeRecursively();
    // Removing the folder does not tell the event anything; this call makes it look and mark
    // itself as deleted.
    event->handlePotentialFolderChange();
    ASSERT_TRUE(event->isDeleted());
    event->setScannedInThisSession(true);
    const QDateTime before = library->lastScan();
    // There is nothing left to measure, but the end of the scan must still reach the library. Its
    // time is compared with >= because both times may be equal.
    EventScanner::runScan(event, EventScanner::scanReference(*event));
    EXPECT_TRUE(library->lastScan().isValid());
    EXPECT_GE(library->lastScan(), before);
}

// Adds nothing of its own; the name only groups the tests that need a second disk for the targets
// of links.
class EventScanLinksTest : public test::ExternalMediaWorld { };

TEST_F(EventScanLinksTest, OptimizedFilesWithoutAnInternalOriginalGetRecords)
{
    const auto library = makeLibrary(QStringLiteral("A"), {QStringLiteral("Ev")});
    const auto ev = event(*library, QStringLiteral("Ev"));
    ASSERT_NE(ev, nullptr);
    EventFixture& fixture = eventFixture(QStringLiteral("A"), QStringLiteral("Ev"));
    // Same base name inside the event (another extension): no record.
    fixture.addOriginalMedia(QStringLiteral("In.mxf"), 100);
    // "In.mov" and "In.mxf" share the base name "In", and the original is a real file in the
    // event, so this optimized file gets no record.
    fixture.addOptimizedMedia(QStringLiteral("In.mov"), 10);
    // Original only linked: a record, the optimized file is internal.
    fixture.addOriginalLink(QStringLiteral("Out.mov"), media(QStringLiteral("Clips/Out.mov"), 200));
    const QString outHQ = fixture.addOptimizedMedia(QStringLiteral("Out.mov"), 20);
    // Two optimized files of one base name keep a record each.
    fixture.addOriginalLink(QStringLiteral("Twin.mov"), media(QStringLiteral("Clips/Twin.mov"), 300));
    fixture.addOriginalLink(QStringLiteral("Twin.mxf"), media(QStringLiteral("Clips/Twin.mxf"), 300));
    fixture.addOptimizedMedia(QStringLiteral("Twin.mov"), 30);
    fixture.addOptimizedMedia(QStringLiteral("Twin.mxf"), 40);
    // A linked optimized file in a media folder: its size is the file's, not the event's.
    const QString linked = media(QStringLiteral("MF/X/Y/Linked.mov"), 50);
    // The link is in the event but the file is on the media disk, so its 50 bytes appear in the
    // record and not in the event's HQ size.
    fixture.addOptimizedLink(QStringLiteral("Linked.mov"), linked);
    // Links to files absent from the mounted disk: no size, no reference.
    fixture.addOptimizedLink(QStringLiteral("Gone.mov"), m_disk->filePath(QStringLiteral("MF/X/Y/Gone.mov")));
    fixture.addProxyLink(QStringLiteral("Gone.mov"), m_disk->filePath(QStringLiteral("MF/X/Y/GoneProxy.mov")));

    EventScanner::scanEventAfter(ev, 0, true);

    EXPECT_EQ(ev->size(K::HQ), 10u + 20u + 30u + 40u);
    EXPECT_EQ(ev->size(K::Proxy), 0u);
    const QVariantMap records = ev->externalMedia().hqMediaWithoutInternalOriginal().toArchive().toMap();
    // A record is keyed by the base name, such as "Out", unless two optimized files share it; then
    // each keeps its full name, as with "Twin.mov" and "Twin.mxf". The keys of a QVariantMap come
    // sorted, so the order is fixed.
    EXPECT_EQ(records.keys(), (QStringList {QStringLiteral("Linked"), QStringLiteral("Out"), QStringLiteral("Twin.mov"),
                                            QStringLiteral("Twin.mxf")}));
    EXPECT_EQ(records.value(QStringLiteral("Out")).toMap().value(QStringLiteral("hqIsInternal")).toBool(), true);
    EXPECT_EQ(records.value(QStringLiteral("Out")).toMap().value(QStringLiteral("path")).toString(), outHQ);
    EXPECT_EQ(records.value(QStringLiteral("Out")).toMap().value(QStringLiteral("size")).toULongLong(), 20u);
    EXPECT_EQ(records.value(QStringLiteral("Out")).toMap().value(QStringLiteral("originalState")).toString(), QStringLiteral("online"));
    EXPECT_EQ(records.value(QStringLiteral("Twin.mxf")).toMap().value(QStringLiteral("size")).toULongLong(), 40u);
    EXPECT_EQ(records.value(QStringLiteral("Linked")).toMap().value(QStringLiteral("hqIsInternal")).toBool(), false);
    // For a linked file the record holds the path of the target, not that of the link inside the
    // event.
    EXPECT_EQ(records.value(QStringLiteral("Linked")).toMap().value(QStringLiteral("path")).toString(), linked);
    EXPECT_EQ(records.value(QStringLiteral("Linked")).toMap().value(QStringLiteral("size")).toULongLong(), 50u);
    // Only "Linked.mov" counts: the optimized files of "Out" and "Twin" lie in the event itself,
    // and the target of "Gone.mov" does not exist.
    EXPECT_EQ(ev->externalMedia().references(ExternalFileType::HQ).size(), 1u);
    EXPECT_TRUE(ev->externalMedia().references(ExternalFileType::Proxy).empty());
    // The links "Out.mov", "Twin.mov" and "Twin.mxf". They do not appear among the internal names,
    // where only the real file "In.mxf" is left.
    EXPECT_EQ(ev->externalMedia().references(ExternalFileType::Original).size(), 3u);
    EXPECT_EQ(ev->numExternalMedia(), 3);
    EXPECT_EQ(ev->internalOriginalLeafnames(), QStringList {QStringLiteral("In.mxf")});
}

TEST_F(EventScanLinksTest, AMediaDiskThatIsUnmountedKeepsTheReferences)
{
    const auto library = makeLibrary(QStringLiteral("A"), {QStringLiteral("Ev")});
    const auto ev = event(*library, QStringLiteral("Ev"));
    ASSERT_NE(ev, nullptr);
    EventFixture& fixture = eventFixture(QStringLiteral("A"), QStringLiteral("Ev"));
    fixture.addOriginalLink(QStringLiteral("a.mov"), media(QStringLiteral("Clips/a.mov"), 10));
    fixture.addProxyLink(QStringLiteral("p.mov"), media(QStringLiteral("MF/X/Y/p.mov"), 30));
    EventScanner::scanEventAfter(ev, 0, true);
    ASSERT_EQ(ev->externalMedia().references(ExternalFileType::Proxy).size(), 1u);

    // With the volume offline a target that cannot be found says nothing about the file, so the
    // references stay. On a mounted disk the same scan would drop the proxy, as "Gone.mov" shows
    // in the test above.
    m_media->setOnline(false);
    m_disk.reset();
    EventScanner::scanEventAfter(ev, 0, true);
    EXPECT_EQ(ev->externalMedia().references(ExternalFileType::Proxy).size(), 1u);
    EXPECT_EQ(ev->externalMedia().references(ExternalFileType::Original).size(), 1u);
}

} // namespace
} // namespace qy
