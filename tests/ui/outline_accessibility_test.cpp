#include "ui/library_outline_view.h"

#include "outline_test_model.h"
#include "support/accessibility_events.h"
#include "support/event_loop.h"
#include "ui/outline_header_view.h"
#include "ui/segmented_control.h"

#include <QAccessible>
#include <QAccessibleInterface>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>

namespace qy {
namespace {

using namespace test;

QAccessibleInterface* childNamed(QAccessibleInterface* parent, QAccessible::Role role, const QString& name)
{
    for (int i = 0; i < parent->childCount(); ++i) {
        QAccessibleInterface* child = parent->child(i);
        if (child && child->role() == role && child->text(QAccessible::Name) == name)
            return child;
    }
    return nullptr;
}

// A library with one event, and an offline library, in an outline on screen.
class OutlineAccessibilityTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        library = model.add(libraryRow(QStringLiteral("Wedding 2026")), LibraryCellType::Library);
        model.add(eventRow(QStringLiteral("Ceremony")), LibraryCellType::Event, RowGroupType::None, library);
        model.add(libraryRow(QStringLiteral("Archive"), Reach::Offline), LibraryCellType::Library);
        view.setModel(&model);
        view.resize(1280, 400);
        view.show();
    }

    OutlineTestModel model;
    QStandardItem* library = nullptr;
    LibraryOutlineView view;
};

TEST_F(OutlineAccessibilityTest, RowsAndTheirControlsCanBeReadAndPressed)
{
    QAccessibleInterface* outline = QAccessible::queryAccessibleInterface(&view);
    ASSERT_NE(outline, nullptr);
    EXPECT_EQ(outline->role(), QAccessible::Tree);
    ASSERT_EQ(outline->childCount(), 3); // collapsed: the header and the two libraries
    EXPECT_EQ(outline->child(0)->object(), view.header());
    QAccessibleInterface* row = outline->child(1);
    EXPECT_EQ(row->role(), QAccessible::TreeItem);
    EXPECT_EQ(row->text(QAccessible::Name), QStringLiteral("Wedding 2026"));
    // Each figure named by its column.
    EXPECT_EQ(row->text(QAccessible::Description).toStdString(),
        "12 events, 31 projects on Media RAID, Total Size 412 GB, Potential Space Savings 86 GB / 199 GB");
    // Read alone, the row's comment and actions say whose they are.
    QAccessibleInterface* comment = childNamed(row, QAccessible::Button, QStringLiteral("Comment"));
    ASSERT_NE(comment, nullptr);
    EXPECT_EQ(comment->text(QAccessible::Description), QStringLiteral("Comment of Wedding 2026"));
    QAccessibleInterface* actions = childNamed(row, QAccessible::ButtonMenu, QStringLiteral("Actions"));
    ASSERT_NE(actions, nullptr);
    EXPECT_EQ(actions->text(QAccessible::Description), QStringLiteral("Actions for Wedding 2026"));
    EXPECT_TRUE(row->state().expandable);
    EXPECT_EQ(outline->indexOfChild(row), 1);

    // The render box is ticked, the optimized one mixed; toggling asks for the next state.
    QAccessibleInterface* render = childNamed(row, QAccessible::CheckBox, QStringLiteral("Render files"));
    ASSERT_NE(render, nullptr);
    EXPECT_TRUE(render->state().checked);
    EXPECT_EQ(render->parent(), row);
    // Read alone, a box says whose it is.
    EXPECT_EQ(render->text(QAccessible::Description),
        QStringLiteral("Render files of Wedding 2026. Tick to mark generated Render files for deletion."));
    QAccessibleInterface* optimized
        = childNamed(row, QAccessible::CheckBox, QStringLiteral("Optimized media"));
    ASSERT_NE(optimized, nullptr);
    EXPECT_TRUE(optimized->state().checkStateMixed);
    EXPECT_TRUE(row->rect().contains(render->rect()));
    EXPECT_EQ(row->childAt(render->rect().center().x(), render->rect().center().y()), render);

    QSignalSpy clicked(&view, &LibraryOutlineView::checkboxClicked);
    QAccessibleActionInterface* toggle = render->actionInterface();
    ASSERT_NE(toggle, nullptr);
    EXPECT_EQ(toggle->actionNames(), QStringList { QAccessibleActionInterface::toggleAction() });
    toggle->doAction(QAccessibleActionInterface::toggleAction());
    ASSERT_EQ(clicked.size(), 1);
    EXPECT_EQ(clicked[0][1].value<GeneratedMediaKind>(), GeneratedMediaKind::Render);
    EXPECT_EQ(clicked[0][2].toInt(), 0);

    // Buttons are pressed; the disclosure opens the row and the event appears.
    QSignalSpy exports(&view, &LibraryOutlineView::exportsClicked);
    QAccessibleInterface* exportsButton = childNamed(row, QAccessible::Button, QStringLiteral("Exports"));
    ASSERT_NE(exportsButton, nullptr);
    exportsButton->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(exports.size(), 1);
    QAccessibleInterface* disclosure = childNamed(row, QAccessible::Button, QStringLiteral("Show contents"));
    ASSERT_NE(disclosure, nullptr);
    disclosure->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_TRUE(view.isExpanded(model.indexFromItem(library)));
    ASSERT_EQ(outline->childCount(), 4);
    QAccessibleInterface* event = outline->child(2);
    EXPECT_EQ(event->text(QAccessible::Name), QStringLiteral("Ceremony"));
    QSignalSpy links(&view, &LibraryOutlineView::linkClicked);
    QAccessibleInterface* link = childNamed(event, QAccessible::Link, QStringLiteral("3 external media"));
    ASSERT_NE(link, nullptr);
    link->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    ASSERT_EQ(links.size(), 1);
    EXPECT_EQ(links[0][1].toInt(), 2);

    // An offline row's boxes are there to be read, disabled, without actions.
    QAccessibleInterface* archive = outline->child(3);
    QAccessibleInterface* disabled
        = childNamed(archive, QAccessible::CheckBox, QStringLiteral("Proxy media"));
    ASSERT_NE(disabled, nullptr);
    EXPECT_TRUE(disabled->state().disabled);
    EXPECT_TRUE(disabled->actionInterface()->actionNames().isEmpty());
}

// A reader meets a row's controls as they stand, left to right, greyed ones
// among them, disabled and not focusable; a row takes the keyboard as the
// current row.
TEST_F(OutlineAccessibilityTest, ControlsAreReadInScreenOrderAndGreyedOnesAsDisabled)
{
    view.expandAll();

    QAccessibleInterface* outline = QAccessible::queryAccessibleInterface(&view);
    ASSERT_EQ(outline->childCount(), 4);
    for (int i = 1; i < outline->childCount(); ++i) {
        QAccessibleInterface* row = outline->child(i);
        const std::string name = row->text(QAccessible::Name).toStdString();
        EXPECT_TRUE(row->state().focusable) << name;
        ASSERT_GT(row->childCount(), 3) << name;
        for (int c = 1; c < row->childCount(); ++c) {
            const QRect before = row->child(c - 1)->rect();
            const QRect here = row->child(c)->rect();
            EXPECT_TRUE(
                before.left() < here.left() || (before.left() == here.left() && before.top() <= here.top()))
                << name << ": " << row->child(c - 1)->text(QAccessible::Name).toStdString() << " before "
                << row->child(c)->text(QAccessible::Name).toStdString();
        }
    }

    // The event has nothing exported: its exports button is there, greyed.
    QAccessibleInterface* event = outline->child(2);
    QAccessibleInterface* exports = childNamed(event, QAccessible::Button, QStringLiteral("Exports"));
    ASSERT_NE(exports, nullptr);
    EXPECT_TRUE(exports->state().disabled);
    EXPECT_FALSE(exports->state().focusable);
    EXPECT_TRUE(exports->actionInterface()->actionNames().isEmpty());
    QAccessibleInterface* libraryExports
        = childNamed(outline->child(1), QAccessible::Button, QStringLiteral("Exports"));
    ASSERT_NE(libraryExports, nullptr);
    EXPECT_FALSE(libraryExports->state().disabled);
    EXPECT_TRUE(libraryExports->state().focusable);

    // The offline library's greyed boxes stand in their columns among the rest.
    QAccessibleInterface* archive = outline->child(3);
    std::vector<QString> boxes;
    for (int c = 0; c < archive->childCount(); ++c) {
        QAccessibleInterface* control = archive->child(c);
        if (control->role() == QAccessible::CheckBox) {
            boxes.push_back(control->text(QAccessible::Name));
            EXPECT_TRUE(control->state().disabled);
            EXPECT_FALSE(control->state().focusable);
        }
    }
    EXPECT_EQ(boxes,
        (std::vector<QString> { QStringLiteral("Optimized media"), QStringLiteral("Proxy media"),
            QStringLiteral("Optical flow"), QStringLiteral("Render files") }));

    // The current row of the focused outline is the focused one.
    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    view.setFocus();
    view.setCurrentIndex(model.indexFromItem(library));
    EXPECT_TRUE(outline->child(1)->state().focused);
    EXPECT_FALSE(outline->child(3)->state().focused);
}

// Tab takes the keyboard through the current row's controls: each one it
// stops on is told to screen readers as the object with the keyboard, named,
// with its role, the only one of the outline that says it is focused.
TEST_F(OutlineAccessibilityTest, EachControlTheKeyboardStopsOnIsFocusedForScreenReaders)
{
    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    view.setCurrentIndex(model.indexFromItem(library));
    view.setFocus(Qt::TabFocusReason);
    QAccessibleInterface* outline = QAccessible::queryAccessibleInterface(&view);
    AccessibilityEvents events;
    QStringList reached;
    for (int step = 0; step < 30; ++step) {
        events.focusEvents().clear();
        QTest::keyClick(&view, Qt::Key_Tab);
        if (!view.hasFocus() || view.focusedControl().control == RowControl::None)
            break;
        ASSERT_TRUE(events.lastFocus()) << "no focus event at stop " << step;
        const AccessibilityEvents::Focus& notice = *events.lastFocus();
        const std::string stop = std::to_string(step) + " " + notice.name.toStdString();
        EXPECT_FALSE(notice.name.isEmpty()) << stop;
        EXPECT_TRUE(notice.role == QAccessible::CheckBox || notice.role == QAccessible::Button
            || notice.role == QAccessible::ButtonMenu || notice.role == QAccessible::Link)
            << stop;
        EXPECT_TRUE(notice.focused) << stop;
        EXPECT_EQ(notice.object, outline->focusChild()) << stop;
        int focused = 0;
        test::visitAccessibles(outline, [&](QAccessibleInterface* node) {
            if (node != outline && node->state().focused)
                ++focused;
        });
        EXPECT_EQ(focused, 1) << stop;
        reached << notice.name;
    }
    for (const char* name : { "Comment", "Render files", "Actions" })
        EXPECT_TRUE(reached.contains(QLatin1String(name)))
            << name << " in " << reached.join(", ").toStdString();

    // Down to the next row: that row is told as the focused one, and is.
    view.setFocus(Qt::TabFocusReason);
    QTest::keyClick(&view, Qt::Key_Down);
    ASSERT_EQ(view.currentIndex(), model.index(1, 0));
    ASSERT_TRUE(events.lastFocus());
    EXPECT_EQ(events.lastFocus()->object, outline->child(2));
    EXPECT_EQ(events.lastFocus()->name, QStringLiteral("Archive"));
    EXPECT_EQ(outline->focusChild(), outline->child(2));
    EXPECT_TRUE(outline->child(2)->state().focused);
}

// The Fixed | Proportional choice above the rows is reached by walking the
// tree from the outline: a group named "Bar Graphs" of two radio buttons,
// each described, the chosen one checked and, while the choice has the
// keyboard, focused.
TEST_F(OutlineAccessibilityTest, TheBarGraphsChoiceIsAGroupOfRadioButtonsFoundInTheOutline)
{
    SegmentedControl* control = view.outlineHeader()->barModeControl();
    QAccessibleInterface* outline = QAccessible::queryAccessibleInterface(&view);
    QAccessibleInterface* modes = nullptr;
    test::visitAccessibles(outline, [&](QAccessibleInterface* node) {
        if (node->object() == control)
            modes = node;
    });
    ASSERT_NE(modes, nullptr) << "not reached from the outline";
    EXPECT_EQ(modes->text(QAccessible::Name), QStringLiteral("Bar Graphs"));
    EXPECT_EQ(modes->role(), QAccessible::Grouping);
    for (QAccessibleInterface* node = modes; node != outline; node = node->parent()) {
        ASSERT_NE(node->parent(), nullptr);
        EXPECT_EQ(node->parent()->child(node->parent()->indexOfChild(node)), node);
    }
    ASSERT_EQ(modes->childCount(), 2);
    QAccessibleInterface* fixed = modes->child(0);
    QAccessibleInterface* proportional = modes->child(1);
    EXPECT_EQ(fixed->role(), QAccessible::RadioButton);
    EXPECT_EQ(fixed->text(QAccessible::Name), QStringLiteral("Fixed"));
    EXPECT_EQ(proportional->text(QAccessible::Name), QStringLiteral("Proportional"));
    // Each says what it does, as its tooltip does.
    EXPECT_EQ(fixed->text(QAccessible::Description),
        QStringLiteral("Every bar at full length: how each item's bytes divide"));
    EXPECT_EQ(proportional->text(QAccessible::Description),
        QStringLiteral("Bars to one scale: each item against the largest library"));
    EXPECT_TRUE(fixed->state().checked);
    EXPECT_FALSE(proportional->state().checked);
    EXPECT_EQ(fixed->parent(), modes);
    EXPECT_TRUE(modes->rect().contains(proportional->rect()));

    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    AccessibilityEvents events;
    const auto lastFocused = [&](const QString& name) {
        const AccessibilityEvents::Focus* last = events.lastFocus();
        return last && last->name == name && last->focused && last->role == QAccessible::RadioButton;
    };
    control->setFocus(Qt::TabFocusReason);
    EXPECT_TRUE(waitUntil([&] { return lastFocused(QStringLiteral("Fixed")); }));
    EXPECT_EQ(modes->focusChild(), fixed);
    QTest::keyClick(control, Qt::Key_Right);
    EXPECT_TRUE(lastFocused(QStringLiteral("Proportional")));
    EXPECT_TRUE(proportional->state().checked);
    EXPECT_FALSE(fixed->state().focused);
    EXPECT_EQ(control->selectedSegment(), 1);
}

} // namespace
} // namespace qy
