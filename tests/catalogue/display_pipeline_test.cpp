/*
 * Checks which catalogue rows the filters let through, how rows are ordered, and how a regroup
 * ties a library to its cache. The first fixture builds one item per state or kind in a temporary
 * folder, and the filter and sort tests fetch them by name. The second fixture reads bundles
 * through one fake volume, then hands the items to another volume, which the tests regroup before
 * they look at links, sizes or order. In its linking tests the Film bundle has to be written
 * first, because the caches take its file number and the library takes its path.
 */
#include "catalogue/display_pipeline.h"

#include "catalogue/item_kinds.h"
#include "fixtures/fake_volume.h"
#include "fixtures/fixture_files.h"
#include "fixtures/library_fixture.h"
#include "model/cache_instance.h"
#include "model/event_instance.h"
#include "model/external_media_group_instance.h"
#include "model/library_instance.h"
#include "model/placeholder_instance.h"
#include "volumes/source_instance.h"
#include "volumes/volume_instance.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>

namespace qy {
namespace {

using test::CacheFixture;
using test::FakeVolume;
using test::FixtureFiles;
using test::LibraryFixture;
using Button = DisplayFilters::Button;

// One item of each state and kind the filters tell apart, on a disk that is
// mounted and one that is not.
class DisplayPipelineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // Both volumes are rooted in the same temporary folder, so the online state, switched off
        // for Archive further down, is what sets their items apart.
        m_online = std::make_shared<FakeVolume>(m_dir.path(), QStringLiteral("Edit"));
        m_away = std::make_shared<FakeVolume>(m_dir.path(), QStringLiteral("Archive"));

        m_items["plain"] = library(m_online, QStringLiteral("Plain"), false);
        m_items["problem"] = library(m_online, QStringLiteral("Problem"), true);
        m_items["missing"] = library(m_online, QStringLiteral("Missing"), false);
        m_items["missing"]->setMissing(true);
        m_items["offline problem"] = library(m_away, QStringLiteral("Offline Problem"), true);
        // The volume goes offline only after its library is built, so the bundle is read and its
        // information icon checked while the volume is still online.
        m_away->setOnline(false);
        // Open in the editor on another machine.
        LibraryFixture open(m_dir.path(), QStringLiteral("Open"));
        open.addLockFile();
        open.writeLockInfo(QStringLiteral("editor"), QStringLiteral("studio-mac"));
        // The lock file and its info have to be on disk before the library is created and asked
        // for its open state. mid() cuts off the volume's root and keeps the rest from the slash
        // on: with a root of /tmp/x, a fixture at /tmp/x/Open is passed as /Open.
        m_items["open"] = LibraryInstance::create(open.path().mid(m_dir.path().size()), m_online);
        ASSERT_TRUE(m_items["open"]->openState());

        // Shares the name Plain with the library above, so a test that lists names has to compare
        // pointers to tell the two apart.
        const CacheFixture cache(m_dir.path(), QStringLiteral("Plain"), QStringLiteral("ID"), 1);
        m_items["cache"] = CacheInstance::create(cache.path().mid(m_dir.path().size()), m_online);
        auto group = std::make_shared<ExternalMediaGroupInstance>();
        group->setVolume(m_online);
        m_items["external media"] = group;
        // Built from the plain library, which therefore has to be in the map already.
        auto placeholderCache = PlaceholderCacheInstance::create(libraryAt("plain"));
        placeholderCache->setVolume(m_online);
        m_items["placeholder cache"] = placeholderCache;
        // This item is in none of the expected sets of the filter test: a placeholder is held back
        // even when every button is on.
        auto placeholder = std::make_shared<PlaceholderInstance>();
        placeholder->setVolume(m_online);
        m_items["placeholder"] = placeholder;
    }

    // Writes a bundle with one event and creates the library from it. The kind of media decides
    // the state, and the check on the information icon makes sure that the fixture really gives
    // the state asked for, so a filter test cannot fail or pass on a wrongly built item.
    std::shared_ptr<RootItem> library(const std::shared_ptr<FakeVolume>& volume, const QString& name, bool problem)
    {
        LibraryFixture fixture(m_dir.path(), name);
        auto event = fixture.addEvent(QStringLiteral("Day 1"));
        if (problem) // optimized media whose original is gone
            event.addOptimizedMedia(QStringLiteral("A001.mov"), 1000);
        else
            event.addProxyMedia(QStringLiteral("A001.mov"), 1000);
        auto item = LibraryInstance::create(fixture.path().mid(m_dir.path().size()), volume);
        EXPECT_EQ(std::static_pointer_cast<LibraryInstance>(item)->showInfoIcon(), problem) << name.toStdString();
        return item;
    }

    // The cast is unchecked, so the name must be that of a library item. An unknown name makes
    // at() throw instead of adding an empty entry, as operator[] would.
    std::shared_ptr<LibraryInstance> libraryAt(const std::string& name)
    {
        return std::static_pointer_cast<LibraryInstance>(m_items.at(name));
    }

    // Asks the pipeline about one item at a time, without sorting or grouping, and collects the
    // names in a set so that order plays no part in the comparison.
    std::set<std::string> passing(const DisplayFilters& filters)
    {
        DisplayPipeline pipeline;
        pipeline.setFilters(filters);
        std::set<std::string> names;
        for (const auto& [name, item] : m_items) {
            if (pipeline.matchesFilterState(*item))
                names.insert(name);
        }
        return names;
    }

    QTemporaryDir m_dir;
    std::shared_ptr<FakeVolume> m_online;
    std::shared_ptr<FakeVolume> m_away;
    // Held as the common base type, so tests that need a library, cache or group cast back to it.
    std::map<std::string, std::shared_ptr<RootItem>> m_items;
};

// Leaves the status buttons on and turns the type buttons off before switching on those listed.
// Without the status buttons no state would be let through and a case could not show the effect of
// its type button. An empty list leaves the type group with nothing on.
DisplayFilters only(std::initializer_list<Button> on)
{
    DisplayFilters f;
    for (int i = 0; i < DisplayFilters::ButtonCount; ++i)
        f.flag(Button(i)) = DisplayFilters::isStatusButton(Button(i));
    for (Button b : on)
        f.flag(b) = true;
    return f;
}

// Starts from default filters, which have all buttons on, and takes one away, so what disappears
// from the result is due to that button alone.
DisplayFilters allBut(Button off)
{
    DisplayFilters f;
    f.flag(off) = false;
    return f;
}

TEST_F(DisplayPipelineTest, FiltersKeepTheItemsOfTheirTypesAndStates)
{
    struct Case {
        const char* name;
        DisplayFilters filters;
        std::set<std::string> expected;
    };
    // The last three cases show that an item has one status. The missing library stays when Online
    // or Offline is switched off and goes only with Missing, although its volume is online. The
    // placeholder cache counts as offline even though its volume is online, so it stays without
    // Online and goes without Offline.
    const std::vector<Case> cases {
        { "everything", DisplayFilters(),
            { "plain", "problem", "missing", "offline problem", "open", "cache", "external media",
                "placeholder cache" } },
        // An open or problem library is not shown by the Libraries button alone;
        // an offline library with an information icon is no problem library.
        { "libraries", only({ Button::Libraries }), { "plain", "missing", "offline problem" } },
        { "open", only({ Button::Open }), { "open" } },
        { "problem", only({ Button::Problem }), { "problem" } },
        { "open and libraries", only({ Button::Open, Button::Libraries }),
            { "plain", "missing", "offline problem", "open" } },
        { "caches", only({ Button::Caches }), { "cache", "placeholder cache" } },
        { "external media", only({ Button::ExternalMedia }), { "external media" } },
        { "media folders", only({ Button::MediaFolders }), {} },
        { "not online", allBut(Button::Online), { "missing", "offline problem", "placeholder cache" } },
        { "not offline", allBut(Button::Offline),
            { "plain", "problem", "missing", "open", "cache", "external media" } },
        { "not missing", allBut(Button::Missing),
            { "plain", "problem", "offline problem", "open", "cache", "external media", "placeholder cache" } },
    };
    for (const Case& c : cases)
        EXPECT_EQ(passing(c.filters), c.expected) << c.name;
}

TEST(DisplayFilters, NeitherGroupStartsEmptyAndAltClickIsolates)
{
    // Starts with the status buttons on and the type buttons off, then turns that round: no status
    // is on and Caches is the only type. The repair has to fill the empty status group and leave
    // the type group as it is, because one button there is enough.
    DisplayFilters f = only({});
    f.online = f.offline = f.missing = false;
    f.caches = true;
    f.ensureNoGroupEmpty();
    EXPECT_TRUE(f.online && f.offline && f.missing);
    EXPECT_TRUE(f.caches && !f.libraries && !f.open);

    DisplayFilters g;
    g.clicked(Button::Caches, true); // Caches was on, the click turned it off: the others go
    EXPECT_EQ(g, only({ Button::Caches }));
    g.caches = false; // a second Alt-click on the only one left: the whole group comes back
    g.clicked(Button::Caches, true);
    EXPECT_EQ(g, DisplayFilters());
    g.missing = false; // a plain click changes nothing more
    g.clicked(Button::Missing, false);
    EXPECT_FALSE(g.missing);
}

// Reduces rows to their display names so that a whole order can be compared at once. Rows with
// equal names look alike here.
std::vector<QString> names(const DisplayPipeline::Items& items)
{
    std::vector<QString> result;
    for (const auto& item : items)
        result.push_back(ItemKinds::displayName(*item));
    return result;
}

TEST_F(DisplayPipelineTest, SortsByHeaderWithCompanionsRightAfterTheirLibrary)
{
    const auto plain = libraryAt("plain");
    const auto cache = std::static_pointer_cast<CacheInstance>(m_items["cache"]);
    cache->setLibrary(plain);
    auto group = std::static_pointer_cast<ExternalMediaGroupInstance>(m_items["external media"]);
    group->setLibrary(plain);
    // The cache needs only its library set, but the group is also marked as linked to a library
    // that passes the filters before the sort is expected to place it after that library.
    group->setLinkedToFilteredLibrary(true);
    // A cache whose library is not listed keeps its own place.
    const CacheFixture strayFixture(m_dir.path(), QStringLiteral("Aardvark"), QStringLiteral("ID2"), 2);
    auto stray = CacheInstance::create(strayFixture.path().mid(m_dir.path().size()), m_online);
    // Its library is the open one, which is left out of the list below, so there is no row to
    // follow and it sorts under its own name, Aardvark.
    stray->setLibrary(libraryAt("open"));

    DisplayPipeline pipeline;
    DisplayPipeline::Items items { m_items["problem"], group, plain, cache, stray, m_items["missing"] };
    pipeline.sort(items, DisplayPipeline::SortByName, true);
    EXPECT_EQ(names(items),
        (std::vector<QString> { "Aardvark", "Missing", "Plain", "Plain", "External media files", "Problem" }));
    // The library and its cache are both called Plain, so only the pointers show that the library
    // comes first.
    EXPECT_EQ(items[2], plain);
    EXPECT_EQ(items[3], cache);
    // Turning the direction round reverses the libraries but not the companions: Plain is still
    // followed by its cache and then its external media.
    pipeline.sort(items, DisplayPipeline::SortByName, false);
    EXPECT_EQ(names(items),
        (std::vector<QString> { "Problem", "Plain", "Plain", "External media files", "Missing", "Aardvark" }));
    EXPECT_EQ(items[1], plain);
    // The numbers left by the descending sort fall in the order of the rows: library -10, cache
    // -11, external media -13.
    EXPECT_EQ(plain->sortOrder(), -10);
    EXPECT_EQ(cache->sortOrder(), -11);
    EXPECT_EQ(group->sortOrder(), -13);

    // Without grouping the companions are plain rows.
    pipeline.setFilters(only({ Button::Caches, Button::ExternalMedia }));
    pipeline.sort(items, DisplayPipeline::SortByName, true);
    EXPECT_EQ(names(items),
        (std::vector<QString> { "Aardvark", "External media files", "Missing", "Plain", "Plain", "Problem" }));
}

TEST(DisplayPipelineSort, DatesSizesAndGainsListTheNewestOrLargestFirstWhenAscending)
{
    EXPECT_TRUE(DisplayPipeline::sortsAscending(DisplayPipeline::SortByName, true));
    EXPECT_FALSE(DisplayPipeline::sortsAscending(DisplayPipeline::SortByName, false));
    // For these keys the header's direction is inverted before comparing, so a header set to
    // ascending puts the newest or largest row on top.
    for (const QString& key : { DisplayPipeline::SortByDate, DisplayPipeline::SortBySize, DisplayPipeline::SortByGain }) {
        EXPECT_FALSE(DisplayPipeline::sortsAscending(key, true));
        EXPECT_TRUE(DisplayPipeline::sortsAscending(key, false));
    }
    EXPECT_EQ(DisplayPipeline::countText(1), QStringLiteral("1 item"));
    EXPECT_EQ(DisplayPipeline::countText(3), QStringLiteral("3 items"));
    // An empty list still gives a text, not an empty string.
    EXPECT_EQ(DisplayPipeline::totalGainText({}), QStringLiteral("Zero KB"));
}

} // namespace
} // namespace qy

namespace qy {
namespace {

// A library whose settings name its cache outside the bundle, and caches on
// the same disk, regrouped on a volume that is not mounted.
class CacheLinkingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // The settings written by bundle() hold the cache folder as a plain UTF-8 path, so this
        // resolver only has to decode the bytes. It is set on the class, not on one library, and
        // TearDown clears it so that later tests do not inherit it.
        LibraryInstance::setBookmarkResolver([](const QByteArray& data) -> std::optional<QString> {
            return QString::fromUtf8(data);
        });
        m_reader = std::make_shared<FakeVolume>(m_dir.path(), QStringLiteral("Edit"));
        m_volume = std::make_shared<VolumeInstance>();
        m_volume->addSource(SourceInstance::create(m_volume, QStringLiteral("/")));
    }
    void TearDown() override { LibraryInstance::setBookmarkResolver({}); }

    // The bundle, whose file number its caches name.
    uint64_t bundle(const QString& cacheFolder)
    {
        // Has to run before library(), which reads m_bundle. The cache folder is only named in the
        // settings and not created, so a test can point to a folder that does not exist.
        LibraryFixture fixture(m_dir.path(), QStringLiteral("Film"), QStringLiteral("LIB-1"));
        fixture.writeSettings({ { QStringLiteral("libraryID"), QStringLiteral("LIB-1") },
            { QStringLiteral("cacheFolderName"), QStringLiteral("Film.fcpcache") },
            { QStringLiteral("cacheLocation"), m_dir.filePath(cacheFolder).toUtf8() } });
        m_bundle = fixture.path();
        struct stat facts = {};
        EXPECT_EQ(::stat(QFile::encodeName(m_bundle).constData(), &facts), 0);
        return facts.st_ino;
    }

    std::shared_ptr<LibraryInstance> library()
    {
        return adopt(LibraryInstance::create(m_bundle.mid(m_dir.path().size()), m_reader));
    }

    // The caches share the name Film and the library ID LIB-1, so only their folder and the file
    // number they name can tell them apart.
    std::shared_ptr<CacheInstance> cache(const QString& folder, uint64_t libraryFile)
    {
        QDir().mkpath(m_dir.filePath(folder));
        const CacheFixture fixture(m_dir.filePath(folder), QStringLiteral("Film"), QStringLiteral("LIB-1"), libraryFile);
        return adopt(CacheInstance::create(fixture.path().mid(m_dir.path().size()), m_reader));
    }

    // Moves an item from the reading volume to the one that is regrouped. Its position among the
    // root items follows the order of these calls, which the test with several matching caches
    // relies on.
    template <class T>
    std::shared_ptr<T> adopt(std::shared_ptr<T> item)
    {
        item->setVolume(m_volume);
        m_volume->addRootItem(item);
        return item;
    }

    QTemporaryDir m_dir;
    std::shared_ptr<FakeVolume> m_reader; // reads the bundles once
    std::shared_ptr<VolumeInstance> m_volume;
    QString m_bundle;
    DisplayPipeline m_pipeline;
};

TEST_F(CacheLinkingTest, ALibraryLinksTheOneCacheThatIsItsOwn)
{
    const uint64_t file = bundle(QStringLiteral("Caches"));
    // Added before the right cache on purpose: it names the same library file, so taking the first
    // match would link the wrong one.
    const auto elsewhere = cache(QStringLiteral("Elsewhere"), file);
    const auto own = cache(QStringLiteral("Caches"), file);
    const auto another = cache(QStringLiteral("Other"), file + 1);
    const auto film = library();
    ASSERT_TRUE(film->hasExternalCache());
    ASSERT_EQ(film->fileSystemFileNumber(), file);
    ASSERT_EQ(film->cacheFilePath(), own->lastKnownFullPath());

    // The second pass starts with the links already made. It has to arrive at the same result and
    // count the cache's size once, not add it again.
    for (int rebuild = 0; rebuild < 2; ++rebuild) {
        m_pipeline.regroup({ m_volume });
        EXPECT_EQ(film->group().cache.lock(), own);
        EXPECT_TRUE(film->group().externalCachePointsBack);
        EXPECT_EQ(own->library(), film);
        EXPECT_EQ(elsewhere->library(), nullptr); // the same library file, but not where its settings say
        EXPECT_EQ(another->library(), nullptr);
        EXPECT_EQ(film->totalSizeForSort(), film->totalSize() + own->totalSize());
    }
    const auto shown = m_pipeline.displayedItems({ m_volume }, {}, DisplayPipeline::SortByName, true);
    const auto at = std::find(shown.begin(), shown.end(), film);
    // Makes sure that there is a row after the library before it is dereferenced.
    ASSERT_TRUE(at != shown.end() && at + 1 != shown.end());
    EXPECT_EQ(*(at + 1), own); // the cache right after its library
}

// Where its settings name no cache that can be found, any cache of the same
// library file may be its own, but only the first is linked, on every rebuild.
TEST_F(CacheLinkingTest, OnlyTheFirstOfSeveralMatchingCachesIsLinked)
{
    // No cache is put in the folder Gone, so the library knows that its cache is external but
    // finds no path for it, as the two assertions below confirm.
    const uint64_t file = bundle(QStringLiteral("Gone"));
    const auto first = cache(QStringLiteral("A"), file);
    const auto second = cache(QStringLiteral("B"), file);
    const auto film = library();
    ASSERT_TRUE(film->hasExternalCache());
    ASSERT_TRUE(film->cacheFilePath().isEmpty());
    for (int rebuild = 0; rebuild < 2; ++rebuild) {
        m_pipeline.regroup({ m_volume });
        EXPECT_EQ(film->group().cache.lock(), first);
        EXPECT_EQ(first->library(), film);
        EXPECT_EQ(second->library(), nullptr);
        EXPECT_EQ(film->totalSizeForSort(), film->totalSize() + first->totalSize());
    }
}

// Sizes and gains measured after the last rebuild order the rows: a click on
// a header sorts what the rows show, not what they showed at the rebuild.
TEST_F(CacheLinkingTest, SortsBySizeAndGainAsMeasuredSinceTheLastRebuild)
{
    const auto made = [&](const QString& name) {
        LibraryFixture fixture(m_dir.path(), name);
        fixture.addEvent(QStringLiteral("Day 1"));
        return adopt(LibraryInstance::create(fixture.path().mid(m_dir.path().size()), m_reader));
    };
    const auto feature = made(QStringLiteral("Feature"));
    const auto teaser = made(QStringLiteral("Teaser"));
    ASSERT_EQ(teaser->events().size(), 1u);
    const auto measured = [](const std::shared_ptr<LibraryInstance>& library, uint64_t render) {
        // The sizes are set on the single event and updateSizes() carries them to the library.
        // Total and render media get the same number, so the test expects the same order by size
        // and by gain.
        library->events().front()->setSizes({ .total = render, .renderMedia = render });
        library->updateSizes();
    };
    measured(feature, 1'000'000);
    measured(teaser, 10);
    m_pipeline.regroup({ m_volume });
    const auto firstBy = [&](const QString& key) {
        const auto shown = m_pipeline.displayedItems({ m_volume }, {}, key, true);
        return shown.empty() ? QString() : ItemKinds::displayName(*shown.front());
    };
    ASSERT_EQ(firstBy(DisplayPipeline::SortBySize), QStringLiteral("Feature"));

    // Teaser goes from 10 to 5,000,000 and passes Feature's 1,000,000 with no regroup in between,
    // so a sort using sizes stored at the last rebuild would still put Feature first.
    measured(teaser, 5'000'000);
    EXPECT_EQ(firstBy(DisplayPipeline::SortBySize), QStringLiteral("Teaser"));
    EXPECT_EQ(firstBy(DisplayPipeline::SortByGain), QStringLiteral("Teaser"));
}

} // namespace
} // namespace qy
