#include "ui/library_outline_view.h"

#include "outline_test_model.h"

#include <QAccessible>
#include <QAccessibleInterface>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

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
    ASSERT_EQ(outline->childCount(), 2); // collapsed: the two libraries
    QAccessibleInterface* row = outline->child(0);
    EXPECT_EQ(row->role(), QAccessible::TreeItem);
    EXPECT_EQ(row->text(QAccessible::Name), QStringLiteral("Wedding 2026"));
    EXPECT_TRUE(row->text(QAccessible::Description).contains(QStringLiteral("412 GB")));
    EXPECT_TRUE(row->state().expandable);
    EXPECT_EQ(outline->indexOfChild(row), 0);

    // The render box is ticked, the optimized one mixed; toggling asks for the next state.
    QAccessibleInterface* render = childNamed(row, QAccessible::CheckBox, QStringLiteral("Render files"));
    ASSERT_NE(render, nullptr);
    EXPECT_TRUE(render->state().checked);
    EXPECT_EQ(render->parent(), row);
    EXPECT_TRUE(render->text(QAccessible::Description).startsWith(QStringLiteral("Tick to mark")));
    QAccessibleInterface* optimized = childNamed(row, QAccessible::CheckBox, QStringLiteral("Optimized media"));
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
    ASSERT_EQ(outline->childCount(), 3);
    QAccessibleInterface* event = outline->child(1);
    EXPECT_EQ(event->text(QAccessible::Name), QStringLiteral("Ceremony"));
    QSignalSpy links(&view, &LibraryOutlineView::linkClicked);
    QAccessibleInterface* link = childNamed(event, QAccessible::Link, QStringLiteral("3 external media"));
    ASSERT_NE(link, nullptr);
    link->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    ASSERT_EQ(links.size(), 1);
    EXPECT_EQ(links[0][1].toInt(), 2);

    // An offline row's boxes are there to be read, disabled, without actions.
    QAccessibleInterface* archive = outline->child(2);
    QAccessibleInterface* disabled = childNamed(archive, QAccessible::CheckBox, QStringLiteral("Proxy media"));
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
    ASSERT_EQ(outline->childCount(), 3);
    for (int i = 0; i < outline->childCount(); ++i) {
        QAccessibleInterface* row = outline->child(i);
        const std::string name = row->text(QAccessible::Name).toStdString();
        EXPECT_TRUE(row->state().focusable) << name;
        ASSERT_GT(row->childCount(), 3) << name;
        for (int c = 1; c < row->childCount(); ++c) {
            const QRect before = row->child(c - 1)->rect();
            const QRect here = row->child(c)->rect();
            EXPECT_TRUE(before.left() < here.left() || (before.left() == here.left() && before.top() <= here.top()))
                << name << ": " << row->child(c - 1)->text(QAccessible::Name).toStdString() << " before "
                << row->child(c)->text(QAccessible::Name).toStdString();
        }
    }

    // The event has nothing exported: its exports button is there, greyed.
    QAccessibleInterface* event = outline->child(1);
    QAccessibleInterface* exports = childNamed(event, QAccessible::Button, QStringLiteral("Exports"));
    ASSERT_NE(exports, nullptr);
    EXPECT_TRUE(exports->state().disabled);
    EXPECT_FALSE(exports->state().focusable);
    EXPECT_TRUE(exports->actionInterface()->actionNames().isEmpty());
    QAccessibleInterface* libraryExports = childNamed(outline->child(0), QAccessible::Button, QStringLiteral("Exports"));
    ASSERT_NE(libraryExports, nullptr);
    EXPECT_FALSE(libraryExports->state().disabled);
    EXPECT_TRUE(libraryExports->state().focusable);

    // The offline library's greyed boxes stand in their columns among the rest.
    QAccessibleInterface* archive = outline->child(2);
    std::vector<QString> boxes;
    for (int c = 0; c < archive->childCount(); ++c) {
        QAccessibleInterface* control = archive->child(c);
        if (control->role() == QAccessible::CheckBox) {
            boxes.push_back(control->text(QAccessible::Name));
            EXPECT_TRUE(control->state().disabled);
            EXPECT_FALSE(control->state().focusable);
        }
    }
    EXPECT_EQ(boxes, (std::vector<QString> { QStringLiteral("Optimized media"), QStringLiteral("Proxy media"),
                                             QStringLiteral("Optical flow"), QStringLiteral("Render files") }));

    // The current row of the focused outline is the focused one.
    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    view.setFocus();
    view.setCurrentIndex(model.indexFromItem(library));
    EXPECT_TRUE(outline->child(0)->state().focused);
    EXPECT_FALSE(outline->child(2)->state().focused);
}

} // namespace
} // namespace qy
