/*
 * Drives the real main window over a mounted scratch disk and checks that its two lists, the
 * sources and the outline of libraries, stay in step. Selection, hover highlights and size texts
 * are followed from one list to the other, and the popup of a source's bar graph is opened and
 * closed. The fixture builds the disk first, then the catalogue that crawls it, then the window,
 * and adds a source once the libraries have appeared. Crawling and sizing finish in their own
 * time, so the tests poll with waitUntil, and they look rows up by name because rows can move.
 */
#include "window/library_window_controller.h"

#include "catalogue/catalogue.h"
#include "fixtures/library_fixture.h"
#include "model/byte_count_format.h"
#include "model/library_instance.h"
#include "platform/user_defaults.h"
#include "support/event_loop.h"
#include "support/scratch_mount.h"
#include "support/screenshot.h"
#include "ui/bar_graph.h"
#include "ui/clean_all_bar.h"
#include "ui/library_outline_view.h"
#include "ui/popup_window.h"
#include "ui/row_popup_views.h"
#include "ui/row_popups.h"
#include "ui/source_cell_delegate.h"
#include "ui/three_state_table_view.h"
#include "volumes/source_instance.h"
#include "window/outline_model.h"
#include "window/source_selection_link.h"
#include "window/sources_controller.h"
#include "window/sources_model.h"
#include "window/sources_pane.h"
#include "window/sources_pane_controller.h"

#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace qy {
namespace {

using test::LibraryFixture;
using test::ScratchMount;
using test::waitUntil;

// The main window with its sources list over a disk holding two libraries:
// the whole disk is one source, the folder of the first library another.
class LibraryWindowSourcesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Skipping leaves the members below unset, yet GoogleTest still calls TearDown, which is
        // why that checks the catalogue before using it.
        if (!ScratchMount::available())
            GTEST_SKIP() << "the window is tested over a real mount, which needs root";
        m_defaults.useFile(m_data.filePath(QStringLiteral("Quillory.conf")));
        Catalogue::registerArchiveClasses();
        disk = ScratchMount::ext4("Edit", "Edit", 32);
        ASSERT_TRUE(disk);
        for (int i = 0; i < 2; ++i) {
            const QString folder = disk->filePath(QStringLiteral("Clients/Client %1").arg(i));
            QDir().mkpath(folder);
            // Each library lies in a folder of its own, so "Clients/Client 0" holds Wedding 0
            // alone while the disk holds both. The identifiers differ in their last digit to keep
            // the two libraries distinct.
            LibraryFixture library(folder, QStringLiteral("Wedding %1").arg(i),
                QStringLiteral("5B7C8E52-3C4D-4A4B-9E0A-2A1F7D1C0B3%1").arg(i));
            library.addEvent("Ceremony").addOptimizedMedia("A001.mov", 400'000);
            library.addEvent("Reception").addProxyMedia("B001.mov", 200'000);
        }
        QDir().mkpath(disk->filePath("Empty"));

        catalogue = Catalogue::create(m_data.path());
        const QString crawled = disk->mountPoint();
        // Only the scratch disk is crawled. Without this, libraries on other mounts of the machine
        // could add rows, and the row counts below would not hold.
        catalogue->setSearchScope([crawled](const QString& mountPoint) { return mountPoint == crawled; });
        // The registry is shared by the whole process, so TearDown has to clear it again before
        // the next test builds its own catalogue.
        CatalogueRegistry::setShared(catalogue);
        window = std::make_unique<LibraryWindowController>(catalogue, Preferences(m_defaults));
        window->setTimings({ 50, 50, 100, 60000 });
        window->resize(1200, 420);
        ASSERT_TRUE(window->start({}));
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        OutlineModel& model = *window->outlineModel();
        ASSERT_TRUE(waitUntil([&] { return model.rowCount() == 2; }));
        // The folder is added only after both libraries are listed, so the source starts from an
        // outline that is already complete.
        ASSERT_EQ(window->sourcesController()->addSource(disk->filePath("Clients/Client 0")),
            SourcesController::AddResult::Added);
        ASSERT_TRUE(waitUntil([&] {
            // The order of these checks matters: rowOf gives -1 for a source not yet listed, and
            // sourceNamed must not be asked for one, as its result is dereferenced right away.
            return rowOf("Client 0") >= 0 && rowOf("Edit") >= 0
                && !sourceNamed("Client 0")->rootItems().empty() && sourceNamed("Edit")->rootItems().size() == 2;
        }));
    }

    void TearDown() override
    {
        // Stop the crawl while the disk is still mounted; the members, the mount among them, are
        // destroyed only after TearDown returns.
        if (catalogue)
            catalogue->stopSearch();
        CatalogueRegistry::setShared(nullptr);
    }

    // Looks the row up afresh on each call, since adding or removing a source can shift the
    // others. Returns -1 if no row has that name, which the tests also use to see that a source
    // has gone.
    int rowOf(const QString& name) const
    {
        const SourcesModel& sources = *window->sourcesPaneController()->sourcesList()->model();
        for (int row = 0; row < sources.rowCount(); ++row) {
            if (sources.index(row).data().toString() == name)
                return row;
        }
        return -1;
    }
    // Valid only for a name that is listed, because the row from rowOf is passed on unchecked.
    std::shared_ptr<SourceInstance> sourceNamed(const QString& name) const
    {
        return window->sourcesPaneController()->sourcesList()->model()->sourceAt(rowOf(name));
    }
    // Searches the top level only, so it finds libraries but not their events. An unknown name
    // gives an invalid index.
    QModelIndex libraryRow(const QString& name) const
    {
        const OutlineModel& model = *window->outlineModel();
        for (int row = 0; row < model.rowCount(); ++row) {
            if (model.index(row, 0).data().toString() == name)
                return model.index(row, 0);
        }
        return {};
    }
    ThreeStateTableView& sourcesView() const { return *window->sourcesPaneController()->sourcesList()->view(); }
    // Clicks at a fixed distance from the left, in the middle of the row's current rectangle. A
    // plain click leaves just that source's rows selected; with Control the source is added to or
    // taken from what is selected already.
    void clickSource(const QString& name, Qt::KeyboardModifiers modifiers = {})
    {
        const QRect rect = sourcesView().visualRect(window->sourcesPaneController()->sourcesList()->model()->index(rowOf(name)));
        QTest::mouseClick(sourcesView().viewport(), Qt::LeftButton, modifiers, QPoint(120, rect.center().y()));
    }
    // Takes in selected rows of all levels, events as well as libraries. The names are sorted, so
    // expected lists are alphabetical and do not depend on the order of selection.
    QStringList selectedNames() const
    {
        QStringList names;
        for (const QModelIndex& index : window->outlineView()->selectionModel()->selectedRows())
            names << index.data().toString();
        names.sort();
        return names;
    }

    // Members are destroyed in reverse order: the window goes first, then the catalogue, then the
    // mount, so nothing outlives the disk it reads from. The data directory, which holds the
    // settings and the catalogue's files, goes last.
    QTemporaryDir m_data;
    platform::UserDefaults m_defaults;
    std::unique_ptr<ScratchMount> disk;
    std::shared_ptr<Catalogue> catalogue;
    std::unique_ptr<LibraryWindowController> window;
};

// The outline's selection shows on the sources: all of a source's rows
// selected is on, some is mixed; expanding a library adds rows to count.
TEST_F(LibraryWindowSourcesTest, MarksFollowTheOutlineSelectionAndExpansion)
{
    QTreeView& outline = *window->outlineView();
    // Kept across turns of the loop, in which a rebuild may move the row.
    const QPersistentModelIndex wedding0 = libraryRow("Wedding 0");
    ASSERT_TRUE(wedding0.isValid());
    outline.collapseAll();
    outline.selectionModel()->select(wedding0, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // A state is 1 for on, 0 for off and -1 for mixed. With the outline collapsed, Client 0 has
    // one row and it is selected, while Edit has two rows with one selected.
    EXPECT_EQ(sourcesView().stateForRow(rowOf("Client 0")), 1);
    EXPECT_EQ(sourcesView().stateForRow(rowOf("Edit")), -1);

    outline.expand(wedding0);
    // The events become rows of their own only once the outline has loaded them, so the marks
    // cannot be checked straight after expand.
    ASSERT_TRUE(waitUntil([&] { return window->outlineModel()->rowCount(wedding0) == 2; }));
    EXPECT_EQ(sourcesView().stateForRow(rowOf("Client 0")), -1) << "its events count now, unselected";

    // An event counts for the source of its library.
    outline.selectionModel()->select(
        window->outlineModel()->index(0, 0, wedding0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // One of three rows is selected again, this time an event instead of the library. The mark
    // stays mixed, where ignoring events would have turned it off.
    EXPECT_EQ(sourcesView().stateForRow(rowOf("Client 0")), -1);
    outline.clearSelection();
    EXPECT_TRUE(sourcesView().onStateIndexes().isEmpty());
    EXPECT_EQ(sourcesView().stateForRow(rowOf("Edit")), 0);
}

// Checking a source selects all its rows, unchecking deselects exactly
// those; a source that holds nothing only flashes.
TEST_F(LibraryWindowSourcesTest, CheckingSourcesSelectsTheirRows)
{
    // Expanded so that Client 0 stands for three rows, the library and its two events. Wedding 1
    // keeps its events out of the outline and counts as one row.
    window->outlineView()->expand(libraryRow("Wedding 0"));
    ASSERT_TRUE(waitUntil([&] { return window->outlineModel()->rowCount(libraryRow("Wedding 0")) == 2; }));
    clickSource("Client 0");
    EXPECT_EQ(selectedNames(), (QStringList { "Ceremony", "Reception", "Wedding 0" }));
    EXPECT_EQ(sourcesView().stateForRow(rowOf("Client 0")), 1);
    // Edit covers the same three rows plus Wedding 1, so three of its four are selected.
    EXPECT_EQ(sourcesView().stateForRow(rowOf("Edit")), -1);

    clickSource("Edit", Qt::ControlModifier);
    EXPECT_EQ(selectedNames(), (QStringList { "Ceremony", "Reception", "Wedding 0", "Wedding 1" }));
    EXPECT_EQ(sourcesView().stateForRow(rowOf("Edit")), 1);
    // The three rows of Client 0 are also rows of Edit. Taking them away leaves Edit with one of
    // four selected, so its mark falls from on to mixed without a click on it.
    clickSource("Client 0", Qt::ControlModifier);
    EXPECT_EQ(selectedNames(), QStringList { "Wedding 1" });
    EXPECT_EQ(sourcesView().stateForRow(rowOf("Edit")), -1);

    ASSERT_EQ(window->sourcesController()->addSource(disk->filePath("Empty")), SourcesController::AddResult::Added);
    ASSERT_TRUE(waitUntil([&] { return rowOf("Empty") >= 0; }));
    clickSource("Empty", Qt::ControlModifier);
    EXPECT_EQ(sourcesView().stateForRow(rowOf("Empty")), 0);
    // Read straight after the click, with no wait, because the mark fades by itself. The state
    // above is already 0 at this time; only the transition shows that the click was noticed.
    EXPECT_GT(sourcesView().transitionalPercentage(rowOf("Empty")), 0.0) << "a brief mark that falls back";
    EXPECT_EQ(selectedNames(), QStringList { "Wedding 1" });
    test::saveScreenshot(window.get());
}

// Whatever highlights rows (a ticked source, a row's menu, a search that
// narrows the list), the keyboard's row, which F2 and the keys act on, is
// one of them; a highlighted row that leaves the list alone takes the
// keyboard's row with it.
TEST_F(LibraryWindowSourcesTest, TheKeyboardsRowIsAlwaysAHighlightedRow)
{
    LibraryOutlineView& outline = *window->outlineView();
    QItemSelectionModel& selection = *outline.selectionModel();
    const auto current = [&] { return outline.currentIndex().data().toString(); };
    outline.collapseAll();
    // Start with the keyboard on the library that Client 0 does not hold, so the click has to move
    // the current row as well as the selection.
    selection.setCurrentIndex(
        libraryRow("Wedding 1"), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);

    clickSource("Client 0");
    EXPECT_EQ(selectedNames(), QStringList { "Wedding 0" });
    EXPECT_EQ(current(), QStringLiteral("Wedding 0"));

    window->showOutlineMenu(libraryRow("Wedding 1"), outline.viewport()->mapToGlobal(QPoint(20, 20)));
    // showOutlineMenu returns while the menu is still open, so the menu can be fetched as the
    // active popup and closed here. The row stays highlighted after that.
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_TRUE(menu);
    menu->close();
    EXPECT_EQ(selectedNames(), QStringList { "Wedding 1" });
    EXPECT_EQ(current(), QStringLiteral("Wedding 1"));

    // Both selected, the keyboard on the first; a search leaves the second.
    selection.select(libraryRow("Wedding 0"), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // NoUpdate moves the keyboard's row without touching the selection, so both libraries stay
    // highlighted.
    selection.setCurrentIndex(libraryRow("Wedding 0"), QItemSelectionModel::NoUpdate);
    const auto search = [&](const QString& only) {
        // The predicate is handed over first and takes effect on the rows when setFilters runs. It
        // captures the text by value, as it is kept after this lambda has returned.
        window->setSearch([only](const RootItem& item) { return item.fullPath().contains(only); }, true);
        window->setFilters();
    };
    search(QStringLiteral("Wedding 1"));
    ASSERT_EQ(window->outlineModel()->rowCount(), 1);
    // The current row was Wedding 0, which the search has hidden. The keyboard moves to the
    // highlighted row that is left.
    EXPECT_EQ(current(), QStringLiteral("Wedding 1"));
    // Then the search leaves only the other: no row is the keyboard's, none
    // being highlighted, and F2 renames nothing.
    search(QString());
    ASSERT_EQ(window->outlineModel()->rowCount(), 2);
    EXPECT_EQ(selectedNames(), QStringList { "Wedding 1" });
    search(QStringLiteral("Wedding 0"));
    ASSERT_EQ(window->outlineModel()->rowCount(), 1);
    // Wedding 0 is listed again but was not highlighted, and the highlighted Wedding 1 is now
    // hidden. Making the one visible row current would break the rule, so there must be no current
    // row at all.
    EXPECT_TRUE(selectedNames().isEmpty());
    EXPECT_FALSE(outline.currentIndex().isValid()) << current().toStdString();
}

// Hovering a library lights the sources that hold it; hovering a source
// lights its libraries' rows.
TEST_F(LibraryWindowSourcesTest, HoverLightsTheMatchingRowsOfBothLists)
{
    SourceSelectionLink& link = *window->sourcesPaneController()->sourceSelection();
    // The link is called directly in place of moving the pointer, which keeps the test independent
    // of where the rows are drawn.
    link.outlineRowEntered(libraryRow("Wedding 1"));
    EXPECT_TRUE(sourcesView().isRowHighlighted(rowOf("Edit")));
    EXPECT_FALSE(sourcesView().isRowHighlighted(rowOf("Client 0")));
    EXPECT_TRUE(libraryRow("Wedding 1").data(RowHighlightedRole).toBool());
    EXPECT_FALSE(libraryRow("Wedding 0").data(RowHighlightedRole).toBool());

    link.sourceRowEntered(rowOf("Client 0"));
    EXPECT_TRUE(sourcesView().isRowHighlighted(rowOf("Client 0")));
    // Edit holds Wedding 0 too, yet it goes dark: hovering a source lights that source alone, and
    // the highlights of the previous hover are dropped rather than added to.
    EXPECT_FALSE(sourcesView().isRowHighlighted(rowOf("Edit")));
    EXPECT_TRUE(libraryRow("Wedding 0").data(RowHighlightedRole).toBool());
    EXPECT_FALSE(libraryRow("Wedding 1").data(RowHighlightedRole).toBool());
    test::saveScreenshot(window.get());

    // One call clears both lists, whichever of them the pointer was over.
    link.deHighlightAllRows();
    EXPECT_FALSE(libraryRow("Wedding 0").data(RowHighlightedRole).toBool());
    EXPECT_FALSE(sourcesView().isRowHighlighted(rowOf("Client 0")));
}

// A source dragged out of the window leaves the outline's selection with
// its rows and is removed; the pane slides away and back.
TEST_F(LibraryWindowSourcesTest, ASourceDraggedOutLeavesTheSelection)
{
    window->outlineView()->selectAll();
    const auto client = sourceNamed("Client 0");
    // The signal is emitted by hand in place of a real drag, so the test covers what the window
    // does in answer to it.
    emit sourcesView().rowsDraggedOut({ rowOf("Client 0") });
    // Edit also holds Wedding 0, but that does not keep its rows selected. The selection changes
    // at once, whereas the source's own row goes later and has to be waited for.
    EXPECT_EQ(selectedNames(), QStringList { "Wedding 1" });
    ASSERT_TRUE(waitUntil([&] { return rowOf("Client 0") < 0; }));

    window->sourcesPaneController()->toggleSources(false);
    // The pane slides, so its width reaches the end value only after some turns of the loop.
    EXPECT_TRUE(waitUntil([&] { return window->sourcesPane()->width() == 0; }));
    window->sourcesPaneController()->toggleSources(true);
    EXPECT_TRUE(waitUntil([&] { return window->sourcesPane()->width() > 200; }));
}

// A click on a source's bar graph shows that source's sizes beside it,
// without marking the row; the popup closes as the others do.
// A disk's gain and the gain of the one library marked on it are the same
// bytes: the sources list and the outline write them alike.
TEST_F(LibraryWindowSourcesTest, TheSourcesListWritesSizesAsTheOutlineDoes)
{
    const QModelIndex wedding = libraryRow(QStringLiteral("Wedding 0"));
    ASSERT_TRUE(wedding.isValid());
    const auto library = std::dynamic_pointer_cast<LibraryInstance>(window->outlineModel()->rootItemAt(wedding));
    ASSERT_TRUE(library);
    // Proxies can be marked only after the library's media have been found. The checkbox in turn
    // is enabled only some time after the selection, hence the second wait below.
    ASSERT_TRUE(waitUntil([&] { return library->canDelete(GeneratedMediaKind::Proxy); }));
    window->outlineView()->selectionModel()->select(wedding, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    KindCheckButton* proxies = window->cleanAllBar()->checkbox(GeneratedMediaKind::Proxy);
    ASSERT_TRUE(waitUntil([&] { return proxies->isEnabled(); }));
    proxies->click();

    // The outline writes the gain as two parts around " / ", and the first is the one to compare.
    // Until that form appears the result is empty, which the wait below takes as not ready.
    const auto outlineGain = [&] {
        const RowState* row = window->outlineModel()->rowState(libraryRow(QStringLiteral("Wedding 0")));
        return row && row->gain.contains(QStringLiteral(" / ")) ? row->gain.section(QStringLiteral(" / "), 0, 0) : QString();
    };
    const auto sourceGain = [&] {
        const SourceRowState* row = window->sourcesPaneController()->sourcesList()->model()->rowState(rowOf("Edit"));
        return row ? row->gain : QString();
    };
    ASSERT_TRUE(waitUntil([&] { return !outlineGain().isEmpty() && !sourceGain().isEmpty(); }))
        << outlineGain().toStdString() << " | " << sourceGain().toStdString();
    // Edit holds two libraries with a proxy file of 200,000 bytes each, but only Wedding 0 is
    // selected. The disk's gain must therefore be that of one library, not the sum of both.
    EXPECT_EQ(sourceGain(), QStringLiteral("Gain: ") + outlineGain());
    EXPECT_EQ(outlineGain(), formatFileByteCount(library->size(GeneratedMediaKind::Proxy)));
}

// Opens the size popup from the bar graphs of two sources, compares its lines with the sizes of
// the source, checks where it is placed, then closes it in five different ways and opens it anew
// before each.
TEST_F(LibraryWindowSourcesTest, ASourcesBarGraphShowsItsSizes)
{
    // More sources than the list shows, so that it can scroll.
    for (int i = 1; i <= 5; ++i) {
        const QString folder = disk->filePath(QStringLiteral("Empty %1").arg(i));
        QDir().mkpath(folder);
        ASSERT_EQ(window->sourcesController()->addSource(folder), SourcesController::AddResult::Added);
    }
    ASSERT_TRUE(waitUntil([&] { return rowOf("Empty 5") >= 0; }));
    // What is kept and what is marked as deleted are added up, so the popup's figure for a kind
    // covers both.
    const auto generated = [](const SourceSizes& sizes, GeneratedMediaKind kind) {
        return sizes.kept[kind] + sizes.deleted[kind];
    };
    ASSERT_TRUE(waitUntil([&] {
        return generated(sourceNamed("Client 0")->sizes(), GeneratedMediaKind::HQ) > 0
            && generated(sourceNamed("Edit")->sizes(), GeneratedMediaKind::Proxy) > 0;
    }));
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));

    RowPopups& popups = window->rowPopups();
    QWidget* viewport = sourcesView().viewport();
    // Worked out anew on each call, since scrolling moves the rows and a stored rectangle would
    // point at the wrong place.
    const auto barOf = [&](const QString& name) {
        const QModelIndex index = window->sourcesPaneController()->sourcesList()->model()->index(rowOf(name));
        return SourceCellDelegate::barGraphRect(sourcesView().visualRect(index));
    };
    const auto clickBar = [&](const QString& name) {
        // The pointer is moved onto the bar before the click, because the popup closes when the
        // pointer leaves the bar graph and so depends on where the pointer is.
        QTest::mouseMove(viewport, barOf(name).center());
        QTest::mouseClick(viewport, Qt::LeftButton, {}, barOf(name).center());
    };
    // The lines shown and their texts are the source's own sizes.
    const auto expectSizesOf = [&](const QString& name) {
        const SourceSizes sizes = sourceNamed(name)->sizes();
        const SizePopupView* view = popups.sizeView();
        ASSERT_TRUE(popups.sizeWindow() && view) << name.toStdString();
        uint64_t generatedTotal = 0;
        const std::pair<SizePopupView::Line, GeneratedMediaKind> kinds[] = {
            { SizePopupView::HQ, GeneratedMediaKind::HQ }, { SizePopupView::Proxy, GeneratedMediaKind::Proxy },
            { SizePopupView::Flow, GeneratedMediaKind::Flow }, { SizePopupView::Render, GeneratedMediaKind::Render },
            { SizePopupView::Shared, GeneratedMediaKind::Shared } };
        for (const auto& [line, kind] : kinds) {
            // A kind without any bytes has its line hidden and its text empty, so the popup never
            // lists a zero.
            const uint64_t bytes = generated(sizes, kind);
            generatedTotal += bytes;
            EXPECT_EQ(view->isLineShown(line), bytes != 0) << name.toStdString() << " line " << line;
            EXPECT_EQ(view->valueText(line), bytes ? formatFileByteCount(bytes) : QString()) << name.toStdString();
        }
        // Originals have no figure of their own here: they are what remains of the total after the
        // generated kinds. The line appears from 100 bytes on, so a remainder of 99 stays hidden.
        // The values are unsigned, so the total must not be less than the generated sum.
        const uint64_t originals = sizes.total - generatedTotal;
        EXPECT_EQ(view->isLineShown(SizePopupView::Original), originals >= 100);
        EXPECT_EQ(view->valueText(SizePopupView::Original), originals >= 100 ? formatFileByteCount(originals) : QString());
    };

    clickBar("Client 0");
    expectSizesOf("Client 0");
    // Client 0 holds one optimized file of 400,000 bytes, so sizes are written in units of a
    // thousand, not 1024.
    EXPECT_EQ(popups.sizeView()->valueText(SizePopupView::HQ), QStringLiteral("400 KB"));
    EXPECT_EQ(popups.sizeView()->valueText(SizePopupView::Proxy), QStringLiteral("200 KB"));
    EXPECT_TRUE(sourcesView().onStateIndexes().isEmpty()) << "the bar graph does not mark its row";
    EXPECT_TRUE(selectedNames().isEmpty());
    // The arrow points at the bar's top edge at its right end, the popup right of it.
    const QRect bar = barOf("Client 0");
    PopupWindow* popup = popups.sizeWindow();
    // The popup's point is in the coordinates of its host, so the bar's position is mapped there
    // from the viewport before the two are compared.
    EXPECT_EQ(popup->point(), viewport->mapTo(popup->host(), QPoint(bar.right(), qRound(barGraphMidY(QRectF(bar))))));
    EXPECT_FALSE(popup->placement().arrowOnRight);
    EXPECT_GT(popup->geometry().left(), viewport->mapTo(popup->host(), bar.topRight()).x());
    QTest::qWait(20);
    test::saveScreenshot(window.get(), QStringLiteral("Client0"));

    // Another source's bar graph: its own sizes.
    clickBar("Edit");
    expectSizesOf("Edit");
    // The disk holds both libraries, so the figure is twice 400,000 bytes.
    EXPECT_EQ(popups.sizeView()->valueText(SizePopupView::HQ), QStringLiteral("800 KB"));
    QTest::qWait(20);
    test::saveScreenshot(window.get(), QStringLiteral("Edit"));

    // Each entry pairs a description for failure messages with an action. The actions work out
    // positions when they are called, not when the table is built, so they fit the layout at that
    // time.
    const std::pair<const char*, std::function<void()>> closers[] = {
        { "Escape", [&] { QTest::keyClick(window.get(), Qt::Key_Escape); } },
        { "the pointer leaving the bar graph",
          [&] { QTest::mouseMove(viewport, SourceCellDelegate::iconRect(sourcesView().visualRect(
                                                 sourcesView().model()->index(rowOf("Edit"), 0))).center()); } },
        { "a click elsewhere", [&] {
              QWidget* outline = window->outlineView()->viewport();
              QTest::mouseMove(outline, QPoint(5, 5));
              QTest::mouseClick(outline, Qt::LeftButton, {}, QPoint(5, 5));
          } },
        { "a source drag", [&] { emit sourcesView().dragStarted(rowOf("Edit")); } },
        { "scrolling the sources", [&] {
              QScrollBar* bar = sourcesView().verticalScrollBar();
              // The list must have room to scroll, which is what the five extra sources are for;
              // with a maximum of 0 the value could not change.
              ASSERT_GT(bar->maximum(), 0);
              // Setting a scroll bar to the value it already has emits nothing, so the other of 0
              // and 1 is chosen to force a real scroll.
              bar->setValue(bar->value() == 0 ? 1 : 0);
          } },
    };
    for (const auto& [what, close] : closers) {
        // Each round begins at the top of the list, so that a scroll made earlier does not shift
        // the row about to be clicked.
        sourcesView().verticalScrollBar()->setValue(0);
        clickBar("Edit");
        ASSERT_TRUE(popups.sizeWindow()) << what;
        close();
        // Checked right after the action, with no turn of the loop between, so the popup has to
        // close at once.
        EXPECT_FALSE(popups.sizeWindow()) << what << " closes the popup";
        // Park the pointer in the window's corner, so that the next round enters the bar graph
        // from outside.
        QTest::mouseMove(window.get(), QPoint(1, 1));
    }
}

} // namespace
} // namespace qy
