#include "app/about_window.h"
#include "support/screenshot.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

namespace qy {
namespace {

TEST(AboutWindow, ShowsTheVersionAndSupportLinkAndSwapsToTheAcknowledgements)
{
    QApplication::setApplicationVersion(QStringLiteral("0.1.0"));
    for (int opening = 0; opening < 2; ++opening) {
        auto* window = new AboutWindow;
        window->show();
        EXPECT_FALSE(window->showingAcknowledgements());
        EXPECT_EQ(window->versionField()->text(), QStringLiteral("Version: 0.1.0"));
        EXPECT_TRUE(window->urlField()->text().contains(QStringLiteral("href=\"https://quillory.app/support/\"")));
        EXPECT_TRUE(window->urlField()->text().contains(QStringLiteral(">quillory.app/support/</a>")));
        if (opening == 0)
            test::saveScreenshot(window);
        window->acknowledgementsButton()->click();
        EXPECT_TRUE(window->showingAcknowledgements());
        EXPECT_FALSE(window->acknowledgementsButton()->isVisible());
        if (opening == 0)
            test::saveScreenshot(window, QStringLiteral("acknowledgements"));
        window->close();
    }
}

} // namespace
} // namespace qy
