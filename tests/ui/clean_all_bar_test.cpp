#include "ui/clean_all_bar.h"

#include "support/screenshot.h"
#include "ui/outline_columns.h"

#include <QAccessible>
#include <QAccessibleInterface>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace qy {
namespace {

using K = GeneratedMediaKind;

// The foot as the window shows it: under a strip standing for the outline,
// as wide as the window, with a total and some boxes ticked, mixed and off.
class Foot {
public:
    Foot()
    {
        window.resize(1200, 120);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        auto* outline = new QWidget;
        QPalette colours = outline->palette();
        colours.setColor(QPalette::Window, QColor(32, 32, 32));
        outline->setPalette(colours);
        outline->setAutoFillBackground(true);
        layout->addWidget(outline, 1);
        bar = new CleanAllBar;
        layout->addWidget(bar);
        bar->setTotalGain(QStringLiteral("86.1 GB / 199 GB"));
        bar->setCheckbox(K::HQ, true, -1);
        bar->setCheckbox(K::Proxy, false, 1);
        bar->setCheckbox(K::Flow, true, 0);
        bar->setCheckbox(K::Render, true, 1);
        bar->setCleanEnabled(true);
        window.show();
    }

    QWidget window;
    CleanAllBar* bar = nullptr;
};

// What a screen reader reads in the foot, left to right: the total's label
// and value apart, the clean button, then each kind's box as a check box in
// its state, as they stand on screen.
TEST(CleanAllBarTest, ScreenReadersReadTheFootInScreenOrderWithTheBoxesStates)
{
    Foot foot;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&foot.window));
    QAccessibleInterface* bar = QAccessible::queryAccessibleInterface(foot.bar);
    ASSERT_NE(bar, nullptr);
    struct Seen {
        QAccessible::Role role;
        QString name;
        int left;
        QAccessible::State state;
        QAccessibleInterface* object;
    };
    std::vector<Seen> seen;
    for (int i = 0; i < bar->childCount(); ++i) {
        QAccessibleInterface* child = bar->child(i);
        ASSERT_NE(child, nullptr);
        if (child->state().invisible)
            continue;
        seen.push_back({ child->role(), child->text(QAccessible::Name), child->rect().left(), child->state(), child });
    }
    ASSERT_EQ(seen.size(), 7u);
    for (size_t i = 1; i < seen.size(); ++i)
        EXPECT_LT(seen[i - 1].left, seen[i].left) << "in screen order: " << seen[i].name.toStdString();

    EXPECT_EQ(seen[0].role, QAccessible::StaticText);
    EXPECT_EQ(seen[0].name, QStringLiteral("Total gain:"));
    EXPECT_EQ(seen[1].role, QAccessible::StaticText);
    EXPECT_EQ(seen[1].name, QStringLiteral("86.1 GB / 199 GB"));
    EXPECT_FALSE(seen[1].object->text(QAccessible::Description).isEmpty());
    EXPECT_EQ(seen[2].role, QAccessible::Button);
    EXPECT_EQ(seen[2].name, QStringLiteral("Clean\u2026"));

    struct Box {
        const char* name;
        bool disabled;
        bool checked;
        bool mixed;
    };
    const Box boxes[] = {
        { "Optimized media of the selected rows", false, false, true },
        { "Proxy media of the selected rows", true, false, false },
        { "Optical flow files of the selected rows", false, false, false },
        { "Render files of the selected rows", false, true, false },
    };
    for (size_t i = 0; i < std::size(boxes); ++i) {
        const Seen& box = seen[3 + i];
        EXPECT_EQ(box.role, QAccessible::CheckBox) << boxes[i].name;
        EXPECT_EQ(box.name, QString::fromLatin1(boxes[i].name));
        EXPECT_TRUE(box.state.checkable) << boxes[i].name;
        EXPECT_EQ(bool(box.state.disabled), boxes[i].disabled) << boxes[i].name;
        EXPECT_EQ(bool(box.state.checked), boxes[i].checked) << boxes[i].name;
        EXPECT_EQ(bool(box.state.checkStateMixed), boxes[i].mixed) << boxes[i].name;
        EXPECT_EQ(bool(box.state.focusable), !boxes[i].disabled) << boxes[i].name;
    }

    // The toggle action clicks the box; a disabled box offers none.
    QSignalSpy clicked(foot.bar, &CleanAllBar::checkboxClicked);
    QAccessibleActionInterface* render = seen[6].object->actionInterface();
    ASSERT_NE(render, nullptr);
    ASSERT_TRUE(render->actionNames().contains(QAccessibleActionInterface::toggleAction()));
    render->doAction(QAccessibleActionInterface::toggleAction());
    ASSERT_EQ(clicked.size(), 1);
    EXPECT_EQ(clicked[0][0].value<K>(), K::Render);
    EXPECT_EQ(clicked[0][1].toInt(), 0);
    EXPECT_FALSE(seen[4].object->actionInterface()->actionNames().contains(QAccessibleActionInterface::toggleAction()));

    // A state set later is what the reader reads.
    foot.bar->setCheckbox(K::Render, true, -1);
    EXPECT_TRUE(seen[6].object->state().checkStateMixed);
    EXPECT_FALSE(seen[6].object->state().checked);
}

// Tab goes through the foot as it stands: the clean button first, then the
// enabled boxes left to right, never a disabled one.
TEST(CleanAllBarTest, TabFollowsTheFootLeftToRightPastDisabledBoxes)
{
    Foot foot;
    foot.window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&foot.window));
    foot.bar->cleanButton()->setFocus();
    ASSERT_TRUE(foot.bar->cleanButton()->hasFocus());
    std::vector<QWidget*> reached;
    for (int i = 0; i < 3; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        reached.push_back(QApplication::focusWidget());
    }
    EXPECT_EQ(reached, (std::vector<QWidget*> { foot.bar->checkbox(K::HQ), foot.bar->checkbox(K::Flow),
                                                foot.bar->checkbox(K::Render) }));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget(), foot.bar->cleanButton());
    // Space on a focused box asks for its next state.
    QSignalSpy clicked(foot.bar, &CleanAllBar::checkboxClicked);
    foot.bar->checkbox(K::HQ)->setFocus();
    QTest::keyClick(foot.bar->checkbox(K::HQ), Qt::Key_Space);
    ASSERT_EQ(clicked.size(), 1);
    EXPECT_EQ(clicked[0][1].toInt(), 1);
    test::saveScreenshot(&foot.window, QStringLiteral("focused-box"));
}

// The foot sits on the bottom bar: flat grey 32 with rounded lower corners,
// the total and its label left of the clean button, the boxes under the
// outline's kind columns.
TEST(CleanAllBarTest, FootSitsOnTheBottomBarWithTheTotalBesideTheCleanButton)
{
    Foot foot;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&foot.window));
    CleanAllBar* bar = foot.bar;
    const QImage picture = bar->grab().toImage();
    EXPECT_EQ(picture.pixelColor(bar->width() / 2, 1), QColor(32, 32, 32));
    EXPECT_EQ(picture.pixelColor(0, 0), QColor(32, 32, 32)) << "square upper corners";
    EXPECT_NE(picture.pixelColor(0, bar->height() - 1), QColor(32, 32, 32)) << "rounded lower corners";

    const PerKind<QRect> columns = OutlineColumns::allCheckboxes(bar->rect());
    for (K kind : { K::HQ, K::Proxy, K::Flow, K::Render })
        EXPECT_EQ(bar->checkbox(kind)->geometry().center().x(), columns[kind].center().x());
    const QRect label = bar->totalGainLabel()->geometry();
    const QRect total = bar->totalGainField()->geometry();
    const QRect clean = bar->cleanButton()->geometry();
    EXPECT_LT(label.right(), total.left());
    EXPECT_LT(total.right(), clean.left());
    EXPECT_LT(clean.right(), bar->checkbox(K::HQ)->geometry().left());
    EXPECT_GE(total.width(), bar->totalGainField()->sizeHint().width()) << "the whole total is shown";
    EXPECT_GE(label.left(), 0);
    test::saveScreenshot(&foot.window);
}

} // namespace
} // namespace qy
