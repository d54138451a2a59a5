/*
 * Exercises links embedded in attributed text, from the strings that carry them to the field that
 * draws them and reports clicks. Apart from the string builder test, which needs no window, each
 * test sets text on a field inside a dark panel, shows the panel and waits until it is exposed. It
 * then takes link positions from the field's own linkRects, so mouse events and pixel checks
 * follow the real layout instead of fixed coordinates. Where clicks are counted, the signal spy
 * must exist before the first event, and its count accumulates through the test.
 */
#include "ui/clickable_text_field.h"
#include "ui/link_text.h"
#include "ui/token_text_object.h"

#include "model/media_link_info.h"
#include "support/screenshot.h"

#include <QAccessible>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace qy {
namespace {

// Link rectangles are fractional while QTest takes whole pixels, so the centre is rounded; it
// stays well inside a rectangle of text size.
QPoint centre(const QRectF& rect)
{
    return rect.center().toPoint();
}

// A field on a dark panel, as the rows and popups show it.
struct DarkPanel {
    // The panel's gray 32 and the text's gray 191 lie far apart, which lets the pixel checks tell
    // ink from background by a simple threshold.
    DarkPanel()
    {
        QPalette palette = panel.palette();
        palette.setColor(QPalette::Window, QColor(32, 32, 32));
        panel.setPalette(palette);
        panel.setAutoFillBackground(true);
        auto* layout = new QVBoxLayout(&panel);
        layout->addWidget(&field);
        field.setTextColor(QColor(191, 191, 191));
    }
    // The panel must be declared before the field. Members are destroyed in reverse, so the field
    // goes first and detaches from its parent; the other way round, the panel would delete a child
    // that was not allocated with new.
    QWidget panel;
    ClickableTextField field { &panel };
};

TEST(LinkStrings, BuildersLinkTheWholeTextAndUnderlineAsAsked)
{
    const AttributedString plain = LinkStrings::link(QStringLiteral("See list"), 7);
    // The value and the underline belong to each character, so all eight of "See list" are
    // checked, not just the first.
    for (qsizetype i = 0; i < plain.length(); ++i) {
        EXPECT_EQ(LinkStrings::valueAt(plain, i), QVariant(7));
        EXPECT_TRUE(plain.formatAt(i).fontUnderline());
    }

    QTextCharFormat red;
    red.setForeground(QColor(Qt::red));
    const AttributedString styled
        = LinkStrings::link(AttributedString(QStringLiteral("token"), red), QStringLiteral("v"), false);
    EXPECT_EQ(LinkStrings::valueAt(styled, 0), QVariant(QStringLiteral("v")));
    EXPECT_FALSE(styled.formatAt(0).fontUnderline());
    EXPECT_EQ(styled.formatAt(4).foreground().color(), QColor(Qt::red));
    // "token" occupies positions 0 to 4, so 5 is just past the end and must give an invalid
    // QVariant.
    EXPECT_FALSE(LinkStrings::valueAt(styled, 5).isValid());
}

TEST(ClickableTextField, ClickOnALinkHandsItsValueAndPlainTextDoesNothing)
{
    DarkPanel dark;
    AttributedString text(QStringLiteral("3 files on Media. "));
    text.append(LinkStrings::link(QStringLiteral("(See list)"), QStringLiteral("the list")));
    dark.field.setAttributedText(text);
    dark.panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dark.panel));
    qy::test::saveScreenshot(&dark.panel);

    QSignalSpy clicked(&dark.field, &ClickableTextField::linkClicked);
    const QList<LinkTextLayout::LinkRect> rects = dark.field.linkRects();
    // This has to stop the test on failure, because the lines after it index rects[0].
    ASSERT_EQ(rects.size(), 1);
    // The plain text "3 files on Media. " is 18 characters with its trailing space, so the link
    // begins at position 18.
    EXPECT_EQ(rects[0].start, 18);
    EXPECT_EQ(rects[0].length, 10);

    QTest::mouseClick(&dark.field, Qt::LeftButton, {}, centre(rects[0].rect));
    ASSERT_EQ(clicked.size(), 1);
    EXPECT_EQ(clicked[0][0].toString(), QStringLiteral("the list"));

    // Thirty pixels left of the link, at the same height, is still on the sentence before it, so
    // only the horizontal position decides the result.
    const QPoint plainText(int(rects[0].rect.left()) - 30, centre(rects[0].rect).y());
    EXPECT_FALSE(dark.field.clickIsOnLink(plainText));
    QTest::mouseClick(&dark.field, Qt::LeftButton, {}, plainText);
    EXPECT_EQ(clicked.size(), 1);
}

TEST(ClickableTextField, LinksAreFoundWhereTheyAreDrawnWithTheTextInset)
{
    DarkPanel dark;
    dark.field.setContentsMargins(10, 6, 0, 0);
    dark.field.setAttributedText(LinkStrings::link(QStringLiteral("Not the case?"), 1));
    dark.panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dark.panel));

    // value(0) gives a default rectangle when there is no link, so the checks below fail instead
    // of reading past the end of the list.
    const QRectF rect = dark.field.linkRects().value(0).rect;
    // The run begins after the margins and the text inset, where its glyphs are.
    EXPECT_NEAR(rect.left(), 10 + LinkTextLayout::TextInset, 1.0);
    EXPECT_NEAR(rect.top(), 6 + LinkTextLayout::TextInset, 1.0);
    // Opposite corners are probed one pixel inside, then the left, right and top edges two pixels
    // outside, which leaves room for rounding the fractional edges.
    EXPECT_TRUE(dark.field.clickIsOnLink(QPoint(int(rect.left()) + 1, int(rect.top()) + 1)));
    EXPECT_TRUE(dark.field.clickIsOnLink(QPoint(int(rect.right()) - 1, int(rect.bottom()) - 1)));
    EXPECT_FALSE(dark.field.clickIsOnLink(QPoint(int(rect.left()) - 2, centre(rect).y())));
    EXPECT_FALSE(dark.field.clickIsOnLink(QPoint(int(rect.right()) + 2, centre(rect).y())));
    EXPECT_FALSE(dark.field.clickIsOnLink(QPoint(centre(rect).x(), int(rect.top()) - 2)));

    // The pixels under the run's rectangle are the text's.
    const QImage image = dark.field.grab().toImage();
    // One pixel brighter than 100 is enough: that lies between the panel's 32 and the text's 191,
    // and the loops stop at the first hit.
    bool inked = false;
    for (int x = int(rect.left()); x < int(rect.right()) && !inked; ++x)
        for (int y = int(rect.top()); y < int(rect.bottom()) && !inked; ++y)
            inked = qGray(image.pixel(x, y)) > 100;
    EXPECT_TRUE(inked);
}

TEST(ClickableTextField, PressAndReleaseMustFallOnTheSameLink)
{
    DarkPanel dark;
    AttributedString text = LinkStrings::link(QStringLiteral("first"), 1);
    text.append(QStringLiteral(" and "));
    text.append(LinkStrings::link(QStringLiteral("second"), 2));
    dark.field.setAttributedText(text);
    dark.panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dark.panel));
    QSignalSpy clicked(&dark.field, &ClickableTextField::linkClicked);
    const QList<LinkTextLayout::LinkRect> rects = dark.field.linkRects();
    ASSERT_EQ(rects.size(), 2);

    // The press lands on "first" and the release on "second", so neither value may be reported.
    // The full click that follows must report 2, showing that the abandoned press leaves nothing
    // behind.
    QTest::mousePress(&dark.field, Qt::LeftButton, {}, centre(rects[0].rect));
    QTest::mouseRelease(&dark.field, Qt::LeftButton, {}, centre(rects[1].rect));
    EXPECT_EQ(clicked.size(), 0);
    QTest::mouseClick(&dark.field, Qt::LeftButton, {}, centre(rects[1].rect));
    ASSERT_EQ(clicked.size(), 1);
    EXPECT_EQ(clicked[0][0].toInt(), 2);
}

TEST(ClickableTextField, WrappedLinkActsOnEveryLineAndChangesFollowTheText)
{
    DarkPanel dark;
    dark.field.setWordWrap(true);
    AttributedString text(QStringLiteral("Some original media files are missing. "));
    text.append(LinkStrings::link(QStringLiteral("Final Cut Pro will use the optimized media listed here"), 5));
    dark.field.setAttributedText(text);
    // The narrow width forces the long link to wrap, and must be set before the rectangles are
    // read.
    dark.panel.resize(220, 120);
    dark.panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dark.panel));
    qy::test::saveScreenshot(&dark.panel);

    const QList<LinkTextLayout::LinkRect> rects = dark.field.linkRects();
    // One link gives a rectangle for each line it touches. How many depends on the font, so only a
    // minimum of two is required.
    ASSERT_GE(rects.size(), 2);
    QSignalSpy clicked(&dark.field, &ClickableTextField::linkClicked);
    QTest::mouseClick(&dark.field, Qt::LeftButton, {}, centre(rects.first().rect));
    QTest::mouseClick(&dark.field, Qt::LeftButton, {}, centre(rects.last().rect));
    EXPECT_EQ(clicked.size(), 2);

    dark.field.setAttributedText(AttributedString(QStringLiteral("No link now")));
    EXPECT_TRUE(dark.field.linkRects().isEmpty());
    // The old rectangle is used on purpose: a click where the link used to be must not raise the
    // count above 2.
    QTest::mouseClick(&dark.field, Qt::LeftButton, {}, centre(rects.first().rect));
    EXPECT_EQ(clicked.size(), 2);

    dark.field.setAttributedText({});
    EXPECT_TRUE(dark.field.linkRects().isEmpty());
}

TEST(ClickableTextField, PointerIsAHandOverLinksOnly)
{
    DarkPanel dark;
    AttributedString text(QStringLiteral("plain "));
    text.append(LinkStrings::link(QStringLiteral("link"), 1));
    dark.field.setAttributedText(text);
    dark.panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dark.panel));
    const QRectF link = dark.field.linkRects().value(0).rect;

    // No button is held, so the cursor shape has to follow plain hovering.
    QTest::mouseMove(&dark.field, centre(link));
    EXPECT_EQ(dark.field.cursor().shape(), Qt::PointingHandCursor);
    QTest::mouseMove(&dark.field, QPoint(4, centre(link).y()));
    EXPECT_EQ(dark.field.cursor().shape(), Qt::ArrowCursor);
}

TEST(ClickableTextField, InfoTextTokensAreDrawnAndClickable)
{
    auto internal = std::make_shared<MediaLinkInfo>();
    internal->title = QStringLiteral("Internal media for Wedding");
    InfoText info;
    // Passing true makes this run a drawn token, while the one below passes false and stays a text
    // link. The separator between them carries no info, hence two rectangles and not three.
    info.append(QStringLiteral("12 internal media"), true, internal);
    info.append(QStringLiteral(", "));
    info.append(QStringLiteral("3 external media"), false, std::make_shared<MediaLinkInfo>());

    DarkPanel dark;
    dark.field.setAttributedText(LinkStrings::fromInfoText(info));
    dark.panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dark.panel));
    qy::test::saveScreenshot(&dark.panel);

    const QList<LinkTextLayout::LinkRect> rects = dark.field.linkRects();
    ASSERT_EQ(rects.size(), 2);
    // The token is one character as wide as its title and caps.
    EXPECT_EQ(rects[0].length, 1);
    EXPECT_NEAR(rects[0].rect.width(), TokenTextObject::size(QStringLiteral("12 internal media"), dark.field.font()).width(),
                1.0);
    // Mostly yellow under the token.
    const QImage image = dark.field.grab().toImage();
    const QRect token = rects[0].rect.toRect();
    int yellow = 0;
    // QRect's right and bottom are the last pixels inside it, so both loops include them.
    for (int x = token.left(); x <= token.right(); ++x)
        for (int y = token.top(); y <= token.bottom(); ++y) {
            const QColor c = image.pixelColor(x, y);
            // The comparison adds 0 or 1 for a pixel with strong red and green and little blue.
            yellow += c.red() > 200 && c.green() > 180 && c.blue() < 80;
        }
    // A third is enough, since the title's glyphs and the token's shape take up the rest: a 120 by
    // 15 token needs more than 600 yellow pixels of 1800.
    EXPECT_GT(yellow, token.width() * token.height() / 3);

    QSignalSpy clicked(&dark.field, &ClickableTextField::linkClicked);
    QTest::mouseClick(&dark.field, Qt::LeftButton, {}, centre(rects[0].rect));
    ASSERT_EQ(clicked.size(), 1);
    const auto value = clicked[0][0].value<std::shared_ptr<const MediaLinkInfo>>();
    // value() yields a null pointer if the variant holds another type, so this must pass before
    // the title is read.
    ASSERT_TRUE(value);
    EXPECT_EQ(value->title, QStringLiteral("Internal media for Wedding"));
}

} // namespace
} // namespace qy

namespace qy {
namespace {

TEST(ClickableTextField, KeyboardAndScreenReadersReachEveryLink)
{
    DarkPanel dark;
    AttributedString text(QStringLiteral("2 files on \"Media\". "));
    text.append(LinkStrings::link(QStringLiteral("(See list)"), 1));
    text.append(QStringLiteral(" "));
    text.append(LinkStrings::link(QStringLiteral("Rescan"), 2));
    dark.field.setAttributedText(text);
    // Gives Tab somewhere to go after the last link; the panel owns it.
    auto* after = new QLineEdit(&dark.panel);
    dark.panel.layout()->addWidget(after);
    dark.panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dark.panel));
    // Keyboard focus needs an active window, which the hasFocus check below relies on.
    dark.panel.activateWindow();
    QSignalSpy clicked(&dark.field, &ClickableTextField::linkClicked);

    // Tab onto the first link, Return follows it; Tab to the second, Space.
    dark.field.setFocus(Qt::TabFocusReason);
    // Links are numbered from 0 in text order, and arriving by Tab selects the first.
    EXPECT_EQ(dark.field.focusedLink(), 0);
    qy::test::saveScreenshot(&dark.panel);
    QTest::keyClick(&dark.field, Qt::Key_Return);
    QTest::keyClick(&dark.field, Qt::Key_Tab);
    EXPECT_EQ(dark.field.focusedLink(), 1);
    QTest::keyClick(&dark.field, Qt::Key_Space);
    ASSERT_EQ(clicked.size(), 2);
    EXPECT_EQ(clicked[0][0].toInt(), 1);
    EXPECT_EQ(clicked[1][0].toInt(), 2);
    // Past the last link, Tab leaves the field.
    QTest::keyClick(&dark.field, Qt::Key_Tab);
    EXPECT_TRUE(after->hasFocus());

    // A screen reader sees the text and its two links, and can press one.
    QAccessibleInterface* field = QAccessible::queryAccessibleInterface(&dark.field);
    ASSERT_TRUE(field);
    EXPECT_EQ(field->text(QAccessible::Name), text.text());
    // Only the links are children; the plain text around them is exposed through the field's name.
    ASSERT_EQ(field->childCount(), 2);
    QAccessibleInterface* link = field->child(0);
    EXPECT_EQ(link->role(), QAccessible::Link);
    EXPECT_EQ(link->text(QAccessible::Name), QStringLiteral("(See list)"));
    EXPECT_EQ(field->indexOfChild(link), 0);
    // Both rect() and childAt() use screen coordinates, so the link's own centre can be passed
    // back without mapping.
    EXPECT_EQ(field->childAt(link->rect().center().x(), link->rect().center().y()), link);
    // Pressing through accessibility must end in the same linkClicked signal as the mouse and
    // keys, making this the third emission.
    link->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    ASSERT_EQ(clicked.size(), 3);
    EXPECT_EQ(clicked[2][0].toInt(), 1);
    // Hidden with what holds it (a popup closing), its links are no longer shown.
    EXPECT_FALSE(link->state().invisible);
    // Only the panel is hidden, so the field and its links must take their state from actual
    // visibility, not from a flag of their own.
    dark.panel.hide();
    EXPECT_TRUE(link->state().invisible);
    EXPECT_TRUE(field->state().invisible);

    // A field without links takes no focus.
    ClickableTextField plain(AttributedString(QStringLiteral("no links")));
    // With no link to land on, the field must not become an empty stop in the Tab order.
    EXPECT_EQ(plain.focusPolicy(), Qt::NoFocus);
}

} // namespace
} // namespace qy
