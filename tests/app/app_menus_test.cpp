#include "app/about_window.h"
#include "app/app_menus.h"
#include "app/preferences_window.h"
#include "platform/updater.h"
#include "platform/user_defaults.h"
#include "support/event_loop.h"
#include "support/local_http_server.h"
#include "support/screenshot.h"
#include "window/catalogue.h"
#include "window/library_window_controller.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace qy {
namespace {

class AppMenusTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        platform::UserDefaults::standard().useFile(m_dir.filePath(QStringLiteral("defaults.ini")));
        m_window = std::make_unique<LibraryWindowController>(Catalogue::create(m_dir.path()), Preferences());
        m_menus = new AppMenus(*m_window, m_updater);
    }

    QTemporaryDir m_dir;
    platform::Updater m_updater;
    std::unique_ptr<LibraryWindowController> m_window;
    AppMenus* m_menus = nullptr;
};

TEST_F(AppMenusTest, TheMenusReachPreferencesAboutAndUpdates)
{
    QStringList titles;
    for (QAction* menu : m_window->menuBar()->actions())
        titles << menu->text();
    EXPECT_EQ(titles, (QStringList { "&File", "&Edit", "&View", "&Help" }));

    m_menus->preferencesAction()->trigger();
    ASSERT_TRUE(m_menus->preferencesWindow()->isVisible());
    m_menus->preferencesAction()->trigger();
    EXPECT_EQ(m_window->findChildren<PreferencesWindow*>().size(), 1);

    m_menus->aboutAction()->trigger();
    m_menus->aboutAction()->trigger();
    EXPECT_EQ(m_window->findChildren<AboutWindow*>().size(), 2);

    // A check asked for by the user tells that Quillory is up to date.
    test::LocalHttpServer server(200, R"(<rss><channel><item><enclosure sparkle:version="0.0.1" xmlns:sparkle="s"/></item></channel></rss>)");
    m_updater.setFeedUrl(server.url(QStringLiteral("/appcast.xml")));
    m_updater.setCurrentVersion(QStringLiteral("0.1.0"));
    m_menus->checkForUpdatesAction()->trigger();
    ASSERT_TRUE(test::waitUntil([&] { return !m_window->findChildren<QMessageBox*>().isEmpty(); }, 10000));
    EXPECT_EQ(m_window->findChildren<QMessageBox*>().front()->windowTitle(), QStringLiteral("You're up to date!"));
    test::saveScreenshot(m_window->findChildren<QMessageBox*>().front(), QStringLiteral("up-to-date"));
}

// The default way of opening has the plain shortcut, from the start and as
// the preference changes; the titles follow the number of selected libraries.
TEST_F(AppMenusTest, OpenCommandsFollowThePreferenceAndTheSelection)
{
    const QKeySequence plain(Qt::CTRL | Qt::Key_O);
    const QKeySequence alternative(Qt::CTRL | Qt::ALT | Qt::Key_O);
    EXPECT_EQ(m_menus->openAction()->shortcut(), plain);
    EXPECT_EQ(m_menus->openAloneAction()->shortcut(), alternative);
    m_window->preferences().setOpenAloneByDefault(true);
    EXPECT_EQ(m_menus->openAction()->shortcut(), alternative);
    EXPECT_EQ(m_menus->openAloneAction()->shortcut(), plain);
    // Remembered across launches: a new menu bar starts with the swap.
    AppMenus again(*m_window, m_updater);
    EXPECT_EQ(again.openAloneAction()->shortcut(), plain);
    m_window->preferences().setOpenAloneByDefault(false);

    QMenu* file = m_window->menuBar()->actions().front()->menu();
    emit file->aboutToShow();
    EXPECT_EQ(m_menus->openAction()->text(), QStringLiteral("Open Selected Libraries in Final Cut Pro"));
    EXPECT_FALSE(m_menus->openAction()->isEnabled()) << "nothing selected";
}

} // namespace
} // namespace qy
