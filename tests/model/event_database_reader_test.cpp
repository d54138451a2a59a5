/*
 * Checks how the details of an event and its projects are read from their SQLite databases. Most
 * tests first write a library to disk with the fixtures, then call readEvent, which loads it and
 * gives back its single event to inspect. Some then disturb the event database and call
 * extractEventInformation again, which replaces the clip details with what can be read at that
 * moment. Bad, missing or locked databases must cost only their own details, and reading must not
 * get in the way of a program writing to them.
 */
#include "fixtures/fake_volume.h"
#include "fixtures/fixture_files.h"
#include "fixtures/library_fixture.h"
#include "model/event_database_reader.h"
#include "model/event_instance.h"
#include "model/event_project_list.h"
#include "model/library_instance.h"
#include "model/project_instance.h"
#include "support/event_loop.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>
#include <thread>

namespace qy {
namespace {

using test::EventDatabaseFixture;
using test::EventFixture;
using test::FakeVolume;
using test::FixtureFiles;
using test::LibraryFixture;

// Gives an empty array when the file cannot be opened. The test using it then fails on the
// identifier it expects from the archive.
QByteArray archiveFile(const QString& name)
{
    QFile file(QStringLiteral(QY_TEST_DATA "/keyed-archives/") + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Puts raw bytes in a metadata row, as another writer (or damage) would.
void setMetadataBytes(const QString& databasePath, int64_t key, const QByteArray& bytes)
{
    sqlite3* db = nullptr;
    // A failed ASSERT leaves only this helper, not the calling test, which runs on with the
    // failure recorded.
    ASSERT_EQ(sqlite3_open(QFile::encodeName(databasePath).constData(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, test::DeadlineMs); // a running Quillory may be reading it
    sqlite3_stmt* statement = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "UPDATE ZCOLLECTIONMD SET ZDICTIONARYDATA = ? WHERE Z_PK = ?", -1, &statement, nullptr),
              SQLITE_OK);
    // SQLITE_TRANSIENT makes SQLite take its own copy of the bytes. Parameters are numbered from
    // 1, in the order of the question marks.
    sqlite3_bind_blob(statement, 1, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(statement, 2, key);
    // An update that matches no row also ends in SQLITE_DONE, so the key must be that of an
    // existing metadata row.
    EXPECT_EQ(sqlite3_step(statement), SQLITE_DONE);
    sqlite3_finalize(statement);
    sqlite3_close(db);
}

// Events and projects use the same database name, so either kind of folder can be passed.
QString databaseOf(const QString& folder)
{
    return folder + QStringLiteral("/CurrentVersion.fcpevent");
}

TEST(EventDatabaseReaderText, DescribesASequenceFromWhatItsMetadataHolds)
{
    struct Case {
        const char* name;
        QVariantMap metadata;
        QString expected;
    };
    const auto range = [](const char* text) { return QVariantMap {{QStringLiteral("mediaRange"), QString::fromLatin1(text)}}; };
    // The parts are length, frame size and rate, joined by " - ", and a part that cannot be worked
    // out is left out. 3600/2400 is one and a half seconds, the half shown as 12 frames; 3661
    // seconds are 1 h, 1 min and 1 s. A rate is scale over duration: 2500/100 gives 25p, 10000/200
    // gives 50i and 30000/1001 gives 29.97p. A zero scale must yield no length instead of a
    // division by zero.
    const Case cases[] = {
        {"one second and 1200 of 2400", range("{{0/2400s, 3600/2400s}}"), QStringLiteral("00:00:01:12")},
        {"an hour, a minute and a second", range("{{0/1s, 3661/1s}}"), QStringLiteral("01:01:01:00")},
        {"no scale", range("{{0/2400s, 3600/0s}}"), QString()},
        {"fewer than four integers", range("{0, 3600}"), QString()},
        {"frame size", {{QStringLiteral("frameSize"), QStringLiteral("{1920, 1080}")}}, QStringLiteral("1920 x 1080")},
        {"progressive rate", {{QStringLiteral("frameDuration"), QStringLiteral("{100, 2500}")}}, QStringLiteral("25p")},
        {"interlaced rate", {{QStringLiteral("frameDuration"), QStringLiteral("{200, 10000}")}}, QStringLiteral("50i")},
        {"fractional rate", {{QStringLiteral("frameDuration"), QStringLiteral("1001/30000s")}}, QStringLiteral("29.97p")},
        {"all three",
         {{QStringLiteral("mediaRange"), QStringLiteral("{{0/2400s, 3600/2400s}}")},
          {QStringLiteral("frameSize"), QStringLiteral("{3840, 2160}")},
          {QStringLiteral("frameDuration"), QStringLiteral("{100, 2500}")}},
         QStringLiteral("00:00:01:12 - 3840 x 2160 - 25p")},
        {"keys of another type", {{QStringLiteral("frameSize"), 1920}}, QString()},
        {"frame keys in the video properties of newer databases",
         {{QStringLiteral("mediaRange"), QStringLiteral("{{0/2400s, 3600/2400s}}")},
          {QStringLiteral("videoProps"),
           QVariantMap {{QStringLiteral("frameSize"), QStringLiteral("{1920, 1080}")},
                        {QStringLiteral("frameDuration"), QStringLiteral("1001/30000s")}}}},
         QStringLiteral("00:00:01:12 - 1920 x 1080 - 29.97p")},
        {"top-level keys win over the video properties",
         {{QStringLiteral("frameSize"), QStringLiteral("{3840, 2160}")},
          {QStringLiteral("videoProps"), QVariantMap {{QStringLiteral("frameSize"), QStringLiteral("{1920, 1080}")}}}},
         QStringLiteral("3840 x 2160")},
        {"none of the keys (newer databases keep them elsewhere)", {{QStringLiteral("displayName"), QStringLiteral("x")}}, QString()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(EventDatabaseReader::sequenceDescription(c.metadata, QStringLiteral("Day 1")), c.expected) << c.name;
}

class EventDatabaseReaderTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_volume = std::make_shared<FakeVolume>(m_dir.path(), QStringLiteral("Disk"));
        // Only the files exist after SetUp. The library is not loaded until readEvent, so each
        // test can fill the databases first.
        m_fixture = std::make_unique<LibraryFixture>(m_dir.path(), QStringLiteral("A"));
    }

    // The library's only event, after the library was set up (scanned and read).
    std::shared_ptr<EventInstance> readEvent()
    {
        m_library = LibraryInstance::create(m_fixture->path().mid(m_dir.path().size()), m_volume);
        const auto events = m_library->events();
        // Null unless there is exactly one event, so the callers assert on the result before using
        // it.
        return events.size() == 1 ? events.front() : nullptr;
    }

    // Finds a project by its path within the event, which for these top-level projects is just the
    // name. Gives null when none matches.
    static std::shared_ptr<ProjectInstance> project(const EventInstance& event, const QString& name)
    {
        for (const auto& project : event.projectList().projects())
            if (project->pathFromEvent() == name)
                return project;
        return nullptr;
    }

    // Declared first so that it is destroyed last, after the library and fixture members that work
    // inside the folder.
    QTemporaryDir m_dir;
    std::shared_ptr<FakeVolume> m_volume;
    std::unique_ptr<LibraryFixture> m_fixture;
    std::shared_ptr<LibraryInstance> m_library;
};

TEST_F(EventDatabaseReaderTest, ProjectsGetTheirDescriptionNotesAndIdentifierAndClipsTheirDetails)
{
    EventFixture day = m_fixture->addEvent(QStringLiteral("Day 1"));
    day.addProject(QStringLiteral("Cut 1"))
        .openDatabase()
        ->addProjectDescription(QStringLiteral("{{0/2400s, 3600/2400s}}"), QStringLiteral("{1920, 1080}"),
                                QStringLiteral("{100, 2500}"), QStringLiteral("SEQ-1"), QStringLiteral("Rough cut"));
    day.addProject(QStringLiteral("Cut 2"))
        .openDatabase()
        ->addProjectDescription(QStringLiteral("{{0/2400s, 2400/2400s}}"), QStringLiteral("{1280, 720}"),
                                QStringLiteral("{200, 10000}"), QStringLiteral("SEQ-2"));
    {
        // The block releases the handle on the event database before the event is read.
        const auto db = day.openDatabase();
        db->addClip(QStringLiteral("A001.mov"), QStringLiteral("Interview"), QStringLiteral("Good take"),
                    {QStringLiteral("Alice"), QStringLiteral("Wide")});
        db->addClip(QStringLiteral("Sub/B002.mov"), QStringLiteral("B-roll"));
        // A representation outside "Original Media" gives no details.
        db->addCollection(QStringLiteral("FFMediaRep"), QString(),
                          db->addMetadata({{QStringLiteral("md5Seed"), QStringLiteral("ELSEWHERE")},
                                           {QStringLiteral("projectRelativePath"), QStringLiteral("Elsewhere/C.mov")}}));
    }

    const auto event = readEvent();
    ASSERT_NE(event, nullptr);
    const auto cut1 = project(*event, QStringLiteral("Cut 1"));
    const auto cut2 = project(*event, QStringLiteral("Cut 2"));
    ASSERT_TRUE(cut1 && cut2);
    EXPECT_EQ(cut1->infoString(), QStringLiteral("00:00:01:12 - 1920 x 1080 - 25p"));
    EXPECT_EQ(cut1->notes(), QStringLiteral("Rough cut"));
    EXPECT_EQ(cut1->mediaIdentifier(), QStringLiteral("SEQ-1"));
    // 2400/2400 is exactly one second, so the frame field is 00.
    EXPECT_EQ(cut2->infoString(), QStringLiteral("00:00:01:00 - 1280 x 720 - 50i"));
    EXPECT_EQ(cut2->notes(), QStringLiteral(""));
    // No notes were stored for this project, which must give an empty text and not a null one. The
    // comparison above accepts either, so this is checked separately.
    EXPECT_FALSE(cut2->notes().isNull());

    const QVariantMap details = event->clipDetails();
    // Clips are keyed by their path below "Original Media", subfolder included. The map keeps its
    // keys sorted, so the order can be compared directly.
    EXPECT_EQ(details.keys(), (QStringList {QStringLiteral("A001.mov"), QStringLiteral("Sub/B002.mov")}));
    const QVariantMap a = details.value(QStringLiteral("A001.mov")).toMap();
    EXPECT_EQ(a.value(QStringLiteral("displayName")).toString(), QStringLiteral("Interview"));
    EXPECT_EQ(a.value(QStringLiteral("notes")).toString(), QStringLiteral("Good take"));
    QStringList keywords = a.value(QStringLiteral("keywords")).toStringList();
    // Sorted first, because the test does not depend on the order in which keywords are read.
    keywords.sort();
    EXPECT_EQ(keywords, (QStringList {QStringLiteral("Alice"), QStringLiteral("Wide")}));
    const QVariantMap b = details.value(QStringLiteral("Sub/B002.mov")).toMap();
    // Notes and keywords that were not given are absent from the clip's map instead of being
    // stored empty.
    EXPECT_EQ(b.keys(), QStringList {QStringLiteral("displayName")});
}

TEST_F(EventDatabaseReaderTest, NotesKeptInTheEventDatabaseReachTheProjectByItsIdentifier)
{
    EventFixture day = m_fixture->addEvent(QStringLiteral("Day 1"));
    // The project's own database gets an identifier but no notes, so the notes can only come from
    // the event database, joined through "SEQ-9".
    day.addProject(QStringLiteral("Cut"))
        .openDatabase()
        ->addProjectDescription(QStringLiteral("{{0/1s, 1/1s}}"), QStringLiteral("{1, 1}"), QStringLiteral("{1, 25}"),
                                QStringLiteral("SEQ-9"));
    {
        const auto db = day.openDatabase();
        // Written first, so that a reader taking the first notes it finds, without comparing
        // identifiers, would give the wrong text.
        db->addProjectNotes(QStringLiteral("OTHER"), QStringLiteral("Not ours"));
        db->addProjectNotes(QStringLiteral("SEQ-9"), QStringLiteral("From the event"));
    }
    const auto event = readEvent();
    ASSERT_NE(event, nullptr);
    const auto cut = project(*event, QStringLiteral("Cut"));
    ASSERT_NE(cut, nullptr);
    EXPECT_EQ(cut->notes(), QStringLiteral("From the event"));
}

TEST_F(EventDatabaseReaderTest, BadDatabasesAndArchivesGiveEmptyDetailsOnlyWhereTheyAre)
{
    EventFixture day = m_fixture->addEvent(QStringLiteral("Day 1"));
    day.addProject(QStringLiteral("Good"))
        .openDatabase()
        ->addProjectDescription(QStringLiteral("{{0/1s, 2/1s}}"), QStringLiteral("{640, 480}"), QStringLiteral("{1, 30}"),
                                QStringLiteral("SEQ-G"), QStringLiteral("Fine"));
    // A project database that is not a database at all.
    const EventFixture broken = day.addProject(QStringLiteral("Broken"));
    FixtureFiles::writeFile(databaseOf(broken.path()), QByteArray("this is not SQLite, only text", 29));
    // A project whose sequence metadata is a damaged archive, and one whose
    // archive (written by Final Cut Pro 11.2) names classes we do not have
    // and keeps its frame facts elsewhere.
    const EventFixture damaged = day.addProject(QStringLiteral("Damaged"));
    const EventFixture real = day.addProject(QStringLiteral("Real"));
    // The first archive has a valid binary property list signature followed by garbage, so it gets
    // past a check of the header and fails only while being decoded.
    for (const auto& [folder, bytes] :
         {std::pair {damaged.path(), QByteArray("bplist00\xff\xff truncated", 20)},
          std::pair {real.path(), archiveFile(QStringLiteral("event-metadata-5.bplist"))}}) {
        // Declared outside the block below because the key is needed after that block has closed
        // the database.
        int64_t metadata = 0;
        {
            // Builds the rows the reader follows from a project to its sequence: the project, its
            // "sequenceInfo" set, then the FFSequenceInfo that points to the metadata. The
            // metadata starts as a valid empty dictionary, and setMetadataBytes replaces it over a
            // connection of its own once this one is closed.
            EventDatabaseFixture db(databaseOf(folder));
            const int64_t root = db.addCollection(QStringLiteral("FFMediaEventProject"));
            const int64_t set = db.addChild(root, QStringLiteral("NSSet"), QStringLiteral("sequenceInfo"));
            metadata = db.addMetadata({});
            db.addChild(set, QStringLiteral("FFSequenceInfo"), QString(), metadata);
        }
        setMetadataBytes(databaseOf(folder), metadata, bytes);
    }
    day.openDatabase()->addClip(QStringLiteral("A.mov"), QStringLiteral("Clip A"));

    const auto event = readEvent();
    ASSERT_NE(event, nullptr);
    const auto good = project(*event, QStringLiteral("Good"));
    const auto bad = project(*event, QStringLiteral("Broken"));
    const auto hurt = project(*event, QStringLiteral("Damaged"));
    const auto newer = project(*event, QStringLiteral("Real"));
    ASSERT_TRUE(good && bad && hurt && newer);
    // 2/1 s is two whole seconds and 30/1 is 30p: the healthy project is read in full despite its
    // damaged neighbours.
    EXPECT_EQ(good->infoString(), QStringLiteral("00:00:02:00 - 640 x 480 - 30p"));
    EXPECT_EQ(good->notes(), QStringLiteral("Fine"));
    EXPECT_EQ(bad->infoString(), QStringLiteral(""));
    EXPECT_EQ(bad->notes(), QStringLiteral(""));
    EXPECT_EQ(hurt->infoString(), QStringLiteral(""));
    EXPECT_EQ(newer->infoString(), QStringLiteral(""));
    // The description is empty but the identifier is there: classes that are not known do not cost
    // the rest of the archive.
    EXPECT_EQ(newer->mediaIdentifier(), QStringLiteral("9rrcI/0wSRCvT3DhaMjMNw"));
    EXPECT_EQ(event->clipDetails().keys(), QStringList {QStringLiteral("A.mov")});

    // The event database gone: no details, and nothing created in its place.
    QFile::remove(databaseOf(day.path()));
    // Listed with hidden entries before the read. Opening a missing file with SQLite's default
    // flags can create it, and the comparison below would show that or any other file left behind.
    const QStringList before = QDir(day.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    EventDatabaseReader::extractEventInformation(event);
    // The details of "A.mov" from the first read must be gone, not kept as a stale copy.
    EXPECT_TRUE(event->clipDetails().isEmpty());
    EXPECT_EQ(QDir(day.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), before);
    EXPECT_EQ(good->notes(), QStringLiteral("Fine")) << "the projects are still read";
}

TEST_F(EventDatabaseReaderTest, ALockedEventDatabaseGivesEmptyDetailsWithoutWaitingForever)
{
    EventFixture day = m_fixture->addEvent(QStringLiteral("Day 1"));
    day.openDatabase()->addClip(QStringLiteral("A.mov"), QStringLiteral("Clip A"));
    const auto event = readEvent();
    ASSERT_NE(event, nullptr);
    // Details must be present before the lock; otherwise the empty result below would prove
    // nothing.
    ASSERT_FALSE(event->clipDetails().isEmpty());

    sqlite3* writer = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(databaseOf(day.path())).constData(), &writer), SQLITE_OK);
    sqlite3_busy_timeout(writer, test::DeadlineMs); // a running Quillory may be reading it
    // With a rollback journal, an exclusive transaction keeps other connections from reading until
    // it ends. It ends only after the read below has returned, on this same thread, so a reader
    // that waited without limit would hang the test.
    ASSERT_EQ(sqlite3_exec(writer, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    EventDatabaseReader::extractEventInformation(event);
    EXPECT_TRUE(event->clipDetails().isEmpty());
    sqlite3_exec(writer, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(writer);
}

// Final Cut Pro writing a library while it is read: each read holds the
// database only for one statement, so a writer that waits for readers, as
// Final Cut Pro does, is never refused, and the reads all end.
TEST_F(EventDatabaseReaderTest, AWriterThatWaitsForReadersIsNeverRefusedWhileTheEventIsRead)
{
    EventFixture day = m_fixture->addEvent(QStringLiteral("Day 1"));
    const auto database = day.openDatabase();
    for (int clip = 0; clip < 50; ++clip)
        database->addClip(QStringLiteral("C%1.mov").arg(clip), QStringLiteral("Clip %1").arg(clip));
    const auto event = readEvent();
    ASSERT_NE(event, nullptr);

    // Both are shared between the two threads and so are atomic: the writer sets them while the
    // reading loop below checks them.
    std::atomic<bool> writing { true };
    std::atomic<int> refused { 0 };
    std::thread writer([&] {
        sqlite3* db = nullptr;
        if (sqlite3_open(QFile::encodeName(databaseOf(day.path())).constData(), &db) != SQLITE_OK)
            ++refused;
        // A busy database makes the writer wait up to this long, so a refusal means that the
        // readers never left it a gap in all that time, or that the statement failed for another
        // reason.
        sqlite3_busy_timeout(db, test::DeadlineMs);
        // Each INSERT runs outside an explicit transaction and commits by itself, so the writer
        // has to obtain the write lock a hundred times. The first refusal ends the loop.
        for (int write = 0; write < 100 && refused == 0; ++write) {
            const QByteArray sql = "INSERT INTO ZCOLLECTION (ZTYPE, ZNAME) VALUES ('FFNote', 'Note " + QByteArray::number(write) + "')";
            if (sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr) != SQLITE_OK)
                ++refused;
        }
        sqlite3_close(db);
        // Set last, and reached after a refusal too; without it the reading loop would never end.
        writing = false;
    });
    int reads = 0;
    // The second condition guarantees one read even when the writer finishes before the loop
    // starts.
    while (writing || reads == 0) {
        EventDatabaseReader::extractEventInformation(event);
        ++reads;
    }
    // Joined before any check. A thread object destroyed while still joinable ends the whole
    // program, so nothing between its start and this line may return early.
    writer.join();
    EXPECT_EQ(refused, 0) << "after " << reads << " reads";
    // Reads once more with the writer gone. A read that met a lock in the loop may have left the
    // details empty, so only this one can be relied on to find the clips.
    EventDatabaseReader::extractEventInformation(event);
    EXPECT_FALSE(event->clipDetails().isEmpty());
}

} // namespace
} // namespace qy
