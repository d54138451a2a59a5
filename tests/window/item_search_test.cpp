/*
 * Exercises a search that takes text and a set of scopes and hands back a predicate over root
 * items. The fixture writes two libraries to a temporary directory, loads them through a fake
 * volume and fills in the names that the different scopes look at. Tests pass ItemSearch hooks
 * that write into the fixture's members, then drive it directly or through an attached
 * SearchField. Results arrive on a later turn of the event loop, so the tests wait before they
 * look at what was shown.
 */
#include "window/item_search.h"

#include "catalogue/preferences.h"
#include "fixtures/fake_volume.h"
#include "fixtures/library_fixture.h"
#include "model/event_external_media.h"
#include "model/event_instance.h"
#include "model/event_project_list.h"
#include "model/external_file_reference.h"
#include "model/finder_comments.h"
#include "model/library_instance.h"
#include "model/project_instance.h"
#include "model/search_condition.h"
#include "platform/user_defaults.h"
#include "support/event_loop.h"
#include "ui/search_field.h"

#include <QAbstractButton>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace qy {
namespace {

// Two libraries: "Harbour", in which each scope has a word of its own, and
// "Quiet", which matches none of them.
class ItemSearchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Settings go to a file in the temporary directory, so what one test stores cannot reach
        // the next.
        m_defaults.useFile(m_dir.filePath("Quillory.conf"));
        test::LibraryFixture harbour(m_dir.path(), QStringLiteral("Harbour"));
        test::EventFixture lighthouse = harbour.addEvent(QStringLiteral("Lighthouse"));
        lighthouse.addProject(QStringLiteral("Anchor Cut"));
        ASSERT_TRUE(FinderComments::setComment(QStringLiteral("Storm warning"), lighthouse.path()));
        test::LibraryFixture quiet(m_dir.path(), QStringLiteral("Quiet"));
        quiet.addEvent(QStringLiteral("Other"));
        // The paths are relative to the volume, whose root is m_dir, so the bundles must have been
        // written there before this point.
        m_harbour = LibraryInstance::create(QStringLiteral("/Harbour.fcpbundle"), m_volume);
        m_quiet = LibraryInstance::create(QStringLiteral("/Quiet.fcpbundle"), m_volume);

        ASSERT_EQ(m_harbour->events().size(), 1u);
        const auto event = m_harbour->events().front();
        // The comment is read in the background.
        ASSERT_TRUE(test::waitUntil([&] { return event->notes() == QLatin1String("Storm warning"); }));
        event->setInternalOriginalLeafnames({ QStringLiteral("Seagull.mov") });
        // The reference gives the media scope a second name, one that is not among the event's
        // original leaf names, so a test can tell which of the two matched.
        m_reference = std::make_shared<ExternalFileReference>();
        m_reference->setInternalLeafName(QStringLiteral("Far.mov"));
        event->externalMedia().setReferences(ExternalFileType::Original, { m_reference });
        // Add the project by hand only if loading has not listed it already; the exports below
        // need exactly one project to sit on.
        if (event->projectList().projects().empty())
            event->projectList().addProject(ProjectInstance::create(QStringLiteral("Anchor Cut"), event));
        ASSERT_EQ(event->projectList().projects().size(), 1u);
        event->projectList().projects().front()->setExports(
            { QVariantMap { { QStringLiteral("title"), QStringLiteral("Pier Final") } } });
    }

    ItemSearch::Hooks hooks()
    {
        // The hooks capture the fixture and overwrite m_shown on each run, so it holds the latest
        // result only. Harbour is tested before Quiet, which fixes the order that expected lists
        // must use.
        return { [this] { return std::vector<std::shared_ptr<RootItem>> { m_harbour, m_quiet }; },
                 [this](const ItemSearch::Predicate& predicate) {
                     ++m_filterRuns;
                     m_shown.clear();
                     for (const auto& item : { m_harbour, m_quiet })
                         if (predicate(*item))
                             m_shown.append(item->displayName());
                 },
                 [this](bool textIsEmpty) { m_lastTextWasEmpty = textIsEmpty; } };
    }

    QTemporaryDir m_dir;
    platform::UserDefaults m_defaults;
    Preferences m_preferences { m_defaults };
    // Members are initialised in declaration order: the volume needs m_dir, and m_preferences
    // needs m_defaults, so neither may move above what it uses.
    std::shared_ptr<test::FakeVolume> m_volume = std::make_shared<test::FakeVolume>(m_dir.path(), "Disk");
    std::shared_ptr<LibraryInstance> m_harbour;
    std::shared_ptr<LibraryInstance> m_quiet;
    std::shared_ptr<ExternalFileReference> m_reference;
    SearchCondition m_condition;
    int m_filterRuns = 0;
    QStringList m_shown;
    bool m_lastTextWasEmpty = false;
};

TEST_F(ItemSearchTest, EachScopeAloneFindsOnlyItsOwnMatches)
{
    // In scope order: libraries, events, projects, media, comments, exports.
    const char* words[6] = { "harb", "lightho", "anchor", "seagull", "storm", "pier" };
    ItemSearch search(m_condition, hooks());
    for (int wordScope = 0; wordScope < 6; ++wordScope) {
        // Each word is tried with each scope, 36 searches in all. "storm" must show Harbour with
        // scope 4 and nothing with the other five, which proves that scopes do not leak into one
        // another.
        for (int scope = 0; scope < 6; ++scope) {
            ItemSearch::Scopes scopes {};
            scopes[scope] = true;
            search.search(QString::fromLatin1(words[wordScope]), scopes);
            ASSERT_TRUE(test::waitUntil([&] { return search.lastText() == QLatin1String(words[wordScope]); }));
            // From the second scope on the word is the same as before, so the wait above may be
            // satisfied at once; this turn of the loop lets a queued search run before m_shown is
            // read.
            QCoreApplication::processEvents();
            const QStringList expected = scope == wordScope ? QStringList { QStringLiteral("Harbour") } : QStringList();
            EXPECT_EQ(m_shown, expected) << words[wordScope] << " with scope " << scope;
        }
    }
    // With no text nothing is filtered out, even though no scope is on.
    search.search(QString(), {});
    ASSERT_TRUE(test::waitUntil([&] { return m_lastTextWasEmpty; }));
    EXPECT_EQ(m_shown, QStringList({ QStringLiteral("Harbour"), QStringLiteral("Quiet") }));
}

TEST_F(ItemSearchTest, ABurstOfKeystrokesAppliesOnlyTheLastSearch)
{
    m_preferences.registerDefaults();
    SearchField field;
    ItemSearch search(m_condition, hooks());
    search.attach(&field, m_preferences);
    QTest::keyClicks(&field, QStringLiteral("storm"));
    EXPECT_EQ(m_filterRuns, 0) << "searches run on the next turn";
    // The wait is long enough for surplus runs to show up, so a count of one means the five keys
    // were merged and not merely delayed.
    QTest::qWait(50);
    EXPECT_EQ(m_filterRuns, 1);
    EXPECT_EQ(m_condition.text(), QStringLiteral("storm"));
    EXPECT_EQ(m_shown, QStringList({ QStringLiteral("Harbour") }));
    EXPECT_FALSE(m_lastTextWasEmpty);
}

TEST_F(ItemSearchTest, ReferenceMarksAreClearedBeforeEachSearch)
{
    ItemSearch search(m_condition, hooks());
    ItemSearch::Scopes media {};
    media[3] = true;
    search.search(QStringLiteral("far"), media);
    ASSERT_TRUE(test::waitUntil([&] { return m_filterRuns == 1; }));
    EXPECT_TRUE(m_reference->matchesSearch());
    // "harb" matches no media name, so the mark left by "far" can only go away if the new search
    // clears it.
    search.search(QStringLiteral("harb"), media);
    ASSERT_TRUE(test::waitUntil([&] { return m_filterRuns == 2; }));
    EXPECT_FALSE(m_reference->matchesSearch());
}

TEST_F(ItemSearchTest, ScopesAreRestoredStoredAndNeverAllOff)
{
    m_preferences.registerDefaults();
    // A stored set with nothing on is not taken over as it is: attaching falls back to libraries
    // alone.
    m_preferences.setSearchScopes({ false, false, false, false, false, false });
    SearchField field;
    ItemSearch search(m_condition, hooks());
    search.attach(&field, m_preferences);
    EXPECT_EQ(ItemSearch::scopesOf(field), (ItemSearch::Scopes { true, false, false, false, false, false }));

    field.eventsButton()->click();
    ASSERT_TRUE(test::waitUntil([&] { return m_filterRuns == 1; }));
    EXPECT_TRUE(m_defaults.boolValue(QStringLiteral("searchEvents")));
    EXPECT_FALSE(m_defaults.boolValue(QStringLiteral("searchProjects")));
    EXPECT_TRUE(m_condition.searchEventNames());
    EXPECT_FALSE(m_condition.searchProjectNames());

    // Both scopes that were on are now switched off. The field allows that until a key is typed,
    // which turns on all six, not just libraries as attaching does.
    field.librariesButton()->click();
    field.eventsButton()->click();
    EXPECT_FALSE(field.anyScopeOn());
    QTest::keyClicks(&field, QStringLiteral("p"));
    for (int scope = 0; scope < SearchField::ScopeCount; ++scope)
        EXPECT_TRUE(field.isScopeOn(SearchField::Scope(scope))) << scope;
    // The widened set is stored as well, not just shown on the buttons.
    EXPECT_EQ(m_preferences.searchScopes(), SearchScopes());
    ASSERT_TRUE(test::waitUntil([&] { return m_condition.text() == QLatin1String("p"); }));
    EXPECT_TRUE(m_condition.searchExportedNames());
}

} // namespace
} // namespace qy
