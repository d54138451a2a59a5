#include "app/preference_panes.h"
#include "app/preferences_window.h"
#include "catalogue/preferences.h"
#include "platform/keyboard_focus.h"
#include "platform/updater.h"
#include "platform/user_defaults.h"
#include "support/accessibility_events.h"
#include "support/event_loop.h"
#include "support/screenshot.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMainWindow>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include <gtest/gtest.h>

namespace qy {
namespace {

class PreferencesWindowTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        platform::UserDefaults::standard().useFile(m_dir.filePath(QStringLiteral("defaults.ini")));
        m_preferences.registerDefaults();
    }

    std::unique_ptr<PreferencesWindow> makeWindow(QWidget* owner = nullptr)
    {
        auto window = std::make_unique<PreferencesWindow>(
            std::vector<PreferencesPane*> {
                new GeneralPreferencesPane(m_preferences), new SoftwareUpdatesPane(m_updater) },
            QStringLiteral("Preferences"), owner);
        window->setWindowFlag(Qt::Window);
        return window;
    }

    QTemporaryDir m_dir;
    Preferences m_preferences;
    platform::Updater m_updater;
};

TEST_F(PreferencesWindowTest, RemembersThePaneAndKeepsItsTitle)
{
    auto window = makeWindow();
    window->show();
    EXPECT_EQ(window->selectedPane()->identifier(), QStringLiteral("GeneralPreferences"));
    test::saveScreenshot(window.get(), QStringLiteral("general"));
    window->toolbar()->actions().at(1)->trigger();
    EXPECT_EQ(window->selectedPane()->identifier(), QStringLiteral("SoftwareUpdatesPreferences"));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Preferences"));
    test::saveScreenshot(window.get(), QStringLiteral("updates"));
    window->goNextPane();
    EXPECT_EQ(window->selectedPane()->identifier(), QStringLiteral("GeneralPreferences"));
    window->goPreviousPane();
    window.reset();

    // The next opening shows the pane chosen last; an unknown one falls back to the first.
    EXPECT_EQ(makeWindow()->selectedPane()->identifier(), QStringLiteral("SoftwareUpdatesPreferences"));
    platform::UserDefaults::standard().set(PreferencesWindow::SelectedIdentifierKey, QStringLiteral("Gone"));
    EXPECT_EQ(makeWindow()->selectedPane()->identifier(), QStringLiteral("GeneralPreferences"));
}

// Each control writes its preference at once and follows a change made elsewhere.
TEST_F(PreferencesWindowTest, ControlsAndPreferencesFollowEachOther)
{
    auto window = makeWindow();
    auto* general = static_cast<GeneralPreferencesPane*>(window->paneForIdentifier(QStringLiteral("GeneralPreferences")));
    EXPECT_TRUE(general->openAlongsideButton()->isChecked());
    general->openAloneButton()->click();
    EXPECT_TRUE(m_preferences.openAloneByDefault());
    general->displayWhiteButton()->click();
    EXPECT_FALSE(m_preferences.displayYellowTriangle());
    general->deleteThumbsButton()->click();
    EXPECT_EQ(m_preferences.deleteRenderThumbs(), general->deleteThumbsButton()->isChecked());

    m_preferences.setOpenAloneByDefault(false);
    m_preferences.setDisplayYellowTriangle(true);
    EXPECT_TRUE(general->openAlongsideButton()->isChecked());
    EXPECT_TRUE(general->displayYellowButton()->isChecked());

    auto* updates = static_cast<SoftwareUpdatesPane*>(window->paneForIdentifier(QStringLiteral("SoftwareUpdatesPreferences")));
    updates->intervalMenu()->setCurrentIndex(2);
    EXPECT_EQ(m_updater.updateCheckInterval(), 604800);
    updates->automaticButton()->click();
    EXPECT_FALSE(m_updater.automaticallyChecksForUpdates());
    EXPECT_FALSE(updates->intervalMenu()->isEnabled());
}

// Each control of the panes is named for screen readers by what it sets,
// the pop-up of intervals too, its value read apart.
TEST_F(PreferencesWindowTest, ControlsAreNamedByWhatTheySet)
{
    auto window = makeWindow();
    window->show();
    for (PreferencesPane* pane : { window->paneForIdentifier(QStringLiteral("GeneralPreferences")),
             window->paneForIdentifier(QStringLiteral("SoftwareUpdatesPreferences")) }) {
        for (QWidget* control : pane->findChildren<QWidget*>()) {
            if (control->focusPolicy() == Qt::NoFocus || control->isWindow())
                continue;
            QAccessibleInterface* node = QAccessible::queryAccessibleInterface(control);
            ASSERT_TRUE(node);
            EXPECT_FALSE(node->text(QAccessible::Name).isEmpty()) << control->metaObject()->className();
        }
    }
    auto* updates = static_cast<SoftwareUpdatesPane*>(
        window->paneForIdentifier(QStringLiteral("SoftwareUpdatesPreferences")));
    updates->intervalMenu()->setCurrentIndex(1);
    QAccessibleInterface* menu = QAccessible::queryAccessibleInterface(updates->intervalMenu());
    EXPECT_EQ(menu->text(QAccessible::Name), QStringLiteral("How often to check for updates"));
    EXPECT_EQ(menu->text(QAccessible::Value), QStringLiteral("Daily"));
    EXPECT_EQ(menu->role(), QAccessible::ComboBox);
    window->toolbar()->actions().at(1)->trigger();
    test::saveScreenshot(window.get(), QStringLiteral("updates"));
}

// Escape and Ctrl+W close the window from whichever of its controls has the
// keyboard: without a window manager there is no other way to close it.
TEST_F(PreferencesWindowTest, EscapeAndCtrlWCloseTheWindow)
{
    const std::pair<Qt::Key, Qt::KeyboardModifiers> keys[] = { { Qt::Key_Escape, Qt::NoModifier },
                                                                 { Qt::Key_W, Qt::ControlModifier } };
    for (const auto& [key, modifiers] : keys) {
        for (int pane = 0; pane < 2; ++pane) {
            auto window = makeWindow();
            window->show();
            window->selectPaneAtIndex(pane);
            QWidget* control = window->selectedPane()->nextInFocusChain();
            ASSERT_TRUE(window->selectedPane()->isAncestorOf(control));
            control->setFocus();
            QTest::keyClick(control, key, modifiers);
            EXPECT_FALSE(window->isVisible()) << int(key) << " on pane " << pane;
        }
    }
}

// The first time, the window opens over the window it belongs to (not in a
// corner of the screen), with the keyboard on its first choice and the mark
// showing there, even when a click gave the keyboard to the main window.
TEST_F(PreferencesWindowTest, OpensOverItsWindowWithTheKeyboardShownOnTheFirstChoice)
{
    QMainWindow owner;
    auto* fields = new QWidget;
    auto* typed = new QLineEdit(fields);
    auto* clicked = new QLineEdit(fields);
    clicked->move(0, 40);
    owner.setCentralWidget(fields);
    owner.setGeometry(30, 20, 740, 560); // on the offscreen platform's screen of 800 by 600
    owner.show();
    owner.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&owner));
    typed->setFocus(Qt::TabFocusReason);
    QTest::mouseClick(clicked, Qt::LeftButton);
    ASSERT_TRUE(clicked->hasFocus());
    ASSERT_FALSE(platform::showsFocusMark(clicked));

    auto window = makeWindow(&owner);
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    const QPoint offCentre = window->frameGeometry().center() - owner.frameGeometry().center();
    EXPECT_LE(offCentre.manhattanLength(), 40) << offCentre.x() << ", " << offCentre.y();

    auto* general = static_cast<GeneralPreferencesPane*>(window->selectedPane());
    QWidget* first = general->openAlongsideButton();
    EXPECT_TRUE(test::waitUntil([&] { return first->hasFocus() && platform::showsFocusMark(first); }))
        << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "nothing");
    test::saveScreenshot(window.get(), QStringLiteral("opened"));
    window->close();

    // Where it was moved to is where it opens next.
    platform::UserDefaults::standard().set(PreferencesWindow::FrameTopLeftKey, QStringLiteral("{100, 90}"));
    auto again = makeWindow(&owner);
    again->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(again.get()));
    EXPECT_EQ(again->frameGeometry().topLeft(), QPoint(100, 90));
}

// Each pane's button in the toolbar is a keyboard stop: Tab reaches it, and
// Space or Return shows its pane. A screen reader meets the buttons as the
// page tabs of a tab list, named by their panes, the shown one selected.
TEST_F(PreferencesWindowTest, ThePaneButtonsAreKeyboardStops)
{
    test::AccessibilityEvents reader;
    auto window = makeWindow();
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    const QList<QAction*> items = window->toolbar()->actions();
    ASSERT_EQ(items.size(), 2);
    QWidget* general = window->toolbar()->widgetForAction(items[0]);
    QWidget* updates = window->toolbar()->widgetForAction(items[1]);
    ASSERT_TRUE(QApplication::focusWidget());
    QList<QWidget*> stops;
    for (int step = 0; step < 40; ++step) {
        QWidget* focused = QApplication::focusWidget();
        ASSERT_TRUE(focused);
        if (stops.contains(focused))
            break; // round the window once
        stops << focused;
        QTest::keyClick(focused, Qt::Key_Tab);
    }
    EXPECT_TRUE(stops.contains(general));
    EXPECT_TRUE(stops.contains(updates));

    updates->setFocus(Qt::TabFocusReason);
    test::saveScreenshot(window.get(), QStringLiteral("updates-button-focused"));
    ASSERT_TRUE(reader.lastFocus());
    EXPECT_EQ(reader.lastFocus()->role, QAccessible::PageTab);
    EXPECT_EQ(reader.lastFocus()->name, items[1]->text());
    EXPECT_EQ(QAccessible::queryAccessibleInterface(window->toolbar())->role(), QAccessible::PageTabList);
    QAccessibleInterface* updatesTab = QAccessible::queryAccessibleInterface(updates);
    EXPECT_FALSE(updatesTab->state().selected);
    QTest::keyClick(updates, Qt::Key_Space);
    EXPECT_EQ(window->selectedPane()->identifier(), QStringLiteral("SoftwareUpdatesPreferences"));
    EXPECT_TRUE(updatesTab->state().selected);
    EXPECT_FALSE(QAccessible::queryAccessibleInterface(general)->state().selected);
    // Pressed as a reader presses it.
    QAccessible::queryAccessibleInterface(general)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(window->selectedPane()->identifier(), QStringLiteral("GeneralPreferences"));
    general->setFocus(Qt::TabFocusReason);
    QTest::keyClick(general, Qt::Key_Return);
    EXPECT_EQ(window->selectedPane()->identifier(), QStringLiteral("GeneralPreferences"));
}

} // namespace
} // namespace qy
