/*
 * Checks how an outline row is drawn as part of a group: as its head, a member, its last row,
 * alone, or with no grouping. The fixture links one library to a cache and an external media group
 * and leaves a second library without companions. The tests hand a row, the row below it and its
 * expanded state to a grouping object made from display filters and a search flag, then change the
 * links or the filters and ask again.
 */
#include "window/row_grouping.h"

#include "fixtures/fake_volume.h"
#include "fixtures/library_fixture.h"
#include "model/cache_instance.h"
#include "model/event_instance.h"
#include "model/external_media_group_instance.h"
#include "model/library_instance.h"
#include "model/placeholder_instance.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace qy {
namespace {

using test::CacheFixture;
using test::FakeVolume;
using test::LibraryFixture;
using Object = OutlineModel::Object;

// A library grouped with its cache and external media, a library standing
// alone, and their events.
class RowGroupingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_volume = std::make_shared<FakeVolume>(m_dir.path(), QStringLiteral("Edit"));
        m_grouped = library(QStringLiteral("Grouped"));
        m_single = library(QStringLiteral("Single"));
        const CacheFixture cache(m_dir.path(), QStringLiteral("Grouped"), QStringLiteral("ID"), 1);
        m_cache = CacheInstance::create(cache.path().mid(m_dir.path().size()), m_volume);
        m_cache->setLibrary(m_grouped);
        m_cacheEvent = EventInstance::create(QStringLiteral("/Render"), m_cache);
        m_group = std::make_shared<ExternalMediaGroupInstance>();
        m_group->setVolume(m_volume);
        m_group->setLibrary(m_grouped);
        m_group->setLinkedToFilteredLibrary(true);
        LibraryGroup links;
        // The library's side of the links. The cache and the media group were told their library
        // above; the result depends on both sides, and the first test changes each in turn.
        links.cache = m_cache;
        links.externalCachePointsBack = true;
        links.hasExistingMediaFilesGroup = true;
        m_grouped->setGroup(links);
        m_groupedEvent = EventInstance::create(QStringLiteral("/Day 1"), m_grouped);
        m_singleEvent = EventInstance::create(QStringLiteral("/Day 1"), m_single);
    }

    // Builds a library on disk and returns its instance. It uses m_volume, so SetUp has to create
    // that first.
    std::shared_ptr<LibraryInstance> library(const QString& name)
    {
        LibraryFixture fixture(m_dir.path(), name);
        return LibraryInstance::create(fixture.path().mid(m_dir.path().size()), m_volume);
    }

    static Object row(const std::shared_ptr<RootItem>& item) { return item; }

    RowGrouping grouping(bool searching = false, DisplayFilters filters = {}) const
    {
        RowGrouping::Context context;
        context.filters = filters;
        // One of these three filters is enough to turn grouping on, so a test that wants it off
        // has to clear all three.
        context.grouping = filters.libraries || filters.open || filters.problem;
        context.searching = searching;
        return RowGrouping(context);
    }

    QTemporaryDir m_dir;
    std::shared_ptr<FakeVolume> m_volume;
    std::shared_ptr<LibraryInstance> m_grouped;
    std::shared_ptr<LibraryInstance> m_single;
    std::shared_ptr<CacheInstance> m_cache;
    std::shared_ptr<EventInstance> m_cacheEvent;
    std::shared_ptr<ExternalMediaGroupInstance> m_group;
    std::shared_ptr<EventInstance> m_groupedEvent;
    std::shared_ptr<EventInstance> m_singleEvent;
};

TEST_F(RowGroupingTest, RowsOfALibraryAreDrawnAsOneGroup)
{
    const RowGrouping g = grouping();
    // Named variables, because the table keeps the addresses of the following rows and they have
    // to live as long as the cases.
    const Object cache = row(m_cache);
    const Object group = row(m_group);
    const Object cacheEvent = m_cacheEvent;
    const Object single = row(m_single);
    // The input and result of one groupType call; next is the row below, null at the end of the
    // outline.
    struct Case {
        const char* name;
        Object row;
        const Object* next;
        bool expanded;
        RowGroupType expected;
    };
    // The row below decides where a group ends: the same cache event is a Member before the
    // external media and Last before the other library. A library with companions is Head and its
    // event a Member; without them both are Single.
    const std::vector<Case> cases {
        { "library with companions", row(m_grouped), &cache, false, RowGroupType::Head },
        { "library alone", row(m_single), nullptr, false, RowGroupType::Single },
        { "event of a grouped library", m_groupedEvent, nullptr, false, RowGroupType::Member },
        { "event of a library alone", m_singleEvent, nullptr, false, RowGroupType::Single },
        { "cache before external media", row(m_cache), &group, false, RowGroupType::Member },
        { "expanded cache", row(m_cache), &cacheEvent, true, RowGroupType::Member },
        { "cache event before the group's next row", m_cacheEvent, &group, false, RowGroupType::Member },
        { "cache event before another library", m_cacheEvent, &single, false, RowGroupType::Last },
        { "external media before another library", row(m_group), &single, false, RowGroupType::Last },
        { "external media at the end", row(m_group), nullptr, false, RowGroupType::Last },
    };
    for (const Case& c : cases)
        EXPECT_EQ(g.groupType(c.row, c.next, c.expanded), c.expected) << c.name;

    // Not linked to a shown library: alone even right under its library.
    m_group->setLinkedToFilteredLibrary(false);
    EXPECT_EQ(g.groupType(row(m_group), nullptr, false), RowGroupType::Single);
    // A cache whose library has nothing more to show ends the group.
    LibraryGroup links = m_grouped->group();
    // Changes a copy of the links, which has no effect on the library until setGroup hands it
    // back.
    links.hasExistingMediaFilesGroup = false;
    m_grouped->setGroup(links);
    EXPECT_EQ(g.groupType(row(m_cache), &single, false), RowGroupType::Last);
    // A placeholder for a cache that cannot be found.
    const auto placeholder = PlaceholderCacheInstance::create(m_grouped);
    // The media group is still out of the links here, so the placeholder closes the group as the
    // cache did.
    EXPECT_EQ(g.groupType(row(placeholder), nullptr, false), RowGroupType::Last);
}

TEST_F(RowGroupingTest, SearchingOrNoGroupingDrawsEveryRowUngrouped)
{
    DisplayFilters noLibraries;
    noLibraries.libraries = noLibraries.open = noLibraries.problem = false;
    // Two separate ways to the same result: a search with the default filters, and no search with
    // the three library filters cleared.
    for (const RowGrouping& g : { grouping(true), grouping(false, noLibraries) }) {
        EXPECT_EQ(g.groupType(row(m_grouped), nullptr, false), RowGroupType::None);
        EXPECT_EQ(g.groupType(Object(m_groupedEvent), nullptr, false), RowGroupType::None);
        EXPECT_EQ(g.groupType(row(m_cache), nullptr, false), RowGroupType::None);
    }
    // Caches hidden: the cache no longer makes its library a group head.
    DisplayFilters noCaches;
    noCaches.caches = noCaches.externalMedia = false;
    // The links still name the cache and the media group; the filters alone make the answer differ
    // from the next line's.
    EXPECT_FALSE(grouping(false, noCaches).libraryHasGroupedItems(*m_grouped));
    EXPECT_TRUE(grouping().libraryHasGroupedItems(*m_grouped));
}

} // namespace
} // namespace qy
