#include "window/outline_menu.h"

#include "model/external_file_reference.h"
#include "model/external_media_world.h"
#include "model/media_folder_instance.h"

namespace qy {
namespace {

using Item = OutlineMenuState::Item;

class OutlineMenuTest : public test::ExternalMediaWorld { };

TEST_F(OutlineMenuTest, EachRowOffersWhatItsItemAllows)
{
    const auto library = makeLibrary(QStringLiteral("Trip"), { QStringLiteral("Ev") });
    const auto ev = event(*library, QStringLiteral("Ev"));
    media(QStringLiteral("MF/X/p.mov"), 1000);
    const auto proxy = ExternalFileReference::createForMediaFolder(
        m_disk->filePath(QStringLiteral("MF")), QStringLiteral("/X/p.mov"), ev, ExternalFileType::Proxy);
    const auto folder = proxy->mediaFolderEventInstance()->mediaFolderInstance();

    // An event: its clean only.
    OutlineMenuState cleanOnly;
    cleanOnly.clean = { true, false };
    EXPECT_EQ(OutlineMenuState::forObject(ev), cleanOnly);
    // A library on line: cleaned, shown, its contents shown; not removed.
    const OutlineMenuState online = OutlineMenuState::forObject(std::static_pointer_cast<RootItem>(library));
    EXPECT_EQ(online.showInFileManager, (Item { true, true }));
    EXPECT_EQ(online.showContents, (Item { true, true }));
    EXPECT_EQ(online.openInFinalCut, (Item { true, true }));
    EXPECT_EQ(online.exportMediaList, (Item { true, true }));
    EXPECT_EQ(online.createTemplate, (Item { true, true }));
    EXPECT_EQ(online.fileOperations, (Item { true, true }));
    EXPECT_FALSE(online.removeFromList.visible);
    // A library being copied can still be shown and cleaned; removing stays off.
    library->setOperationInProgress(QStringLiteral("Duplicating"));
    const OutlineMenuState busy = OutlineMenuState::forObject(std::static_pointer_cast<RootItem>(library));
    EXPECT_TRUE(busy.showInFileManager.enabled);
    EXPECT_FALSE(busy.openInFinalCut.enabled);
    EXPECT_FALSE(busy.exportMediaList.enabled);
    EXPECT_FALSE(busy.createTemplate.enabled);
    EXPECT_EQ(busy.fileOperations, (Item { true, false }));
    library->setOperationInProgress({});
    // A media folder: cleaned and shown, never removed by hand.
    const OutlineMenuState mediaFolder = OutlineMenuState::forObject(std::static_pointer_cast<RootItem>(folder));
    EXPECT_TRUE(mediaFolder.clean.visible);
    EXPECT_FALSE(mediaFolder.showContents.visible);
    EXPECT_FALSE(mediaFolder.createTemplate.visible);
    EXPECT_FALSE(mediaFolder.removeFromList.visible);
    EXPECT_FALSE(mediaFolder.exportMediaList.visible);
    EXPECT_FALSE(mediaFolder.fileOperations.visible);

    // Its disk gone, a library can be removed from the list, not shown.
    m_work->setOnline(false);
    library->reactToOnlineStatus();
    const OutlineMenuState offline = OutlineMenuState::forObject(std::static_pointer_cast<RootItem>(library));
    EXPECT_EQ(offline.removeFromList, (Item { true, true }));
    EXPECT_EQ(offline.showInFileManager, (Item { true, false }));
    EXPECT_EQ(offline.showContents, (Item { true, false }));
    EXPECT_EQ(offline.openInFinalCut, (Item { true, false }));
    // What the catalogue knows of its media can be exported without the disk.
    EXPECT_EQ(offline.exportMediaList, (Item { true, true }));
    EXPECT_EQ(offline.createTemplate, (Item { true, false }));
    EXPECT_EQ(offline.fileOperations, (Item { true, false }));
}

} // namespace
} // namespace qy
