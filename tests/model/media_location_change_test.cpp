/*
 * Follows what happens to media folder items when a library's settings name another folder. Two
 * libraries start in the same folder, but only one has media shared there; both are then moved by
 * rewriting their settings and reading them again. The item without shares must leave the old
 * folder, the other must stay, and each library must gain an item in the new one.
 */
#include "external_media_world.h"

#include "fixtures/notification_recorder.h"
#include "model/model_notifications.h"
#include "support/event_loop.h"

#include <QCoreApplication>

namespace qy {
namespace {

using test::ExternalMediaWorld;
using T = ExternalFileType;

class MediaLocationChangeTest : public ExternalMediaWorld {
protected:
    void SetUp() override
    {
        ExternalMediaWorld::SetUp();
        // A skip in the base SetUp() ends only that function, so this one has to stop by itself.
        if (IsSkipped())
            return;
        LibraryInstance::setBookmarkResolver(
            [](const QByteArray& data) { return std::optional(QString::fromUtf8(data)); });
        MediaFolderInstance::installLibraryFactory();
        for (const QString& name : { QStringLiteral("Old"), QStringLiteral("New") })
            test::FixtureFiles::makeFolder(m_disk->filePath(name));
    }

    void TearDown() override
    {
        // The factory is static and would otherwise reach into later tests.
        LibraryInstance::setMediaFolderFactory(nullptr);
        ExternalMediaWorld::TearDown();
    }

    static QVariantMap settings(const QString& id, const QString& mediaFolder)
    {
        return { { QStringLiteral("libraryID"), id }, { QStringLiteral("mediaLocation"), mediaFolder.toUtf8() } };
    }

    // Null means that the folder is not in the catalogue, or that the lookup found no item for
    // this library in it.
    std::shared_ptr<MediaFolderInstance> itemIn(const QString& folder, const LibraryInstance& library) const
    {
        for (const auto& physical : mediaOf(m_media)->physicalMediaFolders())
            if (physical->fullPath() == folder)
                return physical->mediaFolderInstanceForLibrary(&library);
        return nullptr;
    }
};

TEST_F(MediaLocationChangeTest, TheOldMediaFolderItemLeavesUnlessMediaIsStillSharedThere)
{
    const QString oldFolder = m_disk->filePath(QStringLiteral("Old"));
    const QString newFolder = m_disk->filePath(QStringLiteral("New"));
    const auto unused = makeLibrary(QStringLiteral("A"), { QStringLiteral("Ev") }, settings("L-A", oldFolder));
    const auto sharing = makeLibrary(QStringLiteral("B"), { QStringLiteral("Ev") }, settings("L-B", oldFolder));
    media(QStringLiteral("Old/X/Y/h.mov"), 10);
    // Only library B gets a share in the old folder; this is the one difference between the two.
    ASSERT_NE(ExternalFileReference::createForMediaFolder(
                  oldFolder, QStringLiteral("/X/Y/h.mov"), event(*sharing, QStringLiteral("Ev")), T::HQ),
        nullptr);
    const auto unusedItem = itemIn(oldFolder, *unused);
    const auto sharingItem = itemIn(oldFolder, *sharing);
    ASSERT_NE(unusedItem, nullptr);
    ASSERT_NE(sharingItem, nullptr);

    test::NotificationRecorder recorder;
    const auto removed = [&recorder](const std::shared_ptr<MediaFolderInstance>& item) {
        return recorder.count(ModelNotifications::RootItemRemoved, static_cast<const RootItem*>(item.get()));
    };
    for (const auto& library : { unused, sharing }) {
        const QString id = library == unused ? QStringLiteral("L-A") : QStringLiteral("L-B");
        m_libraries[library == unused ? 0 : 1].writeSettings(settings(id, newFolder));
        library->analyseSettingsPlist(true);
        EXPECT_EQ(library->mediaFolderPath(), newFolder);
        EXPECT_NE(itemIn(newFolder, *library), nullptr);
    }

    // The removal may come only after the event loop has run. The extra processEvents() then gives
    // a wrong removal of the sharing item its chance to show before the count of 0 is checked.
    EXPECT_TRUE(test::waitUntil([&] { return removed(unusedItem) == 1; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(itemIn(oldFolder, *unused), nullptr);
    EXPECT_EQ(removed(sharingItem), 0);
    EXPECT_EQ(itemIn(oldFolder, *sharing), sharingItem);
}

} // namespace
} // namespace qy
