#include "window/library_window_controller.h"

#include "window_test.h"

#include "fixtures/library_fixture.h"
#include "model/volume.h"
#include "support/accessibility_events.h"
#include "support/event_loop.h"
#include "support/scratch_mount.h"
#include "support/screenshot.h"
#include "ui/three_state_table_view.h"
#include "window/sources_controller.h"

#include <QAccessible>
#include <QMap>
#include <QTest>

#include <functional>

#include <gtest/gtest.h>

namespace qy {
namespace {

using test::LibraryFixture;
using test::ScratchMount;
using test::waitUntil;

// What a screen reader finds of the window's rows and sources.
class WindowReaderTest : public test::WindowTest { };

// Two libraries of one name on two disks: each control of their rows tells
// its disk, so no two read alike; each disk's check box in the sources list
// is there, ticked as the source is on, and a reader turns it off and on.
TEST_F(WindowReaderTest, RowsOfOneNameOnTwoDisksAndTheDisksBoxesAreRead)
{
    if (!ScratchMount::available())
        GTEST_SKIP() << "the window is tried over real mounts, which needs root";
    auto edit = ScratchMount::tmpfs(QStringLiteral("Edit"));
    auto archive = ScratchMount::tmpfs(QStringLiteral("Archive"));
    ASSERT_TRUE(edit && archive);
    for (const auto* disk : { edit.get(), archive.get() }) {
        LibraryFixture library(disk->filePath(QStringLiteral("Clients")), QStringLiteral("Wedding Film"),
            disk == edit.get() ? QStringLiteral("5B7C8E52-3C4D-4A4B-9E0A-2A1F7D1C0B31")
                               : QStringLiteral("5B7C8E52-3C4D-4A4B-9E0A-2A1F7D1C0B32"));
        library.addEvent(QStringLiteral("Ceremony")).addRenderFile(100'000);
    }
    auto window = makeWindow(edit->mountPoint(), { 1200, 420 });
    ASSERT_TRUE(window->start({}));
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    ASSERT_EQ(window->sourcesController()->addPaths({ archive->mountPoint() }), 1);
    OutlineModel& model = *window->outlineModel();
    ASSERT_TRUE(waitUntil([&] { return model.rowCount() == 2 && !window->diskWorkInProgress(); }));

    // What a reader says of a control read alone: its name and description.
    QAccessibleInterface* root = QAccessible::queryAccessibleInterface(window.get());
    QMap<QString, int> said;
    test::visitAccessibles(root, [&](QAccessibleInterface* node) {
        if (node->state().focusable && !node->text(QAccessible::Description).isEmpty())
            ++said[node->text(QAccessible::Name) + QStringLiteral(": ")
                + node->text(QAccessible::Description)];
    });
    for (auto it = said.cbegin(); it != said.cend(); ++it)
        EXPECT_EQ(it.value(), 1) << "said twice: " << it.key().toStdString();
    for (int row = 0; row < 2; ++row) {
        const auto library = model.rootItemAt(model.index(row, 0));
        const QString disk = library->volume()->displayName();
        EXPECT_TRUE(said.contains(QStringLiteral("Comment: Comment of Wedding Film on %1").arg(disk)))
            << disk.toStdString();
        EXPECT_TRUE(said.contains(QStringLiteral("Actions: Actions for Wedding Film on %1").arg(disk)));
    }
    EXPECT_NE(model.rootItemAt(model.index(0, 0))->volume()->displayName(),
        model.rootItemAt(model.index(1, 0))->volume()->displayName());

    auto* sources = test::visibleChild<ThreeStateTableView>(*window);
    ASSERT_TRUE(sources);
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(sources);
    ASSERT_EQ(list->childCount(), 2);
    for (int row = 0; row < 2; ++row) {
        QAccessibleInterface* disk = list->child(row);
        ASSERT_EQ(disk->childCount(), 1);
        QAccessibleInterface* box = disk->child(0);
        EXPECT_EQ(box->role(), QAccessible::CheckBox);
        EXPECT_EQ(box->parent(), disk);
        EXPECT_EQ(box->text(QAccessible::Name), QStringLiteral("Show libraries"));
        EXPECT_EQ(box->text(QAccessible::Description),
            QStringLiteral("Show the libraries of %1")
                .arg(disk->text(QAccessible::Name).section(u',', 0, 0)));
        EXPECT_TRUE(box->state().checkable);
        EXPECT_TRUE(box->state().checked);
        EXPECT_TRUE(disk->rect().contains(box->rect()));
        EXPECT_EQ(disk->childAt(box->rect().center().x(), box->rect().center().y()), box);
    }
    // Turned off by a reader: the source is off, its libraries leave the outline.
    QAccessibleInterface* box = list->child(1)->child(0);
    ASSERT_TRUE(box->actionInterface());
    EXPECT_EQ(
        box->actionInterface()->actionNames(), QStringList { QAccessibleActionInterface::toggleAction() });
    box->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_TRUE(waitUntil([&] { return !box->state().checked && model.rowCount() == 1; }));
    test::saveScreenshot(window.get(), QStringLiteral("source_off"));
    box->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_TRUE(waitUntil([&] { return box->state().checked && model.rowCount() == 2; }));
    test::saveScreenshot(window.get());
}

} // namespace
} // namespace qy
