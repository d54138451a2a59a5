/*
 * Checks which menu commands a selection of outline rows allows, how library commands are worded,
 * and how menu items keep a recorded state. The fixture builds an item for each state of interest,
 * on a mounted and an unmounted fake disk, and the first test passes combinations of them to
 * MenuSelection::of() and asks about every command. The other tests need no disk: one sets the
 * number of libraries by hand, the other drives MenuItemStatus with a real QMenu and follows the
 * tags it gives out.
 */
#include "app/menu_item_status.h"
#include "app/menu_selection.h"

#include "fixtures/fake_volume.h"
#include "fixtures/library_fixture.h"
#include "model/cache_instance.h"
#include "model/event_instance.h"
#include "model/library_instance.h"

#include <QAction>
#include <QMenu>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <set>

namespace qy {
namespace {

using test::FakeVolume;
using test::LibraryFixture;
using Command = MenuCommand;

// Libraries in each state a row can show, on a disk that is there and on
// one that is not.
class MenuSelectionTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_disk = std::make_shared<FakeVolume>(m_dir.path(), QStringLiteral("Edit"));
        // Both volumes use the same folder, so the libraries' files exist either way; only the
        // last argument makes this disk count as not mounted.
        m_unmounted = std::make_shared<FakeVolume>(m_dir.path(), QStringLiteral("Archive"), false);
        ready = library(QStringLiteral("Ready"), m_disk);
        // The events have to be listed before they can be asked for, and front() on an empty list
        // would be undefined, hence the assertion.
        ready->updateEventsList();
        ASSERT_FALSE(ready->events().empty());
        readyEvent = ready->events().front();
        other = library(QStringLiteral("Other"), m_disk);
        open = library(QStringLiteral("Open"), m_disk, true);
        // The lock files are already on disk, but the library has to look for them before
        // openState() can report them.
        open->checkIfOpenInFCP();
        ASSERT_TRUE(open->openState());
        missing = library(QStringLiteral("Missing"), m_disk);
        // Only the flag is set; the bundle itself stays on disk.
        missing->setMissing(true);
        offline = library(QStringLiteral("Offline"), m_unmounted);
        test::CacheFixture cacheFiles(m_dir.path(), QStringLiteral("Gone"), QStringLiteral("ID"), 1);
        missingCache = CacheInstance::create(cacheFiles.path().mid(m_dir.path().size()), m_disk);
        missingCache->setMissing(true);
    }

    std::shared_ptr<LibraryInstance> library(const QString& name, const std::shared_ptr<FakeVolume>& volume,
        bool openElsewhere = false)
    {
        LibraryFixture fixture(m_dir.path(), name);
        fixture.addEvent(QStringLiteral("Day 1"));
        if (openElsewhere) {
            fixture.addLockFile();
            fixture.writeLockInfo(QStringLiteral("anna"), QStringLiteral("edit-bay-2"));
        }
        // An instance takes its path from the mount point on: with the disk at /tmp/x,
        // /tmp/x/Ready.fcpbundle becomes /Ready.fcpbundle.
        return LibraryInstance::create(fixture.path().mid(m_dir.path().size()), volume);
    }

    // Libraries and caches enter the selection as RootItem pointers, so they are converted here
    // first; an event goes in as it is.
    static OutlineModel::Object row(const std::shared_ptr<RootItem>& item) { return item; }

    QTemporaryDir m_dir;
    std::shared_ptr<FakeVolume> m_disk;
    std::shared_ptr<FakeVolume> m_unmounted;
    std::shared_ptr<LibraryInstance> ready, other, open, missing, offline;
    std::shared_ptr<EventInstance> readyEvent;
    std::shared_ptr<CacheInstance> missingCache;
};

TEST_F(MenuSelectionTest, EachSelectionAllowsItsCommands)
{
    // These need the row of a library that is closed, present and on a mounted disk.
    const std::set<Command> opening { Command::OpenInFinalCut, Command::OpenAloneInFinalCut,
        Command::DeleteLibraries, Command::LegacyScan };
    // Allowed as soon as anything is selected, even a lone event or a missing cache, but not for
    // an empty selection.
    const std::set<Command> folding { Command::ExpandLibraries, Command::CollapseLibraries };
    // The first set is taken by value, so the named sets are not changed when cases combine them.
    const auto with = [](std::set<Command> a, const std::set<Command>& b) {
        a.insert(b.begin(), b.end());
        return a;
    };
    const struct {
        const char* name;
        std::vector<OutlineModel::Object> selected;
        // The number of distinct libraries: a library and its own event make 1, an event alone
        // also 1, a cache 0.
        int libraries;
        std::set<Command> allowed;
    } cases[] = {
        { "nothing", {}, 0, {} },
        { "a closed library on line", { row(ready) }, 1, with(opening, folding) },
        // An event stands for its library in the titles, but opening asks for the library's row.
        { "an event alone", { readyEvent }, 1, folding },
        { "a library with its event", { row(ready), readyEvent }, 1, with(opening, folding) },
        { "two libraries", { row(ready), row(other) }, 2, with(opening, folding) },
        { "a library open elsewhere", { row(open) }, 1, folding },
        { "a missing library", { row(missing) }, 1, with(folding, { Command::RemoveMissingLibraries }) },
        { "a library whose disk is not mounted", { row(offline) }, 1,
            with(folding, { Command::RemoveOfflineLibraries }) },
        { "a missing cache", { row(missingCache) }, 0, with(folding, { Command::RemoveMissingLibraries }) },
        { "every state", { row(ready), row(open), row(missing), row(offline) }, 4,
            with(with(opening, folding), { Command::RemoveMissingLibraries, Command::RemoveOfflineLibraries }) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const MenuSelection selection = MenuSelection::of(c.selected);
        EXPECT_EQ(selection.libraries, c.libraries);
        std::set<Command> allowed;
        // Every command is asked about and the whole sets are compared, so a command wrongly
        // allowed fails the case just like one wrongly refused. In "every state" one suitable row
        // is enough to allow a command.
        for (Command command : MenuSelection::Commands) {
            if (selection.allows(command))
                allowed.insert(command);
        }
        EXPECT_EQ(allowed, c.allowed);
    }
}

TEST(MenuSelectionTitleTest, LibraryCommandsAreWordedForOneLibraryOrMore)
{
    const struct {
        Command command;
        const char* one;
        const char* more;
    } cases[] = {
        { Command::OpenInFinalCut, "Open Selected Library in Final Cut Pro", "Open Selected Libraries in Final Cut Pro" },
        { Command::OpenAloneInFinalCut, "Open Selected Library Alone in Final Cut Pro",
            "Open Selected Libraries Alone in Final Cut Pro" },
        { Command::DeleteLibraries, "Send Selected Library to Trash...", "Send Selected Libraries to Trash..." },
        { Command::LegacyScan, "Scan Selected Library for Legacy Media", "Scan Selected Libraries for Legacy Media" },
    };
    for (const auto& c : cases) {
        // Only exactly 1 takes the singular; 0 is worded like 2.
        for (int libraries : { 0, 1, 2 }) {
            MenuSelection selection;
            selection.libraries = libraries;
            EXPECT_EQ(selection.title(c.command), QString::fromUtf8(libraries == 1 ? c.one : c.more)) << libraries;
        }
    }
    EXPECT_TRUE(MenuSelection().title(Command::ExpandLibraries).isEmpty());
}

// An item keeps the state last recorded each time its menu opens; one never
// recorded is enabled; each recorded item gets a tag of its own from 1000 on.
TEST(MenuItemStatusTest, ItemsKeepTheirRecordedStateUnderTagsOfTheirOwn)
{
    QMenu menu;
    QAction* first = menu.addAction(QStringLiteral("First"));
    QAction* second = menu.addAction(QStringLiteral("Second"));
    QAction* never = menu.addAction(QStringLiteral("Never recorded"));
    first->setData(7); // the action's data is its user's, not a tag
    MenuItemStatus status;
    // Asking about an item that was never recorded answers true and gives it no tag, as the next
    // line confirms.
    EXPECT_TRUE(status.validate(first));
    EXPECT_EQ(MenuItemStatus::tagOf(first), 0);

    status.enableMenuItem(first, false);
    status.enableMenuItem(second, true);
    // Recording the first item again must reuse its tag. The two items therefore hold 1000 and
    // 1001, and no third number is used.
    status.enableMenuItem(first, false);
    EXPECT_EQ(MenuItemStatus::tagOf(first), 1000);
    EXPECT_EQ(MenuItemStatus::tagOf(second), 1001);
    EXPECT_EQ(MenuItemStatus::tagOf(never), 0);
    // Recording a state also applies it at once, without waiting for the menu to open.
    EXPECT_FALSE(first->isEnabled());

    // Something else enables the item: the menu opening puts the record back.
    first->setEnabled(true);
    never->setEnabled(false);
    status.validateMenu(&menu);
    EXPECT_FALSE(first->isEnabled());
    EXPECT_TRUE(second->isEnabled());
    EXPECT_FALSE(never->isEnabled()) << "an item never recorded is left as it is";
    // The answer comes from the record and not from the action, which is disabled at this point.
    EXPECT_TRUE(status.validate(never));

    // The new state replaces the old one under the same tag, and opening the menu now keeps the
    // item enabled.
    status.enableMenuItem(first, true);
    status.validateMenu(&menu);
    EXPECT_TRUE(first->isEnabled());
    EXPECT_EQ(MenuItemStatus::tagOf(first), 1000);
}

} // namespace
} // namespace qy
