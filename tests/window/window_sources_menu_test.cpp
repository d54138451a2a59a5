/*
 * Checks the context menu of the sources list against real mounts, a loop-mounted ext4 image and a
 * tmpfs, both shown in one library window. The single test opens the menu through a helper that
 * catches it from a signal and lists its items, then compares them with what the disk's state
 * should allow. Its steps build on one another: both libraries are written before their disks are
 * added, the image is unmounted only after the on-line menus were read, and the removal comes last
 * because it takes a source away.
 */
#include "window/library_window_controller.h"

#include "window_test.h"

#include "fixtures/library_fixture.h"
#include "support/event_loop.h"
#include "support/scratch_mount.h"
#include "support/screenshot.h"
#include "ui/library_outline_view.h"
#include "ui/three_state_table_view.h"
#include "volumes/source_instance.h"
#include "volumes/volume_instance.h"
#include "window/source_menu.h"
#include "window/sources_controller.h"
#include "window/sources_model.h"
#include "window/sources_pane.h"
#include "window/sources_pane_controller.h"

#include <QMenu>

#include <gtest/gtest.h>

namespace qy {
namespace {

using test::LibraryFixture;
using test::ScratchMount;
using test::waitUntil;

struct Expected {
    const char* title;
    bool enabled;
};

class WindowSourcesMenuTest : public test::WindowTest {
protected:
    // Compares the text shown in the list, takes the first match and answers -1 when no row has
    // the name. The test reads a negative answer as the sign that a source is gone.
    int rowOf(const QString& name) const
    {
        const SourcesModel& sources = *m_window->sourcesPaneController()->sourcesList()->model();
        for (int row = 0; row < sources.rowCount(); ++row) {
            if (sources.index(row).data().toString() == name)
                return row;
        }
        return -1;
    }

    // Opens the source's menu and answers its items' titles with whether each is enabled.
    std::vector<std::pair<QString, bool>> openMenu(const QString& source, const QString& picture, QMenu** opened = nullptr)
    {
        // Stays null unless the signal comes while showSourcesMenu runs, because the connection is
        // cut right after that call. Cutting it matters: the lambda writes to this local variable,
        // which is dead once the helper returns.
        QMenu* shown = nullptr;
        auto connection = QObject::connect(m_window->sourcesPaneController(), &SourcesPaneController::sourcesMenuShown,
                                           [&shown](QMenu* menu) { shown = menu; });
        m_window->sourcesPaneController()->showSourcesMenu(rowOf(source), m_window->mapToGlobal(QPoint(100, 100)));
        QObject::disconnect(connection);
        std::vector<std::pair<QString, bool>> items;
        // Without a menu the list stays empty, so the caller's comparison fails and no null menu
        // is read.
        if (!shown)
            return items;
        waitUntil([&] { return shown->isVisible(); });
        test::saveScreenshot(shown, picture);
        for (QAction* action : shown->actions())
            items.emplace_back(action->text(), action->isEnabled());
        // A caller that asks for the menu gets it still open and has to close it. Otherwise it is
        // closed here, before the next call opens another.
        if (opened)
            *opened = shown;
        else
            shown->close();
        return items;
    }

    static std::vector<std::pair<QString, bool>> expected(std::initializer_list<Expected> items)
    {
        std::vector<std::pair<QString, bool>> list;
        for (const Expected& item : items)
            list.emplace_back(QString::fromLatin1(item.title), item.enabled);
        return list;
    }

    std::unique_ptr<LibraryWindowController> m_window;
};

// A source's menu follows its disk: a loop-mounted image on line offers
// everything; a disk that is no image hides the image item and, not being
// ejectable, disables eject; an unmounted disk disables scanning, showing
// and ejecting. Opening the menu selects the source's libraries and checks
// the source alone; removing it takes it from the list.
TEST_F(WindowSourcesMenuTest, TheMenuFollowsTheSourcesDisk)
{
    if (!ScratchMount::available())
        GTEST_SKIP() << "sources are tested on real mounts, which needs root";
    auto image = ScratchMount::ext4(QStringLiteral("Footage"), QStringLiteral("Footage"), 8);
    auto memory = ScratchMount::tmpfs(QStringLiteral("Scratch"));
    ASSERT_TRUE(image && memory);
    // Both fixtures are temporaries, gone at the end of their statements; the test needs just the
    // libraries they leave on the disks.
    LibraryFixture(image->filePath(QStringLiteral("Clients")), QStringLiteral("Wedding"));
    LibraryFixture(memory->mountPoint(), QStringLiteral("Ad"));
    m_window = makeWindow(image->mountPoint(), { 1200, 360 });
    ASSERT_TRUE(m_window->start({}));
    m_window->show();
    ASSERT_EQ(m_window->sourcesController()->addSource(memory->mountPoint()), SourcesController::AddResult::Added);
    ASSERT_TRUE(waitUntil([&] { return m_window->outlineModel()->rowCount() == 2 && rowOf(QStringLiteral("Footage")) >= 0; }));
    // With two sources the other row is 1 minus the known one: Footage in row 0 gives 1, in row 1
    // gives 0. The name is read from the model, so the test does not assume what a tmpfs is called
    // there.
    const QString scratch = m_window->sourcesPaneController()->sourcesList()->model()->index(1 - rowOf(QStringLiteral("Footage"))).data().toString();
    const auto source = m_window->sourcesPaneController()->sourcesList()->model()->sourceAt(rowOf(QStringLiteral("Footage")));
    ASSERT_TRUE(source);
    ASSERT_TRUE(waitUntil([&] { return source->volume()->diskImage(); })) << "a loop device is a disk image";
    EXPECT_EQ(SourceMenuState::folderOf(*source).toStdString(), image->mountPoint().toStdString());

    EXPECT_EQ(openMenu(QStringLiteral("Footage"), QStringLiteral("image")),
              expected({ { "Scan for new libraries", true },
                         { "Remove from List", true },
                         { "Show in File Manager", true },
                         { "Show Disk Image in File Manager", true },
                         { "Eject", true } }));
    // Only its library is selected, only it is checked.
    const auto selected = m_window->outlineView()->selectionModel()->selectedRows();
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected.front().data().toString(), QStringLiteral("Wedding"));
    EXPECT_EQ(m_window->sourcesPaneController()->sourcesList()->view()->onStateIndexes(), IndexSet { rowOf(QStringLiteral("Footage")) });

    EXPECT_EQ(openMenu(scratch, QStringLiteral("no_image")),
              expected({ { "Scan for new libraries", true },
                         { "Remove from List", true },
                         { "Show in File Manager", true },
                         { "Eject", false } }));

    ASSERT_TRUE(image->unmount());
    // The menu is opened only once the volume reports itself off line; opened sooner, it could
    // still reflect the mounted disk.
    ASSERT_TRUE(waitUntil([&] { return !source->volume()->online(); }));
    const auto offline = openMenu(QStringLiteral("Footage"), QStringLiteral("unmounted"));
    // Five items means that the disk image item is still offered after the unmount. The loop
    // checks the three items that need the mounted disk and leaves the state of the other two
    // open.
    ASSERT_EQ(offline.size(), 5u);
    for (const auto& [title, enabled] : offline) {
        if (title == QStringLiteral("Scan for new libraries") || title == QStringLiteral("Show in File Manager")
            || title == QStringLiteral("Eject")) {
            EXPECT_FALSE(enabled) << title.toStdString();
        }
    }

    QMenu* menu = nullptr;
    // Passing the pointer keeps the menu open, so its own action can be triggered before it is
    // closed below.
    openMenu(scratch, QStringLiteral("remove"), &menu);
    ASSERT_TRUE(menu);
    for (QAction* action : menu->actions()) {
        if (action->text() == QStringLiteral("Remove from List"))
            action->trigger();
    }
    menu->close();
    ASSERT_TRUE(waitUntil([&] { return rowOf(scratch) < 0; }));
}

} // namespace
} // namespace qy
