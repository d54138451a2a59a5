/*
 * Tests the fixture builders themselves, so that other tests can rely on the bundles they write.
 * The first test builds a library and a cache, then reads the links, property lists and databases
 * back from disk, using metadataOf to unpack the archived dictionaries. The second opens a built
 * library whose volume has a suspended disk queue, and checks that its events appear only after
 * the queue has run.
 */
#include "fixtures/fake_volume.h"
#include "fixtures/library_fixture.h"
#include "model/event_instance.h"
#include "model/file_tree.h"
#include "model/library_instance.h"
#include "platform/keyed_unarchiver.h"
#include "platform/operation_queue.h"
#include "platform/property_list.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace qy {
namespace {

// The metadata dictionaries of the collections of one type, in key order.
std::vector<QVariantMap> metadataOf(const QString& databasePath, const char* type)
{
    std::vector<QVariantMap> result;
    sqlite3* db = nullptr;
    // Read-only mode never creates a database, so a wrong path fails here instead of giving an
    // empty file.
    EXPECT_EQ(sqlite3_open_v2(QFile::encodeName(databasePath).constData(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT ZDICTIONARYDATA FROM ZCOLLECTION JOIN ZCOLLECTIONMD ON ZCOLLECTIONMD.Z_PK = ZMETADATA "
                       "WHERE ZTYPE LIKE ? ORDER BY ZCOLLECTION.Z_PK",
                       -1, &statement, nullptr);
    // SQLITE_STATIC makes SQLite keep the pointer without copying, so the type must outlive the
    // statement; the callers pass string literals.
    sqlite3_bind_text(statement, 1, type, -1, SQLITE_STATIC);
    while (sqlite3_step(statement) == SQLITE_ROW) {
        // The bytes are copied because SQLite's column pointer is valid only until the next step
        // or finalize.
        const QByteArray blob(static_cast<const char*>(sqlite3_column_blob(statement, 0)), sqlite3_column_bytes(statement, 0));
        const Result<QVariant> value = platform::KeyedUnarchiver::unarchivedValue(blob);
        EXPECT_TRUE(value) << value.error().toStdString();
        // A blob that can't be unarchived still adds an empty map, so the size of the result stays
        // equal to the number of rows.
        result.push_back(value ? value->toMap() : QVariantMap());
    }
    // The statement goes first, since sqlite3_close refuses to close a connection that still has
    // open statements.
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return result;
}

TEST(FixtureBuilderTest, BuildsBundlesAsFinalCutProWritesThem)
{
    QTemporaryDir dir;
    test::LibraryFixture library(dir.path(), QStringLiteral("A"), QStringLiteral("LIB-1"));
    test::EventFixture event = library.addEvent(QStringLiteral("Day 1"));
    const QString render = event.addRenderFile(4096);
    event.addProject(QStringLiteral("Cut")).openDatabase()->addProjectDescription(
        QStringLiteral("{{0/2400s, 3600/2400s}}"), QStringLiteral("{1920, 1080}"), QStringLiteral("{100, 2500}"),
        QStringLiteral("MEDIA-1"), QStringLiteral("Final"));
    event.openDatabase()->addClip(QStringLiteral("a.mov"), QStringLiteral("Clip A"), QStringLiteral("Nice"),
                                  {QStringLiteral("Bride")});
    event.addShare({{.exportedFilePath = QStringLiteral("/tmp/out.mov"), .sourceFP = QStringLiteral("MEDIA-1 x")}}, 900);
    test::CacheFixture cache(dir.path(), QStringLiteral("A"), QStringLiteral("LIB-1"), 12345);
    cache.addEvent(QStringLiteral("Day 1"));

    // The facts describe the link itself, not its target. It points back at its own bundle, so
    // code that followed links while walking the library would go round in circles.
    const FileFacts link = FileTree::factsOf(library.path() + QStringLiteral("/.fcpcache"));
    EXPECT_TRUE(link.isSymbolicLink);
    EXPECT_EQ(QFile::symLinkTarget(library.path() + QStringLiteral("/.fcpcache")), library.path());
    const auto version = platform::readPropertyList(library.path() + QStringLiteral("/CurrentVersion.plist"));
    ASSERT_TRUE(version);
    // Compares the stored type, because toString() would turn a number into text and hide the
    // difference.
    EXPECT_EQ(version->toMap().value(QStringLiteral("catalogVersion")).typeId(), QMetaType::QString);
    // Comparing the whole key list also catches extra keys, not just a missing libraryID.
    EXPECT_EQ(platform::readPropertyList(library.path() + QStringLiteral("/Settings.plist"))->toMap().keys(),
              QStringList {QStringLiteral("libraryID")});

    EXPECT_EQ(QFileInfo(render).fileName(), QStringLiteral("Frame 0 - 1023"));
    EXPECT_EQ(QFileInfo(render).dir().dirName().size(), 32);
    EXPECT_EQ(QFileInfo(render).size(), 4096);

    // A project has a database of its own in its folder inside the event, while the clip's media
    // and keywords are looked up in the event's database.
    const auto sequence = metadataOf(event.path() + QStringLiteral("/Cut/CurrentVersion.fcpevent"), "FFSequenceInfo");
    ASSERT_EQ(sequence.size(), 1u);
    EXPECT_EQ(sequence[0].value(QStringLiteral("mediaIdentifier")).toString(), QStringLiteral("MEDIA-1"));
    const auto reps = metadataOf(event.path() + QStringLiteral("/CurrentVersion.fcpevent"), "FFMediaRep");
    ASSERT_EQ(reps.size(), 1u);
    // The clip was added as plain a.mov; the stored path puts the media folder in front and is
    // relative to the event.
    EXPECT_EQ(reps[0].value(QStringLiteral("projectRelativePath")).toString(), QStringLiteral("Original Media/a.mov"));
    const auto markers = metadataOf(event.path() + QStringLiteral("/CurrentVersion.fcpevent"), "FFAnchoredKeywordMarker");
    ASSERT_EQ(markers.size(), 1u);
    EXPECT_EQ(markers[0].value(QStringLiteral("metadata")).toMap().value(QStringLiteral("keywords")).toList(),
              QVariantList {QStringLiteral("Bride")});

    const auto cacheInfo = platform::readPropertyList(cache.path() + QStringLiteral("/Info.plist"));
    ASSERT_TRUE(cacheInfo);
    EXPECT_EQ(cacheInfo->toMap().value(QStringLiteral("libraryFileID")).toULongLong(), 12345u);
    EXPECT_TRUE(QFileInfo(cache.path() + QStringLiteral("/Day 1")).isDir());
}

TEST(FixtureBuilderTest, ALibraryRefreshesOnItsVolumeDiskQueue)
{
    QTemporaryDir dir;
    test::LibraryFixture fixture(dir.path(), QStringLiteral("A"));
    fixture.addEvent(QStringLiteral("Day 1"));
    // The project lies one level below Day 2, so counting it as an event would give three instead
    // of the two expected below.
    fixture.addEvent(QStringLiteral("Day 2")).addProject(QStringLiteral("Not an event"));
    auto volume = std::make_shared<test::FakeVolume>(dir.path(), QStringLiteral("Disk"));
    // The queue starts suspended and is set before the library is created, so the first refresh is
    // held there and the empty event list can be observed.
    platform::OperationQueue queue(QStringLiteral("disk"), 1, true);
    volume->setDiskOpQueue(&queue);

    const auto library = LibraryInstance::create(QStringLiteral("/A.fcpbundle"), volume);
    EXPECT_TRUE(library->events().empty()); // the disk work waits for the queue
    // Resuming has to come before the wait, as held work can't finish while the queue is
    // suspended.
    queue.setSuspended(false);
    queue.waitUntilAllOperationsAreFinished();
    ASSERT_EQ(library->events().size(), 2u);
    // The size is filled in by the same queued work as the events, so it too is checked only after
    // the wait.
    EXPECT_GT(library->totalSize(), 0u);
}

} // namespace
} // namespace qy
