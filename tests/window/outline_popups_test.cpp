/*
 * Drives the popups of an outline row with simulated mouse clicks and moves, and checks which
 * popup opens, where, and with what content. The fixture builds one library on a fake volume, lets
 * it fill a row state, and shows that state through a one-row model in a real outline view. A test
 * asks the column layout where a control is drawn, sends the mouse there, and reads the outcome
 * from the popups object.
 */
#include "window/outline_popups.h"

#include "fixtures/fake_volume.h"
#include "fixtures/library_fixture.h"
#include "model/library_instance.h"
#include "model/row_state.h"
#include "platform/xattr.h"
#include "support/event_loop.h"
#include "support/screenshot.h"
#include "ui/external_media_problems.h"
#include "ui/library_outline_view.h"
#include "ui/outline_columns.h"
#include "ui/popup_window.h"
#include "ui/row_popup_views.h"
#include "ui/text_fields.h"

#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace qy {
namespace {

using test::FakeVolume;
using test::LibraryFixture;

// The outline of one library row, filled by the library itself, in a dark
// window whose content hosts the popups.
class OutlinePopupsTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_volume = std::make_shared<FakeVolume>(m_dir.path(), QStringLiteral("Disk"));
        m_fixture.emplace(m_dir.path(), QStringLiteral("Wedding 2026"));
        m_fixture->addLockFile();
        m_fixture->writeLockInfo(QStringLiteral("anna"), QStringLiteral("edit-bay-2"));
        // The instance wants the path after the volume's folder: with a folder /tmp/t,
        // /tmp/t/Wedding 2026.fcpbundle becomes /Wedding 2026.fcpbundle.
        m_library = LibraryInstance::create(m_fixture->path().mid(m_dir.path().size()), m_volume);
        if (!platform::setFinderComment(m_library->fullPath(), QStringLiteral("Graded")))
            GTEST_SKIP() << "the temporary folder keeps no comments";
        m_library->recacheFinderCommentBackground(false);
        // The row is filled last, once the lock file and the comment are in place; filled earlier,
        // it could lack the controls the tests aim at.
        m_library->updateRow(m_row);

        auto* item = new QStandardItem;
        // The model holds a bare pointer, not a copy, so m_row has to outlive the item. It does,
        // being declared before m_model and so destroyed after it.
        item->setData(QVariant::fromValue<const RowState*>(&m_row), RowStateRole);
        item->setData(static_cast<int>(LibraryCellType::Library), LibraryCellTypeRole);
        item->setData(static_cast<int>(RowGroupType::Single), RowGroupTypeRole);
        m_model.appendRow(item);

        QPalette palette = m_window.palette();
        palette.setColor(QPalette::Window, QColor(32, 32, 32));
        palette.setColor(QPalette::Base, QColor(32, 32, 32));
        m_window.setPalette(palette);
        m_window.setAutoFillBackground(true);
        auto* layout = new QVBoxLayout(&m_window);
        layout->setContentsMargins(0, 0, 0, 0);
        m_view = new LibraryOutlineView;
        m_view->cellDelegate()->setAnimated(false);
        m_view->setModel(&m_model);
        layout->addWidget(m_view);
        m_window.resize(1280, 360);
        // The callback ignores the index it is given: with one row, the answer is the library.
        m_popups = new OutlinePopups(m_view, &m_window, [this](const QModelIndex&) { return RowItem::of(m_library); });
        m_window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_window));
        // Off the rows: a move to where the pointer already is (left there by
        // a test before) is no move at all.
        QTest::mouseMove(&m_window, QPoint(1, 1));
    }

    OutlineColumns::CellGeometry cell() const
    {
        const QModelIndex index = m_model.index(0, 0);
        return OutlineColumns::cell(LibraryCellType::Library, m_view->rowOption(index).rect);
    }

    QTemporaryDir m_dir;
    std::shared_ptr<FakeVolume> m_volume;
    std::optional<LibraryFixture> m_fixture;
    std::shared_ptr<LibraryInstance> m_library;
    RowState m_row;
    QStandardItemModel m_model;
    // Declared after the model, so the window and the view it owns go first, while the model and
    // the row still exist.
    QWidget m_window;
    LibraryOutlineView* m_view = nullptr;
    OutlinePopups* m_popups = nullptr;
};

TEST_F(OutlinePopupsTest, TheRowsControlsOpenTheirPopupsBesideThem)
{
    ASSERT_TRUE(m_row.openInFinalCutButton);
    const OutlineColumns::CellGeometry g = cell();

    // The comment button: a click opens the comment beside it.
    QTest::mouseClick(m_view->viewport(), Qt::LeftButton, {}, g.comments.center());
    RowPopups& popups = m_popups->popups();
    ASSERT_TRUE(popups.commentWindow());
    EXPECT_EQ(popups.commentView()->text(), QStringLiteral("Graded"));
    // The click was given in viewport coordinates and the popup's point is in the window's, so one
    // has to be mapped before they compare.
    const QPoint button = m_view->viewport()->mapTo(&m_window, g.comments.center());
    EXPECT_EQ(popups.commentWindow()->point(), button);
    QTest::qWait(20);
    qy::test::saveScreenshot(&m_window, QStringLiteral("comment"));
    popups.closeAll();

    // The bar graph: its sizes.
    ASSERT_TRUE(m_row.barGraph);
    // With a total of zero this part is left out, so the size popup is checked just when the
    // library reports some size.
    if (m_library->barGraphTotalSize() > 0) {
        QTest::mouseClick(m_view->viewport(), Qt::LeftButton, {}, g.barGraph.center());
        EXPECT_TRUE(popups.sizeWindow());
        popups.closeAll();
    }

    // The open-elsewhere button: the problems after half a second of hover.
    QTest::mouseMove(m_view->viewport(), g.openInFinalCut.center());
    // Asked straight after the move, before the hover delay has run: an immediate popup would fail
    // here.
    EXPECT_FALSE(popups.externalMediaWindow());
    ASSERT_TRUE(test::waitUntil([&] { return popups.externalMediaWindow() != nullptr; }));
    EXPECT_EQ(popups.externalMediaView()->lineCount(), 1);
    EXPECT_TRUE(m_window.rect().contains(popups.externalMediaWindow()->geometry()));
    QTest::qWait(20);
    qy::test::saveScreenshot(&m_window, QStringLiteral("problems"));
}

TEST_F(OutlinePopupsTest, RowsWithACopyRunningOpenNothingOnHover)
{
    m_model.item(0)->setData(0.4, RowProgressRole);
    const OutlineColumns::CellGeometry g = cell();
    QTest::mouseMove(m_view->viewport(), g.openInFinalCut.center());
    // Waits 200 ms past the hover delay, so a popup still missing was held back and is not merely
    // late.
    QTest::qWait(RowPopups::HoverDelayMs + 200);
    EXPECT_FALSE(m_popups->popups().externalMediaWindow());
}

} // namespace
} // namespace qy
