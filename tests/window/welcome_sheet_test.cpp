/*
 * Checks that the welcome sheet records agreement only when its box is ticked and Continue is
 * pressed, by mouse or keyboard, and that the other ways out ask to quit. Each test opens a sheet
 * over a shown window and counts its signals with spies set up before any input. The outcome is
 * read back from preferences kept in a temporary file.
 */
#include "window/welcome_sheet.h"

#include "catalogue/preferences.h"
#include "platform/user_defaults.h"
#include "support/keyboard.h"
#include "support/screenshot.h"

#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace qy {
namespace {

class WelcomeSheetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each test has its own settings file, so an agreement stored by one does not reach the
        // next, nor the settings of the user running the tests.
        m_defaults.useFile(m_dir.filePath("Quillory.conf"));
        m_window.resize(900, 600);
        m_window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_window));
    }

    // The order of these members matters: m_preferences is built from m_defaults, and the folder,
    // declared first, is removed last.
    QTemporaryDir m_dir;
    platform::UserDefaults m_defaults;
    Preferences m_preferences { m_defaults };
    QWidget m_window;
};

TEST_F(WelcomeSheetTest, ContinueNeedsTheTickAndIsRemembered)
{
    EXPECT_FALSE(m_preferences.welcomeAgreed());
    WelcomeSheet sheet(m_preferences, &m_window);
    QSignalSpy agreed(&sheet, &WelcomeSheet::agreed);
    QSignalSpy quit(&sheet, &WelcomeSheet::quitRequested);
    sheet.open();
    EXPECT_EQ(sheet.windowModality(), Qt::WindowModal);
    EXPECT_FALSE(sheet.continueButton()->isEnabled());
    // With Continue disabled, Return must neither close the sheet nor store anything.
    QTest::keyClick(&sheet, Qt::Key_Return);
    EXPECT_TRUE(sheet.isVisible());
    EXPECT_FALSE(m_preferences.welcomeAgreed());

    sheet.checkbox()->click();
    EXPECT_TRUE(sheet.continueButton()->isEnabled());
    EXPECT_FALSE(test::saveScreenshot(&sheet).isEmpty());
    sheet.continueButton()->click();
    EXPECT_FALSE(sheet.isVisible());
    EXPECT_EQ(agreed.count(), 1);
    EXPECT_EQ(quit.count(), 0);
    EXPECT_TRUE(m_preferences.welcomeAgreed());

    // A second reader of the same file, to show that the agreement was written out and is not just
    // held in memory.
    platform::UserDefaults reread;
    reread.useFile(m_dir.filePath("Quillory.conf"));
    EXPECT_TRUE(Preferences(reread).welcomeAgreed());
}

// The keyboard goes through Quit on its way to the tick box: Return then
// presses Continue, the button the sheet means, which is drawn as the default.
TEST_F(WelcomeSheetTest, ReturnContinuesOnceTickedAfterTheKeyboardPassedQuit)
{
    WelcomeSheet sheet(m_preferences, &m_window);
    QSignalSpy agreed(&sheet, &WelcomeSheet::agreed);
    QSignalSpy quit(&sheet, &WelcomeSheet::quitRequested);
    sheet.open();
    ASSERT_TRUE(test::activate(&sheet));
    // In a Qt dialog a button with auto-default becomes the default while it has the focus.
    // Passing over Quit therefore tests that it does not stay the default once the focus has moved
    // on.
    ASSERT_TRUE(test::tabOnto(&sheet, sheet.quitButton()));
    ASSERT_TRUE(test::tabOnto(&sheet, sheet.checkbox()));
    test::press(&sheet, Qt::Key_Space);
    ASSERT_TRUE(sheet.continueButton()->isEnabled());
    EXPECT_TRUE(sheet.continueButton()->isDefault());
    EXPECT_FALSE(sheet.quitButton()->isDefault());
    EXPECT_FALSE(test::saveScreenshot(&sheet).isEmpty());

    test::press(&sheet, Qt::Key_Return);
    EXPECT_EQ(agreed.count(), 1);
    EXPECT_EQ(quit.count(), 0);
    EXPECT_TRUE(m_preferences.welcomeAgreed());
}

TEST_F(WelcomeSheetTest, TheKeyboardStartsOnTheTickBoxSoSpaceThenReturnContinues)
{
    WelcomeSheet sheet(m_preferences, &m_window);
    QSignalSpy agreed(&sheet, &WelcomeSheet::agreed);
    sheet.open();
    // QApplication::focusWidget() is null while no window of the program is active, so the sheet
    // is activated first.
    ASSERT_TRUE(test::activate(&sheet));
    EXPECT_EQ(QApplication::focusWidget(), sheet.checkbox());
    test::press(&sheet, Qt::Key_Space);
    test::press(&sheet, Qt::Key_Return);
    EXPECT_EQ(agreed.count(), 1);
    EXPECT_TRUE(m_preferences.welcomeAgreed());
}

TEST_F(WelcomeSheetTest, EveryOtherWayOutQuitsAndAsksAgainNextTime)
{
    const std::vector<std::function<void(WelcomeSheet&)>> waysOut {
        [](WelcomeSheet& sheet) { sheet.quitButton()->click(); },
        [](WelcomeSheet& sheet) { QTest::keyClick(&sheet, Qt::Key_Escape); },
        [](WelcomeSheet& sheet) { sheet.close(); },
    };
    for (size_t way = 0; way < waysOut.size(); ++way) {
        WelcomeSheet sheet(m_preferences, &m_window);
        QSignalSpy quit(&sheet, &WelcomeSheet::quitRequested);
        sheet.open();
        // The box is ticked each time, so Continue could be pressed: the tick alone must not count
        // as agreement.
        sheet.checkbox()->click();
        waysOut[way](sheet);
        EXPECT_FALSE(sheet.isVisible()) << way;
        // Exactly one, so a way out that passes through several handlers must not report quitting
        // twice.
        EXPECT_EQ(quit.count(), 1) << way;
        EXPECT_FALSE(m_preferences.welcomeAgreed()) << way;
    }
}

} // namespace
} // namespace qy
