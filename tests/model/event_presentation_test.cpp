/*
 * Checks what a view is given to show for an event: the row's texts, icons and bar graph, the info
 * text with its links, the matches of a search and the warning icon. A fixture builds a library
 * with one event on a fake volume, and the tests put sizes, counts, notes and references into that
 * event by hand, then read back a recording row view or returned values. Search results are kept
 * inside the presentation between calls, so what a read gives depends on the last
 * updateSearchCondition before it. The last test does the row check for an event of a cache, built
 * from its own fixture.
 */
#include "fixtures/fake_volume.h"
#include "fixtures/library_fixture.h"
#include "model/byte_count_format.h"
#include "model/cache_instance.h"
#include "model/event_external_media.h"
#include "model/event_instance.h"
#include "model/event_presentation.h"
#include "model/external_file_reference.h"
#include "model/library_instance.h"
#include "model/search_condition.h"
#include "recording_row_view.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace qy {
namespace {

using test::CacheFixture;
using test::FakeVolume;
using test::LibraryFixture;
using test::RecordingRowView;

class EventPresentationTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_volume = std::make_shared<FakeVolume>(m_dir.path(), QStringLiteral("Disk"));
        LibraryFixture fixture(m_dir.path() + QStringLiteral("/Edit"), QStringLiteral("Trip"));
        fixture.addEvent(QStringLiteral("Day 1"));
        // The library is created from its path within the volume: mid() cuts off the mount folder
        // and keeps the slash, which leaves "/Edit/Trip.fcpbundle".
        m_library = LibraryInstance::create(fixture.path().mid(m_dir.path().size()), m_volume);
        // front() needs a list that is not empty, and a fatal failure in SetUp keeps the test body
        // from running with a null m_event.
        ASSERT_EQ(m_library->events().size(), 1u);
        m_event = m_library->events().front();
    }

    std::shared_ptr<ExternalFileReference> addReference(const QString& leaf)
    {
        auto reference = std::make_shared<ExternalFileReference>();
        reference->setInternalLeafName(leaf);
        // This is a copy of the event's list, so the longer list has to be set back for the event
        // to see the new reference. The reference carries a leaf name only, with no physical file
        // behind it.
        auto references = m_event->externalMedia().references(ExternalFileType::Original);
        references.push_back(reference);
        m_event->externalMedia().setReferences(ExternalFileType::Original, references);
        return reference;
    }

    EventPresentation& presentation() { return m_event->presentation(); }

    // Members are destroyed in reverse order, so the folder is removed only after the event, the
    // library and the volume that use it.
    QTemporaryDir m_dir;
    std::shared_ptr<FakeVolume> m_volume;
    std::shared_ptr<LibraryInstance> m_library;
    std::shared_ptr<EventInstance> m_event;
};

TEST_F(EventPresentationTest, RowGainAndBarGraphFollowTheChoices)
{
    // Only generated media can be gained: hq 3000 + proxy 1000 + renderMedia 2000 = 6000 bytes,
    // shown as "6 KB". The 4000 bytes of originals count in the total alone.
    EventSizes sizes;
    sizes.total = 10000;
    sizes.originals = 4000;
    sizes.hq = 3000;
    sizes.proxy = 1000;
    sizes.renderMedia = 2000;
    m_event->setSizes(sizes);
    m_event->updatePotentialGain();
    for (GeneratedMediaKind kind : kGeneratedMediaKinds)
        m_event->setCanDelete(kind, true);

    RecordingRowView row;
    presentation().updateRow(m_event, row);
    EXPECT_EQ(row.icon, QStringLiteral("event"));
    EXPECT_FALSE(row.editable);
    EXPECT_EQ(row.gain, QStringLiteral("6 KB"));
    EXPECT_EQ(row.commentImage, QStringLiteral("comment-off"));
    EXPECT_EQ(row.exportsImage, QStringLiteral("shared-off"));
    EXPECT_FALSE(row.openButton);
    // The row holds the graph weakly. Locking it here keeps one graph object for the rest of the
    // test, so later reads show whether it follows the event.
    const auto graph = row.barGraph.lock();
    ASSERT_TRUE(graph);
    EXPECT_EQ(graph->barGraphTotalSize(), 10000u);
    // The expected value is divided in float and then widened. 0.3f is about 0.3000000119 as a
    // double, too far from 0.3 for EXPECT_DOUBLE_EQ, so a plain 0.3 would fail.
    EXPECT_DOUBLE_EQ(graph->barGraphKeptPercent(GeneratedMediaKind::HQ), static_cast<double>(3000.0f / 10000.0f));
    EXPECT_EQ(graph->barGraphDeletedPercent(GeneratedMediaKind::HQ), 0.0);

    // Choosing HQ moves its 3000 bytes from the kept to the deleted part of the bar, and the gain
    // text then shows the chosen amount before the possible one.
    m_event->setShouldDelete(GeneratedMediaKind::HQ, 1);
    EXPECT_TRUE(EventPresentation::canDoClean(*m_event));
    presentation().updateRow(m_event, row);
    EXPECT_EQ(row.gain, QStringLiteral("3 KB / 6 KB"));
    EXPECT_EQ(row.checkboxes[GeneratedMediaKind::HQ].state, 1);
    EXPECT_EQ(graph->barGraphKeptPercent(GeneratedMediaKind::HQ), 0.0);
    EXPECT_DOUBLE_EQ(graph->barGraphDeletedPercent(GeneratedMediaKind::HQ), static_cast<double>(3000.0f / 10000.0f));

    // No updateRow comes between this and the next read, so the graph has to take the sizes from
    // the event at the time it is asked. A total of 0 must give 0 and not a division by zero.
    m_event->setSizes(EventSizes {});
    EXPECT_EQ(graph->barGraphDeletedPercent(GeneratedMediaKind::HQ), 0.0) << "nothing to divide";

    m_volume->setOnline(false);
    // The same row object is filled again, so updateRow must overwrite what it set while the
    // volume was online, such as the "event" icon.
    presentation().updateRow(m_event, row);
    EXPECT_EQ(row.icon, QStringLiteral("event-introuvable-or-disconnected"));
    EXPECT_EQ(row.commentImage, QStringLiteral("comment-offsansplus"));
    EXPECT_FALSE(row.nameAccessible);
    EXPECT_FALSE(row.menuEnabled);
    EXPECT_FALSE(EventPresentation::canDoClean(*m_event));
}

TEST_F(EventPresentationTest, InfoTextLinksToTheMediaThatExist)
{
    // The external count is 0 although a reference is added next, which shows that the count
    // decides about the link and not the list.
    m_event->setMediaCounts(2, 0);
    addReference(QStringLiteral("far.mov"));
    InfoText text = presentation().infoText(*m_event);
    EXPECT_EQ(text.plainText(), QStringLiteral("2 internal media, 0 external media"));
    ASSERT_EQ(text.runs.size(), 3u);
    EXPECT_FALSE(text.runs[0].link) << "no file names, no link";
    EXPECT_FALSE(text.runs[2].link) << "a count of 0 gives no link, whatever the list";

    m_event->setInternalOriginalLeafnames({ QStringLiteral("a.mov"), QStringLiteral("b.mov") });
    m_event->setMediaCounts(2, 1);
    text = presentation().infoText(*m_event);
    // A run's link is optional, so it is asserted before it is read. The title names the library,
    // "Trip", and not the event, "Day 1".
    ASSERT_TRUE(text.runs[0].link);
    EXPECT_EQ(text.runs[0].link->title, QStringLiteral("Internal media for Trip"));
    EXPECT_TRUE(text.runs[0].link->allowCopy);
    EXPECT_FALSE(text.runs[0].link->showInFinder);
    EXPECT_EQ(text.runs[0].link->folder, m_dir.path() + QStringLiteral("/Edit/Trip.fcpbundle/Day 1/Original Media"));
    EXPECT_EQ(text.runs[0].link->filenames.size(), 2);
    ASSERT_TRUE(text.runs[2].link);
    EXPECT_EQ(text.runs[2].link->title, QStringLiteral("External media for Trip"));
    EXPECT_TRUE(text.runs[2].link->showInFinder);
    EXPECT_EQ(text.runs[2].link->refs.size(), 1u);
}

TEST_F(EventPresentationTest, SearchFindsMediaByFileNameAndClipDetails)
{
    m_event->setInternalOriginalLeafnames({ QStringLiteral("Interview.mov"), QStringLiteral("B-roll.mov") });
    const auto far = addReference(QStringLiteral("Drone.mov"));
    const auto other = addReference(QStringLiteral("Crowd.mov"));
    // The details are keyed by the clip's path. "Drone.mov" is also the leaf name of a reference,
    // so a match there counts as external; no reference is called "Interview.mov", so a match
    // there counts as internal.
    m_event->setClipDetails({
        { QStringLiteral("/Volumes/X/Drone.mov"),
          QVariantMap { { QStringLiteral("displayName"), QStringLiteral("Aerial") },
                        { QStringLiteral("keywords"), QVariantList { QStringLiteral("sky") } } } },
        { QStringLiteral("Original Media/Interview.mov"),
          QVariantMap { { QStringLiteral("notes"), QStringLiteral("great sky answer") } } },
    });

    SearchCondition condition;
    condition.setText(QStringLiteral("drone"));
    condition.setSearchMediaFileNames(true);
    EXPECT_TRUE(presentation().updateSearchCondition(*m_event, condition));
    EXPECT_TRUE(presentation().searchMatchesExternalMedia());
    EXPECT_FALSE(presentation().searchMatchesInternalMedia());
    EXPECT_TRUE(far->matchesSearch());
    EXPECT_FALSE(other->matchesSearch());

    // With file names switched off, both matches must come from the clip details: the keyword
    // "sky" for the external clip and the notes "great sky answer" for the internal one. Case is
    // ignored.
    condition.setText(QStringLiteral("SKY"));
    condition.setSearchMediaFileNames(false);
    condition.setSearchMediaKeywords(true);
    condition.setSearchMediaNotes(true);
    EXPECT_TRUE(presentation().updateSearchCondition(*m_event, condition));
    EXPECT_TRUE(presentation().searchMatchesExternalMedia());
    EXPECT_TRUE(presentation().searchMatchesInternalMedia()) << "a clip without a reference is internal";
    EXPECT_EQ(presentation().matchedInternalMediaFilenames(), QStringList { QStringLiteral("Interview.mov") });
    InfoText text = presentation().infoText(*m_event);
    EXPECT_TRUE(text.runs[0].highlighted);
    EXPECT_EQ(text.runs[0].link->matchesSearch, QStringList { QStringLiteral("Interview.mov") });

    // "Aerial" occurs only as a clip's displayName, and keywords and notes are now switched off as
    // well.
    condition.setText(QStringLiteral("aerial"));
    condition.setSearchMediaKeywords(false);
    condition.setSearchMediaNotes(false);
    EXPECT_FALSE(presentation().updateSearchCondition(*m_event, condition)) << "names are not searched";

    // The list of names is empty here because the search for "aerial" had already found nothing;
    // an empty text does not clear it, as the next test shows.
    condition.setText(QString());
    EXPECT_FALSE(presentation().updateSearchCondition(*m_event, condition));
    EXPECT_FALSE(presentation().searchMatchesExternalMedia());
    EXPECT_FALSE(presentation().searchMatchesInternalMedia());
    EXPECT_TRUE(presentation().matchedInternalMediaFilenames().isEmpty());
}

TEST_F(EventPresentationTest, AnEmptySearchKeepsTheLastMatchedFileNames)
{
    m_event->setInternalOriginalLeafnames({ QStringLiteral("Interview.mov") });
    SearchCondition condition;
    condition.setText(QStringLiteral("inter"));
    condition.setSearchMediaFileNames(true);
    condition.setSearchEventComments(true);
    m_event->setNotes(QStringLiteral("Interviews"));
    ASSERT_TRUE(presentation().updateSearchCondition(*m_event, condition));
    EXPECT_TRUE(presentation().searchMatchesComment());
    EXPECT_EQ(presentation().commentImage(*m_event), QStringLiteral("comment-on-search"));
    // An empty text resets the match flags but leaves the names of the former search. A caller
    // must therefore not take a filled list as a sign that a search is active.
    condition.setText(QString());
    EXPECT_FALSE(presentation().updateSearchCondition(*m_event, condition));
    EXPECT_FALSE(presentation().searchMatchesComment());
    EXPECT_EQ(presentation().matchedInternalMediaFilenames(), QStringList { QStringLiteral("Interview.mov") });
}

TEST_F(EventPresentationTest, WarningImage)
{
    // The rows fix the precedence: legacy wins over missing, and missing wins over the yellow
    // warning. The yellow setting also picks between the two icons for missing media.
    const struct {
        bool legacy, missing, yellow;
        const char* image;
    } cases[] = {
        { true, true, true, "picto-alerte-red" },
        { false, true, true, "picto-alerte" },
        { false, true, false, "picto-alerte-white" },
        { false, false, true, "picto-attention" },
    };
    for (const auto& c : cases) {
        // setWarnings takes missing before legacy, while the table lists legacy first; swapping
        // the two arguments would still compile.
        m_event->setWarnings(true, false, c.missing, c.legacy, false);
        m_event->setDisplayYellowWarnings(c.yellow);
        EXPECT_EQ(EventPresentation::externalMediaIcon(*m_event), QString::fromLatin1(c.image));
    }
}

TEST(CacheEventPresentationTest, ACacheEventHasItsOwnIconAndNoExportsImage)
{
    QTemporaryDir dir;
    auto volume = std::make_shared<FakeVolume>(dir.path(), QStringLiteral("Disk"));
    CacheFixture fixture(dir.path(), QStringLiteral("Trip"), QStringLiteral("L"), 1);
    fixture.addEvent(QStringLiteral("Day 1"));
    const auto cache = CacheInstance::create(fixture.path().mid(dir.path().size()), volume);
    ASSERT_EQ(cache->events().size(), 1u);
    const auto event = cache->events().front();
    EXPECT_EQ(EventPresentation::icon(*event), QStringLiteral("event-cache"));
    // A null string stands for no image at all, unlike the "shared-off" that an event of a library
    // gets.
    EXPECT_TRUE(event->presentation().exportsImage(*event).isNull());
    RecordingRowView row;
    event->presentation().updateRow(event, row);
    // A cache event offers no choice for optimized media, so that checkbox is hidden while the one
    // for render files stays.
    EXPECT_FALSE(row.checkboxes[GeneratedMediaKind::HQ].visible);
    EXPECT_TRUE(row.checkboxes[GeneratedMediaKind::Render].visible);
}

} // namespace
} // namespace qy
