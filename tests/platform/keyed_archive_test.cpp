/*
 * Checks that object graphs written as keyed archives keep their exact bytes and read back with
 * the same values, sharing and cycles, and that broken input ends in an error. Small archivable
 * classes write their fields under keys and read them back under the same keys. Tests either send
 * a graph through the archiver and then the unarchiver, or build the "$objects" table by hand for
 * shapes the archiver doesn't write. Byte comparisons use saved files, a hash, or a second way of
 * writing the same values. The unarchiver finds a class by its name, so the suite registers the
 * classes it reads before its first test runs.
 */
#include "platform/keyed_archiver.h"
#include "platform/keyed_unarchiver.h"
#include "platform/property_list.h"

#include "../../fuzz/fuzz_entry_points.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QSize>
#include <QUrl>
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <thread>

namespace qy::platform {
namespace {

// Dates are built in UTC so that the expected values don't shift with the time zone of the machine
// running the tests.
QDateTime utc(int year, int month, int day, int hour, int minute, int second, int ms = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second, ms), Qt::UTC);
}

// A file that can't be opened gives empty bytes, not a failure of its own. Tests therefore either
// assert that the bytes aren't empty or rely on the unarchiver, which refuses empty data, to fail
// the next assertion.
QByteArray fixture(const QString& name)
{
    QFile file(QStringLiteral(QY_TEST_DATA "/keyed-archives/") + name);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// Makes a reference to another object of a hand-made archive: the value is an index into its
// "$objects" list, where 0 is the "$null" entry and so means nil.
QVariant uid(quint64 value)
{
    return QVariant::fromValue(PlistUid { value });
}

// "$classes" starts with the class itself and goes on with its superclasses, nearest first: for
// "NSArray" and the default it is NSArray, NSObject. The unarchiver can walk this list when it
// doesn't know the first name.
QVariantMap classRecord(const QString& name, QStringList superclasses = { QStringLiteral("NSObject") })
{
    return { { QStringLiteral("$classname"), name }, { QStringLiteral("$classes"), QStringList(name) + superclasses } };
}

// A keyed archive made by hand, for shapes our archiver never writes.
QByteArray handMadeArchive(const QVariantList& objects, const QVariant& root = uid(1))
{
    // "$null" is put in front of the caller's objects, so the first of them has index 1, the
    // second index 2 and so on. That is why the default root is uid(1), and why references in the
    // tests count from 1.
    const QVariantMap archive {
        { QStringLiteral("$archiver"), QStringLiteral("NSKeyedArchiver") },
        { QStringLiteral("$version"), qint64(100000) },
        { QStringLiteral("$top"), QVariantMap { { QStringLiteral("root"), root } } },
        { QStringLiteral("$objects"), QVariantList { QStringLiteral("$null") } + objects },
    };
    return propertyListData(archive, PlistFormat::Binary).value();
}

// A small catalogue-like graph: a library owns events, events point back at
// it weakly and share physical files with the library's file table.
class TestFile final : public Archivable {
public:
    // This name must equal the one given to registerClass in SetUpTestSuite, or archived files
    // would come back as placeholders. Hand-made archives in the tests spell it out as well.
    QString archiveClassName() const override { return QStringLiteral("QYTestPhysicalFile"); }
    void encode(KeyedArchiver& archiver) const override
    {
        // The keys must be the ones decode asks for. They are also part of the saved archive and
        // of the hash that other tests compare with, so renaming one makes those byte checks fail.
        archiver.encodeString(QStringLiteral("pathFromPhysicalGroup"), path);
        archiver.encodeUInt64(QStringLiteral("fileSize"), size);
    }
    void decode(KeyedUnarchiver& unarchiver) override
    {
        path = unarchiver.decodeString(QStringLiteral("pathFromPhysicalGroup"));
        size = unarchiver.decodeUInt64(QStringLiteral("fileSize"));
    }
    QString path;
    quint64 size = 0;
};

// TestEvent points at its library and the library holds events, so one of the two has to be
// declared ahead. The bodies of TestEvent's encode and decode come after TestLibrary because they
// need the complete type.
class TestLibrary;

class TestEvent final : public Archivable {
public:
    QString archiveClassName() const override { return QStringLiteral("QYTestEvent"); }
    void encode(KeyedArchiver& archiver) const override;
    void decode(KeyedUnarchiver& unarchiver) override;
    QString uuid;
    // Weak because the library owns its events through shared pointers: a strong pointer back
    // would form a cycle that keeps both alive for good.
    std::weak_ptr<TestLibrary> library;
    // May be null, and may be the very object that the library's file table holds; reading an
    // archive has to bring back that sharing.
    std::shared_ptr<TestFile> file;
    // Some tests leave this unset, so encodeDate is also given an invalid date.
    QDateTime lastScan;
};

class TestLibrary final : public Archivable {
public:
    QString archiveClassName() const override { return QStringLiteral("QYTestLibrary"); }
    void encode(KeyedArchiver& archiver) const override
    {
        archiver.encodeString(QStringLiteral("uuid"), uuid);
        // Written through the unsigned call because tests store values above the largest qint64,
        // such as the maximum of quint64, which would turn negative in a signed field.
        archiver.encodeUInt64(QStringLiteral("libraryFileID"), libraryFileID);
        archiver.encodeInt64(QStringLiteral("lastScanVersion"), lastScanVersion);
        archiver.encodeBool(QStringLiteral("expanded"), expanded);
        archiver.encodeDouble(QStringLiteral("gain"), gain);
        archiver.encodeData(QStringLiteral("bookmarkData"), bookmark);
        archiver.encodeObjects(QStringLiteral("events"), events);
        archiver.encodeObjectMap(QStringLiteral("physicalFiles"), files);
        archiver.encodeValue(QStringLiteral("clipDetails"), clipDetails);
        // The key begins with "$" like the archive's own "$class", so it has to be kept apart from
        // those names and still be found under "$dollar" when read. The text is a constant: encode
        // doesn't look at the dollar field, which is filled by decode alone.
        archiver.encodeValue(QStringLiteral("$dollar"), QStringLiteral("escaped"));
    }
    void decode(KeyedUnarchiver& unarchiver) override
    {
        uuid = unarchiver.decodeString(QStringLiteral("uuid"));
        libraryFileID = unarchiver.decodeUInt64(QStringLiteral("libraryFileID"));
        lastScanVersion = unarchiver.decodeInt64(QStringLiteral("lastScanVersion"));
        expanded = unarchiver.decodeBool(QStringLiteral("expanded"));
        gain = unarchiver.decodeDouble(QStringLiteral("gain"));
        bookmark = unarchiver.decodeData(QStringLiteral("bookmarkData"));
        // Each event asks for its library while this decode is still running, so the unarchiver
        // has to hand out the library object before its fields are complete. An event must
        // therefore not use the library's contents in its own decode.
        events = unarchiver.decodeObjects<TestEvent>(QStringLiteral("events"));
        files = unarchiver.decodeObjectMap<TestFile>(QStringLiteral("physicalFiles"));
        clipDetails = unarchiver.decodeMap(QStringLiteral("clipDetails"));
        dollar = unarchiver.decodeString(QStringLiteral("$dollar"));
        // No encode writes a key named "missing", so this has to answer false, and the next line
        // has to return the fallback 7 that it passes in.
        hasMissingKey = unarchiver.containsValue(QStringLiteral("missing"));
        missingDefault = unarchiver.decodeInt64(QStringLiteral("missing"), 7);
    }
    QString uuid;
    quint64 libraryFileID = 0;
    qint64 lastScanVersion = 0;
    bool expanded = false;
    double gain = 0;
    QByteArray bookmark;
    std::vector<std::shared_ptr<TestEvent>> events;
    QMap<QString, std::shared_ptr<TestFile>> files;
    QVariantMap clipDetails;
    QString dollar;
    // Starts out true, and missingDefault starts at 0, the opposite of what decode should leave.
    // The expected false and 7 can thus only come from a decode that really ran.
    bool hasMissingKey = true;
    qint64 missingDefault = 0;
};

// library.lock() gives null when the library is gone or was never set, as for the bare event in
// UnknownClassesBecomePlaceholdersOrTheirKnownSuperclass, and the event is then archived without
// one.
void TestEvent::encode(KeyedArchiver& archiver) const
{
    archiver.encodeString(QStringLiteral("uuid"), uuid);
    archiver.encodeObject(QStringLiteral("library"), library.lock());
    archiver.encodeObject(QStringLiteral("file"), file);
    archiver.encodeDate(QStringLiteral("lastScan"), lastScan);
}

// The library goes into a weak pointer, so an event doesn't keep it alive; whoever asked for the
// archive must hold on to the library for as long as the events need it.
void TestEvent::decode(KeyedUnarchiver& unarchiver)
{
    uuid = unarchiver.decodeString(QStringLiteral("uuid"));
    library = unarchiver.decodeObject<TestLibrary>(QStringLiteral("library"));
    file = unarchiver.decodeObject<TestFile>(QStringLiteral("file"));
    lastScan = unarchiver.decodeDate(QStringLiteral("lastScan"));
}

// Reads a string where the archive holds a number: a type error.
class StrictReader final : public Archivable {
public:
    QString archiveClassName() const override { return QStringLiteral("QYTestStrict"); }
    void encode(KeyedArchiver&) const override { }
    // The string itself is dropped. What counts is that asking for a string where "name" holds a
    // number makes the whole read fail, which the case "number where a string is read" in
    // MalformedArchivesGiveAnError checks.
    void decode(KeyedUnarchiver& unarchiver) override { unarchiver.decodeString(QStringLiteral("name")); }
};

// Holds the next link of a chain.
class Link final : public Archivable {
public:
    QString archiveClassName() const override { return QStringLiteral("QYTestLink"); }
    // Encoding a link encodes the next one inside it, and decoding nests in the same way, so a
    // chain of n links goes n levels deep. NestingIsLimitedBothWays uses this to reach the depth
    // limit.
    void encode(KeyedArchiver& archiver) const override { archiver.encodeObject(QStringLiteral("next"), next); }
    void decode(KeyedUnarchiver& unarchiver) override { next = unarchiver.decodeObject<Link>(QStringLiteral("next")); }
    std::shared_ptr<Link> next;
};

// Reads its text and its list twice.
class TwiceReader final : public Archivable {
public:
    QString archiveClassName() const override { return QStringLiteral("QYTestTwice"); }
    void encode(KeyedArchiver&) const override { }
    void decode(KeyedUnarchiver& unarchiver) override
    {
        // Both rounds use the same keys. An unarchiver that gave a value away on its first read
        // would leave the second round with an empty text or list.
        for (int i = 0; i < 2; ++i) {
            texts.append(unarchiver.decodeString(QStringLiteral("text")));
            // The QVariant around the list matters: appending a bare QVariantList to another one
            // adds its elements one by one, whereas here each list read must stay one entry.
            lists.append(QVariant(unarchiver.decodeList(QStringLiteral("list"))));
        }
    }
    QStringList texts;
    QVariantList lists;
};

// Writes the keys it is given, in their order; reads back those of "a" to
// "d" that the archive holds.
class KeyedFields final : public Archivable {
public:
    QString archiveClassName() const override { return QStringLiteral("QYTestFields"); }
    void encode(KeyedArchiver& archiver) const override
    {
        // Pairs are written just as they stand, so a key that occurs twice in fields is encoded
        // twice on the same object.
        for (const auto& [key, value] : fields)
            archiver.encodeInt64(key, value);
    }
    void decode(KeyedUnarchiver& unarchiver) override
    {
        // A key that was left out must stay out of read. Without the containsValue check it would
        // show up there with a default value and couldn't be told from one that was archived.
        for (const char* key : { "a", "b", "c", "d" }) {
            if (unarchiver.containsValue(QLatin1String(key)))
                read.insert(QLatin1String(key), unarchiver.decodeInt64(QLatin1String(key)));
        }
    }
    // A vector of pairs, not a map, because a map would sort the keys and drop repeated ones,
    // which are the cases this class is there to produce.
    std::vector<std::pair<QString, qint64>> fields;
    QMap<QString, qint64> read;
};

// Texts given as strings of their own, or spelt in the archive's memory.
class SpeltTexts final : public Archivable {
public:
    QString archiveClassName() const override { return QStringLiteral("QYTestSpelt"); }
    void encode(KeyedArchiver& archiver) const override
    {
        // Hands back either the string itself or a text made through the archiver, depending on
        // spelt. The rest of encode is the same for both, so any difference in the bytes comes
        // from where the characters live.
        const auto given = [&](const QString& text) {
            if (!spelt)
                return text;
            // The archiver is told the length first and then calls back with room for that many
            // QChars, which the copy fills completely. For an empty text the length is 0 and
            // nothing is copied.
            return archiver.text(text.size(), [&](QChar* out) { std::copy(text.begin(), text.end(), out); });
        };
        for (qsizetype i = 0; i < texts.size(); ++i)
            archiver.encodeString(QStringLiteral("text %1").arg(i), given(texts[i]));
        QStringList list;
        for (const QString& text : texts)
            list.append(given(text));
        // The same texts go in a second time, now as a list, so that spelt texts are tried inside
        // values as well as in string fields.
        archiver.encodeValue(QStringLiteral("list"), list);
        std::vector<std::pair<QString, ArchivableRef>> byText;
        for (const auto& [key, object] : objects)
            byText.emplace_back(given(key), object);
        // The pairs are passed on as they were given, neither sorted nor freed of repeated keys,
        // so encodeObjectMap has to deal with both.
        archiver.encodeObjectMap(QStringLiteral("objects"), byText);
    }
    void decode(KeyedUnarchiver&) override { }
    bool spelt = false;
    QStringList texts;
    std::vector<std::pair<QString, ArchivableRef>> objects;
};

// Has no members: each test builds its own graph, and what the tests share is the set of
// registered classes.
class KeyedArchive : public ::testing::Test {
protected:
    // Runs once before the first test of the suite. The registration is made through static calls,
    // not on a fixture object, so it holds for the tests that follow. A new test class has to be
    // added here if it is to be read back as itself; FileMap is left out because it is only
    // written.
    static void SetUpTestSuite()
    {
        KeyedUnarchiver::registerClass<KeyedFields>(QStringLiteral("QYTestFields"));
        KeyedUnarchiver::registerClass<TestFile>(QStringLiteral("QYTestPhysicalFile"));
        KeyedUnarchiver::registerClass<TestEvent>(QStringLiteral("QYTestEvent"));
        KeyedUnarchiver::registerClass<TestLibrary>(QStringLiteral("QYTestLibrary"));
        KeyedUnarchiver::registerClass<StrictReader>(QStringLiteral("QYTestStrict"));
        KeyedUnarchiver::registerClass<Link>(QStringLiteral("QYTestLink"));
        KeyedUnarchiver::registerClass<TwiceReader>(QStringLiteral("QYTestTwice"));
        KeyedUnarchiver::registerClass<SpeltTexts>(QStringLiteral("QYTestSpelt"));
    }
};

TEST_F(KeyedArchive, RealArchivesDecodeToTheDictionariesTheyHold)
{
    const Result<QVariant> first = KeyedUnarchiver::unarchivedValue(fixture(QStringLiteral("event-metadata-1.bplist")));
    ASSERT_TRUE(first) << first.error().toStdString();
    // A null value keeps its place as a nullptr variant, so "children" has to be present in the
    // map; a reader that dropped nulls would fail here.
    EXPECT_EQ(first->toMap(), (QVariantMap { { QStringLiteral("name"), QStringLiteral("root folder") },
                                             { QStringLiteral("children"), QVariant::fromValue(nullptr) } }));

    const Result<QVariant> second = KeyedUnarchiver::unarchivedValue(fixture(QStringLiteral("event-metadata-2.bplist")));
    ASSERT_TRUE(second) << second.error().toStdString();
    const QVariantMap event = second->toMap();
    // The lines below look at twelve of the entries; the count also catches any that are lost or
    // added among the rest.
    EXPECT_EQ(event.size(), 18);
    EXPECT_EQ(event.value(QStringLiteral("displayName")).toString(), QStringLiteral("11-30-25"));
    EXPECT_EQ(event.value(QStringLiteral("projectDataID")).toString(), QStringLiteral("D21C8053-164B-4EFF-B9B0-C2F970333E8C"));
    EXPECT_EQ(event.value(QStringLiteral("eventClipCount")).toLongLong(), 2);
    EXPECT_EQ(event.value(QStringLiteral("eventEarliestDate")).toDateTime(), utc(2025, 11, 22, 2, 50, 56, 229));
    EXPECT_EQ(event.value(QStringLiteral("eventEarliestDate")), event.value(QStringLiteral("eventLatestDate")));
    EXPECT_EQ(event.value(QStringLiteral("modDate")).toDateTime(), utc(2025, 11, 30, 18, 50, 33, 996));
    EXPECT_EQ(event.value(QStringLiteral("keyThumbnail")), QVariant::fromValue(nullptr));
    // The value is data that is itself a binary property list. It has to come back as raw bytes
    // with its own header, not decoded a second time.
    EXPECT_TRUE(event.value(QStringLiteral("roleSetData")).toByteArray().startsWith("bplist00"));
    EXPECT_EQ(event.value(QStringLiteral("roleSetData")).toByteArray().size(), 1933);
    // A set is read as an ArchiveSet and not as a plain list, so that writing it again can give a
    // set. The identifiers checked next come from an array and are read as a list.
    EXPECT_EQ(event.value(QStringLiteral("persistentOwnedMediaIdentifiers")).value<ArchiveSet>().values,
              QVariantList { QStringLiteral("68B4886A1A42D93BA14B667D383D3D75") });
    EXPECT_EQ(event.value(QStringLiteral("referencedLibraryItemIDs")).toList(),
              (QVariantList { QStringLiteral("2F8339D8-EDD8-4269-A35E-87338E7EC741"), QStringLiteral("FD07ACD5-7A9C-4491-AF38-A8EBF2663DEC") }));
    EXPECT_TRUE(event.value(QStringLiteral("persistentOwnedProxyAssetMediaIdentifiers")).toList().isEmpty());
    // FFEventInfo is not a class of ours: an empty placeholder that keeps its name.
    const auto info = objectFromVariant<ArchivedPlaceholder>(event.value(QStringLiteral("eventInfo")));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->archiveClassName(), QStringLiteral("FFEventInfo"));

    const Result<QVariant> fifth = KeyedUnarchiver::unarchivedValue(fixture(QStringLiteral("event-metadata-5.bplist")));
    ASSERT_TRUE(fifth) << fifth.error().toStdString();
    // Compares the whole map, so an extra key fails the test just as a missing or changed one
    // does.
    EXPECT_EQ(fifth->toMap(), (QVariantMap {
                                  { QStringLiteral("sequenceSettingsFromFirstComponent"), true },
                                  { QStringLiteral("modDate"), utc(2025, 11, 30, 18, 50, 33, 996) },
                                  { QStringLiteral("captionPlaybackEnabled"), true },
                                  { QStringLiteral("displayName"), QStringLiteral("fcp-to-json-project") },
                                  { QStringLiteral("mediaIdentifier"), QStringLiteral("9rrcI/0wSRCvT3DhaMjMNw") },
                              }));
}

TEST_F(KeyedArchive, RoundTripKeepsSharedAndCyclicReferences)
{
    auto library = std::make_shared<TestLibrary>();
    library->uuid = QStringLiteral("5D0E6B1C-2F44-4C8A-9B0E-0123456789AB");
    // 18446744073709551614, which doesn't fit in a qint64, so a trip through a signed number on
    // either side would show.
    library->libraryFileID = std::numeric_limits<quint64>::max() - 1;
    library->lastScanVersion = -2;
    library->expanded = true;
    library->gain = 1.5;
    library->bookmark = QByteArray("\x00book", 5);
    auto shared = std::make_shared<TestFile>();
    shared->path = QStringLiteral("/Clips/A001.mov");
    // 2 to the power of 40, or 1099511627776, is more than 32 bits can hold.
    shared->size = 1ull << 40;
    library->files.insert(QStringLiteral("file-1"), shared);
    // Both events get the same library and the same file, and that file is also in the file table.
    // The graph therefore holds a cycle (library, event, library) and one object that is reached
    // in three ways.
    for (int i = 0; i < 2; ++i) {
        auto event = std::make_shared<TestEvent>();
        event->uuid = QStringLiteral("event-%1").arg(i);
        event->library = library;
        event->file = shared;
        // An archived date is a number of seconds in floating point. 125 ms is one eighth of a
        // second, which binary fractions hold exactly, so the date can be compared without a
        // tolerance.
        event->lastScan = utc(2026, 12, 12, 7, 0, i, 125);
        library->events.push_back(event);
    }
    // Values without a class of ours: a dictionary in a dictionary, a set mixing text and number,
    // a null, and a URL whose path has a space.
    library->clipDetails = {
        { QStringLiteral("A001.mov"), QVariantMap { { QStringLiteral("displayName"), QStringLiteral("A001") },
                                                    { QStringLiteral("keywords"), QVariantList { QStringLiteral("dog") } } } },
        { QStringLiteral("tags"), QVariant::fromValue(ArchiveSet { { QStringLiteral("x"), qint64(3) } }) },
        { QStringLiteral("none"), QVariant::fromValue(nullptr) },
        { QStringLiteral("aliasURL"), QUrl::fromLocalFile(QStringLiteral("/tmp/a b.mov")) },
    };

    const Result<QByteArray> data = KeyedArchiver::archivedData(library);
    ASSERT_TRUE(data) << data.error().toStdString();
    const Result<std::shared_ptr<TestLibrary>> decoded = KeyedUnarchiver::unarchivedObject<TestLibrary>(*data);
    ASSERT_TRUE(decoded) << decoded.error().toStdString();
    const std::shared_ptr<TestLibrary>& copy = *decoded;

    EXPECT_EQ(copy->uuid, library->uuid);
    EXPECT_EQ(copy->libraryFileID, library->libraryFileID);
    EXPECT_EQ(copy->lastScanVersion, -2);
    EXPECT_TRUE(copy->expanded);
    EXPECT_EQ(copy->gain, 1.5);
    EXPECT_EQ(copy->bookmark, library->bookmark);
    EXPECT_EQ(copy->dollar, QStringLiteral("escaped"));
    EXPECT_FALSE(copy->hasMissingKey);
    EXPECT_EQ(copy->missingDefault, 7);
    ASSERT_EQ(copy->events.size(), 2u);
    ASSERT_EQ(copy->files.size(), 1);
    // Taken from the file table once and then compared by pointer with each event's file in the
    // loop, which shows that decoding made one object and not three equal ones.
    const std::shared_ptr<TestFile> file = copy->files.value(QStringLiteral("file-1"));
    EXPECT_EQ(file->path, shared->path);
    EXPECT_EQ(file->size, shared->size);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(copy->events[size_t(i)]->uuid, QStringLiteral("event-%1").arg(i));
        EXPECT_EQ(copy->events[size_t(i)]->library.lock(), copy); // the same object, not a copy
        EXPECT_EQ(copy->events[size_t(i)]->file, file);
        EXPECT_EQ(copy->events[size_t(i)]->lastScan, utc(2026, 12, 12, 7, 0, i, 125));
    }
    EXPECT_EQ(copy->clipDetails, library->clipDetails);
    // An ArchiveSet held in a variant can also be asked for as a list; its text and its number
    // make two elements.
    EXPECT_EQ(copy->clipDetails.value(QStringLiteral("tags")).toList().size(), 2);
}

// A snapshot holds the values as they were when it was taken, and none of
// the objects: changed or gone afterwards, they leave the archive it makes
// (on another thread, as the catalogue's saves do) as it was.
TEST_F(KeyedArchive, ASnapshotWritesTheValuesItWasTakenWith)
{
    auto library = std::make_shared<TestLibrary>();
    library->uuid = QStringLiteral("before");
    auto file = std::make_shared<TestFile>();
    file->path = QStringLiteral("/Clips/A001.mov");
    library->files.insert(QStringLiteral("file-1"), file);
    auto event = std::make_shared<TestEvent>();
    event->uuid = QStringLiteral("event-1");
    event->library = library;
    event->file = file;
    library->events.push_back(event);
    library->clipDetails = { { QStringLiteral("A001.mov"),
        QVariantMap { { QStringLiteral("keywords"), QVariantList { QStringLiteral("dog") } } } } };
    // Written before anything is changed, this is what the snapshot has to produce later on.
    const QByteArray direct = KeyedArchiver::archivedData(library).value();

    const Result<ArchiveSnapshot> snapshot = KeyedArchiver::snapshot(objectVariant(library));
    ASSERT_TRUE(snapshot) << snapshot.error().toStdString();
    library->uuid = QStringLiteral("after");
    file->path = QStringLiteral("/Clips/B002.mov");
    // Replaces a nested value, not just a field, so a snapshot that still shared the library's
    // details at any level would write the empty keyword list.
    library->clipDetails[QStringLiteral("A001.mov")] = QVariantMap { { QStringLiteral("keywords"), QVariantList() } };
    // Two strong references to the event exist, the library's list and the local one. Once both
    // are dropped the weak pointer must have expired; if the snapshot held the event, it would
    // not.
    const std::weak_ptr<TestEvent> gone = event;
    library->events.clear();
    event.reset();
    EXPECT_TRUE(gone.expired());

    // Filled in by the other thread and read only after join(), which makes the write visible
    // here. The optional leaves it empty until then, so below the first star opens the optional
    // and the second the Result.
    std::optional<Result<QByteArray>> written;
    std::thread([&] { written = KeyedArchiver::archivedData(*snapshot); }).join();
    ASSERT_TRUE(*written) << written->error().toStdString();
    EXPECT_EQ(**written, direct);
}

TEST_F(KeyedArchive, XmlArchivesDecodeLikeBinaryOnes)
{
    const QByteArray binary = fixture(QStringLiteral("event-metadata-5.bplist"));
    // The XML is made from the binary fixture, so both forms hold the same objects and need no
    // second file to be kept in step.
    const Result<QByteArray> xml = propertyListData(*propertyListFromData(binary), PlistFormat::Xml);
    ASSERT_TRUE(xml);
    // XML property lists have no type for references and write them as a dictionary with the key
    // "CF$UID". Finding it shows that the text really holds references which the reader must turn
    // back.
    ASSERT_TRUE(xml->contains("CF$UID"));
    const Result<QVariant> value = KeyedUnarchiver::unarchivedValue(*xml);
    ASSERT_TRUE(value) << value.error().toStdString();
    EXPECT_EQ(*value, *KeyedUnarchiver::unarchivedValue(binary));
}

TEST_F(KeyedArchive, OutputHasApplesLayout)
{
    auto file = std::make_shared<TestFile>();
    file->path = QStringLiteral("p");
    const Result<QByteArray> data = KeyedArchiver::archivedData(QVariantMap { { QStringLiteral("version"), 3 },
                                                                             { QStringLiteral("volumes"), QVariantList { objectVariant(file) } } });
    ASSERT_TRUE(data);
    ASSERT_TRUE(data->startsWith("bplist00"));
    const QVariantMap archive = propertyListFromData(*data)->toMap();
    EXPECT_EQ(archive.value(QStringLiteral("$archiver")).toString(), QStringLiteral("NSKeyedArchiver"));
    EXPECT_EQ(archive.value(QStringLiteral("$version")).toLongLong(), 100000);
    const QVariantList objects = archive.value(QStringLiteral("$objects")).toList();
    ASSERT_FALSE(objects.isEmpty());
    EXPECT_EQ(objects.first().toString(), QStringLiteral("$null"));
    // From here the test follows the references by hand: "$top" names the root's index, that entry
    // is the root's record, and the record's "$class" gives the index of its class record.
    const quint64 root = archive.value(QStringLiteral("$top")).toMap().value(QStringLiteral("root")).value<PlistUid>().value;
    // Stops the test before root is used as an index in the next line.
    ASSERT_LT(root, quint64(objects.size()));
    const QVariantMap rootRecord = objects[qsizetype(root)].toMap();
    const QVariantMap rootClass = objects[qsizetype(rootRecord.value(QStringLiteral("$class")).value<PlistUid>().value)].toMap();
    EXPECT_EQ(rootClass.value(QStringLiteral("$classname")).toString(), QStringLiteral("NSDictionary"));
    EXPECT_EQ(rootClass.value(QStringLiteral("$classes")).toStringList(), (QStringList { QStringLiteral("NSDictionary"), QStringLiteral("NSObject") }));
    EXPECT_EQ(rootRecord.value(QStringLiteral("NS.keys")).toList().size(), 2);
    // Where the class record stands among the objects isn't fixed by this test, so it looks
    // through them all. Entries that aren't dictionaries, such as texts, turn into an empty map
    // and don't match.
    bool fileClassFound = false;
    for (const QVariant& object : objects)
        fileClassFound |= object.toMap().value(QStringLiteral("$classname")) == QStringLiteral("QYTestPhysicalFile");
    EXPECT_TRUE(fileClassFound);
}

// A catalogue-shaped graph with every kind of value: many events sharing
// files and pointing back at their library, Foundation values of each kind,
// numbers of every width, names outside ASCII, keys that need escaping.
QVariant everyKindOfArchive()
{
    // The archive of this graph is compared byte for byte with every-kind.bplist by two tests, so
    // changing a value, a name or a count here means that file no longer matches.
    auto library = std::make_shared<TestLibrary>();
    library->uuid = QStringLiteral("Bibliothèque ✓ 5B7C8E52");
    library->libraryFileID = std::numeric_limits<quint64>::max();
    library->lastScanVersion = -5;
    library->expanded = true;
    library->gain = 0.25;
    library->bookmark = QByteArray(300, 'b');
    for (int i = 0; i < 3; ++i) {
        auto file = std::make_shared<TestFile>();
        file->path = QStringLiteral("/Clips/Été/A00%1.mov").arg(i);
        // The sizes are 1, 1048576 and 1099511627776 for i = 0, 1 and 2, so they need different
        // widths in the archive.
        file->size = quint64(1) << (20 * i);
        library->files.insert(QStringLiteral("file-%1").arg(i), file);
    }
    for (int i = 0; i < 60; ++i) {
        auto event = std::make_shared<TestEvent>();
        // Nine of the 60 events (0, 7, 14 up to 56) have the same name, so the archive has
        // repeated texts as well as distinct ones.
        event->uuid = i % 7 == 0 ? QStringLiteral("shared event name")
                                 : QStringLiteral("Event %1 of the library").arg(i);
        event->library = library;
        event->file = library->files.value(QStringLiteral("file-%1").arg(i % 3));
        // Every fifth event keeps an invalid date. The formula below stays within the calendar for
        // the others: i = 13 gives 14 February 2024, 13:13:13.091, and no day goes past 28.
        if (i % 5 != 0)
            event->lastScan = utc(2024, 1 + i % 12, 1 + i % 28, i % 24, i, i, i * 7);
        library->events.push_back(event);
    }
    // Among these, "a" is repeated within one list, "$key" starts like the archive's own names,
    // and the two bytes include a zero, which is why their length is given.
    library->clipDetails = {
        { QStringLiteral("count"), 12 },
        { QStringLiteral("names"), QStringList { QStringLiteral("a"), QStringLiteral("ü"), QStringLiteral("a") } },
        { QStringLiteral("set"), QVariant::fromValue(ArchiveSet { { 1, QStringLiteral("two") } }) },
        { QStringLiteral("$key"),
            QVariantMap { { QStringLiteral("nested"), QVariantList { 2.5, false, QByteArray("\x00\x01", 2) } } } },
    };
    // The numbers sit on both sides of the limits of 1, 2 and 4 bytes (255 and 256, 65535 and
    // 65536, 4294967295 and 4294967296), at both ends of qint64, and one past its maximum. The
    // long text matters because a binary property list writes lengths from 15 up after the marker
    // byte instead of inside it. "nulls" mixes nullptr variants with an invalid one.
    return QVariantMap {
        { QStringLiteral("library"), objectVariant(library) },
        { QStringLiteral("numbers"),
            QVariantList { 0, 255, 256, 65535, 65536, qint64(4294967295), qint64(4294967296), -1,
                std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max(),
                quint64(0x8000000000000000ull), 1.5f, -1e300, true } },
        { QStringLiteral("url"), QUrl(QStringLiteral("file:///Volumes/Été/a b.mov")) },
        { QStringLiteral("null"), QVariant::fromValue(nullptr) },
        { QStringLiteral("nulls"),
            QVariantList { QVariant::fromValue(nullptr), QVariant(), QVariant::fromValue(nullptr) } },
        { QStringLiteral("date"), utc(1999, 5, 5, 12, 0, 0, 125) },
        { QStringLiteral("empty"), QVariantList {} },
        { QStringLiteral("long text"),
            QStringLiteral("more than fifteen characters, and ✓ once more than fifteen") },
    };
}

// Objects of one class need not write the same keys as the last one did,
// nor in its order: each keeps its own keys, the last value of a key written
// twice among them.
TEST_F(KeyedArchive, ObjectsOfAClassKeepTheirOwnKeys)
{
    const QString a = QStringLiteral("a");
    // Each call makes a string with characters of its own, while a is shared by the cases. The
    // archiver thus meets equal keys both at the same address and at different ones, and must
    // treat them alike.
    const auto key = [](const char* name) { return QString::fromLatin1(name); }; // not the literal's data
    // The order of the cases matters, as each object is written after the one above it: first a,
    // b, c, then the same without b, then backwards, then a twice, then nothing, then with d
    // added, then d alone. Keys carried over from the object before would show up in read.
    const struct {
        std::vector<std::pair<QString, qint64>> written;
        QMap<QString, qint64> read;
    } cases[] = {
        { { { a, 1 }, { key("b"), 2 }, { key("c"), 3 } }, { { a, 1 }, { key("b"), 2 }, { key("c"), 3 } } },
        { { { a, 4 }, { key("c"), 5 } }, { { a, 4 }, { key("c"), 5 } } }, // one left out
        { { { key("c"), 6 }, { key("b"), 7 }, { a, 8 } }, { { a, 8 }, { key("b"), 7 }, { key("c"), 6 } } },
        { { { a, 9 }, { a, 10 } }, { { a, 10 } } }, // written twice
        { {}, {} },
        { { { a, 11 }, { key("b"), 12 }, { key("c"), 13 }, { key("d"), 14 } },
            { { a, 11 }, { key("b"), 12 }, { key("c"), 13 }, { key("d"), 14 } } },
        { { { key("d"), 15 } }, { { key("d"), 15 } } },
    };
    QVariantList objects;
    for (const auto& each : cases) {
        auto object = std::make_shared<KeyedFields>();
        object->fields = each.written;
        objects.append(objectVariant(object));
    }
    // The objects go into one archive, next to each other, because anything remembered from one
    // object of the class to the next could not show across separate archives.
    const Result<QByteArray> data = KeyedArchiver::archivedData(objects);
    ASSERT_TRUE(data) << data.error().toStdString();
    const QVariantList read = KeyedUnarchiver::unarchivedValue(*data).value().toList();
    ASSERT_EQ(read.size(), qsizetype(std::size(cases)));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto object = objectFromVariant<KeyedFields>(read[qsizetype(i)]);
        ASSERT_TRUE(object);
        EXPECT_EQ(object->read, cases[i].read) << "case " << i;
    }
}

// Snapshots taken one after another in the same buffers, each written in
// the same writer's buffers and released on another thread as the
// catalogue's saves are, write their own values and nothing of an earlier,
// larger one; one taken while another is still held gets memory of its own,
// and both write what they were taken with. Archive bytes still held are
// not written over by the next archive.
TEST_F(KeyedArchive, SnapshotsInKeptBuffersWriteOnlyTheirOwnValues)
{
    auto file = std::make_shared<TestFile>();
    file->path = QStringLiteral("/Clips/A001.mov");
    auto small = std::make_shared<TestLibrary>();
    small->uuid = QStringLiteral("small");
    small->files.insert(QStringLiteral("file-1"), file);
    auto fields = std::make_shared<KeyedFields>();
    fields->fields = { { QStringLiteral("b"), 1 } };
    // A large graph comes first and smaller ones follow, so that leftovers in the buffers would
    // get into the smaller archives. The last two entries are for the case where one snapshot is
    // still held while the next is taken.
    const QVariant roots[] = {
        everyKindOfArchive(),
        objectVariant(small),
        QVariantMap(),
        QVariantList { objectVariant(fields), objectVariant(file) },
        everyKindOfArchive(),
        objectVariant(small),
    };
    ArchiveSnapshotBuffers buffers;
    ArchiveWriterBuffers writerBuffers;
    std::optional<ArchiveSnapshot> held;
    // The first of each pair shares its data with the archive that was handed out; the second is a
    // copy of the characters. If a later archive were written into the same memory, the two would
    // differ at the end.
    std::vector<std::pair<QByteArray, QByteArray>> heldBytes; // as written, and a copy of their own
    for (size_t i = 0; i < std::size(roots); ++i) {
        // Written without any kept buffers, so it can't be touched by what earlier rounds left
        // behind.
        const QByteArray expected = KeyedArchiver::archivedData(roots[i]).value();
        Result<ArchiveSnapshot> taken = KeyedArchiver::snapshot(roots[i], &buffers);
        ASSERT_TRUE(taken) << taken.error().toStdString();
        if (i == 4) { // kept while the next one is taken
            // The copy in held keeps the snapshot in use when round 5 asks the same buffers for
            // another one. It is written only after the loop, once round 5 has had its chance to
            // overwrite it.
            held = *taken;
            continue;
        }
        std::optional<Result<QByteArray>> written;
        // The snapshot is moved into the thread so that its release happens there too. The lambda
        // is mutable because the captured snapshot is cleared inside it, after its archive has
        // been written.
        std::thread([&, snapshot = std::move(taken).value()]() mutable {
            written = KeyedArchiver::archivedData(snapshot, kNoPropertyListLimits, &writerBuffers);
            snapshot = {};
        }).join();
        ASSERT_TRUE(*written) << written->error().toStdString();
        EXPECT_EQ(**written, expected) << "snapshot " << i;
        if (i == 0)
            heldBytes.emplace_back(**written, QByteArray(written->value().constData(), written->value().size()));
    }
    ASSERT_TRUE(held);
    // The held snapshot is that of roots[4], the everyKindOfArchive graph, so the saved file can
    // serve as its expected bytes.
    EXPECT_EQ(KeyedArchiver::archivedData(*held, kNoPropertyListLimits, &writerBuffers).value(),
        fixture(QStringLiteral("every-kind.bplist")));
    for (const auto& [bytes, copy] : heldBytes)
        EXPECT_EQ(bytes, copy);
}

// Archives written before read alike, and are written again byte for byte.
TEST_F(KeyedArchive, ArchivesKeepTheirBytes)
{
    const QByteArray saved = fixture(QStringLiteral("every-kind.bplist"));
    ASSERT_FALSE(saved.isEmpty());
    // Compares the writer with the saved bytes first; only then does the test read them back, so a
    // failure tells which side has changed.
    EXPECT_EQ(KeyedArchiver::archivedData(everyKindOfArchive()).value(), saved);
    const Result<QVariant> read = KeyedUnarchiver::unarchivedValue(saved);
    ASSERT_TRUE(read) << read.error().toStdString();
    // Writing what was read must give the same bytes again, so reading has to bring back types
    // that are archived in the same form, for example a set as a set, along with the sharing
    // between objects.
    EXPECT_EQ(KeyedArchiver::archivedData(*read).value(), saved);
}

// Writes one dictionary of files, held in a map of the kind given (or as a
// QVariantMap of them).
template <typename Map> class FileMap final : public Archivable {
public:
    QString archiveClassName() const override { return QStringLiteral("QYTestFileMap"); }
    void encode(KeyedArchiver& archiver) const override
    {
        // Decided when the template is compiled, so each kind of map gets only the call meant for
        // it: encodeValue for variants, encodeObjectMap for maps of shared pointers.
        if constexpr (std::is_same_v<Map, QVariantMap>)
            archiver.encodeValue(QStringLiteral("files"), files);
        else
            archiver.encodeObjectMap(QStringLiteral("files"), files);
    }
    void decode(KeyedUnarchiver&) override { }
    Map files;
};

// A dictionary of objects is written as the QVariantMap of the same objects
// (its keys in their order, a key's shared object written once, a null one
// as nil), whatever the kind of map holding them.
TEST_F(KeyedArchive, DictionariesOfObjectsAreWrittenAsTheVariantMapOfThem)
{
    // This file stands under three keys ("b", "日本" and "ab") and the other one also under three,
    // while "Zoë" has none. Writing an object once per key would make the archive longer than
    // expected.
    const auto shared = std::make_shared<TestFile>();
    shared->path = QStringLiteral("/Clips/Été/A001.mov");
    const auto other = std::make_shared<TestFile>();
    other->path = QStringLiteral("/Clips/B002.mov");
    using File = std::shared_ptr<TestFile>;
    // Keys out of order, beyond ASCII, differing in case, empty.
    const std::vector<std::pair<QString, File>> entries {
        { QStringLiteral("b"), shared }, { QStringLiteral("B"), other }, { QStringLiteral("日本"), shared },
        { QString(), other }, { QStringLiteral("Zoë"), nullptr }, { QStringLiteral("a"), other },
        { QStringLiteral("ab"), shared },
    };
    QVariantMap asVariants;
    for (const auto& [key, file] : entries)
        asVariants.insert(key, objectVariant(file));
    auto expected = std::make_shared<FileMap<QVariantMap>>();
    expected->files = asVariants;
    const QByteArray expectedBytes = KeyedArchiver::archivedData(expected).value();
    // Takes the holder's map type as a template parameter, so that one body fills all four kinds
    // from the same entries.
    auto fill = [&]<typename Map>(std::shared_ptr<FileMap<Map>> holder) {
        for (const auto& [key, file] : entries) {
            // The Qt maps have an insert taking a key and a value; the standard ones don't, and
            // get emplace instead.
            if constexpr (requires { holder->files.insert(key, file); })
                holder->files.insert(key, file);
            else
                holder->files.emplace(key, file);
        }
        return KeyedArchiver::archivedData(holder).value();
    };
    EXPECT_EQ(fill(std::make_shared<FileMap<QMap<QString, File>>>()), expectedBytes);
    // A QHash and an unordered_map give their entries in no useful order, so these bytes can match
    // only if the keys are sorted while writing.
    EXPECT_EQ(fill(std::make_shared<FileMap<QHash<QString, File>>>()), expectedBytes);
    EXPECT_EQ(fill(std::make_shared<FileMap<std::map<QString, File>>>()), expectedBytes);
    EXPECT_EQ(fill(std::make_shared<FileMap<std::unordered_map<QString, File>>>()), expectedBytes);
}

// A dictionary given as its entries is written as the QVariantMap of them,
// byte for byte: keys put in order, the first of equal keys kept,
// dictionaries held and objects held alike.
TEST_F(KeyedArchive, DictionariesGivenAsEntriesAreWrittenAsTheVariantMapOfThem)
{
    const auto file = std::make_shared<TestFile>();
    file->path = QStringLiteral("/Clips/Été/A001.mov");
    ArchiveDictionary inner;
    inner.entries = { { QStringLiteral("size"), QVariant::fromValue<quint64>(7) },
        { QStringLiteral("path"), QStringLiteral("/hq/A.mov") }, { QStringLiteral("file"), objectVariant(file) } };
    // Sorts the entries and removes repeated keys. Entries are a plain list until then, so it is
    // called after they have been set and before the dictionary is used.
    inner.order();
    ArchiveDictionary outer;
    outer.entries = { { QStringLiteral("日本"), QVariant::fromValue(inner) }, { QStringLiteral("B"), 2 },
        { QStringLiteral("b"), QVariantList { 1, QStringLiteral("/hq/A.mov") } }, { QString(), true },
        { QStringLiteral("B"), 3 }, { QStringLiteral("a"), QVariant::fromValue(ArchiveDictionary()) } };
    // The six entries become five: the second "B" goes and the first, with the value 2, stays. By
    // character code the keys are then "", "B", "a", "b" and "日本", which is why the entry erased
    // further down is at index 4.
    outer.order();
    ASSERT_EQ(outer.entries.size(), 5);
    EXPECT_EQ(outer.toMap().value(QStringLiteral("B")), 2);
    const QVariant asMap = outer.toMap();
    EXPECT_EQ(KeyedArchiver::archivedData(QVariant::fromValue(outer)).value(), KeyedArchiver::archivedData(asMap).value());
    // Without objects it reads back as that map.
    outer.entries.erase(outer.entries.begin() + 4); // "日本", holding the object
    const QByteArray written = KeyedArchiver::archivedData(QVariant::fromValue(outer)).value();
    EXPECT_EQ(written, KeyedArchiver::archivedData(QVariant(outer.toMap())).value());
    // This comparison has to wait until the file is gone from the entries, since reading an
    // archive makes a new object and not the one that was written.
    EXPECT_EQ(KeyedUnarchiver::unarchivedValue(written).value(), QVariant(outer.toMap()));
}

// A large archive (some 200,000 objects of every kind, laid out in parts
// on several threads) has the very bytes written before, when it was laid
// out one object after the other, and reads back alike.
TEST_F(KeyedArchive, LargeArchivesKeepTheirBytes)
{
    auto library = std::make_shared<TestLibrary>();
    library->uuid = QStringLiteral("large");
    for (int i = 0; i < 20000; ++i) {
        auto file = std::make_shared<TestFile>();
        // Every fifth path has an accented letter and the others are plain ASCII: i = 10 gives
        // "/Clips/Day 3/Clip 10 é.mov" and i = 11 gives "/Clips/Day 4/Clip 11.mov".
        file->path = QStringLiteral("/Clips/Day %1/Clip %2%3.mov").arg(i % 7).arg(i).arg(i % 5 ? QString() : QStringLiteral(" é"));
        file->size = quint64(i) * 1000003;
        // The number is padded to six digits so that the map's text order is also the order of i,
        // and last() below is the file made last, "file-019999".
        library->files.insert(QStringLiteral("file-%1").arg(i, 6, 10, QLatin1Char('0')), file);
        // Gives 5,000 events. As i is a multiple of 4, i % 1000 takes 250 different values, so
        // each event name is used by 20 events.
        if (i % 4 == 0) {
            auto event = std::make_shared<TestEvent>();
            event->uuid = QStringLiteral("event-%1").arg(i % 1000);
            event->library = library;
            event->file = file;
            event->lastScan = utc(2024, 1 + i % 12, 1 + i % 28, i % 24, i % 60, i % 60);
            library->events.push_back(event);
        }
    }
    library->clipDetails = { { QStringLiteral("A001.mov"), QVariantList { 1, 2.5, true, QStringLiteral("dog") } } };
    const QByteArray data = KeyedArchiver::archivedData(library).value();
    // A hash stands in for a saved file of this size. It covers the data built above as well as
    // the writer, so a change to either gives another value; the size printed on a mismatch is a
    // first hint at what changed.
    EXPECT_EQ(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex().toStdString(), "7ae741373a3b1dd7fee6ff0e410c6904d1c532fab44cece00a53598fab893fd4") << data.size();
    const Result<std::shared_ptr<TestLibrary>> read = KeyedUnarchiver::unarchivedObject<TestLibrary>(data);
    ASSERT_TRUE(read) << read.error().toStdString();
    ASSERT_EQ((*read)->files.size(), library->files.size());
    ASSERT_EQ((*read)->events.size(), library->events.size());
    // Only the ends of the two lists are compared field by field; writing the whole graph again in
    // the last line covers the rest.
    EXPECT_EQ((*read)->files.last()->path, library->files.last()->path);
    EXPECT_EQ((*read)->events.back()->lastScan, library->events.back()->lastScan);
    EXPECT_EQ(KeyedArchiver::archivedData(*read).value(), data);
}

// A snapshot taken on several threads (long lists of objects shared out,
// runs within runs, objects reached from several runs, references back to
// an object still being taken, nil values among them) writes the bytes of one
// taken on one thread, again and again in the same buffers; and so does an
// archive whose texts are told apart on several threads (equal texts in
// values, fields, keys and class names of different runs, values holding
// records that hold values).
TEST_F(KeyedArchive, SnapshotsTakenOnSeveralThreadsWriteTheBytesOfOneTakenOnOne)
{
    std::vector<std::shared_ptr<TestLibrary>> libraries;
    for (int l = 0; l < 150; ++l) {
        auto library = std::make_shared<TestLibrary>();
        library->uuid = QStringLiteral("library-%1").arg(l);
        libraries.push_back(library);
    }
    std::vector<std::shared_ptr<TestFile>> files;
    for (int f = 0; f < 2000; ++f) {
        auto file = std::make_shared<TestFile>();
        file->path = QStringLiteral("/Clips/Clip %1.mov").arg(f);
        file->size = quint64(f) * 7919;
        files.push_back(file);
    }
    for (int l = 0; l < 150; ++l) {
        // Library l holds 100 files from number 13 * l on: library 0 has 0 to 99 and library 1 has
        // 13 to 112, so the two share 87. The remainder wraps the last libraries round to the
        // first files.
        TestLibrary& library = *libraries[size_t(l)];
        // Files shared with the next libraries, and events pointing at files
        // of other libraries and back at their own library.
        for (int f = 0; f < 100; ++f)
            library.files.insert(QStringLiteral("file-%1").arg(f), files[size_t((l * 13 + f) % 2000)]);
        // Every third library gets 5 events and the others 70, so both short and long lists of
        // objects are taken. Library 149 is one of those with 70, which the end of the test relies
        // on.
        for (int e = 0; e < (l % 3 ? 70 : 5); ++e) {
            auto event = std::make_shared<TestEvent>();
            event->uuid = QStringLiteral("event-%1-%2").arg(l).arg(e);
            event->library = libraries[size_t(l)];
            // Events 0, 9, 18 and so on have no file, which puts nil values among the references.
            event->file = e % 9 ? files[size_t((l * 31 + e * 17) % 2000)] : nullptr;
            library.events.push_back(event);
        }
        // Texts of their own that equal those of other libraries.
        const auto text = [](const QString& given) { return QString(given.constData(), given.size()); };
        // Library 0 lists clips 0 to 39 and library 1 clips 7 to 46, so neighbours share most of
        // their names. Each is a string of its own and must be recognised by its characters.
        QStringList leafNames;
        for (int n = 0; n < 40; ++n)
            leafNames.append(text(QStringLiteral("Clip %1.mov").arg((l * 7 + n) % 300)));
        // Some of these texts equal names used elsewhere in the archive: "QYTestEvent" is a class
        // name and "pathFromPhysicalGroup" a field's key. They still have to share one text when
        // different threads come across them.
        library.clipDetails = {
            { text(QStringLiteral("leafNames")), leafNames },
            { QStringLiteral("uuid"), text(QStringLiteral("QYTestEvent")) },
            { text(QStringLiteral("Clip %1.mov").arg(l)),
                QVariantList { text(QStringLiteral("pathFromPhysicalGroup")), QVariant(), QVariant::fromValue(nullptr),
                    QUrl::fromLocalFile(QStringLiteral("/Clips/Clip %1.mov").arg(l % 5)),
                    QVariantHash { { text(QStringLiteral("event-%1-1").arg(l % 4)), QStringList { text(QStringLiteral("x")) } } },
                    QVariant::fromValue(ArchiveSet { { text(QStringLiteral("library-%1").arg(l / 2)), qint64(l) } }) } },
        };
        if (l > 0) // a record in a value, whose own value is written in the middle of this one
            library.clipDetails.insert(QStringLiteral("previous"), QVariantList { objectVariant(libraries[size_t(l - 1)]), text(QStringLiteral("after")) });
    }
    QVariantList volume;
    for (const auto& library : libraries)
        volume.append(objectVariant(library));
    const QVariant root = QVariantMap { { QStringLiteral("libraries"), volume } };
    // The last argument is the number of threads. The bytes from this snapshot, taken on one
    // thread and written with the defaults, are what the other combinations are measured against.
    const Result<ArchiveSnapshot> onOne = KeyedArchiver::snapshot(root, nullptr, 1);
    ASSERT_TRUE(onOne) << onOne.error().toStdString();
    const QByteArray expected = KeyedArchiver::archivedData(*onOne).value();
    ArchiveSnapshotBuffers buffers;
    ArchiveWriterBuffers writerBuffers;
    // Later rounds reuse the memory of the earlier ones, as each snapshot is released at the end
    // of its round. Each is written twice, with the default settings and on eight threads, so a
    // mismatch shows whether taking or writing went wrong.
    for (int i = 0; i < 3; ++i) {
        const Result<ArchiveSnapshot> taken = KeyedArchiver::snapshot(root, &buffers, 8);
        ASSERT_TRUE(taken) << taken.error().toStdString();
        const Result<QByteArray> written = KeyedArchiver::archivedData(*taken);
        ASSERT_TRUE(written) << written.error().toStdString();
        EXPECT_EQ(*written, expected) << "snapshot " << i;
        const Result<QByteArray> onSeveral
            = KeyedArchiver::archivedData(*taken, kNoPropertyListLimits, &writerBuffers, nullptr, 8);
        ASSERT_TRUE(onSeveral) << onSeveral.error().toStdString();
        EXPECT_EQ(*onSeveral, expected) << "archive on several threads " << i;
    }
    // The remaining combination: a snapshot taken on one thread and written on several, without
    // kept buffers.
    EXPECT_EQ(KeyedArchiver::archivedData(*onOne, kNoPropertyListLimits, nullptr, nullptr, 8).value(), expected);
    const Result<QVariant> read = KeyedUnarchiver::unarchivedValue(expected);
    ASSERT_TRUE(read) << read.error().toStdString();
    const QVariantList readLibraries = read->toMap().value(QStringLiteral("libraries")).toList();
    ASSERT_EQ(readLibraries.size(), 150);
    const auto last = objectFromVariant<TestLibrary>(readLibraries.last());
    ASSERT_TRUE(last);
    EXPECT_EQ(last->uuid, QStringLiteral("library-149"));
    EXPECT_EQ(last->files.size(), 100);
    EXPECT_EQ(last->events.size(), size_t(70));
    EXPECT_EQ(last->clipDetails.value(QStringLiteral("leafNames")).toStringList().size(), 40);
}

// Texts spelt in the archive's own memory write the bytes the same strings
// of their own do: short and empty ones, ones larger than the memory is
// taken in, map keys out of order, snapshots taken on several threads and
// again in the memory of the last one.
TEST_F(KeyedArchive, TextsSpeltInTheArchivesMemoryWriteTheBytesOfStringsOfTheirOwn)
{
    // Called twice with the same contents, and only the spelt flag differs, so the two roots must
    // give equal archives.
    const auto makeRoot = [](bool spelt) {
        QVariantList list;
        for (int o = 0; o < 200; ++o) {
            auto object = std::make_shared<SpeltTexts>();
            object->spelt = spelt;
            object->texts = { QString(), QStringLiteral("9E2B1C4D-0F3A-4B5C-8D7E-6F1A2B3C4D5E"), QStringLiteral("日本の素材 %1").arg(o),
                QStringLiteral("/Volumes/Media/Clip %1.mov").arg(o % 50) };
            for (int t = 0; t < 100; ++t)
                object->texts.append(QStringLiteral("clip %1-%2.mov").arg(o).arg(t));
            // 1,500,000 QChars take 3,000,000 bytes. A single object carries this text, so the
            // ordinary short texts come both before and after it.
            if (o == 7)
                object->texts.append(QString(1500000, QLatin1Char('x'))); // past 2 MB of characters
            // The keys come out as file-1, file-0, file-3, file-2 and file-1 again, each with a
            // different file. They are thus out of order, and the choice between the two files
            // under "file-1" has to be the same in both forms.
            for (int k = 5; k > 0; --k) {
                auto file = std::make_shared<TestFile>();
                file->path = QStringLiteral("/Clips/%1-%2.mov").arg(o).arg(k);
                object->objects.emplace_back(QStringLiteral("file-%1").arg(k % 4), file); // "file-1" twice
            }
            list.append(objectVariant(object));
        }
        return QVariant(list);
    };
    const QVariant ownStrings = makeRoot(false);
    const QByteArray expected = KeyedArchiver::archivedData(ownStrings).value();
    const QVariant spelt = makeRoot(true);
    EXPECT_EQ(KeyedArchiver::archivedData(spelt).value(), expected);
    ArchiveSnapshotBuffers buffers;
    // The second round takes its snapshot in the memory the first one has released, where spelt
    // texts of the earlier round may still lie.
    for (int i = 0; i < 2; ++i) {
        const Result<ArchiveSnapshot> taken = KeyedArchiver::snapshot(spelt, &buffers, 4);
        ASSERT_TRUE(taken) << taken.error().toStdString();
        EXPECT_EQ(KeyedArchiver::archivedData(*taken, kNoPropertyListLimits, nullptr, nullptr, 4).value(), expected)
            << "snapshot " << i;
    }
    const Result<QVariant> read = KeyedUnarchiver::unarchivedValue(expected);
    ASSERT_TRUE(read) << read.error().toStdString();
    EXPECT_EQ(read->toList().size(), 200);
}

// Each text is written once, however many values hold it and whatever else
// (a key, a class name, the archive's own names) has the same text; every
// value reads back as it was.
TEST_F(KeyedArchive, EqualTextsAreWrittenOnceAndReadBackAlike)
{
    // Most of these are also names the archive uses itself. "$null" is the hardest: the entry for
    // nil has the same characters, yet the value must read back as a text.
    const QStringList texts { QStringLiteral("pathFromPhysicalGroup"), QStringLiteral("QYTestPhysicalFile"),
        QStringLiteral("$null"), QStringLiteral("$class"), QStringLiteral("NS.objects"), QStringLiteral("NSArray"),
        QStringLiteral("root"), QString(), QStringLiteral("Café"), QStringLiteral("日本の素材"),
        QString(300, QLatin1Char('x')) };
    auto file = std::make_shared<TestFile>();
    file->path = QStringLiteral("pathFromPhysicalGroup");
    QVariantList values { objectVariant(file) };
    QVariantMap byText;
    // Each text goes in twice as a value and once more in the dictionary, as strings with separate
    // data, so sharing one written text depends on comparing characters and not addresses.
    for (const QString& text : texts) {
        // Copies of their own, not shared with the list's.
        values.append(QString(text.constData(), text.size()));
        values.append(QString(text.constData(), text.size()));
        byText.insert(text.isEmpty() ? QStringLiteral("empty") : QString(text.constData(), text.size()), text);
    }
    values.append(byText);
    // Enough texts that the writer's tables grow on the way: 10,000 names
    // twice each, and the same with 20,000 names.
    const auto clip = [](int i) { return QStringLiteral("clip %1.mov").arg(i, 5, 10, QLatin1Char('0')); };
    // Starts as a copy of the values so far, so the two lists differ only in the clip names added
    // below and have the same number of elements.
    QVariantList distinct = values;
    for (int i = 0; i < 20000; ++i) {
        values.append(clip(i % 10000));
        distinct.append(clip(i));
    }
    const Result<QByteArray> data = KeyedArchiver::archivedData(QVariant(values));
    ASSERT_TRUE(data) << data.error().toStdString();
    const Result<QVariant> read = KeyedUnarchiver::unarchivedValue(*data);
    ASSERT_TRUE(read) << read.error().toStdString();
    const QVariantList list = read->toList();
    ASSERT_EQ(list.size(), values.size());
    const auto readFile = objectFromVariant<TestFile>(list[0]);
    ASSERT_TRUE(readFile);
    EXPECT_EQ(readFile->path, file->path);
    // Starts at 1 because element 0 is the file object, which comes back as a new object and was
    // compared by its path above.
    for (qsizetype i = 1; i < values.size(); ++i)
        EXPECT_EQ(list[i], values[i]) << i;
    // Half the names, written once each: 10,000 fewer texts of 15 bytes.
    const Result<QByteArray> distinctData = KeyedArchiver::archivedData(QVariant(distinct));
    ASSERT_TRUE(distinctData);
    // A name such as "clip 00042.mov" has 14 characters and takes 15 bytes with its marker. The
    // list with 20,000 different names needs 10,000 more of them, hence at least 150,000 bytes
    // more; other tables may grow as well, so the check is a lower bound.
    EXPECT_GE(distinctData->size() - data->size(), 10000 * 15);
}

// A text, a list and a dictionary referenced from many places (a reader
// reading some of them twice) read back alike at every reference, and an
// object referenced as often is one object.
TEST_F(KeyedArchive, ValuesReferencedManyTimesReadBackAlikeAtEveryReference)
{
    const QString text = QStringLiteral("/Clips/Été/A001.mov");
    const QVariantList list { text };
    const QVariantMap map { { text, QStringLiteral("value") } };
    auto record = [](quint64 classUid, QVariantMap fields) {
        fields.insert(QStringLiteral("$class"), uid(classUid));
        return fields;
    };
    // 254, 255 and 256 lie around the largest count a single byte can hold; 1 to 3 cover the first
    // few references, and 600 is well past both.
    for (const int times : { 1, 2, 3, 254, 255, 256, 600 }) {
        // 1: the root list; 2: the text; 3: a list of it; 4: a dictionary
        // of it; 5: a link; 6-9: classes; 10: a value of the dictionary;
        // 11, 12: readers of the text twice.
        QVariantList references;
        // Adds each shared object as a block of equal references. With times = 2 the list holds
        // text, text, list, list, dictionary, dictionary, link, link, reader, reader and then the
        // second reader: 11 elements, or 5 * times + 1. The index sums below follow these blocks.
        for (const quint64 shared : { 2, 3, 4, 5, 11 })
            references += QVariantList(times, uid(shared));
        references += uid(12);
        const QByteArray data = handMadeArchive({
            record(6, { { QStringLiteral("NS.objects"), references } }),
            text,
            record(6, { { QStringLiteral("NS.objects"), QVariantList { uid(2) } } }),
            record(7, { { QStringLiteral("NS.keys"), QVariantList { uid(2) } }, { QStringLiteral("NS.objects"), QVariantList { uid(10) } } }),
            record(8, { { QStringLiteral("next"), uid(0) } }),
            classRecord(QStringLiteral("NSArray")),
            classRecord(QStringLiteral("NSDictionary")),
            classRecord(QStringLiteral("QYTestLink")),
            classRecord(QStringLiteral("QYTestTwice")),
            QStringLiteral("value"),
            record(9, { { QStringLiteral("text"), uid(2) }, { QStringLiteral("list"), uid(3) } }),
            record(9, { { QStringLiteral("text"), uid(2) }, { QStringLiteral("list"), uid(3) } }),
        });
        const Result<QVariant> value = KeyedUnarchiver::unarchivedValue(data);
        ASSERT_TRUE(value) << times << ": " << value.error().toStdString();
        const QVariantList read = value->toList();
        ASSERT_EQ(read.size(), 5 * times + 1) << times;
        const auto link = objectFromVariant<Link>(read[3 * times]);
        ASSERT_TRUE(link) << times;
        for (qsizetype i = 0; i < times; ++i) {
            EXPECT_EQ(read[i], text) << times << " " << i;
            EXPECT_EQ(read[times + i], list) << times << " " << i;
            EXPECT_EQ(read[2 * times + i], map) << times << " " << i;
            // The link is an object and no mere value, so it is compared by pointer: each
            // reference must give the one that the first gave.
            EXPECT_EQ(objectFromVariant<Link>(read[3 * times + i]), link) << times << " " << i;
        }
        for (qsizetype i = 4 * times; i < read.size(); ++i) {
            const auto twice = objectFromVariant<TwiceReader>(read[i]);
            ASSERT_TRUE(twice) << times << " " << i;
            EXPECT_EQ(twice->texts, QStringList({ text, text })) << times << " " << i;
            EXPECT_EQ(twice->lists, QVariantList({ list, list })) << times << " " << i;
        }
        // The first and the last reference to object 11 must be the same reader, not two that have
        // read equal values.
        EXPECT_EQ(objectFromVariant<TwiceReader>(read[4 * times]), objectFromVariant<TwiceReader>(read[5 * times - 1]));
    }
}

TEST_F(KeyedArchive, UnknownClassesBecomePlaceholdersOrTheirKnownSuperclass)
{
    // Counting from 1, object 1 is the list, 2 the file and 3 the object of a class not known
    // here; 4, 5 and 7 are their class records and 6 is the path. QYTestMovedFile isn't registered
    // but names QYTestPhysicalFile as its superclass, so object 2 should come back as a TestFile.
    const QByteArray data = handMadeArchive({
        QVariantMap { { QStringLiteral("$class"), uid(4) }, { QStringLiteral("NS.objects"), QVariantList { uid(2), uid(3) } } },
        QVariantMap { { QStringLiteral("$class"), uid(5) }, { QStringLiteral("pathFromPhysicalGroup"), uid(6) } },
        QVariantMap { { QStringLiteral("$class"), uid(7) } },
        classRecord(QStringLiteral("NSMutableArray"), { QStringLiteral("NSArray"), QStringLiteral("NSObject") }),
        classRecord(QStringLiteral("QYTestMovedFile"), { QStringLiteral("QYTestPhysicalFile"), QStringLiteral("NSObject") }),
        QStringLiteral("/a.mov"),
        classRecord(QStringLiteral("FFAnchoredSequence")),
    });
    const Result<QVariant> value = KeyedUnarchiver::unarchivedValue(data);
    ASSERT_TRUE(value) << value.error().toStdString();
    const QVariantList list = value->toList();
    ASSERT_EQ(list.size(), 2);
    const auto file = objectFromVariant<TestFile>(list[0]);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->path, QStringLiteral("/a.mov"));
    EXPECT_EQ(objectFromVariant<ArchivedPlaceholder>(list[1])->archiveClassName(), QStringLiteral("FFAnchoredSequence"));

    // A placeholder where an object of ours is required is an error.
    auto library = std::make_shared<TestLibrary>();
    auto event = std::make_shared<TestEvent>();
    library->events.push_back(event);
    const QByteArray archive = KeyedArchiver::archivedData(library).value();
    QByteArray renamed = archive;
    // The new name has as many characters as the old one. A binary property list finds its objects
    // by byte offsets, so a longer or shorter name would break the file instead of just naming an
    // unknown class.
    renamed.replace("QYTestEvent", "QYTestEvenX");
    const Result<std::shared_ptr<TestLibrary>> decoded = KeyedUnarchiver::unarchivedObject<TestLibrary>(renamed);
    ASSERT_FALSE(decoded);
    // The message has to name the class that was found, so that a reader of the error can tell
    // which object was in the way.
    EXPECT_TRUE(decoded.error().contains(QStringLiteral("QYTestEvenX"))) << decoded.error().toStdString();
}

TEST_F(KeyedArchive, MalformedArchivesGiveAnError)
{
    const QVariantMap nsArray = classRecord(QStringLiteral("NSArray"));
    const QVariantMap nsDictionary = classRecord(QStringLiteral("NSDictionary"));
    const QVariantMap nsDate = classRecord(QStringLiteral("NSDate"));
    auto record = [](quint64 classUid, QVariantMap fields) {
        fields.insert(QStringLiteral("$class"), uid(classUid));
        return fields;
    };
    auto objects = [](const QVariantList& list) { return QVariantMap { { QStringLiteral("NS.objects"), list } }; };
    // Starts from a valid archive and changes one entry, so that the archiver's name is the only
    // thing wrong with it.
    QVariantMap notArchiver = propertyListFromData(handMadeArchive({ QStringLiteral("x") }))->toMap();
    notArchiver.insert(QStringLiteral("$archiver"), QStringLiteral("NSArchiver"));
    // Copied from the map that was just changed, so the right archiver name has to be put back
    // first; otherwise the read would fail for that reason and not for the lack of "$objects".
    QVariantMap noObjects = notArchiver;
    noObjects.insert(QStringLiteral("$archiver"), QStringLiteral("NSKeyedArchiver"));
    noObjects.remove(QStringLiteral("$objects"));

    // The numbers in these cases are positions counted from 1. In "array containing itself",
    // object 1 is the array, its class is object 2, and its one element is uid(1), the array
    // again. In "arrays containing each other", objects 1 and 2 refer to one another and share the
    // class at 3.
    const struct {
        const char* name;
        QByteArray data;
    } cases[] = {
        { "not a property list", QByteArray("NSKeyedArchiver") },
        { "a property list but no archive", propertyListData(QVariantList { 1, 2 }, PlistFormat::Binary).value() },
        { "another archiver", propertyListData(notArchiver, PlistFormat::Binary).value() },
        { "no objects", propertyListData(noObjects, PlistFormat::Binary).value() },
        { "root is not a reference", handMadeArchive({ QStringLiteral("x") }, qint64(1)) },
        { "root out of range", handMadeArchive({ QStringLiteral("x") }, uid(9)) },
        { "reference out of range", handMadeArchive({ record(2, objects({ uid(40) })), nsArray }) },
        { "array containing itself", handMadeArchive({ record(2, objects({ uid(1) })), nsArray }) },
        { "arrays containing each other", handMadeArchive({ record(3, objects({ uid(2) })), record(3, objects({ uid(1) })), nsArray }) },
        { "element that is not a reference", handMadeArchive({ record(2, objects({ qint64(1) })), nsArray }) },
        { "array without elements", handMadeArchive({ record(2, {}), nsArray }) },
        { "dictionary with a number key",
          handMadeArchive({ record(3, { { QStringLiteral("NS.keys"), QVariantList { uid(2) } }, { QStringLiteral("NS.objects"), QVariantList { uid(2) } } }),
                            qint64(5), nsDictionary }) },
        { "dictionary with more keys than values",
          handMadeArchive({ record(3, { { QStringLiteral("NS.keys"), QVariantList { uid(2), uid(2) } }, { QStringLiteral("NS.objects"), QVariantList { uid(2) } } }),
                            QStringLiteral("k"), nsDictionary }) },
        { "object without a class", handMadeArchive({ QVariantMap { { QStringLiteral("x"), uid(0) } } }) },
        { "class that is not a class record", handMadeArchive({ record(2, {}), QStringLiteral("NSArray") }) },
        { "class out of range", handMadeArchive({ record(8, {}) }) },
        { "date with a text time", handMadeArchive({ record(3, { { QStringLiteral("NS.time"), uid(2) } }), QStringLiteral("now"), nsDate }) },
        { "date beyond any calendar", handMadeArchive({ record(2, { { QStringLiteral("NS.time"), 1e300 } }), nsDate }) },
        { "bare array among the objects", handMadeArchive({ QVariantList { uid(1) } }) },
        { "number where a string is read", handMadeArchive({ record(2, { { QStringLiteral("name"), qint64(3) } }), classRecord(QStringLiteral("QYTestStrict")) }) },
        { "string where an event is required",
          handMadeArchive({ record(2, { { QStringLiteral("library"), uid(3) } }), classRecord(QStringLiteral("QYTestEvent")), QStringLiteral("lib") }) },
    };
    for (const auto& c : cases) {
        const Result<QVariant> value = KeyedUnarchiver::unarchivedValue(c.data);
        EXPECT_FALSE(value) << c.name;
        // A refusal must also say why, so an empty message fails. The left side keeps error() from
        // being asked of a value that was decoded after all, which the line above has already
        // reported.
        EXPECT_TRUE(value || !value.error().isEmpty()) << c.name;
    }
}

TEST_F(KeyedArchive, NestingIsLimitedBothWays)
{
    // A chain of objects deeper than the limit is refused when archived...
    auto head = std::make_shared<Link>();
    // Builds the chain from its end: each new link takes the old head as its next and becomes the
    // head. With the link made before the loop there are kMaxDepth + 11 of them.
    for (int i = 0; i < KeyedUnarchiver::kMaxDepth + 10; ++i) {
        auto link = std::make_shared<Link>();
        link->next = head;
        head = link;
    }
    EXPECT_FALSE(KeyedArchiver::archivedData(head));

    // ...and when read, even with thousands of levels.
    QVariantList objects;
    // Built by hand because the archiver refuses chains this deep. Link i stands at position i + 1
    // and refers to i + 2, so the first refers to object 2, and the class record comes after the
    // links at 5001.
    const int depth = 5000;
    for (int i = 0; i < depth; ++i)
        objects.append(QVariantMap { { QStringLiteral("$class"), uid(depth + 1) }, { QStringLiteral("next"), uid(quint64(i) + 2) } });
    // The loop made the last link refer to 5001, which is the class record. Replacing it with a
    // link that has no "next" ends the chain properly, so depth is the only reason left to refuse
    // the archive.
    objects.last() = QVariantMap { { QStringLiteral("$class"), uid(depth + 1) } };
    objects.append(classRecord(QStringLiteral("QYTestLink")));
    EXPECT_FALSE(KeyedUnarchiver::unarchivedValue(handMadeArchive(objects)));

    // A chain within the limit is fine.
    head = std::make_shared<Link>();
    for (int i = 0; i < 100; ++i) {
        auto link = std::make_shared<Link>();
        link->next = head;
        head = link;
    }
    // These 101 links are written and read without an error, which shows that the refusals above
    // come from the depth and not from chains as such.
    const Result<QByteArray> data = KeyedArchiver::archivedData(head);
    ASSERT_TRUE(data) << data.error().toStdString();
    EXPECT_TRUE(KeyedUnarchiver::unarchivedObject<Link>(*data));
}

TEST_F(KeyedArchive, DamagedCopiesOfRealArchivesNeverCrash)
{
    const QByteArray original = fixture(QStringLiteral("event-metadata-2.bplist"));
    ASSERT_FALSE(original.isEmpty());
    // Starts with no bytes at all and stops short of the full length. A binary property list keeps
    // its trailer in the last 32 bytes, so each of these copies has lost at least part of it.
    for (qsizetype size = 0; size < original.size(); size += 7)
        EXPECT_FALSE(KeyedUnarchiver::unarchivedValue(original.left(size))) << "truncated to " << size;

    // The fixed seed gives the same 3,000 damaged copies on each run, so a crash can be repeated.
    QRandomGenerator random(20261212);
    for (int i = 0; i < 3000; ++i) {
        QByteArray damaged = original;
        // The upper bound of bounded() is excluded, so one to three bytes are replaced. The new
        // byte may happen to equal the old one, and damage may also fall inside a text, so some
        // copies still decode; that is why the result isn't checked.
        for (int flips = random.bounded(1, 4); flips > 0; --flips)
            damaged[random.bounded(int(damaged.size()))] = char(random.bounded(256));
        KeyedUnarchiver::unarchivedValue(damaged); // any answer but a crash
    }
}

TEST_F(KeyedArchive, ValuesWithoutArchiveFormAreRefused)
{
    // A reference has a meaning only inside an archive, so it is refused as a value to be
    // archived. The QSize in the next line sits within a list, so the refusal also has to come out
    // through the container around it.
    EXPECT_FALSE(KeyedArchiver::archivedData(QVariant::fromValue(PlistUid { 1 })));
    EXPECT_FALSE(KeyedArchiver::archivedData(QVariantList { QVariant::fromValue(QSize(1, 1)) }));
}

TEST_F(KeyedArchive, ReplaysTheFuzzSeedCorpus)
{
    const QDir corpus(QStringLiteral(QY_FUZZ_CORPUS "/keyed_unarchiver"));
    const QStringList files = corpus.entryList(QDir::Files);
    // A folder that is missing or empty gives an empty list, and the loop below would then pass
    // without having run anything.
    ASSERT_FALSE(files.isEmpty());
    for (const QString& name : files) {
        QFile file(corpus.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray data = file.readAll();
        // Puts the name of the corpus file into any failure reported during this round, since the
        // inputs are otherwise not told apart.
        SCOPED_TRACE(name.toStdString());
        // The entry point takes unsigned bytes while QByteArray holds chars, hence the cast. The
        // pointer is into data, which lives until the end of the round.
        fuzz::runKeyedUnarchiver(reinterpret_cast<const uint8_t*>(data.constData()), size_t(data.size()));
    }
}

} // namespace
} // namespace qy::platform
