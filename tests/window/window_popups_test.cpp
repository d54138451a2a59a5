/*
 * Opens the comment popup of a library's row with the mouse, types into it and checks that the
 * text reaches both the library object and the file manager's comment on disk. The popup is left
 * in two ways, first by moving the focus away and then with Escape, and both must save. The second
 * round starts from the text that the first one stored, so the two cannot be swapped or run apart.
 */
#include "window/library_window_controller.h"

#include "fixtures/library_fixture.h"
#include "model/library_instance.h"
#include "platform/xattr.h"
#include "support/event_loop.h"
#include "support/scratch_mount.h"
#include "support/screenshot.h"
#include "ui/library_outline_view.h"
#include "ui/outline_columns.h"
#include "ui/popup_window.h"
#include "ui/row_popup_views.h"
#include "ui/row_popups.h"
#include "ui/text_fields.h"
#include "window/outline_model.h"
#include "window_test.h"

#include <QDir>
#include <QTest>
#include <gtest/gtest.h>

namespace qy {
namespace {

using test::LibraryFixture;
using test::ScratchMount;
using test::waitUntil;

class WindowPopupsTest : public test::WindowTest { };

// The main window over a disk of two libraries: the comment popup of a row
// opens beside its button, inside the window, and writes the comment.
TEST_F(WindowPopupsTest, TheCommentOfARowIsEditedFromTheWindow)
{
    if (!ScratchMount::available())
        GTEST_SKIP() << "the window is tested over a real mount, which needs root";
    auto disk = ScratchMount::ext4(QStringLiteral("Edit"), QStringLiteral("Edit"), 32);
    ASSERT_TRUE(disk);
    // The libraries get the comments Client 0 and Client 1 and identifiers ending in 30 and 31.
    // Later checks start from the notes of whichever library is in the first row, so they do not
    // depend on the sorting.
    for (int i = 0; i < 2; ++i) {
        LibraryFixture library(disk->filePath(QStringLiteral("Clients")), QStringLiteral("Wedding %1").arg(i),
                               QStringLiteral("5B7C8E52-3C4D-4A4B-9E0A-2A1F7D1C0B3%1").arg(i));
        library.addEvent(QStringLiteral("Ceremony")).addOptimizedMedia(QStringLiteral("A001.mov"), 400'000);
        ASSERT_TRUE(platform::setFinderComment(library.path(), QStringLiteral("Client %1").arg(i)));
    }

    auto window = makeWindow(disk->mountPoint(), { 1280, 420 });
    ASSERT_TRUE(window->start({}));
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    OutlineModel& model = *window->outlineModel();
    ASSERT_TRUE(waitUntil([&] { return model.rowCount() == 2 && !window->diskWorkInProgress(); }));
    const QModelIndex first = model.index(0, 0);
    const auto library = std::dynamic_pointer_cast<LibraryInstance>(model.rootItemAt(first));
    ASSERT_TRUE(library);
    // Notes can arrive after the row; opening the popup sooner could compare two empty texts.
    ASSERT_TRUE(waitUntil([&] { return !library->notes().isEmpty(); }));

    LibraryOutlineView* outline = window->outlineView();
    const QRect button
        = OutlineColumns::cell(LibraryCellType::Library, outline->rowOption(first).rect).comments;
    QTest::mouseClick(outline->viewport(), Qt::LeftButton, {}, button.center());
    RowPopups& popups = window->rowPopups();
    ASSERT_TRUE(popups.commentWindow());
    EXPECT_EQ(popups.commentView()->text(), library->notes());
    // The whole popup has to fit inside the central widget, not just its corner by the button.
    EXPECT_TRUE(window->centralWidget()->rect().contains(popups.commentWindow()->geometry()));
    QTest::keyClicks(popups.commentView()->field(), QStringLiteral(" - final grade"));
    QTest::qWait(20);
    qy::test::saveScreenshot(window.get());

    // Worked out before the focus moves, because saving changes notes() itself. For Client 0 it is
    // "Client 0 - final grade".
    const QString expected = library->notes() + QStringLiteral(" - final grade");
    outline->setFocus();
    EXPECT_TRUE(waitUntil([&] { return library->notes() == expected; }));
    // Read from disk directly, so the text is known to be stored and not just held in memory.
    EXPECT_EQ(*platform::finderComment(library->fullPath()), expected);

    // Opened again and left with Escape: what was typed is written too.
    QTest::mouseClick(outline->viewport(), Qt::LeftButton, {}, button.center());
    ASSERT_TRUE(popups.commentWindow());
    EXPECT_EQ(popups.commentView()->text(), expected);
    // The keys that follow are meant for the field, so it must have the focus first.
    ASSERT_TRUE(waitUntil([&] { return popups.commentView()->field()->hasFocus(); }));
    QTest::keyClicks(popups.commentView()->field(), QStringLiteral(", approved"));
    QTest::keyClick(popups.commentView()->field(), Qt::Key_Escape);
    // The popup must be gone as soon as the key is handled, while the saving may finish later and
    // is waited for below.
    EXPECT_FALSE(popups.commentWindow());
    EXPECT_TRUE(waitUntil([&] { return library->notes() == expected + QStringLiteral(", approved"); }));
    EXPECT_EQ(*platform::finderComment(library->fullPath()), expected + QStringLiteral(", approved"));
}

} // namespace
} // namespace qy
