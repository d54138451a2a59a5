#include "app/preference_panes.h"
#include "app/preferences_window.h"
#include "catalogue/preferences.h"
#include "platform/updater.h"
#include "platform/user_defaults.h"
#include "support/screenshot.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QRadioButton>
#include <QTest>
#include <QTemporaryDir>
#include <QToolBar>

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

    std::unique_ptr<PreferencesWindow> makeWindow()
    {
        return std::make_unique<PreferencesWindow>(
            std::vector<PreferencesPane*> { new GeneralPreferencesPane(m_preferences), new SoftwareUpdatesPane(m_updater) },
            QStringLiteral("Preferences"));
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

} // namespace
} // namespace qy
