/*
 * Pins down what a point on an outline row means: which control it hits, which tip it shows, and
 * which controls the keyboard is offered there. The delegate tests ask OutlineColumns::cell for a
 * row's geometry, pick a point in it, and pass that point with the same row rectangle to
 * LibraryCellDelegate. Rectangle and button flags must therefore match on both sides, or the
 * points miss their targets. The OutlineColumnsTest cases check the geometry itself, by comparing
 * rows of different widths, cell types and hidden buttons. No view is created, so the style
 * options are filled in by hand.
 */
#include "ui/library_cell_delegate.h"

#include "outline_test_model.h"
#include "ui/outline_columns.h"

#include <QStyleOptionViewItem>
#include <gtest/gtest.h>

namespace qy {
namespace {

using namespace test;
using G = OutlineColumns::CellGeometry;

// The row that hit() lays out. Geometry used to choose a point for hit() has to be computed from
// this rectangle too. Its origin is at 0,0, so cell and viewport coordinates coincide.
const QRect kRow(0, 0, 1200, OutlineColumns::kRowHeight);

// One row of a hit table: a point, found through the geometry, and the control expected there.
struct HitCase {
    const char* what;
    // A plain function pointer, so the lambdas in the table can capture nothing and must take
    // everything from the geometry they are given.
    QPoint (*where)(const G&);
    RowControl control;
    // Compared only when the expected control is a check box; for other controls the default has
    // no meaning.
    GeneratedMediaKind kind = GeneratedMediaKind::HQ;
};

QPoint centre(const QRect& r) { return r.center(); }

class DelegateHitTest : public testing::Test {
protected:
    // Builds a one-row model for each call, so a test can change its RowState between calls and
    // the next call sees the change. The model is gone when this returns: use the RowHit, but keep
    // no index from here.
    RowHit hit(LibraryCellType type, const RowState& state, const QPoint& pos, bool hasChildren = true)
    {
        OutlineTestModel model;
        QStandardItem* item = model.add(state, type);
        QStyleOptionViewItem option;
        option.rect = kRow;
        // A view would set this flag for a row with children. Without it the same point on an
        // ordinary library row is no disclosure, which WhatARowDoesNotShowCannotBeHit relies on.
        if (hasChildren)
            option.state |= QStyle::State_Children;
        return delegate.hitTest(option, model.indexFromItem(item), pos);
    }
    LibraryCellDelegate delegate;
};

TEST_F(DelegateHitTest, LibraryRow)
{
    const RowState row = libraryRow(QStringLiteral("Wedding 2026"));
    const HitCase cases[] = {
        { "disclosure", [](const G& g) { return centre(g.disclosure); }, RowControl::Disclosure },
        { "icon", [](const G& g) { return centre(g.icon); }, RowControl::None },
        { "name", [](const G& g) { return g.name.topLeft() + QPoint(5, 5); }, RowControl::None },
        { "hq", [](const G& g) { return centre(g.checkboxes[GeneratedMediaKind::HQ]); }, RowControl::Checkbox,
          GeneratedMediaKind::HQ },
        { "proxy box edge", [](const G& g) { return g.checkboxHits[GeneratedMediaKind::Proxy].topLeft(); },
          RowControl::Checkbox, GeneratedMediaKind::Proxy },
        { "flow", [](const G& g) { return centre(g.checkboxes[GeneratedMediaKind::Flow]); }, RowControl::Checkbox,
          GeneratedMediaKind::Flow },
        { "render", [](const G& g) { return centre(g.checkboxes[GeneratedMediaKind::Render]); },
          RowControl::Checkbox, GeneratedMediaKind::Render },
        { "gain under the boxes", [](const G& g) { return centre(g.gain); }, RowControl::None },
        { "open", [](const G& g) { return centre(g.openInFinalCut); }, RowControl::OpenInFinalCut },
        { "external media", [](const G& g) { return centre(g.externalMedia); }, RowControl::ExternalMedia },
        { "exports", [](const G& g) { return centre(g.exports); }, RowControl::Exports },
        { "comments", [](const G& g) { return centre(g.comments); }, RowControl::Comments },
        { "modified", [](const G& g) { return centre(g.modified); }, RowControl::None },
        { "bar", [](const G& g) { return centre(g.barGraph); }, RowControl::BarGraph },
        { "menu", [](const G& g) { return centre(g.menu); }, RowControl::Menu },
    };
    // Without the two button flags, cell() lays the row out as if both buttons were shown, which
    // suits this online library.
    const G g = OutlineColumns::cell(LibraryCellType::Library, kRow);
    for (const HitCase& c : cases) {
        const RowHit result = hit(LibraryCellType::Library, row, c.where(g));
        EXPECT_EQ(result.control, c.control) << c.what;
        if (c.control == RowControl::Checkbox) {
            EXPECT_EQ(result.kind, c.kind) << c.what;
        }
    }
    // The shared kind has no column.
    EXPECT_TRUE(g.checkboxHits[GeneratedMediaKind::Shared].isEmpty());
}

// Aims at places where another state of the row, or another type, has a control, and expects
// nothing there. The points come from the full library layout rather than from what the offline
// row shows.
TEST_F(DelegateHitTest, WhatARowDoesNotShowCannotBeHit)
{
    const G library = OutlineColumns::cell(LibraryCellType::Library, kRow);
    RowState row = libraryRow(QStringLiteral("Offline"), Reach::Offline);
    EXPECT_EQ(hit(LibraryCellType::Library, row, centre(library.openInFinalCut)).control, RowControl::None);
    EXPECT_EQ(hit(LibraryCellType::Library, row, centre(library.externalMedia)).control, RowControl::None);
    // The point is the one that finds the disclosure in LibraryRow; only the missing child flag
    // differs.
    EXPECT_EQ(hit(LibraryCellType::Library, row, centre(library.disclosure), false).control, RowControl::None);
    // Changes the HQ box alone, so the Proxy box checked below keeps the state that the offline
    // row gave it.
    row.setCheckbox(GeneratedMediaKind::HQ, false, true, 0);
    EXPECT_EQ(hit(LibraryCellType::Library, row, centre(library.checkboxes[GeneratedMediaKind::HQ])).control,
              RowControl::None);
    // A disabled box is still found (it is drawn), but not offered to the keyboard.
    EXPECT_EQ(hit(LibraryCellType::Library, row, centre(library.checkboxes[GeneratedMediaKind::Proxy])).control,
              RowControl::Checkbox);

    // Caches, media folders and their events have no comments button.
    for (LibraryCellType type : { LibraryCellType::Cache, LibraryCellType::CacheEvent, LibraryCellType::MediaFolder,
                                  LibraryCellType::MediaFolderEvent }) {
        const G g = OutlineColumns::cell(type, kRow);
        RowState state = cacheRow(QStringLiteral("Cache"));
        // With an image set, a result of None has to come from the cell type and not from a row
        // that merely lacks a comment image.
        state.setCommentImage(QStringLiteral("comment-off"));
        EXPECT_EQ(hit(type, state, centre(g.comments)).control, RowControl::None) << int(type);
    }
}

TEST_F(DelegateHitTest, LinksOfTheInfoText)
{
    // The event's info text is made of runs, and RowHit::run is the index among all of them, plain
    // text included. The two links are therefore runs 0 and 2, with the separator as run 1.
    const G g = OutlineColumns::cell(LibraryCellType::Event, kRow);
    const RowState event = eventRow(QStringLiteral("Ceremony"));
    const RowHit first = hit(LibraryCellType::Event, event, g.label.topLeft() + QPoint(3, g.label.height() / 2));
    EXPECT_EQ(first.control, RowControl::Link);
    EXPECT_EQ(first.run, 0);
    // The ", " between the links is plain text.
    const QPoint comma(first.rect.right() + 3, first.rect.center().y());
    EXPECT_EQ(hit(LibraryCellType::Event, event, comma).control, RowControl::None);
    // Steps are measured from the drawn end of the first link, not from fixed positions, so they
    // follow the font: 3 pixels on is still inside the separator, 20 pixels on is inside the
    // second link.
    const RowHit second = hit(LibraryCellType::Event, event, QPoint(first.rect.right() + 20, comma.y()));
    EXPECT_EQ(second.control, RowControl::Link);
    EXPECT_EQ(second.run, 2);
    // Past the text there is nothing.
    EXPECT_EQ(hit(LibraryCellType::Event, event, QPoint(g.label.right() - 2, comma.y())).control, RowControl::None);
}

TEST_F(DelegateHitTest, ProjectExternalMediaAndPlaceholderRows)
{
    const G project = OutlineColumns::cell(LibraryCellType::Project, kRow);
    const RowState projectState = projectRow(QStringLiteral("Edit v3"));
    EXPECT_EQ(hit(LibraryCellType::Project, projectState, centre(project.comments)).control, RowControl::Comments);
    EXPECT_EQ(hit(LibraryCellType::Project, projectState, centre(project.exports)).control, RowControl::Exports);
    // A project has neither a bar nor a disclosure, so the geometry gives empty rectangles and
    // there is no point to try.
    EXPECT_TRUE(project.barGraph.isEmpty());
    EXPECT_TRUE(project.disclosure.isEmpty());

    const G media = OutlineColumns::cell(LibraryCellType::ExternalMedia, kRow);
    const RowState mediaState = externalMediaRow(QStringLiteral("External media files"));
    EXPECT_EQ(hit(LibraryCellType::ExternalMedia, mediaState, centre(media.barGraph)).control, RowControl::BarGraph);
    EXPECT_EQ(hit(LibraryCellType::ExternalMedia, mediaState, media.label.topLeft() + QPoint(4, 8)).control,
              RowControl::Link);

    const G placeholder = OutlineColumns::cell(LibraryCellType::Placeholder, kRow);
    const RowState placeholderState = placeholderRow(QStringLiteral("Wedding Cache"));
    // The bar and menu positions are borrowed from a library row, to show that a placeholder does
    // not answer where its neighbours have controls.
    const G library = OutlineColumns::cell(LibraryCellType::Library, kRow);
    for (const QRect& r : { placeholder.name, placeholder.label, library.barGraph, library.menu })
        EXPECT_EQ(hit(LibraryCellType::Placeholder, placeholderState, centre(r)).control, RowControl::None);
}

TEST_F(DelegateHitTest, AProgressBarCoversTheRow)
{
    OutlineTestModel model;
    QStandardItem* item = model.add(libraryRow(QStringLiteral("Copying")), LibraryCellType::Library);
    // Progress is a role on the item and not part of RowState, so hit() cannot set it and the test
    // builds its own model.
    item->setData(0.4, RowProgressRole);
    QStyleOptionViewItem option;
    option.rect = kRow;
    const G g = OutlineColumns::cell(LibraryCellType::Library, kRow);
    EXPECT_EQ(delegate.hitTest(option, model.indexFromItem(item), centre(g.checkboxes[GeneratedMediaKind::HQ])).control,
              RowControl::Progress);
    // The keyboard must agree with the pointer: controls under the progress bar are not offered
    // either.
    EXPECT_TRUE(delegate.pressableControls(option, model.indexFromItem(item)).empty());
}

TEST_F(DelegateHitTest, TipsSayWhatABoxMarksAndWhatTheGainMeans)
{
    OutlineTestModel model;
    const QModelIndex library = model.indexFromItem(model.add(libraryRow(QStringLiteral("A")), LibraryCellType::Library));
    const QModelIndex project = model.indexFromItem(model.add(projectRow(QStringLiteral("P")), LibraryCellType::Project));
    QStyleOptionViewItem option;
    option.rect = kRow;
    // The library geometry serves both rows, so the project is asked about the very spot where a
    // library explains its gain.
    const G g = OutlineColumns::cell(LibraryCellType::Library, kRow);
    // Each box's tip ends with the key that reaches it from its row.
    EXPECT_EQ(delegate.toolTip(option, library, centre(g.checkboxes[GeneratedMediaKind::Flow])),
              QStringLiteral("Tick to mark optical flow data for deletion (be aware that this data can take a long "
                             "time to regenerate!).\nKeyboard: Alt+3 on the row, then Space"));
    EXPECT_EQ(delegate.toolTip(option, library, centre(g.checkboxes[GeneratedMediaKind::HQ])),
              QStringLiteral("Tick to mark generated Optimized Media files for deletion.\nKeyboard: Alt+1 on the row, "
                             "then Space"));
    EXPECT_TRUE(delegate.toolTip(option, library, centre(g.gain)).startsWith(QStringLiteral("Amount of space")));
    // A name that fits its field needs no tip; the cut one is tested further down.
    EXPECT_TRUE(delegate.toolTip(option, library, centre(g.name)).isEmpty());
    EXPECT_TRUE(delegate.toolTip(option, project, centre(g.gain)).isEmpty());
}

// An event's info line ("14 internal media", ", ", then a highlighted link
// "3 external media") in fields of several widths: what does not fit is cut
// short with an ellipsis, and what the pointer and the keyboard reach is what
// is drawn.
TEST_F(DelegateHitTest, AnInfoLineTooLongForItsFieldIsCutAndStaysClickableWhereItShows)
{
    OutlineTestModel model;
    const RowState event = eventRow(QStringLiteral("Ceremony"));
    const QModelIndex index = model.indexFromItem(model.add(event, LibraryCellType::Event));
    // The event's own button flags must go in here, because the info line widens into the room of
    // hidden buttons. With the default flags the label could differ from the one the delegate
    // draws.
    auto geometry = [&](const QRect& rect) {
        return OutlineColumns::cell(LibraryCellType::Event, rect, event.openInFinalCutButton,
                                    event.externalMediaButton);
    };
    // Works back from a wanted label width to a row width. If the label were 500 wide in the 1200
    // row, fixed would be 700, and a label of 234 would need a row of 934.
    auto optionFor = [&](int labelWidth) {
        // The label grows one for one with the row.
        const int fixed = kRow.width() - geometry(kRow).label.width();
        QStyleOptionViewItem option;
        option.rect = QRect(0, 0, fixed + labelWidth, OutlineColumns::kRowHeight);
        return option;
    };
    // The links the keyboard can reach, in the order the delegate lists them; other controls of
    // the row are dropped.
    auto links = [&](const QStyleOptionViewItem& option) {
        std::vector<RowHit> found;
        for (const RowHit& control : delegate.pressableControls(option, index)) {
            if (control.control == RowControl::Link)
                found.push_back(control);
        }
        return found;
    };

    // The line at its natural length.
    const std::vector<RowHit> whole = links(optionFor(1000));
    // Has to stop the test on failure, since both entries are read below.
    ASSERT_EQ(whole.size(), 2u);
    // QRect::right() is the last pixel inside the rectangle, so 1 is added to get a length. Both
    // lengths here are measured from the text, which keeps the cases independent of the font.
    const int textEnd = whole[1].rect.right() + 1 - geometry(optionFor(1000).rect).label.left();
    const int secondStart = whole[1].rect.left() - whole[0].rect.left();

    // The two flags differ on purpose: a line can be cut after a link that is still whole. The
    // first decides whether a tip is expected, the second how the last reachable link is compared
    // with its full size.
    struct Case {
        const char* what;
        int labelWidth;
        std::vector<int> runs; // the links that can be reached
        bool cut;
        bool lastLinkCut;
    };
    // Say the label starts at 100, the first link covers 100 to 219 and the second 228 to 357.
    // Then textEnd is 258 and secondStart 128, and the label widths tried are 259, 234, 140 and
    // 60. At 140 only 12 pixels remain where the second link would begin, so run 2 is not
    // reachable.
    const Case cases[] = {
        { "fits", textEnd + 1, { 0, 2 }, false, false },
        { "cut in the token", textEnd - 24, { 0, 2 }, true, true },
        // The rest of the line is a lone ellipsis, which is no link.
        { "room for an ellipsis only after the first link", secondStart + 12, { 0 }, true, false },
        { "cut in the first link", whole[0].rect.width() / 2, { 0 }, true, true },
    };
    for (const Case& c : cases) {
        const QStyleOptionViewItem option = optionFor(c.labelWidth);
        const G g = geometry(option.rect);
        const std::vector<RowHit> shown = links(option);
        // Stops here on a mismatch, because the loop indexes runs by position and shown.back()
        // needs at least one link.
        ASSERT_EQ(shown.size(), c.runs.size()) << c.what;
        for (size_t i = 0; i < shown.size(); ++i) {
            EXPECT_EQ(shown[i].run, c.runs[i]) << c.what;
            EXPECT_TRUE(g.label.contains(shown[i].rect)) << c.what;
            // Feeds the keyboard's rectangle back through the pointer's path; both must name the
            // same run.
            const RowHit atCentre = delegate.hitTest(option, index, shown[i].rect.center());
            EXPECT_EQ(atCentre.control, RowControl::Link) << c.what;
            EXPECT_EQ(atCentre.run, c.runs[i]) << c.what;
        }
        // A link cut short is narrower than whole and ends inside the field.
        if (c.lastLinkCut) {
            EXPECT_LT(shown.back().rect.right(), g.label.right()) << c.what;
            // The reachable links are the first ones of the whole line, so their count minus one
            // finds the matching full link: { 0 } gives whole[0] and { 0, 2 } gives whole[1]. The
            // run number itself would not do as an index, since it counts the separator.
            EXPECT_LT(shown.back().rect.width(), whole[c.runs.size() - 1].rect.width()) << c.what;
        } else {
            // Rectangles from rows of different widths can be compared directly, as the rows share
            // an origin and widening does not move the start of the text.
            EXPECT_EQ(shown.back().rect, whole[c.runs.size() - 1].rect) << c.what;
        }
        // Where the line is cut, the whole of it is its tip.
        const QString tip = delegate.toolTip(option, index, QPoint(g.label.left() + 2, g.label.center().y()));
        EXPECT_EQ(tip, c.cut ? QStringLiteral("14 internal media, 3 external media") : QString()) << c.what;
    }
}

TEST_F(DelegateHitTest, ANameOrPlainLabelCutShortShowsItselfWholeAsItsTip)
{
    OutlineTestModel model;
    // The ampersand and the dash must come back in the tip exactly as they stand in the name.
    const QString name = QStringLiteral("Smith & Jones Wedding – Ceremony, Reception and Speeches (4K master)");
    const RowState library = libraryRow(name);
    const QModelIndex index = model.indexFromItem(model.add(library, LibraryCellType::Library));
    // At 900 both the name and the label are too long for their fields; at 4000 both fit, and the
    // tips must be empty.
    for (int width : { 900, 4000 }) {
        const bool narrow = width == 900;
        QStyleOptionViewItem option;
        option.rect = QRect(0, 0, width, OutlineColumns::kRowHeight);
        const G g = OutlineColumns::cell(LibraryCellType::Library, option.rect);
        EXPECT_EQ(delegate.toolTip(option, index, g.name.center()), narrow ? name : QString()) << width;
        EXPECT_EQ(delegate.toolTip(option, index, QPoint(g.label.left() + 2, g.label.center().y())),
                  narrow ? library.label : QString())
            << width;
        // The other tips stay where they were.
        EXPECT_TRUE(delegate.toolTip(option, index, g.gain.center()).startsWith(QStringLiteral("Amount of space")));
    }
}

TEST(OutlineColumnsTest, WideningMovesTheColumnsAndGrowsOnlyTheName)
{
    const G narrow = OutlineColumns::cell(LibraryCellType::Library, QRect(0, 0, 1000, 44));
    const G wide = OutlineColumns::cell(LibraryCellType::Library, QRect(0, 0, 1300, 44));
    // The rows differ by 300 pixels, so each of these parts must shift by exactly 300 and keep its
    // width. The name, checked below, starts in the same place and takes up all the extra width.
    for (auto part : { &G::modified, &G::totalSize, &G::barGraph, &G::comments, &G::exports, &G::menu, &G::gain }) {
        EXPECT_EQ((wide.*part).left() - (narrow.*part).left(), 300);
        EXPECT_EQ((wide.*part).width(), (narrow.*part).width());
    }
    EXPECT_EQ(wide.name.left(), narrow.name.left());
    EXPECT_EQ(wide.name.width() - narrow.name.width(), 300);

    // The header's columns sit over the rows' columns.
    const OutlineColumns::HeaderGeometry header = OutlineColumns::header(QRect(0, 0, 1300, 40));
    EXPECT_EQ(header.modified.left(), wide.modified.left());
    EXPECT_EQ(header.totalSize.left(), wide.totalSize.left());
    EXPECT_EQ(header.fixedBars.left(), wide.barGraph.left());
    for (GeneratedMediaKind kind : kGeneratedMediaKinds) {
        // Shared is left out because rows have an empty rectangle for it; its header width is
        // checked separately.
        if (kind != GeneratedMediaKind::Shared) {
            EXPECT_EQ(header.kinds[kind].left(), wide.checkboxHits[kind].left());
        }
    }
    EXPECT_EQ(header.kinds[GeneratedMediaKind::Shared].width(), 0);
    // The render column takes the place of the shared one.
    const PerKind<QRect> all = OutlineColumns::allCheckboxes(QRect(0, 0, 1300, 30));
    EXPECT_EQ(all[GeneratedMediaKind::Shared].width(), 0);
    // The column of no width begins on the pixel right after Render, hence the 1 added to the
    // inclusive right edge.
    EXPECT_EQ(all[GeneratedMediaKind::Render].right() + 1, all[GeneratedMediaKind::Shared].left());
}

// From left to right come the name, the open button, the external media button and the exports
// button. Fields can grow only up to the next button still shown, so hiding external media alone
// frees nothing: the open button still stands in the way.
TEST(OutlineColumnsTest, NameAndInfoLineTakeTheRoomOfHiddenButtons)
{
    const G all = OutlineColumns::cell(LibraryCellType::Library, kRow);
    struct Case {
        bool open;
        bool external;
        // An inclusive right edge. With the next button at 700 the field ends at 691, which leaves
        // the 8 pixels 692 to 699 free.
        int end; // where the name and the info line end
    };
    for (const Case& c : { Case { true, true, all.name.right() }, Case { true, false, all.name.right() },
                           Case { false, true, all.externalMedia.left() - 9 },
                           Case { false, false, all.exports.left() - 9 } }) {
        const G g = OutlineColumns::cell(LibraryCellType::Library, kRow, c.open, c.external);
        EXPECT_EQ(g.name.right(), c.end) << c.open << c.external;
        EXPECT_EQ(g.label.right(), c.end) << c.open << c.external;
        EXPECT_EQ(g.name.left(), all.name.left());
        // Hiding a button does not move or empty its rectangle, so whether it can be hit has to be
        // decided from the row's state and not from the geometry.
        EXPECT_EQ(g.openInFinalCut, all.openInFinalCut);
    }
    // Rows with no such buttons keep their fields.
    const G project = OutlineColumns::cell(LibraryCellType::Project, kRow);
    EXPECT_EQ(OutlineColumns::cell(LibraryCellType::Project, kRow, false, false).name, project.name);
}

// Each level of nesting adds 15 pixels: library 15, event 30, project 45. External media and
// placeholder rows stand at the library's level.
TEST(OutlineColumnsTest, OffsetsAndDisclosuresByCellType)
{
    struct Case {
        LibraryCellType type;
        int offset;
    };
    for (const Case& c : { Case { LibraryCellType::Library, 15 }, Case { LibraryCellType::Event, 30 },
                           Case { LibraryCellType::Cache, 15 }, Case { LibraryCellType::CacheEvent, 30 },
                           Case { LibraryCellType::MediaFolder, 15 }, Case { LibraryCellType::MediaFolderEvent, 30 },
                           Case { LibraryCellType::Project, 45 }, Case { LibraryCellType::ExternalMedia, 15 },
                           Case { LibraryCellType::Placeholder, 15 } }) {
        EXPECT_EQ(OutlineColumns::leadingOffset(c.type), c.offset);
        const G g = OutlineColumns::cell(c.type, kRow);
        // Types without a disclosure are skipped. For the others the 20-pixel field starts 11
        // before the offset, so at offset 15 it covers 4 to 23 and at offset 30 it covers 19 to
        // 38.
        if (!g.disclosure.isEmpty()) {
            EXPECT_EQ(g.disclosure.left(), c.offset - 11);
            EXPECT_EQ(g.disclosure.width(), 20);
        }
    }
    // A cache event's single line sits in the middle of its row.
    const G cacheEvent = OutlineColumns::cell(LibraryCellType::CacheEvent, kRow);
    EXPECT_TRUE(cacheEvent.label.isEmpty());
    EXPECT_EQ(cacheEvent.name.center().y(), kRow.center().y());
}

} // namespace
} // namespace qy
