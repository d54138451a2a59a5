/*
 * Drives the popups that open from the rows of a window: comments, external media problems and bar
 * graph sizes. A fixture puts them over a real window and makes a library in a temporary or
 * freshly mounted folder, posed as a volume that can go offline. Each fixture test calls RowPopups
 * as a row would, with an item or data source and a rectangle in window coordinates, then looks at
 * the popup, the library and the disk. Comments are saved after their popup has closed, so those
 * tests wait for commentWritten before they compare. The pointer and the keyboard focus are shared
 * state: a test must place them before it reports an exit or expects a popup to close.
 */
#include "ui/row_popups.h"

#include "fixtures/fake_volume.h"
#include "fixtures/library_fixture.h"
#include "model/bargraph_data_source.h"
#include "model/event_instance.h"
#include "model/library_instance.h"
#include "model/project_instance.h"
#include "platform/xattr.h"
#include "support/event_loop.h"
#include "support/scratch_mount.h"
#include "support/screenshot.h"
#include "ui/external_media_problems.h"
#include "ui/popup_window.h"
#include "ui/row_popup_views.h"
#include "ui/text_fields.h"

#include <QApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace qy {
namespace {

using test::FakeVolume;
using test::LibraryFixture;

// A bar graph's figures, as a test sets them.
class FixedBars : public BargraphDataSource {
public:
    FixedBars(uint64_t total, PerKind<double> shares) : m_total(total), m_shares(shares) { }
    uint64_t barGraphTotalSize() const override { return m_total; }
    // Shares are fractions of the total, not figures up to 100. Kept and deleted parts add up to
    // the share that was set: 0.25 gives 0.1875 kept and 0.0625 deleted, so a size shown for a
    // kind has to count both.
    double barGraphKeptPercent(GeneratedMediaKind kind) const override { return m_shares[kind] * 0.75; }
    double barGraphDeletedPercent(GeneratedMediaKind kind) const override { return m_shares[kind] * 0.25; }

private:
    uint64_t m_total;
    PerKind<double> m_shares;
};

// A dark main window with a text field to take the focus, over a library on
// a disk that keeps comments.
class RowPopupsTest : public testing::Test {
protected:
    void SetUp() override
    {
        QPalette palette = m_window.palette();
        palette.setColor(QPalette::Window, QColor(32, 32, 32));
        m_window.setPalette(palette);
        m_window.setAutoFillBackground(true);
        m_window.resize(800, 500);
        m_elsewhere = new QLineEdit(&m_window);
        m_elsewhere->setGeometry(600, 460, 180, 24);
        m_window.show();
        // A fatal failure here ends SetUp and keeps the test body from running, so no test meets
        // the null m_popups.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_window));
        m_window.activateWindow();
        m_popups = new RowPopups(&m_window);
        parkPointer();
    }

    std::shared_ptr<LibraryInstance> library(const QString& folder, const QString& name = QStringLiteral("Wedding"))
    {
        // The folder plays the root of the volume, and the library is created from its path below
        // that root, hence the cut by the folder's length. A second call would replace both
        // m_volume and m_fixture, so a test that needs another library builds it by hand on the
        // same volume.
        m_volume = std::make_shared<FakeVolume>(folder, QStringLiteral("Disk"));
        m_fixture.emplace(folder, name);
        auto library = LibraryInstance::create(m_fixture->path().mid(folder.size()), m_volume);
        library->updateEventsList();
        return library;
    }

    // The pointer, in window coordinates.
    void pointAt(const QPoint& point) { QCursor::setPos(m_window.mapToGlobal(point)); }
    // A spot near the upper right corner, clear of the buttons and bars that the tests use, so
    // that a popup is not kept open by a pointer that happens to rest there.
    void parkPointer() { pointAt(QPoint(780, 10)); }

    static bool keepsComments(const QString& folder)
    {
        // Tries a real write, since support depends on the file system behind the folder. The
        // probe attribute stays on the folder, which is harmless as the tests look at the comment
        // of the library inside it.
        return bool(platform::setXattr(folder, QStringLiteral("user.quillory.probe"), "1"));
    }

    QWidget m_window;
    // A child of m_window, which deletes it. Giving it the focus is how a test leaves a popup by
    // "clicking elsewhere".
    QLineEdit* m_elsewhere = nullptr;
    RowPopups* m_popups = nullptr;
    std::shared_ptr<FakeVolume> m_volume;
    std::optional<LibraryFixture> m_fixture;
};

const QRect CommentsButton(250, 120, 16, 16);

TEST_F(RowPopupsTest, CommentIsWrittenWhenTheFocusLeavesAndReadBack)
{
    QTemporaryDir dir;
    if (!keepsComments(dir.path()))
        GTEST_SKIP() << "the temporary folder keeps no extended attributes";
    const auto wedding = library(dir.path());
    // Written straight to the library's folder and not through the library, which then has to pick
    // it up from the disk.
    ASSERT_TRUE(platform::setFinderComment(wedding->fullPath(), QStringLiteral("Graded")));
    wedding->recacheFinderCommentBackground(false);

    m_popups->commentsPressed(RowItem::of(wedding), CommentsButton);
    CommentPopupView* view = m_popups->commentView();
    ASSERT_TRUE(view);
    EXPECT_EQ(view->title(), QStringLiteral("Comments"));
    EXPECT_TRUE(view->isEditable());
    EXPECT_TRUE(view->field()->hasFocus());
    // Nothing moves the cursor first: the result "Graded by Anna" holds only if the popup opens
    // with the cursor after the existing text.
    QTest::keyClicks(view->field(), QStringLiteral(" by Anna"));
    QTest::keyClick(view->field(), Qt::Key_Return);
    // Taken right after Return, before the event loop has run again, so this is still the height
    // for one line even though the text already has two.
    const int oneLine = m_popups->commentWindow()->height();
    QTest::keyClicks(view->field(), QStringLiteral("Sound: to do"));
    // It grows a line once the layout requests have gone up to the popup.
    EXPECT_TRUE(test::waitUntil([&] { return m_popups->commentWindow()->height() > oneLine; }));
    EXPECT_TRUE(m_window.rect().contains(m_popups->commentWindow()->geometry()));
    qy::test::saveScreenshot(&m_window);

    // The spy has to exist before the focus moves, or the signal could be missed. The wait below
    // also counts on the result arriving from the event loop, after setFocus has returned.
    QSignalSpy written(m_popups, &RowPopups::commentWritten);
    m_elsewhere->setFocus();
    // The popup goes at once, without waiting for the write, so the write cannot depend on the
    // view still being there.
    EXPECT_FALSE(m_popups->commentWindow());
    ASSERT_TRUE(written.wait(test::DeadlineMs));
    // The signal's first argument tells whether the write succeeded. The read-only disk further
    // down gives false here.
    EXPECT_TRUE(written[0][0].toBool());
    EXPECT_EQ(*platform::finderComment(wedding->fullPath()), QStringLiteral("Graded by Anna\nSound: to do"));
    EXPECT_EQ(wedding->notes(), QStringLiteral("Graded by Anna\nSound: to do"));
}

// Escape closes the popup as a click elsewhere does: what was typed is
// written, and the popup opened again shows it.
TEST_F(RowPopupsTest, EscapeClosesTheCommentAndKeepsWhatWasTyped)
{
    QTemporaryDir dir;
    if (!keepsComments(dir.path()))
        GTEST_SKIP() << "the temporary folder keeps no extended attributes";
    const auto wedding = library(dir.path());
    ASSERT_TRUE(wedding->changeFinderComment(QStringLiteral("Keep me")));
    QSignalSpy written(m_popups, &RowPopups::commentWritten);

    m_popups->commentsPressed(RowItem::of(wedding), CommentsButton);
    QTest::keyClicks(m_popups->commentView()->field(), QStringLiteral(" and this too"));
    QTest::keyClick(m_popups->commentView()->field(), Qt::Key_Escape);
    EXPECT_FALSE(m_popups->commentWindow());
    ASSERT_TRUE(written.wait(test::DeadlineMs));
    // Escape closes the popup and also takes the focus from its field, two reasons to save. The
    // extra wait gives a second write time to show up, and the count must still be one.
    QTest::qWait(100);
    ASSERT_EQ(written.size(), 1);
    EXPECT_TRUE(written[0][0].toBool());
    EXPECT_EQ(*platform::finderComment(wedding->fullPath()), QStringLiteral("Keep me and this too"));
    EXPECT_EQ(wedding->notes(), QStringLiteral("Keep me and this too"));

    m_popups->commentsPressed(RowItem::of(wedding), CommentsButton);
    ASSERT_TRUE(m_popups->commentView());
    EXPECT_EQ(m_popups->commentView()->text(), QStringLiteral("Keep me and this too"));
    qy::test::saveScreenshot(&m_window, QStringLiteral("reopened"));

    // Leaving without a change, by Escape or elsewhere, writes nothing.
    QTest::keyClick(m_popups->commentView()->field(), Qt::Key_Escape);
    EXPECT_FALSE(m_popups->commentWindow());
    m_popups->commentsPressed(RowItem::of(wedding), CommentsButton);
    m_elsewhere->setFocus();
    // No signal is expected, so there is nothing to wait for but time. The count stays at the one
    // write made before the popup was reopened.
    QTest::qWait(100);
    EXPECT_EQ(written.size(), 1);
}

TEST_F(RowPopupsTest, ACommentThatCannotBeWrittenKeepsTheOldOneAndSaysSo)
{
    if (!test::ScratchMount::available())
        GTEST_SKIP() << "needs root to mount a disk";
    auto disk = test::ScratchMount::ext4(QStringLiteral("Disk"));
    ASSERT_TRUE(disk);
    const auto wedding = library(disk->mountPoint());
    ASSERT_TRUE(wedding->changeFinderComment(QStringLiteral("Before")));
    // The order matters: "Before" must be on the disk while it can still be written, so that the
    // later attempt fails with an old comment to fall back on.
    ASSERT_TRUE(disk->remount(disk->mountPoint(), true)); // the disk turns read-only

    m_popups->commentsPressed(RowItem::of(wedding), CommentsButton);
    QTest::keyClicks(m_popups->commentView()->field(), QStringLiteral(" and after"));
    QSignalSpy written(m_popups, &RowPopups::commentWritten);
    m_elsewhere->setFocus();
    ASSERT_TRUE(written.wait(test::DeadlineMs));
    EXPECT_FALSE(written[0][0].toBool());
    EXPECT_EQ(wedding->notes(), QStringLiteral("Before"));
    EXPECT_EQ(*platform::finderComment(wedding->fullPath()), QStringLiteral("Before"));

    QMessageBox* alert = nullptr;
    // The alert may come after the signal, so it is looked for until it is both a child of the
    // window and visible. The lambda leaves the pointer in alert for the checks that follow.
    ASSERT_TRUE(test::waitUntil([&] { return (alert = m_window.findChild<QMessageBox*>()) && alert->isVisible(); }));
    EXPECT_EQ(alert->text(), QStringLiteral("The comment could not be saved."));
    EXPECT_TRUE(alert->informativeText().contains(QStringLiteral("\"Wedding\" keeps its previous comment")));
    qy::test::saveScreenshot(alert);
    alert->reject();
}

TEST_F(RowPopupsTest, OfflineCommentsAndProjectNotesAreOnlyShown)
{
    QTemporaryDir dir;
    const auto wedding = library(dir.path());
    wedding->setNotes(QStringLiteral("Archived on LTO 14"));
    // Taken offline before the popup opens, as that is when the view is made editable or not. The
    // text then comes from the notes the library holds, so this test needs no extended attributes.
    m_volume->setOnline(false);
    m_popups->commentsPressed(RowItem::of(wedding), CommentsButton);
    ASSERT_TRUE(m_popups->commentView());
    EXPECT_FALSE(m_popups->commentView()->isEditable());
    EXPECT_EQ(m_popups->commentView()->text(), QStringLiteral("Archived on LTO 14"));
    EXPECT_FALSE(m_popups->commentView()->field()->hasFocus());
    m_volume->setOnline(true);

    m_fixture->addEvent(QStringLiteral("Day 1")).addProject(QStringLiteral("Teaser"));
    wedding->updateEventsList();
    // events().front() needs the event added above to have been found by updateEventsList; on an
    // empty list it would be undefined.
    const auto project = ProjectInstance::create(QStringLiteral("Teaser"), wedding->events().front());
    project->setNotes(QStringLiteral("Music: licensed"));
    m_popups->commentsPressed(RowItem::of(project), QRect(300, 200, 16, 16));
    CommentPopupView* view = m_popups->commentView();
    ASSERT_TRUE(view);
    EXPECT_EQ(view->title(), QStringLiteral("Project Notes (read only)"));
    EXPECT_FALSE(view->isEditable());
    EXPECT_EQ(view->text(), QStringLiteral("Music: licensed"));
    // Lets the layout settle first, since a scroll bar could come and go while the popup still
    // finds its size.
    QTest::qWait(20);
    EXPECT_FALSE(view->field()->verticalScrollBar()->isVisible());
    qy::test::saveScreenshot(&m_window);
}

TEST_F(RowPopupsTest, TheCommentOnDiskReplacesTheOneTheCatalogueKnew)
{
    QTemporaryDir dir;
    if (!keepsComments(dir.path()))
        GTEST_SKIP() << "the temporary folder keeps no extended attributes";
    const auto wedding = library(dir.path());
    wedding->setNotes(QStringLiteral("old"));
    ASSERT_TRUE(platform::setFinderComment(wedding->fullPath(), QStringLiteral("written by the file manager")));
    m_popups->showComment(RowItem::of(wedding), CommentsButton);
    // The popup may open with the old notes and change when the disk has been read, so both the
    // view and the library are polled. The lambda uses commentView() unchecked and so needs the
    // popup to stay open meanwhile.
    EXPECT_TRUE(test::waitUntil(
        [&] { return m_popups->commentView()->text() == QStringLiteral("written by the file manager"); }));
    EXPECT_TRUE(test::waitUntil([&] { return wedding->notes() == QStringLiteral("written by the file manager"); }));
}

TEST_F(RowPopupsTest, ProblemsOpenAfterHalfASecondOfHoverAndAtOnceRightAfterAClose)
{
    QTemporaryDir dir;
    const auto wedding = library(dir.path());
    m_fixture->addLockFile();
    m_fixture->writeLockInfo(QStringLiteral("anna"), QStringLiteral("edit-bay-2"));
    // The lock file and its owner are the one problem this library has, which is why the popup has
    // a single line below.
    wedding->checkIfOpenInFCP();
    const RowItem item = RowItem::of(wedding);
    const QRect button(200, 240, 18, 18);

    // Moving off before half a second opens nothing. The hover is slept
    // through, not spun: a loaded machine cannot stretch it past the delay.
    m_popups->externalMediaEntered(item, button);
    QTest::qSleep(200);
    m_popups->externalMediaExited();
    // Waits past the full delay, so that a timer the exit failed to stop would have fired by now
    // and opened the popup.
    QTest::qWait(RowPopups::HoverDelayMs + 100);
    EXPECT_FALSE(m_popups->externalMediaWindow());

    // Resting on it opens the popup after half a second, never sooner (a
    // coarse timer may fire up to 5 % early).
    QElapsedTimer resting;
    // Started before the hover is reported, so the measured time cannot come out shorter than the
    // popup's own delay. With a delay of 500 ms the bound below is 475.
    resting.start();
    m_popups->externalMediaEntered(item, button);
    ASSERT_TRUE(test::waitUntil([&] { return m_popups->externalMediaWindow() != nullptr; }));
    EXPECT_GE(resting.elapsed(), RowPopups::HoverDelayMs * 95 / 100);
    EXPECT_EQ(m_popups->externalMediaView()->lineCount(), 1);
    qy::test::saveScreenshot(&m_window);

    // Leaving the button for the popup keeps it.
    PopupWindow* popup = m_popups->externalMediaWindow();
    // The pointer moves before the exit is reported, because the exit is judged by where the
    // pointer is at that moment: over the popup it stays, elsewhere it closes.
    pointAt(popup->geometry().center());
    m_popups->externalMediaExited();
    EXPECT_EQ(m_popups->externalMediaWindow(), popup);

    // Leaving the popup back onto its button keeps it; elsewhere closes it.
    pointAt(button.center());
    // Emitted by hand in place of a real leave event, with the pointer already back on the button.
    emit popup->mouseExited(popup);
    EXPECT_EQ(m_popups->externalMediaWindow(), popup);
    parkPointer();
    m_popups->externalMediaExited();
    EXPECT_FALSE(m_popups->externalMediaWindow());

    // Back on a button within half a second: open at once.
    EXPECT_TRUE(m_popups->opensImmediately());
    m_popups->externalMediaEntered(item, button);
    EXPECT_TRUE(m_popups->externalMediaWindow());
    // A click on the button of an open popup puts the keyboard on its first
    // link; Escape closes it.
    m_popups->externalMediaPressed(item, button);
    // A press while the popup is open does not toggle it shut; it is still there for the second
    // press.
    ASSERT_TRUE(m_popups->externalMediaWindow());
    m_popups->externalMediaPressed(item, button);
    // Asks the window for its focus child rather than the application, so the answer does not
    // depend on the window being the active one.
    QWidget* focused = m_window.focusWidget();
    ASSERT_TRUE(focused);
    EXPECT_TRUE(m_popups->externalMediaWindow()->isAncestorOf(focused));
    QTest::keyClick(focused, Qt::Key_Escape);
    EXPECT_TRUE(test::waitUntil([&] { return m_popups->externalMediaWindow() == nullptr; }));

    m_popups->closeAll();
    // With everything closed, the spell in which a hover opens at once must run out by itself.
    EXPECT_TRUE(test::waitUntil([&] { return !m_popups->opensImmediately(); }));
}

TEST_F(RowPopupsTest, ShowingTheSameItemAgainKeepsThePopupAnotherReplacesIt)
{
    QTemporaryDir dir;
    const auto wedding = library(dir.path());
    wedding->setNotes(QStringLiteral("first"));
    m_popups->showComment(RowItem::of(wedding), CommentsButton);
    PopupWindow* first = m_popups->commentWindow();
    // RowItem::of makes a new item for each call, so "the same item" has to be told by the library
    // behind it, not by the RowItem object.
    m_popups->showComment(RowItem::of(wedding), CommentsButton);
    EXPECT_EQ(m_popups->commentWindow(), first);

    LibraryFixture other(dir.path(), QStringLiteral("Other"));
    const auto otherLibrary = LibraryInstance::create(other.path().mid(dir.path().size()), m_volume);
    otherLibrary->setNotes(QStringLiteral("second"));
    m_popups->showComment(RowItem::of(otherLibrary), CommentsButton);
    // Just the address is compared; the replaced popup is not touched again.
    EXPECT_NE(m_popups->commentWindow(), first);
    EXPECT_EQ(m_popups->commentView()->text(), QStringLiteral("second"));
}

TEST_F(RowPopupsTest, SizePopupListsTheKindsThatHaveSomeAndStaysInside)
{
    PerKind<double> shares;
    shares[GeneratedMediaKind::HQ] = 0.25;
    shares[GeneratedMediaKind::Render] = 0.125;
    shares[GeneratedMediaKind::Flow] = 0.0625;
    // Of 8 GB, HQ takes 0.25, Render 0.125 and Flow 0.0625, together 0.4375. That leaves 0.5625
    // for the originals, the 4.5 GB expected below, and 2 GB for HQ. Proxy and Shared are left
    // unset and get no line.
    const auto bars = std::make_shared<FixedBars>(8'000'000'000ull, shares);

    // Bar graphs in rows near each edge of the window.
    const QRect bars_[] = { { 560, 4, 200, 10 }, { 560, 486, 200, 10 }, { 690, 240, 100, 10 }, { 20, 240, 100, 10 } };
    for (const QRect& bar : bars_) {
        m_popups->barGraphClicked(bars, bar);
        ASSERT_TRUE(m_popups->sizeWindow());
        // Whichever edge the bar is near, the popup has to be placed or shifted so that its whole
        // frame lies within the window.
        EXPECT_TRUE(m_window.rect().contains(m_popups->sizeWindow()->geometry()));
        qy::test::saveScreenshot(&m_window, QStringLiteral("%1_%2").arg(bar.x()).arg(bar.y()));
        m_popups->barGraphExited();
        EXPECT_FALSE(m_popups->sizeWindow());
    }

    m_popups->barGraphClicked(bars, QRect(300, 200, 200, 10));
    SizePopupView* view = m_popups->sizeView();
    ASSERT_TRUE(view);
    EXPECT_TRUE(view->isLineShown(SizePopupView::Original));
    EXPECT_EQ(view->valueText(SizePopupView::Original), QStringLiteral("4.5 GB"));
    EXPECT_EQ(view->valueText(SizePopupView::HQ), QStringLiteral("2 GB"));
    EXPECT_FALSE(view->isLineShown(SizePopupView::Proxy));
    EXPECT_FALSE(view->isLineShown(SizePopupView::Shared));
    EXPECT_EQ(view->nameText(SizePopupView::Flow), QStringLiteral("Optical Flow Data:"));

    // Closing all closes a popup of the window's own making too.
    PopupWindow* exports = m_popups->openPopup(new QLabel(QStringLiteral("Exported Media")), QPoint(100, 100));
    // The pointer is used again after closeAll, so a closed popup must outlive that call, hidden.
    ASSERT_TRUE(exports && exports->isVisible());
    m_popups->closeAll();
    EXPECT_FALSE(m_popups->sizeWindow());
    EXPECT_FALSE(exports->isVisible());

    // Nothing to show for a bar of no size.
    m_popups->barGraphClicked(std::make_shared<FixedBars>(0, shares), QRect(300, 200, 200, 10));
    EXPECT_FALSE(m_popups->sizeWindow());
}

TEST(SizePopupView, OriginalsAreWhatTheKindsLeaveAndNeverWrap)
{
    PerKind<double> shares;
    shares[GeneratedMediaKind::HQ] = 0.5;
    auto sizes = SizePopupView::lineSizes(1000, shares);
    EXPECT_EQ(sizes[SizePopupView::Original], 500u);
    EXPECT_EQ(sizes[SizePopupView::HQ], 500u);

    // Shares adding up past the whole leave no originals.
    shares[GeneratedMediaKind::Proxy] = 0.6;
    // HQ at 0.5 and Proxy at 0.6 claim 1100 of 1000 bytes. The sizes are unsigned, so a plain
    // subtraction would wrap to a huge number; the originals must stop at 0.
    sizes = SizePopupView::lineSizes(1000, shares);
    EXPECT_EQ(sizes[SizePopupView::Original], 0u);

    // Originals under 100 bytes take no room.
    PerKind<double> almostAll;
    almostAll[GeneratedMediaKind::Render] = 0.99;
    SizePopupView view;
    // Render takes 4950 of 5000 bytes and leaves about 50, under the limit of 100. The view is
    // never put on screen, so isLineShown has to answer for the line itself and not for what is
    // visible.
    view.setSizes(5000, almostAll);
    EXPECT_FALSE(view.isLineShown(SizePopupView::Original));
    EXPECT_TRUE(view.isLineShown(SizePopupView::Render));
}

} // namespace
} // namespace qy
