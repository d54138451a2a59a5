/*
 * Checks the about window through its own accessors, with no main window behind it. One test opens
 * two windows in turn and follows each from the version and support link to the acknowledgements.
 * The other takes the link's colour out of the rich text and works out its contrast against the
 * window's palette.
 */
#include "app/about_window.h"
#include "support/screenshot.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>

#include <cmath>

#include <gtest/gtest.h>

namespace qy {
namespace {

TEST(AboutWindow, ShowsTheVersionAndSupportLinkAndSwapsToTheAcknowledgements)
{
    QApplication::setApplicationVersion(QStringLiteral("0.1.0"));
    // The second window must start on the version side again although the first was closed showing
    // the acknowledgements. Screenshots are taken on the first opening.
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

// WCAG's relative luminance of an opaque colour.
double luminance(const QColor& colour)
{
    // Undoes the sRGB curve for a component between 0 and 1: dark values are divided, the rest go
    // through the power. A component of 0.5 becomes about 0.214.
    const auto channel = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) + 0.0722 * channel(colour.blueF());
}

// The support link reads on the window's dark grey: opaque, with the contrast
// asked of text (4.5 to 1), where a dark blue at half opacity barely showed.
TEST(AboutWindow, SupportLinkIsReadableOnTheWindow)
{
    AboutWindow window;
    window.show();
    const QRegularExpressionMatch match = QRegularExpression(QStringLiteral(
        "<a [^>]*style=\"color:rgba\\((\\d+),(\\d+),(\\d+),([\\d.]+)\\)\">")).match(window.urlField()->text());
    // Asserted, since the captures below would be empty and turn into zeros without a match.
    ASSERT_TRUE(match.hasMatch()) << window.urlField()->text().toStdString();
    const QColor link(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
    EXPECT_EQ(match.captured(4).toDouble(), 1.0);
    const QColor ground = window.palette().color(QPalette::Window);
    const double lighter = std::max(luminance(link), luminance(ground));
    const double darker = std::min(luminance(link), luminance(ground));
    // The lighter colour goes on top, so the ratio is at least 1; white on black gives 1.05 / 0.05
    // = 21.
    EXPECT_GE((lighter + 0.05) / (darker + 0.05), 4.5) << link.name().toStdString() << " on " << ground.name().toStdString();
    test::saveScreenshot(&window);
}

} // namespace
} // namespace qy
