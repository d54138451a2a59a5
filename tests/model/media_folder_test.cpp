/*
 * Checks how external media shared in one folder is grouped into items, one per folder and
 * library, with a child for each event. Most tests feed the model through share(), which puts a
 * file under the folder and makes a reference to it; the reference leads to the event child, and
 * itemOf() climbs from there to the item. Sizes and delete choices are then followed up from child
 * to item, and choices also down again. The remaining tests cover rows, removal, archiving and
 * search. Where an update or removal matters, a recorder created just before the step counts the
 * notifications.
 */
#include "external_media_world.h"
#include "fixtures/notification_recorder.h"
#include "model/model_notifications.h"
#include "model/search_condition.h"
#include "platform/keyed_archiver.h"
#include "platform/keyed_unarchiver.h"
#include "recording_row_view.h"
#include "support/event_loop.h"

namespace qy {
namespace {

using test::ExternalMediaWorld;
using K = GeneratedMediaKind;
using T = ExternalFileType;

class MediaFolderTest : public ExternalMediaWorld {
protected:
    // Only builds the path; tests that need the folder before their first share() create it with
    // makeFolder.
    QString folderPath() const { return m_disk->filePath(QStringLiteral("MF")); }

    // A file of the media folder of the given size, referenced by the event.
    std::shared_ptr<ExternalFileReference> share(
        const std::shared_ptr<EventInstance>& event, const QString& name, T type, uint64_t size)
    {
        // The leading slash lets the path be appended to the folder as it stands: "o.mov" becomes
        // /X/Y/o.mov and lands in MF/X/Y/o.mov.
        const QString relative = QStringLiteral("/X/Y/") + name;
        media(QStringLiteral("MF") + relative, size);
        auto reference = ExternalFileReference::createForMediaFolder(folderPath(), relative, event, type);
        reference->setInternalLeafName(name); // as the event names its link
        return reference;
    }

    // The reference must already hang under a media folder event, because both links on the way up
    // are dereferenced.
    static std::shared_ptr<MediaFolderInstance> itemOf(const ExternalFileReference& reference)
    {
        return reference.mediaFolderEventInstance()->mediaFolderInstance();
    }
};

TEST_F(MediaFolderTest, OneItemPerFolderAndLibraryAndOneFolderForAllLibraries)
{
    const auto first = makeLibrary(QStringLiteral("A"), {});
    const auto second = makeLibrary(QStringLiteral("B"), {});
    test::FixtureFiles::makeFolder(folderPath());
    const auto item = MediaFolderInstance::createOrReturn(folderPath(), first);
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(item->isBeingCreated());
    // Asking again for the same folder and library returns the same object, so repeated calls
    // cannot pile up duplicates.
    EXPECT_EQ(MediaFolderInstance::createOrReturn(folderPath(), first), item);
    const auto other = MediaFolderInstance::createOrReturn(folderPath(), second);
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other, item);
    // Items are unique per folder and library, while the physical folder behind them is unique per
    // path: two items, one folder.
    EXPECT_EQ(other->physicalMediaFolder(), item->physicalMediaFolder());
    EXPECT_EQ(mediaOf(m_media)->physicalMediaFolders().size(), 1u);
    // The stored path is relative to the volume's mount point and keeps its leading slash; the
    // full path is still the absolute one that was passed in.
    EXPECT_EQ(item->physicalMediaFolder()->pathFromMountPoint(), QStringLiteral("/MF"));
    EXPECT_EQ(item->fullPath(), folderPath());
    EXPECT_EQ(item->infoText(), QStringLiteral("Media/MF"));
    EXPECT_EQ(item->displayName(), QStringLiteral("Media Folder for A (located on Work)"));
    // With this flag set, the name drops both the library and the volume.
    item->setIsLinkedToFilteredLibrary(true);
    EXPECT_EQ(item->displayName(), QStringLiteral("Media Folder"));
    // Compare the item of a library's current media folder, which shows plain "mediasfolder" in a
    // later test.
    EXPECT_EQ(item->icon(), QStringLiteral("mediasfolder-old"));
    // The items may reach the volume's root list only once the event loop has run, so this polls
    // instead of reading the list once.
    EXPECT_TRUE(test::waitUntil([&] { return m_media->rootItems().size() == 2; }));

    // A path on no volume of the catalogue makes nothing.
    EXPECT_EQ(MediaFolderInstance::createOrReturn(QStringLiteral("relative/MF"), first), nullptr);
}

TEST_F(MediaFolderTest, SizesGainsAndBarsAddUpTheSharesOfItsEvents)
{
    const auto library = makeLibrary(QStringLiteral("A"), { QStringLiteral("Ev") });
    const auto ev = event(*library, QStringLiteral("Ev"));
    share(ev, QStringLiteral("o.mov"), T::Original, 10);
    share(ev, QStringLiteral("h.mov"), T::HQ, 20);
    const auto proxy = share(ev, QStringLiteral("p.mov"), T::Proxy, 30);
    const auto child = proxy->mediaFolderEventInstance();
    const auto item = itemOf(*proxy);
    // Three shares of one event make one child, so a reference of whichever type leads to the same
    // object.
    ASSERT_EQ(item->mediaFolderEvents().size(), 1u);
    // A fresh item without shares reports that it is being created; with an event under it, that
    // state is over.
    EXPECT_FALSE(item->isBeingCreated());

    EXPECT_EQ(child->totalSize(), 60u);
    EXPECT_EQ(child->hqSize(), 20u);
    EXPECT_EQ(child->proxySize(), 30u);
    EXPECT_EQ(child->originalsSize(), 10u);
    // Only optimized and proxy media count as gain: 20 + 30 = 50 of the 60 bytes. The 10 bytes of
    // the original stay out.
    EXPECT_EQ(child->potentialGain(), 50u);
    EXPECT_EQ(child->infoText(), QStringLiteral("1 original media, 1 optimized media, 1 proxy media"));
    EXPECT_EQ(item->totalSize(), 60u);
    EXPECT_EQ(item->potentialGain(), 50u);

    // The choice is made on the child and read on the item. With a single child, the item's fold
    // is simply that child's value.
    child->setShouldDelete(K::HQ, 1);
    EXPECT_EQ(child->gain(), 20u);
    EXPECT_EQ(item->gain(), 20u);
    EXPECT_EQ(item->shouldDelete(K::HQ), 1);
    // The quotient is computed in float and then widened, as 20.0 / 60.0 in double differs by more
    // than EXPECT_DOUBLE_EQ tolerates. Choosing a kind moves its whole share from kept to deleted:
    // 20 of 60 deleted, 0 kept.
    EXPECT_DOUBLE_EQ(item->barGraphDeletedPercent(K::HQ), double(20.0f / 60.0f));
    EXPECT_DOUBLE_EQ(item->barGraphKeptPercent(K::HQ), 0.0);
    EXPECT_DOUBLE_EQ(item->barGraphKeptPercent(K::Proxy), double(30.0f / 60.0f));
    EXPECT_DOUBLE_EQ(child->barGraphDeletedPercent(K::HQ), double(20.0f / 60.0f));
    child->setShouldDelete(K::Proxy, 1);
    EXPECT_EQ(child->gain(), 50u);
    EXPECT_EQ(item->gain(), 50u);
    EXPECT_TRUE(item->canDoClean());

    // The disk goes offline: nothing can be cleaned and the choices are reset.
    test::NotificationRecorder recorder;
    // Both steps are needed here: the volume changes state first, then the item is told to react.
    // The loop below looks at the child as well, since the item has to pass the reset down.
    m_media->setOnline(false);
    item->reactToOnlineStatus();
    for (K kind : { K::HQ, K::Proxy }) {
        EXPECT_FALSE(item->canDelete(kind));
        EXPECT_FALSE(child->canDelete(kind));
        EXPECT_EQ(item->shouldDelete(kind), 0);
        EXPECT_EQ(child->shouldDelete(kind), 0);
    }
    // The item is named by its RootItem base pointer, which in C++ need not equal the address of
    // the derived object. More than one update is accepted; only silence fails.
    EXPECT_GT(
        recorder.count(ModelNotifications::RootItemUpdated, static_cast<const RootItem*>(item.get())), 0);
    EXPECT_EQ(item->icon(), QStringLiteral("mediasfolder-disconnected"));
}

TEST_F(MediaFolderTest, RowsOfTheItemAndItsEventsOfferOptimizedAndProxyMedia)
{
    const auto library = makeLibrary(QStringLiteral("A"), { QStringLiteral("Ev") });
    const auto ev = event(*library, QStringLiteral("Ev"));
    const auto original = share(ev, QStringLiteral("o.mov"), T::Original, 10);
    share(ev, QStringLiteral("h.mov"), T::HQ, 20);
    const auto child = original->mediaFolderEventInstance();
    const auto item = itemOf(*original);
    child->setShouldDelete(K::HQ, 1);

    // With a single event, the item and its child have the same totals, so one set of expectations
    // serves both rows.
    for (const bool isItem : { true, false }) {
        test::RecordingRowView row;
        if (isItem)
            item->updateRow(row);
        else
            child->updateRow(row);
        EXPECT_EQ(row.totalSize, QStringLiteral("30 bytes"));
        EXPECT_TRUE(row.checkboxes[K::HQ].visible);
        EXPECT_EQ(row.checkboxes[K::HQ].state, 1);
        // The proxy checkbox shows although there are no proxy files, so visibility follows the
        // kind and not the size. Render media is not offered in these rows.
        EXPECT_TRUE(row.checkboxes[K::Proxy].visible);
        EXPECT_FALSE(row.checkboxes[K::Render].visible);
        // The chosen gain comes first, then the possible one. Both are 20, because the optimized
        // file is chosen, there is no proxy, and the original's 10 bytes do not count.
        EXPECT_EQ(row.gain, QStringLiteral("20 bytes / 20 bytes"));
        EXPECT_TRUE(row.menuEnabled);
        EXPECT_FALSE(row.openButton);
        EXPECT_FALSE(row.externalMediaButton);
        EXPECT_TRUE(row.exportsImage.isEmpty());
        EXPECT_FALSE(row.modified.isValid());
        EXPECT_FALSE(row.barGraph.expired());
    }

    // The event's original media are a link to their list.
    test::RecordingRowView row;
    child->updateRow(row);
    EXPECT_EQ(row.label, QStringLiteral("1 original media, 1 optimized media, 0 proxy media"));
    // This is an ASSERT because both runs are indexed below. Only the first run carries a link,
    // and its title names the library rather than the event.
    ASSERT_EQ(row.infoText.runs.size(), 2u);
    ASSERT_NE(row.infoText.runs[0].link, nullptr);
    EXPECT_EQ(row.infoText.runs[0].link->title, QStringLiteral("Original media for A"));
    EXPECT_TRUE(row.infoText.runs[0].link->showInFinder);
    EXPECT_EQ(row.infoText.runs[0].link->refs.size(), 1u);
    EXPECT_FALSE(row.infoText.runs[0].highlighted);
    EXPECT_EQ(row.infoText.runs[1].link, nullptr);
}

TEST_F(MediaFolderTest, ChoicesFoldUpAndPushDownForOptimizedAndProxyMedia)
{
    const auto library = makeLibrary(
        QStringLiteral("A"), { QStringLiteral("E1"), QStringLiteral("E2"), QStringLiteral("E3") });
    const auto r1 = share(event(*library, QStringLiteral("E1")), QStringLiteral("1.mov"), T::HQ, 10);
    const auto r2 = share(event(*library, QStringLiteral("E2")), QStringLiteral("2.mov"), T::HQ, 10);
    // E3 has only an original: it cannot delete optimized media.
    const auto r3 = share(event(*library, QStringLiteral("E3")), QStringLiteral("3.mov"), T::Original, 10);
    const auto item = itemOf(*r1);
    const auto c1 = r1->mediaFolderEventInstance(), c2 = r2->mediaFolderEventInstance(),
               c3 = r3->mediaFolderEventInstance();
    ASSERT_EQ(item->mediaFolderEvents().size(), 3u);
    ASSERT_FALSE(c3->canDelete(K::HQ));

    // Expected fold of the children's choices: 1 if all that can delete are chosen, 0 if none are,
    // -1 if they differ. E3 has no say: { 1, 1, 0 } folds to 1 and not to -1, and { 0, 0, 1 }
    // folds to 0 although E3 was asked for 1.
    const struct {
        int first, second, third;
        int folded;
    } cases[] = { { 1, 1, 0, 1 }, { 1, 0, 0, -1 }, { 0, 0, 0, 0 }, { 1, 1, 1, 1 }, { 0, 0, 1, 0 } };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.first << c.second << c.third);
        // The cases run on the same children, so all three choices are set each time to overwrite
        // what the case before left.
        c3->setShouldDelete(K::HQ, c.third);
        c1->setShouldDelete(K::HQ, c.first);
        c2->setShouldDelete(K::HQ, c.second);
        EXPECT_EQ(item->shouldDelete(K::HQ), c.folded);
    }

    // A mixed choice set from the window chooses all that can be chosen.
    item->setShouldDelete(K::HQ, -1);
    // The last case left E1 and E2 at 0, so these values come from the -1 alone. E3 stays at 0
    // without making the fold mixed, and the gain is 10 + 10 = 20.
    EXPECT_EQ(c1->shouldDelete(K::HQ), 1);
    EXPECT_EQ(c2->shouldDelete(K::HQ), 1);
    EXPECT_EQ(c3->shouldDelete(K::HQ), 0);
    EXPECT_EQ(item->shouldDelete(K::HQ), 1);
    EXPECT_EQ(item->gain(), 20u);
    // No child can delete proxy media: the item's choice folds back to 0.
    item->setShouldDelete(K::Proxy, 1);
    EXPECT_EQ(item->shouldDelete(K::Proxy), 0);
    EXPECT_EQ(c1->shouldDelete(K::Proxy), 0);
}

TEST_F(MediaFolderTest, AnItemLeavesWithItsLastShareUnlessItIsTheLibrarysCurrentMediaFolder)
{
    // Lets the settings below hold the folder's plain UTF-8 path where a bookmark is expected. The
    // resolver and the factory must be in place before makeLibrary, because the library makes its
    // item while it reads its settings.
    LibraryInstance::setBookmarkResolver(
        [](const QByteArray& data) { return std::optional(QString::fromUtf8(data)); });
    MediaFolderInstance::installLibraryFactory();
    test::FixtureFiles::makeFolder(folderPath());
    const auto current = makeLibrary(QStringLiteral("A"), { QStringLiteral("Ev") },
        { { QStringLiteral("libraryID"), QStringLiteral("L-A") },
            { QStringLiteral("mediaLocation"), folderPath().toUtf8() } });
    // The factory is static, so it is taken out once it has served. The item already made stays,
    // and the items looked up from here on are reached through share().
    LibraryInstance::setMediaFolderFactory(nullptr);
    ASSERT_EQ(current->mediaFolderPath(), folderPath());
    // The library made the item of its media folder as it read its settings.
    ASSERT_EQ(mediaOf(m_media)->physicalMediaFolders().size(), 1u);
    const auto made
        = mediaOf(m_media)->physicalMediaFolders()[0]->mediaFolderInstanceForLibrary(current.get());
    ASSERT_NE(made, nullptr);
    const auto other = makeLibrary(QStringLiteral("B"), { QStringLiteral("Ev") });
    const auto kept = share(event(*current, QStringLiteral("Ev")), QStringLiteral("a.mov"), T::HQ, 10);
    const auto dropped = share(event(*other, QStringLiteral("Ev")), QStringLiteral("b.mov"), T::HQ, 10);
    const auto currentItem = itemOf(*kept);
    // The share joins the item the library had made instead of creating a second one for the same
    // folder and library.
    EXPECT_EQ(currentItem, made);
    const auto otherItem = itemOf(*dropped);
    const auto folder = currentItem->physicalMediaFolder();
    EXPECT_TRUE(currentItem->isCurrentMediaFolder());
    EXPECT_EQ(currentItem->icon(), QStringLiteral("mediasfolder"));

    test::NotificationRecorder recorder;
    // The event first gets the reference as its list of optimized media, so that the removal on
    // the next line has this share to let go.
    event(*other, QStringLiteral("Ev"))->externalMedia().setReferences(T::HQ, { dropped });
    event(*other, QStringLiteral("Ev"))->externalMedia().removeAllExternalItemReferences();
    EXPECT_EQ(
        recorder.count(ModelNotifications::RootItemRemoved, static_cast<const RootItem*>(otherItem.get())),
        1);
    EXPECT_EQ(otherItem->physicalMediaFolder(), nullptr);
    // The folder outlives the item that left, because the other library's item still uses it.
    EXPECT_EQ(folder->mediaFolderInstances(), std::vector { currentItem });

    // The same two steps as for the other library, but this folder is the library's current one:
    // the item stays, empty, and no removal is announced.
    event(*current, QStringLiteral("Ev"))->externalMedia().setReferences(T::HQ, { kept });
    event(*current, QStringLiteral("Ev"))->externalMedia().removeAllExternalItemReferences();
    EXPECT_EQ(
        recorder.count(ModelNotifications::RootItemRemoved, static_cast<const RootItem*>(currentItem.get())),
        0);
    EXPECT_TRUE(currentItem->mediaFolderEvents().empty());
    EXPECT_EQ(mediaOf(m_media)->physicalMediaFolders().size(), 1u);

    // The library moves its media elsewhere: the empty item leaves with its folder.
    m_libraries.front().writeSettings({ { QStringLiteral("libraryID"), QStringLiteral("L-A") } });
    // Reads the rewritten settings, which no longer name a media location. The path has to be
    // empty before removeIfUnused(), since being the current folder is what kept the empty item
    // alive.
    current->analyseSettingsPlist(false);
    ASSERT_TRUE(current->mediaFolderPath().isEmpty());
    currentItem->removeIfUnused();
    // The recorder has been counting since before the first removal, so this is the total for the
    // item: 0 until now, then 1.
    EXPECT_EQ(
        recorder.count(ModelNotifications::RootItemRemoved, static_cast<const RootItem*>(currentItem.get())),
        1);
    // With its last item gone, the physical folder leaves the catalogue too.
    EXPECT_TRUE(mediaOf(m_media)->physicalMediaFolders().empty());
}

TEST_F(MediaFolderTest, AnItemRoundTripsWithItsSharesAndFindsMediaNames)
{
    const auto library = makeLibrary(QStringLiteral("A"), { QStringLiteral("Ev") });
    const auto ev = event(*library, QStringLiteral("Ev"));
    const auto original = share(ev, QStringLiteral("Beach Café.mov"), T::Original, 10);
    const auto hq = share(ev, QStringLiteral("h.mov"), T::HQ, 20);
    const auto item = itemOf(*hq);
    const auto child = hq->mediaFolderEventInstance();
    child->addExternalFileReference(hq, T::HQ); // listed once
    EXPECT_EQ(child->references(T::HQ).size(), 1u);
    item->setExpandedInOutlineView(true);

    const auto data
        = platform::KeyedArchiver::archivedData(std::static_pointer_cast<platform::Archivable>(item));
    ASSERT_TRUE(data) << data.error().toStdString();
    const auto decoded = platform::KeyedUnarchiver::unarchivedObject<MediaFolderInstance>(*data);
    ASSERT_TRUE(decoded) << decoded.error().toStdString();
    const auto& copy = *decoded;
    // The copy is compared by UUID, as the archive identifies the folder, the library and the
    // event that way.
    EXPECT_EQ(copy->physicalMediaFolderUUID(), item->physicalMediaFolder()->uuid());
    EXPECT_EQ(copy->libraryUUID(), library->uuid());
    EXPECT_EQ(copy->totalSize(), 30u);
    EXPECT_EQ(copy->hqSize(), 20u);
    EXPECT_TRUE(copy->expandedInOutlineView());
    ASSERT_EQ(copy->mediaFolderEvents().size(), 1u);
    const auto copiedChild = copy->mediaFolderEvents()[0];
    // The child's link to its parent must lead to the decoded item, not to the one that was
    // archived.
    EXPECT_EQ(copiedChild->mediaFolderInstance(), copy);
    EXPECT_EQ(copiedChild->eventInstanceUUID(), ev->uuid());
    EXPECT_EQ(copiedChild->archivedReferenceUUIDs(T::HQ), QStringList { hq->uuid() });
    EXPECT_EQ(copiedChild->archivedReferenceUUIDs(T::Original), QStringList { original->uuid() });
    // The 20 bytes of optimized media come back with the copy, yet its child offers nothing to
    // delete.
    EXPECT_FALSE(copiedChild->canDelete(K::HQ));

    SearchCondition condition;
    condition.setSearchMediaFileNames(true);
    condition.setSearchLibraryNames(true);
    // "cafe" has to find "Beach Café.mov", so both case and accents are ignored. The library is
    // called A and does not match, which leaves the hit on the child alone.
    condition.setText(QStringLiteral("cafe"));
    EXPECT_TRUE(item->updateSearchCondition(condition));
    EXPECT_TRUE(item->searchMatchesChild());
    EXPECT_FALSE(item->searchMatchesName());
    EXPECT_TRUE(original->matchesSearch());
    EXPECT_FALSE(hq->matchesSearch());
    EXPECT_EQ(item->closedDisclosureIcon(), QStringLiteral("pictos-closed-search"));
    condition.setText(QString());
    // An empty text still returns true, but the match mark set by the previous search has to be
    // cleared.
    EXPECT_TRUE(item->updateSearchCondition(condition));
    EXPECT_FALSE(child->searchMatchesMediaName());
}

} // namespace
} // namespace qy
