/*
 * Marks generated media for cleaning on libraries and media folders, then reads the marks back
 * from each item and from the boxes that sum up a selection. A mark is 0 or 1, while a box may
 * also show -1 when the selected items differ. Marking goes through CleaningMarks, and an item may
 * refuse it, so the tests check shouldDelete on the item itself.
 */
#include "window/cleaning_marks.h"

#include "model/external_file_reference.h"
#include "model/external_media_world.h"
#include "model/media_folder_instance.h"

namespace qy {
namespace {

using K = GeneratedMediaKind;
using Box = CleaningMarks::AllBox;

class CleaningMarksTest : public test::ExternalMediaWorld {
protected:
    // A library whose event has optimized, proxy and render media.
    std::shared_ptr<LibraryInstance> libraryWithMedia(const QString& name)
    {
        const auto library = makeLibrary(name, { QStringLiteral("Ev") });
        const auto ev = event(*library, QStringLiteral("Ev"));
        ev->setSizes(EventSizes { 600, 0, 100, 200, 300, 0, 0, 0 });
        // Flow is left out on purpose: the first test needs a kind with nothing to clean.
        for (K kind : { K::HQ, K::Proxy, K::Render })
            ev->setCanDelete(kind, true);
        // Comes after the event has its sizes and flags, so that the library takes them into
        // account.
        library->updateSizes();
        return library;
    }
    static CleaningMarks::Object object(const std::shared_ptr<RootItem>& item) { return item; }
};

TEST_F(CleaningMarksTest, TheAllBoxesShowAndSetTheMarksOfTheSelection)
{
    const auto marked = libraryWithMedia(QStringLiteral("A"));
    const auto unmarked = libraryWithMedia(QStringLiteral("B"));
    ASSERT_TRUE(marked->canDelete(K::HQ));
    CleaningMarks::mark(object(marked), K::HQ, 1);
    const std::vector<CleaningMarks::Object> both { object(marked), object(unmarked) };

    PerKind<Box> boxes = CleaningMarks::allBoxes(both);
    // One library of two is marked for HQ, giving -1; neither is for Render, giving 0.
    EXPECT_EQ(boxes[K::HQ], (Box { true, -1 }));
    EXPECT_EQ(boxes[K::Render], (Box { true, 0 }));
    EXPECT_EQ(boxes[K::Flow], (Box { false, 0 })) << "nothing of the kind to clean";
    EXPECT_EQ(CleaningMarks::allBoxes({})[K::HQ], (Box { false, 0 }));

    // A library being copied keeps its optimized media whatever the all box says.
    unmarked->setOperationInProgress(QStringLiteral("Duplicating"));
    // Clearing first removes the mark set at the start, so the one found below must come from the
    // second call.
    CleaningMarks::markAll(both, K::HQ, 0);
    CleaningMarks::markAll(both, K::HQ, 1);
    EXPECT_TRUE(isChosen(marked->shouldDelete(K::HQ)));
    EXPECT_FALSE(isChosen(unmarked->shouldDelete(K::HQ)));

    // A click on a mixed box marks everything: a mixed mark is never stored.
    CleaningMarks::mark(object(marked), K::Render, -1);
    EXPECT_EQ(marked->shouldDelete(K::Render), 1);
}

TEST_F(CleaningMarksTest, MediaFoldersTakeOnlyOptimizedAndProxyMarks)
{
    const auto library = makeLibrary(QStringLiteral("A"), { QStringLiteral("Ev") });
    const auto ev = event(*library, QStringLiteral("Ev"));
    media(QStringLiteral("MF/X/p.mov"), 1000);
    const auto proxy = ExternalFileReference::createForMediaFolder(
        m_disk->filePath(QStringLiteral("MF")), QStringLiteral("/X/p.mov"), ev, ExternalFileType::Proxy);
    // The folder instance is reached through the proxy reference, which ties the file to the
    // event.
    const auto folder = proxy->mediaFolderEventInstance()->mediaFolderInstance();
    const std::vector<CleaningMarks::Object> selection { object(folder) };

    CleaningMarks::markAll(selection, K::Proxy, 1);
    // The call is accepted, but the folder keeps no Render mark.
    CleaningMarks::markAll(selection, K::Render, 1);
    EXPECT_TRUE(isChosen(folder->shouldDelete(K::Proxy)));
    EXPECT_FALSE(isChosen(folder->shouldDelete(K::Render)));
    EXPECT_EQ(CleaningMarks::allBoxes(selection)[K::Proxy], (Box { true, 1 }));
    EXPECT_TRUE(CleaningMarks::canClean({ folder }));
    // Only the folder was marked; the library holding the event does not become cleanable through
    // it.
    EXPECT_FALSE(CleaningMarks::canClean({ library }));
}

} // namespace
} // namespace qy
