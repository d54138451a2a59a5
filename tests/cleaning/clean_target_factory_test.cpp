/*
 * Checks which clean target each kind of catalogue item is given, which files a media folder's
 * target removes from the disk, and how the services turn an event's stored records and references
 * into the cleaning code's own types. The tests put real files on the fixture's mounted disk and
 * register them with an event; the media folder is then reached through one of the returned
 * references. The factory works with the same services object that the last test queries directly.
 */
#include "cleaning/clean_target_factory.h"
#include "cleaning/model_event_cleaning_services.h"
#include "model/external_media_world.h"
#include "model/placeholder_instance.h"

#include <QFile>

namespace qy {
namespace {

using K = GeneratedMediaKind;
using T = ExternalFileType;

// Libraries whose events share a media folder on a mounted disk, cleaned
// through the targets the factory makes from the catalogue's items.
class CleanTargetFactoryTest : public test::ExternalMediaWorld {
protected:
    QString folderPath() const { return m_disk->filePath(QStringLiteral("MF")); }

    // Writes a file of the given size and registers it with the event as part of the shared
    // folder. For "p.mov" the relative path is "/X/p.mov" and the file lands in MF/X/p.mov; the
    // leading slash is needed because the path is simply appended to "MF".
    std::shared_ptr<ExternalFileReference> share(
        const std::shared_ptr<EventInstance>& event, const QString& name, T type, uint64_t size)
    {
        const QString relative = QStringLiteral("/X/") + name;
        media(QStringLiteral("MF") + relative, size);
        auto reference = ExternalFileReference::createForMediaFolder(folderPath(), relative, event, type);
        reference->setInternalLeafName(name);
        return reference;
    }

    std::shared_ptr<ModelEventCleaningServices> m_services = std::make_shared<ModelEventCleaningServices>();
    // Must stay below m_services: members are initialised in the order they are declared, and this
    // one is built from it.
    CleanTargetFactory m_factory { m_services };
};

TEST_F(CleanTargetFactoryTest, EachItemKindGetsItsTarget)
{
    const auto library = makeLibrary(QStringLiteral("A"), { QStringLiteral("Ev") });
    const auto ev = event(*library, QStringLiteral("Ev"));
    // The library and the event exist by themselves, but the media folder and its event are
    // reached below only through a reference, so one shared file is needed.
    const auto proxy = share(ev, QStringLiteral("p.mov"), T::Proxy, 30);

    const auto libraryTarget = m_factory.targetFor(std::static_pointer_cast<RootItem>(library));
    ASSERT_NE(libraryTarget, nullptr);
    EXPECT_EQ(libraryTarget->kind(), CleanTarget::Kind::Library);
    EXPECT_EQ(libraryTarget->catalogueBundlePath(), library->fullPath());
    EXPECT_EQ(m_factory.targetFor(ev)->kind(), CleanTarget::Kind::Event);
    const auto folder = proxy->mediaFolderEventInstance()->mediaFolderInstance();
    EXPECT_EQ(m_factory.targetFor(std::static_pointer_cast<RootItem>(folder))->kind(), CleanTarget::Kind::MediaFolder);
    EXPECT_EQ(m_factory.targetFor(proxy->mediaFolderEventInstance())->kind(), CleanTarget::Kind::MediaFolderEvent);
    // No item gives no target, so callers have to check the result before using it.
    EXPECT_EQ(m_factory.targetFor(std::shared_ptr<RootItem>()), nullptr);
}

// A media folder's ticked proxies go; an optimized file whose original is
// missing stays, one whose original is on the disk goes; originals stay.
TEST_F(CleanTargetFactoryTest, AMediaFolderCleansItsTickedFilesOnly)
{
    const auto library = makeLibrary(QStringLiteral("A"), { QStringLiteral("Ev") });
    const auto ev = event(*library, QStringLiteral("Ev"));
    const auto original = share(ev, QStringLiteral("kept.mxf"), T::Original, 10);
    share(ev, QStringLiteral("kept.mov"), T::HQ, 20);
    share(ev, QStringLiteral("orphan.mov"), T::HQ, 25);
    const auto proxy = share(ev, QStringLiteral("p.mov"), T::Proxy, 30);
    // The records are keyed by file name without its suffix: "kept" belongs to kept.mov and
    // "orphan" to orphan.mov, and the sizes 20 and 25 match the files made above. Only
    // originalState decides between the two, as both are ticked optimized files.
    QVariantMap hasOriginal { { QStringLiteral("hqIsInternal"), false }, { QStringLiteral("size"), 20 },
        { QStringLiteral("originalState"), QStringLiteral("online") } };
    QVariantMap noOriginal { { QStringLiteral("hqIsInternal"), false }, { QStringLiteral("size"), 25 },
        { QStringLiteral("originalState"), QStringLiteral("missing") } };
    ev->externalMedia().setHQMediaWithoutInternalOriginal(OptimizedMediaRecords::fromArchive(
        { { QStringLiteral("kept"), hasOriginal }, { QStringLiteral("orphan"), noOriginal } }));

    const auto folder = proxy->mediaFolderEventInstance()->mediaFolderInstance();
    // Optimized and proxy files are ticked, originals are not, which is why kept.mxf must survive.
    folder->setShouldDelete(K::HQ, 1);
    folder->setShouldDelete(K::Proxy, 1);
    const auto target = m_factory.targetFor(std::static_pointer_cast<RootItem>(folder));
    ASSERT_TRUE(target->canDoClean());
    CleaningTallies tallies;
    target->addToTallies(tallies);

    const DisposalReport report = target->clean(true, false, {});

    EXPECT_FALSE(QFile::exists(folderPath() + "/X/p.mov"));
    EXPECT_FALSE(QFile::exists(folderPath() + "/X/kept.mov"));
    EXPECT_TRUE(QFile::exists(folderPath() + "/X/orphan.mov"));
    EXPECT_TRUE(QFile::exists(original->physicalFile()->fullPath()));
    // The clean resets both ticks, the one for optimized files too, although orphan.mov has been
    // left in place.
    EXPECT_EQ(folder->shouldDelete(K::HQ), 0);
    EXPECT_EQ(folder->shouldDelete(K::Proxy), 0);
    // Leaving out orphan.mov is a decision, not an error, so it is not listed among the failures.
    EXPECT_TRUE(report.failed.isEmpty());
}

TEST_F(CleanTargetFactoryTest, ServicesReadTheEventsRecordsAndOriginals)
{
    const auto library = makeLibrary(QStringLiteral("A"), { QStringLiteral("Ev") });
    const auto ev = event(*library, QStringLiteral("Ev"));
    // This file lies outside the MF folder, so it is an external original of the event and not
    // part of a shared media folder.
    const QString clip = media(QStringLiteral("Clips/clip.mov"), 10);
    ev->externalMedia().createFileRefIfNecessary(ev, clip, QStringLiteral("clip.mov"), T::Original);
    ev->externalMedia().setHQMediaWithoutInternalOriginal(OptimizedMediaRecords::fromArchive({ { QStringLiteral("clip"),
        QVariantMap { { QStringLiteral("hqIsInternal"), true }, { QStringLiteral("size"), 7 },
            { QStringLiteral("originalState"), QStringLiteral("offline") } } } }));

    const HQMediaRecords records = m_services->hqMediaWithoutInternalOriginal(*ev);
    // Stops here if the key is absent, as the lookups below would otherwise compare a default
    // record.
    ASSERT_TRUE(records.contains(QStringLiteral("clip")));
    EXPECT_TRUE(records[QStringLiteral("clip")].hqIsInternal);
    EXPECT_EQ(records[QStringLiteral("clip")].size, 7u);
    // The archive holds the state as text, which the services hand on as an enum value.
    EXPECT_EQ(records[QStringLiteral("clip")].originalState, HQMediaRecord::Offline);
    const auto originals = m_services->externalOriginalReferences(*ev);
    ASSERT_EQ(originals.size(), 1u);
    EXPECT_EQ(originals[0].internalLeafName, QStringLiteral("clip.mov"));
    EXPECT_EQ(originals[0].fullPath, clip);
    // True although the record above says "offline": that state is read from the stored record,
    // while this one belongs to the reference to clip.mov, which is on the mounted disk.
    EXPECT_TRUE(originals[0].volumeOnline);
}

} // namespace
} // namespace qy
