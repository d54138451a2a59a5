/*
 * Builds a small catalogue from fixture folders, archives it and reads it back, in a child process
 * whose model setup comes from installLibraryModel() alone. Data runs from files on disk to a
 * library, its event and the volume's physical media, through KeyedArchiver to bytes, and through
 * KeyedUnarchiver to a second object graph that is compared with the first, mostly by UUID. The
 * fake registry comes early because the library is created on the volume it gives. The result
 * travels back to the parent test as an exit code.
 */
#include "fake_catalogue_registry.h"
#include "fixtures/fixture_files.h"
#include "fixtures/library_fixture.h"
#include "model/event_external_media.h"
#include "model/event_instance.h"
#include "model/event_project_list.h"
#include "model/external_file_reference.h"
#include "model/library_instance.h"
#include "model/media_folder_instance.h"
#include "model/model_setup.h"
#include "model/physical_external_file.h"
#include "model/physical_media_folder.h"
#include "model/physical_originals_group.h"
#include "model/project_instance.h"
#include "model/volume_physical_media.h"
#include "platform/keyed_archiver.h"
#include "platform/keyed_unarchiver.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

namespace qy {
namespace {

using T = ExternalFileType;

// Everything below runs in a fresh process, where no archive class is
// registered and no hook installed until installLibraryModel().
void roundTripACatalogue()
{
    installLibraryModel();
    installLibraryModel(); // a second call changes nothing

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto registry = test::FakeCatalogueRegistry::install();
    const auto volume = registry->addVolume(dir.path(), QStringLiteral("Work"));
    // The fixture stores the media location as the plain UTF-8 bytes of a path, so resolving it is
    // just turning those bytes back into a string.
    LibraryInstance::setBookmarkResolver(
        [](const QByteArray& data) { return std::optional(QString::fromUtf8(data)); });

    const QString mediaFolder = dir.path() + QStringLiteral("/Media");
    test::FixtureFiles::makeFolder(mediaFolder);
    test::LibraryFixture fixture(dir.path(), QStringLiteral("A"));
    fixture.writeSettings({ { QStringLiteral("libraryID"), QStringLiteral("L-A") },
        { QStringLiteral("mediaLocation"), mediaFolder.toUtf8() } });
    auto eventFixture = fixture.addEvent(QStringLiteral("Ev"));
    eventFixture.addProject(QStringLiteral("Cut"));
    const QString original = dir.path() + QStringLiteral("/Clips/a.mov");
    test::FixtureFiles::writeSparseFile(original, 10);
    eventFixture.addOriginalLink(QStringLiteral("a.mov"), original);

    // The library is named by its path from the mount point: with the volume at /tmp/x, mid()
    // drops that prefix and keeps the rest from the slash on.
    const auto library = LibraryInstance::create(fixture.path().mid(dir.path().size()), volume);
    library->updateEventsList();
    ASSERT_EQ(library->events().size(), 1u);
    const auto event = library->events()[0];
    event->reactToOnlineStatus();
    ASSERT_EQ(event->projectList().projects().size(), 1u);
    EventExternalMedia& external = event->externalMedia();
    // The reference is made between the two steps of a scan and has to survive the last one, as
    // the decoded event is expected to hold exactly one.
    external.prepareForScan();
    ASSERT_NE(external.createFileRefIfNecessary(event, original, QStringLiteral("a.mov"), T::Original), nullptr);
    external.removeOrphanedFileReferences();

    // The library factory made the item of the library's media folder.
    const auto media = VolumePhysicalMedia::of(volume);
    ASSERT_EQ(media->physicalMediaFolders().size(), 1u);
    const auto made = media->physicalMediaFolders()[0]->mediaFolderInstanceForLibrary(library.get());
    ASSERT_NE(made, nullptr);

    // Rescan requests reach the event scanner (a quick one reclassifies).
    event->setScannedInThisSession(false);
    // The flag was cleared just before, so finding it set shows that the request went through the
    // installed hook and was served before this call returned; no event loop runs in between.
    EventExternalMedia::requestRescan(event, 0, false);
    EXPECT_TRUE(event->scannedInThisSession());

    const QVariantList rootItems { platform::objectVariant(library), platform::objectVariant(made) };
    QVariantList folders;
    for (const auto& folder : media->physicalMediaFolders())
        folders.append(platform::objectVariant(folder));
    const QVariantMap catalogue { { QStringLiteral("rootItems"), rootItems },
        { QStringLiteral("physicalMediaFolders"), folders },
        { QStringLiteral("externalMediaGroup"), platform::objectVariant(media->externalMediaGroup()) } };

    const auto data = platform::KeyedArchiver::archivedData(QVariant(catalogue));
    ASSERT_TRUE(data) << data.error().toStdString();
    const auto decoded = platform::KeyedUnarchiver::unarchivedValue(*data);
    ASSERT_TRUE(decoded) << decoded.error().toStdString();
    const QVariantMap root = decoded->toMap();

    std::shared_ptr<LibraryInstance> copy;
    std::shared_ptr<MediaFolderInstance> mediaFolderItem;
    // Root items of both kinds share one list, so each is tried as a library first and as a media
    // folder next. A kind that does not come back leaves its pointer null for the asserts below.
    for (const QVariant& item : root.value(QStringLiteral("rootItems")).toList()) {
        if (auto asLibrary = platform::objectFromVariant<LibraryInstance>(item))
            copy = asLibrary;
        else if (auto asMediaFolder = platform::objectFromVariant<MediaFolderInstance>(item))
            mediaFolderItem = asMediaFolder;
    }
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->uuid(), library->uuid());
    ASSERT_NE(mediaFolderItem, nullptr);
    EXPECT_EQ(mediaFolderItem->libraryUUID(), library->uuid());
    const auto folderList = root.value(QStringLiteral("physicalMediaFolders")).toList();
    ASSERT_EQ(folderList.size(), 1);
    EXPECT_NE(platform::objectFromVariant<PhysicalMediaFolder>(folderList[0]), nullptr);
    const auto originals
        = platform::objectFromVariant<PhysicalOriginalsGroup>(root.value(QStringLiteral("externalMediaGroup")));
    ASSERT_NE(originals, nullptr);
    // The clip lies in /Clips, outside the library's /Media folder, so its physical file belongs
    // to the volume's originals group.
    ASSERT_EQ(originals->physicalFiles().size(), 1u);

    ASSERT_EQ(copy->events().size(), 1u);
    const auto copiedEvent = copy->events()[0];
    EXPECT_EQ(copiedEvent->uuid(), event->uuid());
    ASSERT_EQ(copiedEvent->projectList().projects().size(), 1u);
    const auto references = copiedEvent->externalMedia().references(T::Original);
    ASSERT_EQ(references.size(), 1u);
    // The reference and its file are reached through different keys of the catalogue, so the UUID
    // is what shows that they still belong together.
    EXPECT_EQ(references[0]->physicalFileUUID(), originals->physicalFiles()[0]->uuid());
    EXPECT_EQ(references[0]->event(), copiedEvent);

    // Both settings are static and are put back before the local registry goes. An ASSERT that
    // returns early skips this, and the child then exits.
    LibraryInstance::setBookmarkResolver(nullptr);
    CatalogueRegistry::setShared(nullptr);
}

TEST(ModelSetupTest, ACatalogueRoundTripsAfterOnlyTheModelSetUp)
{
    // In this style the child runs the test binary again instead of only forking, so registrations
    // left by earlier tests in the parent are not inherited.
    GTEST_FLAG_SET(death_test_style, "threadsafe"); // the child starts afresh
    // Failures recorded in the child do not reach the parent's results by themselves. HasFailure()
    // turns them into the exit code: one failed EXPECT gives 1, which ExitedWithCode(0) refuses.
    EXPECT_EXIT(
        {
            roundTripACatalogue();
            std::exit(testing::Test::HasFailure() ? 1 : 0);
        },
        testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace qy
