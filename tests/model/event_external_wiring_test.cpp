/*
 * Checks that an event's references to files on another disk follow the event through deletion,
 * teardown, destruction, going offline and archiving. The tests start from events whose links have
 * been scanned, which creates references on the event's side and physical files on the media
 * disk's side. The helpers count both ends, so that a reference dropped on one side but left on
 * the other shows up.
 */
#include "external_media_world.h"

#include "platform/keyed_archiver.h"
#include "platform/keyed_unarchiver.h"

namespace qy {
namespace {

using test::ExternalMediaWorld;
using test::scanLinks;
using T = ExternalFileType;

// The event's own life (folder gone, torn down, volume offline, archive)
// carried over to its external references.
class EventExternalWiringTest : public ExternalMediaWorld {
protected:
    // An event linking to one original, one optimized and one proxy file of
    // the media disk, scanned.
    std::shared_ptr<EventInstance> linkedEvent(const std::shared_ptr<LibraryInstance>& library)
    {
        // The event comes from the library passed in, but the links are written to the fixture
        // named "A", so pass the library made under that name. The links have to be added before
        // scanLinks() for the scan to find them.
        const auto ev = event(*library, QStringLiteral("Ev"));
        auto& fixture = eventFixture(QStringLiteral("A"), QStringLiteral("Ev"));
        fixture.addOriginalLink(QStringLiteral("a.mov"), media(QStringLiteral("Clips/a.mov"), 10));
        fixture.addOptimizedLink(QStringLiteral("b.mov"), media(QStringLiteral("MF/X/Y/b.mov"), 20));
        fixture.addProxyLink(QStringLiteral("c.mov"), media(QStringLiteral("MF/X/Z/c.mov"), 30));
        scanLinks(ev);
        return ev;
    }

    // Counts from the disk's side: the files held directly by the external media group plus those
    // in each physical media folder. After linkedEvent() the sum is 3.
    size_t filesOnMediaDisk() const
    {
        size_t count = mediaOf(m_media)->externalMediaGroup()->physicalFiles().size();
        for (const auto& folder : mediaOf(m_media)->physicalMediaFolders())
            count += folder->physicalFiles().size();
        return count;
    }

    // Counts from the event's side, over the three types that linkedEvent() creates.
    static size_t referenceCount(const EventInstance& ev)
    {
        const auto& external = ev.externalMedia();
        return external.references(T::Original).size() + external.references(T::HQ).size()
            + external.references(T::Proxy).size();
    }
};

TEST_F(EventExternalWiringTest, ADeletedOrTornDownEventLeavesNoReferenceBehind)
{
    const auto library = makeLibrary(QStringLiteral("A"), { QStringLiteral("Ev") });
    auto ev = linkedEvent(library);
    ASSERT_EQ(referenceCount(*ev), 3u);
    ASSERT_EQ(filesOnMediaDisk(), 3u);

    // Folder deleted.
    ASSERT_TRUE(QDir(ev->fullPath()).removeRecursively());
    // True means the event is gone. The references have to be released in this same call, as
    // nothing else runs before the counts below.
    EXPECT_TRUE(ev->handlePotentialFolderChange());
    EXPECT_EQ(referenceCount(*ev), 0u);
    EXPECT_EQ(filesOnMediaDisk(), 0u);
    // The folders themselves have to go once their last file is released, not just the files in
    // them.
    EXPECT_TRUE(mediaOf(m_media)->physicalMediaFolders().empty());

    // Torn down, and destroyed without being torn down.
    for (const bool tornDown : { true, false }) {
        const QString name = tornDown ? QStringLiteral("B") : QStringLiteral("C");
        const auto other = makeLibrary(name, { QStringLiteral("Ev") });
        eventFixture(name, QStringLiteral("Ev"))
            .addOriginalLink(QStringLiteral("d.mov"), media(QStringLiteral("Clips/d.mov"), 10));
        auto linked = event(*other, QStringLiteral("Ev"));
        scanLinks(linked);
        // One, not four: the three files of the first event are gone by now. The second round
        // relies in the same way on the first having left zero.
        ASSERT_EQ(filesOnMediaDisk(), 1u);
        if (tornDown) {
            linked->tearDown();
            EXPECT_EQ(referenceCount(*linked), 0u);
        } else {
            // The library's hold and the test's own pointer both have to go before the destructor
            // can run. With the event gone, its side can no longer be counted, so only the disk is
            // checked.
            other->removeEvent(linked);
            linked.reset();
        }
        EXPECT_EQ(filesOnMediaDisk(), 0u) << (tornDown ? "torn down" : "destroyed");
    }
}

TEST_F(EventExternalWiringTest, GoingOfflineClassifiesTheExternalMediaAndTellsTheLibrary)
{
    const auto library = makeLibrary(QStringLiteral("A"), { QStringLiteral("Ev") });
    const auto ev = linkedEvent(library);
    // Cleared first, so that finding it true at the end shows that reactToOnlineStatus() set it.
    ev->setScannedInThisSession(false);
    // Taking the media disk offline does not change the event's answer by itself. It turns true
    // only after reactToOnlineStatus(), called below with both volumes offline.
    m_media->setOnline(false);
    EXPECT_FALSE(ev->hasMissingMedia());

    m_work->setOnline(false);
    ev->reactToOnlineStatus();
    EXPECT_TRUE(ev->hasMissingMedia());
    EXPECT_TRUE(ev->scannedInThisSession());
}

TEST_F(EventExternalWiringTest, TheEventArchivesItsReferencesAndOptimizedRecords)
{
    const auto library = makeLibrary(QStringLiteral("A"), { QStringLiteral("Ev") });
    const auto ev = linkedEvent(library);
    // Records as a scan makes them, as the classification completes them, and
    // of shapes neither writes (kept as they were read); a value that is no
    // record is left out.
    const QString folder = ev->fullPath() + QStringLiteral("/Transcoded Media/High Quality Media/");
    // The shapes differ on purpose: sizes signed, unsigned, negative or absent, a size of 2^40
    // that does not fit in 32 bits, text where a flag is expected, an unknown key, and an empty
    // record.
    const QVariantMap records {
        { QStringLiteral("b"),
            QVariantMap { { QStringLiteral("hqIsInternal"), false }, { QStringLiteral("path"), folder + "b.mov" },
                { QStringLiteral("size"), QVariant::fromValue<quint64>(20) } } },
        { QStringLiteral("c"),
            QVariantMap { { QStringLiteral("hqIsInternal"), true }, { QStringLiteral("path"), folder + "c.mov" },
                { QStringLiteral("size"), qint64(1) << 40 }, { QStringLiteral("hqAccessible"), true },
                { QStringLiteral("originalPath"), QStringLiteral("/Volumes/Cards/A001/c.mxf") },
                { QStringLiteral("originalState"), QStringLiteral("offline") } } },
        { QStringLiteral("d"),
            QVariantMap { { QStringLiteral("path"), folder + "d.mov" }, { QStringLiteral("hqAccessible"), false },
                { QStringLiteral("originalState"), QStringLiteral("missing") } } },
        { QStringLiteral("e.mov"),
            QVariantMap { { QStringLiteral("path"), QStringLiteral("e.mov") }, { QStringLiteral("size"), qint64(-1) },
                { QStringLiteral("originalPath"), QString() }, { QStringLiteral("originalState"), QStringLiteral("away") },
                { QStringLiteral("hqIsInternal"), QStringLiteral("yes") },
                { QStringLiteral("note"), QVariantList { 1, QStringLiteral("two") } } } },
        { QStringLiteral("f"), QVariantMap {} },
    };
    QVariantMap stored = records;
    // A plain number in place of a record. It is added to the input only, so the comparison with
    // the untouched records below proves that it was dropped.
    stored.insert(QStringLiteral("notARecord"), 5);
    ev->externalMedia().setHQMediaWithoutInternalOriginal(OptimizedMediaRecords::fromArchive(stored));

    // Done before archiving and decoding, so that the archive can name the class and the decoder
    // can find it again.
    EventInstance::registerArchiveClass();
    const auto data = platform::KeyedArchiver::archivedData(std::static_pointer_cast<platform::Archivable>(ev));
    ASSERT_TRUE(data) << data.error().toStdString();
    const auto decoded = platform::KeyedUnarchiver::unarchivedObject<EventInstance>(*data);
    ASSERT_TRUE(decoded) << decoded.error().toStdString();
    const auto& copy = *decoded;

    const QVariantMap restored = copy->externalMedia().hqMediaWithoutInternalOriginal().toArchive().toMap();
    // QVariant compares integers of different types by value, so a size that changed from unsigned
    // to signed could pass here. Comparing the archived bytes below is stricter.
    EXPECT_EQ(restored, records);
    // Written again, byte for byte as they were.
    EXPECT_EQ(platform::KeyedArchiver::archivedData(QVariant(restored)).value(),
        platform::KeyedArchiver::archivedData(QVariant(records)).value());
    for (const T type : { T::Original, T::HQ, T::Proxy }) {
        const auto original = ev->externalMedia().references(type);
        const auto restored = copy->externalMedia().references(type);
        ASSERT_EQ(restored.size(), 1u);
        EXPECT_EQ(restored[0]->uuid(), original[0]->uuid());
        EXPECT_EQ(restored[0]->internalLeafName(), original[0]->internalLeafName());
        // The decoded reference is compared by the identifier it stores for its file, since that
        // is what ties it to the file again.
        EXPECT_EQ(restored[0]->physicalFileUUID(), original[0]->physicalFile()->uuid());
        // The reference has to belong to the decoded event, not to the one that was archived.
        EXPECT_EQ(restored[0]->event(), copy);
    }
}

} // namespace
} // namespace qy
