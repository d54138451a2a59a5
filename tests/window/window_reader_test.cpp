#include "window/library_window_controller.h"

#include "window_test.h"

#include "fixtures/library_fixture.h"
#include "model/volume.h"
#include "support/accessibility_events.h"
#include "support/event_loop.h"
#include "support/scratch_mount.h"
#include "support/screenshot.h"
#include "ui/library_outline_view.h"
#include "ui/popup_window.h"
#include "ui/row_popup_views.h"
#include "ui/row_popups.h"
#include "ui/text_fields.h"
#include "ui/three_state_table_view.h"
#include "window/sources_controller.h"

#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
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

// The objects a reader walking down from the root finds focused.
std::vector<QAccessibleInterface*> focusedBelow(QAccessibleInterface* root)
{
    std::vector<QAccessibleInterface*> focused;
    test::visitAccessibles(root, [&](QAccessibleInterface* node) {
        if (node->state().focused)
            focused.push_back(node);
    });
    return focused;
}

// Whether a reader going up from the object comes to the root, each object
// on the way one of its parent's children.
bool reaches(QAccessibleInterface* node, QAccessibleInterface* root)
{
    for (int depth = 0; node && depth < 40; node = node->parent(), ++depth) {
        if (node == root)
            return true;
        if (!node->parent() || node->parent()->indexOfChild(node) < 0)
            return false;
    }
    return false;
}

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
    auto* sources = test::visibleChild<ThreeStateTableView>(*window);
    ASSERT_TRUE(sources);
    // The sources list follows the catalogue a turn of the event loop after the outline.
    ASSERT_TRUE(waitUntil([&] {
        return model.rowCount() == 2 && sources->model()->rowCount() == 2 && !window->diskWorkInProgress();
    }));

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

// Where the keyboard types, a reader finds the one object focused: the
// name editor F2 opens in a row, an editable text named for what it edits
// and holding the name; the comment popup's text field, named by the
// popup's title. Each is reached walking down from its window and leads
// back up to it.
TEST_F(WindowReaderTest, TheNameEditorAndTheCommentFieldAreTheFocusedObjects)
{
    if (!ScratchMount::available())
        GTEST_SKIP() << "the window is tried over a real mount, which needs root";
    auto edit = ScratchMount::tmpfs(QStringLiteral("Edit"));
    ASSERT_TRUE(edit);
    LibraryFixture library(edit->filePath(QStringLiteral("Clients")), QStringLiteral("Wedding Film"));
    library.addEvent(QStringLiteral("Ceremony")).addRenderFile(100'000);
    auto window = makeWindow(edit->mountPoint(), { 1200, 420 });
    ASSERT_TRUE(window->start({}));
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    OutlineModel& model = *window->outlineModel();
    ASSERT_TRUE(waitUntil([&] { return model.rowCount() == 1 && !window->diskWorkInProgress(); }));
    LibraryOutlineView* outline = window->outlineView();
    const QModelIndex row = model.index(0, 0);
    QAccessibleInterface* root = QAccessible::queryAccessibleInterface(window.get());

    outline->setFocus(Qt::TabFocusReason);
    outline->selectionModel()->setCurrentIndex(
        row, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    QTest::keyClick(outline, Qt::Key_F2);
    QLineEdit* editor = nullptr;
    ASSERT_TRUE(waitUntil(
        [&] { return (editor = qobject_cast<QLineEdit*>(QApplication::focusWidget())) != nullptr; }));
    std::vector<QAccessibleInterface*> focused = focusedBelow(root);
    ASSERT_EQ(focused.size(), size_t(1));
    EXPECT_EQ(focused[0]->object(), editor);
    EXPECT_EQ(focused[0]->role(), QAccessible::EditableText);
    EXPECT_EQ(focused[0]->text(QAccessible::Name), QStringLiteral("Library name"));
    ASSERT_TRUE(focused[0]->textInterface());
    EXPECT_EQ(focused[0]->textInterface()->text(0, focused[0]->textInterface()->characterCount()),
        QStringLiteral("Wedding Film"));
    EXPECT_TRUE(reaches(focused[0], root));
    test::saveScreenshot(window.get(), QStringLiteral("name_editor"));
    QTest::keyClick(editor, Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return outline->hasFocus(); }));

    // The comment popup, opened from the row's button by the keyboard.
    for (int step = 0; step < 30 && outline->focusedControl().control != RowControl::Comments; ++step)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(outline->focusedControl().control, RowControl::Comments);
    QTest::keyClick(outline, Qt::Key_Return);
    RowPopups& popups = window->rowPopups();
    ASSERT_TRUE(
        waitUntil([&] { return popups.commentWindow() && popups.commentView()->field()->hasFocus(); }));
    QAccessibleInterface* popup = QAccessible::queryAccessibleInterface(popups.commentWindow());
    focused = focusedBelow(popup);
    ASSERT_EQ(focused.size(), size_t(1));
    EXPECT_EQ(focused[0]->object(), popups.commentView()->field());
    EXPECT_EQ(focused[0]->role(), QAccessible::EditableText);
    EXPECT_EQ(focused[0]->text(QAccessible::Name), QStringLiteral("Comments"));
    EXPECT_TRUE(reaches(focused[0], popup));
    test::saveScreenshot(popups.commentWindow(), QStringLiteral("comment"));
    QTest::keyClick(popups.commentView()->field(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return !popups.commentWindow(); }));
}

} // namespace
} // namespace qy
