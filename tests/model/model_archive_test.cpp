/*
 * Archives libraries with their events and decodes them again, to pin down which keys are written,
 * which values survive and which are deliberately reset. roundTrip() goes through the public
 * archiver and unarchiver, while keysOf() reads the raw property list, so a renamed or missing key
 * shows even if encoding and decoding agree with each other. Two small subclasses produce damaged
 * or nearly empty archives. The last test compares two ways of writing the same texts byte for
 * byte.
 */
#include "fixtures/fake_volume.h"
#include "fixtures/library_fixture.h"
#include "model/compact_uuid.h"
#include "model/event_instance.h"
#include "model/folder_and_name.h"
#include "model/library_instance.h"
#include "model/packed_names.h"
#include "platform/keyed_archiver.h"
#include "platform/keyed_unarchiver.h"
#include "platform/property_list.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace qy {
namespace {

using K = GeneratedMediaKind;

class ModelArchiveTest : public testing::Test {
protected:
    // The unarchiver has to know the class before it can decode one. This runs before each test,
    // so registering must bear repetition.
    void SetUp() override { LibraryInstance::registerArchiveClass(); }

    // Uses EXPECT, because ASSERT cannot be used in a function that returns a value. A failed
    // decode gives null, so callers must check the result.
    static std::shared_ptr<LibraryInstance> roundTrip(const std::shared_ptr<LibraryInstance>& library)
    {
        const Result<QByteArray> data = platform::KeyedArchiver::archivedData(library);
        EXPECT_TRUE(data) << data.error().toStdString();
        const auto decoded = platform::KeyedUnarchiver::unarchivedObject<LibraryInstance>(data.value());
        EXPECT_TRUE(decoded) << decoded.error().toStdString();
        return decoded ? decoded.value() : nullptr;
    }

    // The keys of the archived object of the given class, read from the raw archive.
    static QStringList keysOf(const QByteArray& archive, const QString& className)
    {
        // A keyed archive is a flat list of objects that refer to each other by index. An object's
        // $class is such an index, and the entry it points to holds $classname.
        const QVariantList objects = platform::propertyListFromData(archive)->toMap().value(QStringLiteral("$objects")).toList();
        for (const QVariant& object : objects) {
            const QVariantMap map = object.toMap();
            // Plain strings and numbers turn into an empty map here and are passed over, as are
            // the class entries themselves.
            if (!map.contains(QStringLiteral("$class")))
                continue;
            const quint64 classIndex = map.value(QStringLiteral("$class")).value<platform::PlistUid>().value;
            const QString name = objects.value(qsizetype(classIndex)).toMap().value(QStringLiteral("$classname")).toString();
            if (name == className) {
                // $class belongs to the format and not to the model, so it is dropped. Only the
                // first object of the class is looked at; if there is none, the list is empty.
                QStringList keys = map.keys();
                keys.removeAll(QStringLiteral("$class"));
                keys.sort();
                return keys;
            }
        }
        return {};
    }
};

TEST_F(ModelArchiveTest, ALibraryAndItsEventsRoundTripEveryKey)
{
    QTemporaryDir dir;
    auto volume = std::make_shared<test::FakeVolume>(dir.path(), QStringLiteral("Disk"));
    test::LibraryFixture fixture(dir.path() + QStringLiteral("/Edit"), QStringLiteral("A"), QStringLiteral("LIB-9"));
    fixture.addEvent(QStringLiteral("Day 1"));
    fixture.addKwenMarker();
    // The path is relative to the volume, which is mounted at the temporary directory, so it
    // matches the fixture written under Edit.
    const auto library = LibraryInstance::create(QStringLiteral("/Edit/A.fcpbundle"), volume);
    library->setNotes(QStringLiteral("Client cut"));
    library->setBookmarkData(QByteArray("bookmark"));
    library->setExpandedInOutlineView(true);
    const auto event = library->events().at(0);
    // Each size is different, so two keys swapped between encoding and decoding would be noticed.
    event->setSizes({.total = 10, .originals = 20, .hq = 30, .proxy = 40, .renderMedia = 50, .renderThumbs = 60,
                     .shared = 70, .flow = 80});
    event->setNotes(QStringLiteral("Ceremony"));
    event->setClipDetails({{QStringLiteral("a.mov"), QVariantMap {{QStringLiteral("displayName"), QStringLiteral("A")}}}});
    event->setMediaCounts(3, 4);
    event->setInternalOriginalLeafnames({QStringLiteral("a.mov"), QStringLiteral("b.dv")});
    // One name is also in the internal list above and one is not: "b.dv" must survive decoding and
    // "gone.dv" must be dropped.
    event->setLegacyOriginalLeafnames({QStringLiteral("b.dv"), QStringLiteral("gone.dv")});
    event->setExpandedInOutlineView(true);
    // Brings the library's own totals up to date with its event before archiving; the 20 bytes of
    // originals checked below come from there.
    library->updateSizes();
    const auto scanned = library->events().at(0);
    // Set on purpose, so that finding it false after decoding proves that the flag is not carried
    // over.
    scanned->setScannedInThisSession(true);
    library->eventScanFinished(*scanned);

    const Result<QByteArray> data = platform::KeyedArchiver::archivedData(library);
    ASSERT_TRUE(data) << data.error().toStdString();
    // The whole key list is compared, so a key added to or dropped from the archive must be
    // changed here too. The names must be in sorted order, because keysOf() sorts. Notes have no
    // key of that name, although they come back.
    EXPECT_EQ(keysOf(*data, QStringLiteral("QYLibraryInstance")),
              (QStringList {"bookmarkData", "cacheFilePath", "dateCreated", "displayName", "displayPath", "events",
                            "expanded", "fileSystemFileNumber", "finderComment", "flowSize", "hasExternalCache",
                            "hqSize", "isKWENLibrary", "lastModified", "lastScan", "lastScanVersion", "libraryID",
                            "mediaFilePath", "originalsSize", "pathFromMountPoint", "proxySize", "renderSize",
                            "sharedSize", "totalSize", "uuid"}));
    EXPECT_EQ(keysOf(*data, QStringLiteral("QYEventInstance")),
              (QStringList {"clipDetails", "contentSignature", "dateCreated", "displayName", "expanded",
                            "externalOriginalReferences",
                            "finderComment", "flowSize", "hqMediaWithoutInternalOriginal", "hqSize",
                            "internalOriginalLeafnames", "lastModified", "legacyOriginalLeafnames",
                            "mediaFolderHQReferences", "mediaFolderProxyReferences",
                            "numExternalMedia", "numInternalMedia", "originalsSize", "pathFromLibrary", "projects", "proxySize",
                            "renderMediaSize", "renderThumbsSize", "sharedSize", "totalSize", "uuid"}));

    const auto decoded = roundTrip(library);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->uuid(), library->uuid());
    EXPECT_EQ(decoded->pathFromMountPoint(), QStringLiteral("/Edit/A.fcpbundle"));
    EXPECT_EQ(decoded->displayName(), QStringLiteral("A"));
    EXPECT_EQ(decoded->infoText(), QStringLiteral("Disk/Edit"));
    EXPECT_EQ(decoded->libraryID(), QStringLiteral("LIB-9"));
    EXPECT_TRUE(decoded->isKWENLibrary());
    EXPECT_EQ(decoded->notes(), QStringLiteral("Client cut"));
    EXPECT_EQ(decoded->bookmarkData(), QByteArray("bookmark"));
    EXPECT_EQ(decoded->fileSystemFileNumber(), library->fileSystemFileNumber());
    EXPECT_EQ(decoded->lastModified(), library->lastModified());
    EXPECT_EQ(decoded->dateCreated(), library->dateCreated());
    EXPECT_EQ(decoded->lastScan(), library->lastScan());
    EXPECT_EQ(decoded->lastScanVersion(), 2u);
    EXPECT_EQ(decoded->totalSize(), library->totalSize());
    EXPECT_EQ(decoded->originalsSize(), 20u);
    for (K kind : kGeneratedMediaKinds)
        EXPECT_EQ(decoded->size(kind), library->size(kind));
    EXPECT_EQ(decoded->potentialGain(), library->potentialGain());
    EXPECT_TRUE(decoded->expandedInOutlineView());
    EXPECT_FALSE(decoded->isOpenInFCP());
    EXPECT_FALSE(decoded->shouldDelete(K::HQ).has_value()); // choices are not kept

    ASSERT_EQ(decoded->events().size(), 1u);
    const auto decodedEvent = decoded->events().at(0);
    // The event's link back must lead to the decoded library and not to the one that was archived.
    EXPECT_EQ(decodedEvent->library(), decoded);
    EXPECT_EQ(decodedEvent->uuid(), event->uuid());
    EXPECT_EQ(decodedEvent->pathFromLibrary(), QStringLiteral("Day 1"));
    EXPECT_EQ(decodedEvent->displayName(), QStringLiteral("Day 1"));
    EXPECT_EQ(decodedEvent->lastModified(), event->lastModified());
    EXPECT_EQ(decodedEvent->dateCreated(), event->dateCreated());
    EXPECT_EQ(decodedEvent->notes(), QStringLiteral("Ceremony"));
    EXPECT_EQ(decodedEvent->clipDetails(), event->clipDetails());
    EXPECT_EQ(decodedEvent->numInternalMedia(), 3);
    EXPECT_EQ(decodedEvent->numExternalMedia(), 4);
    EXPECT_EQ(decodedEvent->sizes(), event->sizes());
    // What the sizes were measured from is kept; what the watches leave out
    // is looked at again once the program runs.
    ASSERT_TRUE(event->signatures().whole);
    EXPECT_EQ(decodedEvent->signatures().whole, event->signatures().whole);
    EXPECT_FALSE(decodedEvent->signatures().unwatched);
    EXPECT_TRUE(decodedEvent->expandedInOutlineView());
    // A legacy name whose original is no longer in the event is dropped.
    EXPECT_EQ(decodedEvent->legacyOriginalLeafnames(), QStringList {QStringLiteral("b.dv")});
    EXPECT_TRUE(decodedEvent->hasLegacyMedia());
    for (K kind : kGeneratedMediaKinds)
        EXPECT_TRUE(decodedEvent->canDelete(kind));
    EXPECT_FALSE(decodedEvent->scannedInThisSession());
    EXPECT_FALSE(decodedEvent->isDeleted());
}

// Overrides encode() alone, so the archive still carries the inherited class name and decodes as
// an ordinary LibraryInstance that finds just one of its keys.
class KeylessLibrary : public LibraryInstance {
public:
    void encode(platform::KeyedArchiver& archiver) const override
    {
        archiver.encodeString(QStringLiteral("pathFromMountPoint"), QStringLiteral("/Nowhere/B.fcpbundle"));
    }
};

// Writes a well-formed archive whose "events" key holds a string where a list of objects belongs.
class MalformedLibrary : public LibraryInstance {
public:
    void encode(platform::KeyedArchiver& archiver) const override
    {
        archiver.encodeString(QStringLiteral("events"), QStringLiteral("not a list of events"));
    }
};

TEST_F(ModelArchiveTest, AMalformedArchiveGivesAnError)
{
    // Encoding succeeds, so the failures below come from decoding.
    const Result<QByteArray> data = platform::KeyedArchiver::archivedData(std::make_shared<MalformedLibrary>());
    ASSERT_TRUE(data);
    EXPECT_FALSE(platform::KeyedUnarchiver::unarchivedObject<LibraryInstance>(*data));
    // Here the container itself is broken: half of the bytes is no complete property list, so
    // decoding fails before it reaches any key.
    EXPECT_FALSE(platform::KeyedUnarchiver::unarchivedObject<LibraryInstance>(data->left(data->size() / 2)));
}

TEST_F(ModelArchiveTest, AnArchiveWithoutIdentityKeepsAFreshOneAndTouchesNoDisk)
{
    const auto decoded = roundTrip(std::make_shared<KeylessLibrary>());
    ASSERT_TRUE(decoded);
    // No uuid key was written, so the decoded object has one of its own: 36 characters, that is 32
    // hex digits and 4 hyphens.
    EXPECT_EQ(decoded->uuid().size(), 36);
    EXPECT_EQ(decoded->pathFromMountPoint(), QStringLiteral("/Nowhere/B.fcpbundle"));
    EXPECT_TRUE(decoded->events().empty());
    EXPECT_FALSE(decoded->missing()); // not looked at before its first refresh
    // The name is not derived from the path: B.fcpbundle is known, but the name stays empty.
    EXPECT_TRUE(decoded->displayName().isEmpty());
}

// Identifiers, paths and names spelt in an archive's own memory are written
// as the texts they give of their own.
TEST_F(ModelArchiveTest, TextsSpeltInTheArchiveAreTheTextsOfTheirOwn)
{
    // Writes the same texts in one of two ways, chosen by the flag: spelt in the archiver's
    // memory, or as strings of their own. Both use the same keys, order and class name, so the
    // archives can differ only through the texts.
    class Texts final : public platform::Archivable {
    public:
        QString archiveClassName() const override { return QStringLiteral("QYTestTexts"); }
        void encode(platform::KeyedArchiver& archiver) const override
        {
            QStringList texts;
            for (const CompactUuid& uuid : uuids)
                texts.append(spelt ? uuid.textIn(archiver) : uuid.text());
            for (const FolderAndName& path : paths)
                texts.append(spelt ? path.pathIn(archiver) : path.path());
            archiver.encodeValue(QStringLiteral("texts"), texts);
            for (size_t i = 0; i < names.size(); ++i)
                archiver.encodeValue(QStringLiteral("names %1").arg(i), spelt ? names[i].textsIn(archiver) : names[i].toList());
        }
        // Nothing to read back, since the test compares only the archived bytes.
        void decode(platform::KeyedUnarchiver&) override { }
        bool spelt = false;
        // A fresh identifier, a text that is not one, an empty one and a fixed one, so the odd
        // inputs must also come out the same both ways.
        std::vector<CompactUuid> uuids { CompactUuid::created(), CompactUuid(QStringLiteral("not-an-identifier")),
            CompactUuid(QString()), CompactUuid(QStringLiteral("9E2B1C4D-0F3A-4B5C-8D7E-6F1A2B3C4D5E")) };
        // Covers a folder with a name, a name alone, a path that ends in a slash with text outside
        // ASCII, and an empty value.
        std::vector<FolderAndName> paths { FolderAndName(QStringLiteral("/Volumes/Media/Day 1/A001.mov")),
            FolderAndName(QStringLiteral("A001.mov")), FolderAndName(QStringLiteral("/Médias/日本/")), FolderAndName() };
        // The second list has an empty name between two others, which must keep its place.
        std::vector<PackedNames> names { PackedNames({ QStringLiteral("a.mov"), QStringLiteral("Café.mov") }),
            PackedNames({ QStringLiteral("日本の素材.mov"), QString(), QStringLiteral("b.dv") }), PackedNames() };
    };
    auto own = std::make_shared<Texts>();
    // Copied rather than made anew: created() gives each new object a different identifier, and
    // two independent objects would not archive alike.
    auto spelt = std::make_shared<Texts>(*own);
    spelt->spelt = true;
    const Result<QByteArray> expected = platform::KeyedArchiver::archivedData(own);
    ASSERT_TRUE(expected) << expected.error().toStdString();
    EXPECT_EQ(platform::KeyedArchiver::archivedData(spelt).value(), *expected);
    // Equal archives could still share the same mistake, so the fixed identifier is also looked
    // for as a plain string in the raw object list.
    EXPECT_TRUE(platform::propertyListFromData(*expected)->toMap().value(QStringLiteral("$objects")).toList().contains(
        QVariant(QStringLiteral("9E2B1C4D-0F3A-4B5C-8D7E-6F1A2B3C4D5E"))));
}

} // namespace
} // namespace qy
