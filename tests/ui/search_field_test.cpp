/*
 * Checks the search field's scope buttons, its delayed change reports, its clear action and its
 * painted bezel. User clicks go through a delay before searchOptionsChanged is emitted, while
 * scopes set by code stay silent, so the tests time the first and wait out the second. Geometry
 * and colours are compared with fixed pixel values, which ties them to the field's 340 point width
 * and its own default height.
 */
#include "ui/search_field.h"

#include "support/event_loop.h"
#include "support/screenshot.h"

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace qy {
namespace {

TEST(SearchFieldTest, ScopeButtonsSitInOrderLeftOfTheText)
{
    SearchField field;
    field.resize(340, field.height());
    // Each button is 16 wide and starts 22 after the one before, leaving a gap of 6: 9 + 5 x 22 =
    // 119 for the last.
    const int expectedX[SearchField::ScopeCount] = { 9, 31, 53, 75, 97, 119 };
    for (int scope = 0; scope < SearchField::ScopeCount; ++scope) {
        const QRect place = field.scopeButton(SearchField::Scope(scope))->geometry();
        EXPECT_EQ(place.x(), expectedX[scope]) << scope;
        EXPECT_EQ(place.size(), QSize(16, 16)) << scope;
        EXPECT_EQ(place.center().y(), field.rect().center().y()) << scope;
    }
    field.setText(QStringLiteral("interview"));
    // With the cursor before the first character, its rectangle tells where the text begins.
    field.setCursorPosition(0);
    const QRect cursor = field.inputMethodQuery(Qt::ImCursorRectangle).toRect();
    EXPECT_GE(cursor.center().x(), SearchField::TextStartX - 1);
    EXPECT_GT(cursor.left(), field.exportsButton()->geometry().right());
}

TEST(SearchFieldTest, EachClickIsReportedATenthOfASecondLater)
{
    SearchField field;
    QElapsedTimer clock;
    QList<qint64> reportedAt;
    QObject::connect(&field, &SearchField::searchOptionsChanged, [&](SearchField* sender) {
        EXPECT_EQ(sender, &field);
        reportedAt.append(clock.elapsed());
    });
    clock.start();
    field.eventsButton()->click();
    QTest::qSleep(30); // slept, not spun: nothing can be reported meanwhile, however loaded the machine
    // Read just before the click, so secondClick + 100 is a true lower bound: a click at 30 ms may
    // be reported at 130 ms at the earliest.
    const qint64 secondClick = clock.elapsed();
    field.mediaButton()->click();
    EXPECT_TRUE(reportedAt.isEmpty());
    // Two clicks 30 ms apart must give two reports: the second neither replaces the first nor is
    // merged into it.
    ASSERT_TRUE(test::waitUntil([&] { return reportedAt.size() == 2; }));
    EXPECT_GE(reportedAt[0], 100);
    EXPECT_GE(reportedAt[1], secondClick + 100);
    EXPECT_TRUE(field.isScopeOn(SearchField::Events));
    EXPECT_TRUE(field.isScopeOn(SearchField::Media));
    EXPECT_FALSE(field.isScopeOn(SearchField::Libraries));
}

TEST(SearchFieldTest, RestoringScopesIsNotReported)
{
    SearchField field;
    QSignalSpy reports(&field, &SearchField::searchOptionsChanged);
    for (int scope = 0; scope < SearchField::ScopeCount; ++scope)
        field.setScopeOn(SearchField::Scope(scope), scope % 2 == 0);
    // Waits longer than the 100 ms delay of a click, so a report that was merely late would still
    // be counted.
    QTest::qWait(150);
    EXPECT_EQ(reports.count(), 0);
    EXPECT_TRUE(field.anyScopeOn());
    for (int scope = 0; scope < SearchField::ScopeCount; ++scope)
        field.setScopeOn(SearchField::Scope(scope), false);
    EXPECT_FALSE(field.anyScopeOn());
}

TEST(SearchFieldTest, CancelImageClearsTheTextAsAnEdit)
{
    SearchField field;
    // QLineEdit emits textEdited for edits by the user and not for setText, so the single signal
    // counted below comes from the action.
    QSignalSpy edits(&field, &QLineEdit::textEdited);
    field.setText(QStringLiteral("wedding"));
    const QList<QAction*> actions = field.actions();
    // The field's one action is the clear image; it shows while there is text and hides once the
    // text is gone.
    ASSERT_EQ(actions.size(), 1);
    EXPECT_TRUE(actions.first()->isVisible());
    actions.first()->trigger();
    EXPECT_TRUE(field.text().isEmpty());
    ASSERT_EQ(edits.count(), 1);
    EXPECT_EQ(edits.first().first().toString(), QString());
    EXPECT_FALSE(actions.first()->isVisible());
}

TEST(SearchFieldTest, DrawsItsDarkBezelWithAFocusGlow)
{
    QWidget window;
    QPalette band = window.palette();
    band.setColor(QPalette::Window, QColor(90, 90, 90));
    window.setPalette(band);
    window.setAutoFillBackground(true);
    window.resize(380, 60);
    auto* idle = new SearchField(&window);
    idle->setGeometry(20, 2, 340, idle->height());
    auto* typing = new SearchField(&window);
    typing->setGeometry(20, 32, 340, typing->height());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    for (SearchField* field : { idle, typing })
        for (int scope = 0; scope < SearchField::ScopeCount; ++scope)
            field->setScopeOn(SearchField::Scope(scope), true);
    // Two scopes go off in the focused field, so the picture shows both button states side by
    // side.
    typing->setScopeOn(SearchField::Projects, false);
    typing->setScopeOn(SearchField::Exports, false);
    typing->setText(QStringLiteral("Interview Paris"));
    // The window has to be active before the field can really hold the focus, and the glow is
    // checked on the focused field.
    window.activateWindow();
    typing->setFocus();
    ASSERT_TRUE(test::waitUntil([&] { return typing->hasFocus(); }));

    const QImage picture = typing->grab().toImage();
    // The two points lie right of the last scope button, which ends before x = 135, and left of
    // the text. Within 3 pixels the grey must change from 18 to 140.
    EXPECT_EQ(picture.pixelColor(138, typing->height() / 2), QColor(18, 18, 18));
    EXPECT_EQ(picture.pixelColor(141, typing->height() / 2), QColor(140, 140, 140));
    // On the top edge, well away from the rounded end, the glow must be strong in red and weak in
    // blue.
    const QColor glow = picture.pixelColor(170, 0);
    EXPECT_GT(glow.red(), 150);
    EXPECT_LT(glow.blue(), 110);
    EXPECT_FALSE(test::saveScreenshot(&window).isEmpty());
}

} // namespace
} // namespace qy
