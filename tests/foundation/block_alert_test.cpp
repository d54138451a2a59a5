/*
 * Opens sheet-like message boxes on a window and checks which handler runs, with what arguments,
 * and how the box is laid out and titled. The tests press buttons in code or end the box directly,
 * and an Outcome records the calls to the dismiss and cancel handlers. The handlers write through
 * a pointer to that Outcome, so it has to exist for as long as its alert can still call them. The
 * fixture supplies the window that the alerts belong to.
 */
#include "foundation/block_alert.h"

#include "support/event_loop.h"
#include "support/screenshot.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <gtest/gtest.h>

namespace qy {
namespace {

// What the handlers of one alert were called with.
struct Outcome {
    // Holds the index from each dismiss call in order, so a handler that ran twice would show up
    // as a second entry.
    QList<int> dismissed;
    int cancelled = 0;
    // Written by both handlers; it holds the checkbox state passed with the latest call.
    bool suppressed = false;

    AlertDismissHandler dismiss()
    {
        // The comma joins two statements in one: the index is appended first, then the checkbox
        // state is stored. The lambda captures this, so the Outcome must not be moved or copied
        // away while an alert is open.
        return [this](int index, bool s) { dismissed << index, suppressed = s; };
    }
    AlertCancelHandler cancel()
    {
        return [this](bool s) { ++cancelled, suppressed = s; };
    }
};

// Finds a button by its exact text. It returns null when there is none, so callers that cannot be
// sure of the title check the result before clicking.
QAbstractButton* buttonTitled(QMessageBox* box, const QString& title)
{
    for (QAbstractButton* b : box->buttons()) {
        if (b->text() == title)
            return b;
    }
    return nullptr;
}

class BlockAlert : public ::testing::Test {
protected:
    // The window is shown first, so that the alerts open on a window that is already visible.
    BlockAlert() { window.show(); }
    QMessageBox* show(const QString& cancel, const QStringList& others, Outcome& outcome, bool suppression = false)
    {
        return showSheetModalForWindow(&window, QStringLiteral("Message"), QStringLiteral("Details"),
                                       AlertStyle::Warning, suppression, cancel, others, outcome.dismiss(),
                                       outcome.cancel());
    }
    QWidget window;
};

// The index passed to the dismiss handler is the position in the list of other titles; the cancel
// button has no index and goes to its own handler. With no titles at all the alert adds an OK
// button, which counts as index 0.
TEST_F(BlockAlert, PressedButtonReachesItsHandler)
{
    struct Case {
        const char* name;
        QString cancel;
        QStringList others;
        QString press;
        QList<int> dismissed;
        int cancelled;
    } cases[] = {
        { "first other", "C", { "A", "B" }, "A", { 0 }, 0 },
        { "second other", "C", { "A", "B" }, "B", { 1 }, 0 },
        { "cancel", "C", { "A", "B" }, "C", {}, 1 },
        { "no cancel, last other", "", { "A", "B" }, "B", { 1 }, 0 },
        { "cancel alone", "C", {}, "C", {}, 1 },
        { "no titles gives OK", "", {}, "OK", { 0 }, 0 },
    };
    for (const auto& c : cases) {
        Outcome outcome;
        // The guarded pointer turns null when the box is deleted, which is how the release is
        // detected at the end of the pass.
        QPointer<QMessageBox> box = show(c.cancel, c.others, outcome);
        ASSERT_TRUE(box) << c.name;
        EXPECT_TRUE(box->isVisible()) << c.name;
        EXPECT_EQ(box->windowModality(), Qt::WindowModal) << c.name;
        // One button per title, plus one for cancel if it has a title, and never fewer than one:
        // "C" with A and B gives 3, no titles gives 1.
        EXPECT_EQ(box->buttons().size(), qMax<qsizetype>(1, c.others.size() + (c.cancel.isEmpty() ? 0 : 1)))
            << c.name;
        QAbstractButton* button = buttonTitled(box, c.press);
        ASSERT_TRUE(button) << c.name;
        button->click();
        EXPECT_EQ(outcome.dismissed, c.dismissed) << c.name;
        EXPECT_EQ(outcome.cancelled, c.cancelled) << c.name;
        // Deferred deletion normally waits for the event loop. None is running here, so the
        // pending delete events are delivered by hand.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(box.isNull()) << c.name << ": alert not released";
    }
}

TEST_F(BlockAlert, EndingWithoutAButtonIsACancel)
{
    Outcome outcome;
    QMessageBox* box = show(QString(), { QStringLiteral("A"), QStringLiteral("B") }, outcome);
    // This result code belongs to no button. The alert has no cancel button either, yet the cancel
    // handler must be the one that runs.
    box->done(-1001);
    EXPECT_TRUE(outcome.dismissed.isEmpty());
    EXPECT_EQ(outcome.cancelled, 1);
}

TEST_F(BlockAlert, SuppressionStateIsReported)
{
    Outcome shown, hidden;
    QMessageBox* withBox = show(QStringLiteral("Cancel"), { QStringLiteral("Delete") }, shown, true);
    ASSERT_TRUE(withBox->checkBox());
    EXPECT_EQ(withBox->checkBox()->text(), QStringLiteral("Do not show this message again"));
    // The box is ticked before the click, because the handler receives the state during the click.
    withBox->checkBox()->setChecked(true);
    buttonTitled(withBox, QStringLiteral("Delete"))->click();
    EXPECT_EQ(shown.dismissed, QList<int> { 0 });
    EXPECT_TRUE(shown.suppressed);

    QMessageBox* withoutBox = show(QStringLiteral("Cancel"), { QStringLiteral("Delete") }, hidden);
    // Without the option there is no checkbox, and the handler is told that nothing was
    // suppressed.
    EXPECT_FALSE(withoutBox->checkBox());
    buttonTitled(withoutBox, QStringLiteral("Cancel"))->click();
    EXPECT_EQ(hidden.cancelled, 1);
    EXPECT_FALSE(hidden.suppressed);
}

// Two alerts are open on the same window at once, and the older one is answered first. Each click
// must reach the handlers given to its own alert, so handlers kept in one shared place would fail
// here.
TEST_F(BlockAlert, OverlappingAlertsKeepTheirOwnHandlers)
{
    Outcome first, second;
    QMessageBox* a = show(QStringLiteral("Cancel"), { QStringLiteral("Delete") }, first);
    QMessageBox* b = show(QString(), { QStringLiteral("Keep"), QStringLiteral("Open") }, second);
    buttonTitled(a, QStringLiteral("Cancel"))->click();
    EXPECT_EQ(first.cancelled, 1);
    EXPECT_EQ(second.cancelled, 0);
    buttonTitled(b, QStringLiteral("Open"))->click();
    EXPECT_EQ(second.dismissed, QList<int> { 1 });
    EXPECT_TRUE(first.dismissed.isEmpty());
}

// An alert's title is its message where the title bar, at the width the
// alert takes for its texts, holds it whole beside a window manager's
// buttons; else the application's name, the message still naming the alert
// for screen readers. A long title neither is cut nor widens the alert.
TEST_F(BlockAlert, ATitleTooLongForItsBarGivesWayToTheApplicationsName)
{
    struct Case {
        const char* picture;
        QString message;
        QString details;
    };
    // The second and fourth pictures differ from their neighbours in one respect each. "busy" and
    // "narrow" have the same message but details of different length, so the width for the title
    // differs; "long" keeps the short details and lengthens the message.
    const Case cases[] = {
        { "short", QStringLiteral("Unable to eject the disk"),
          QStringLiteral("Cannot eject /media/Edit: the disk service UDisks2 is not available") },
        { "busy", QStringLiteral("\"Alpha Lib\" cannot be renamed"),
          QStringLiteral("'Big Lib' is being copied or moved. Rename it once that is done.") },
        { "narrow", QStringLiteral("\"Alpha Lib\" cannot be renamed"), QStringLiteral("It is offline.") },
        { "long", QStringLiteral("\"Wedding Smith-Johnson Ceremony Highlights v7\" cannot be renamed"),
          QStringLiteral("It is offline.") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.picture);
        Outcome outcome;
        QMessageBox* box = showSheetModalForWindow(&window, c.message, c.details, AlertStyle::Informational, false,
                                                   QString(), {}, outcome.dismiss(), outcome.cancel());
        ASSERT_TRUE(box->isVisible());
        test::saveScreenshotWithTitleBar(box, QString::fromLatin1(c.picture));
        // The accessible name is the full message whichever title is chosen.
        EXPECT_EQ(box->accessibleName(), c.message);
        // Which title is right depends on the fonts in use, so both are accepted, each with a
        // condition on the width. The message must fit beside the buttons, and the application's
        // name is allowed only where the message would not fit.
        if (box->windowTitle() == c.message) {
            EXPECT_LE(titleBarTextWidth(c.message) + TitleBarButtonsWidth, box->width());
        } else {
            EXPECT_EQ(box->windowTitle(), QGuiApplication::applicationDisplayName());
            EXPECT_LT(box->width(), titleBarTextWidth(c.message) + TitleBarButtonsWidth) << "gave way needlessly";
        }
        // The two extreme cases are fixed by name: the short message has to be the title itself,
        // and the long one has to give way.
        if (QString::fromLatin1(c.picture) == QLatin1String("short")) {
            EXPECT_EQ(box->windowTitle(), c.message);
        }
        if (QString::fromLatin1(c.picture) == QLatin1String("long")) {
            EXPECT_EQ(box->windowTitle(), QGuiApplication::applicationDisplayName());
            // The box must be narrower than the message alone, even without room for the title bar
            // buttons.
            EXPECT_LT(box->width(), titleBarTextWidth(c.message)) << "widened by its title";
        }
        buttonTitled(box, QStringLiteral("OK"))->click();
    }
}

TEST_F(BlockAlert, AccessorySitsBetweenTheTextsAndTheCheckBox)
{
    Outcome outcome;
    // Created without a parent; the alert takes it into its own widget tree, as the ancestor check
    // below confirms.
    auto* accessory = new QLabel(QStringLiteral("3 files could not be read"));
    QMessageBox* box = showSheetModalForWindow(&window, QStringLiteral("Legacy scan completed"), QStringLiteral("Details"),
                                               accessory, AlertStyle::Informational, true, QString(), {},
                                               outcome.dismiss(), outcome.cancel());
    // Positions mean something only after the box has been laid out, so the test waits until the
    // accessory is visible.
    ASSERT_TRUE(test::waitUntil([&] { return accessory->isVisible(); }));
    EXPECT_TRUE(box->isAncestorOf(accessory));
    QLabel* details = nullptr;
    // The details label has no name to search by, so it is found by its text among all labels, the
    // accessory included.
    for (QLabel* label : box->findChildren<QLabel*>()) {
        if (label->text() == QStringLiteral("Details"))
            details = label;
    }
    auto* buttons = box->findChild<QDialogButtonBox*>();
    // All three pointers are used below, so the test stops here if one is missing.
    ASSERT_TRUE(details && buttons && box->checkBox());
    EXPECT_LE(details->geometry().bottom(), accessory->geometry().top());
    EXPECT_LE(accessory->geometry().bottom(), box->checkBox()->geometry().top());
    EXPECT_LE(box->checkBox()->geometry().bottom(), buttons->geometry().top());
    buttonTitled(box, QStringLiteral("OK"))->click();
    EXPECT_EQ(outcome.dismissed, QList<int> { 0 });
}

} // namespace
} // namespace qy
