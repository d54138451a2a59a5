#include "ui/library_cell_delegate.h"

#include "outline_test_model.h"
#include "ui/outline_columns.h"

#include <QStyleOptionViewItem>
#include <gtest/gtest.h>

namespace qy {
namespace {

using namespace test;
using G = OutlineColumns::CellGeometry;

const QRect kRow(0, 0, 1200, OutlineColumns::kRowHeight);

struct HitCase {
    const char* what;
    QPoint (*where)(const G&);
    RowControl control;
    GeneratedMediaKind kind = GeneratedMediaKind::HQ;
};

QPoint centre(const QRect& r) { return r.center(); }

class DelegateHitTest : public testing::Test {
protected:
    RowHit hit(LibraryCellType type, const RowState& state, const QPoint& pos, bool hasChildren = true)
    {
        OutlineTestModel model;
        QStandardItem* item = model.add(state, type);
        QStyleOptionViewItem option;
        option.rect = kRow;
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

TEST_F(DelegateHitTest, WhatARowDoesNotShowCannotBeHit)
{
    const G library = OutlineColumns::cell(LibraryCellType::Library, kRow);
    RowState row = libraryRow(QStringLiteral("Offline"), Reach::Offline);
    EXPECT_EQ(hit(LibraryCellType::Library, row, centre(library.openInFinalCut)).control, RowControl::None);
    EXPECT_EQ(hit(LibraryCellType::Library, row, centre(library.externalMedia)).control, RowControl::None);
    EXPECT_EQ(hit(LibraryCellType::Library, row, centre(library.disclosure), false).control, RowControl::None);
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
        state.setCommentImage(QStringLiteral("comment-off"));
        EXPECT_EQ(hit(type, state, centre(g.comments)).control, RowControl::None) << int(type);
    }
}

TEST_F(DelegateHitTest, LinksOfTheInfoText)
{
    const G g = OutlineColumns::cell(LibraryCellType::Event, kRow);
    const RowState event = eventRow(QStringLiteral("Ceremony"));
    const RowHit first = hit(LibraryCellType::Event, event, g.label.topLeft() + QPoint(3, g.label.height() / 2));
    EXPECT_EQ(first.control, RowControl::Link);
    EXPECT_EQ(first.run, 0);
    // The ", " between the links is plain text.
    const QPoint comma(first.rect.right() + 3, first.rect.center().y());
    EXPECT_EQ(hit(LibraryCellType::Event, event, comma).control, RowControl::None);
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
    EXPECT_TRUE(project.barGraph.isEmpty());
    EXPECT_TRUE(project.disclosure.isEmpty());

    const G media = OutlineColumns::cell(LibraryCellType::ExternalMedia, kRow);
    const RowState mediaState = externalMediaRow(QStringLiteral("External media files"));
    EXPECT_EQ(hit(LibraryCellType::ExternalMedia, mediaState, centre(media.barGraph)).control, RowControl::BarGraph);
    EXPECT_EQ(hit(LibraryCellType::ExternalMedia, mediaState, media.label.topLeft() + QPoint(4, 8)).control,
              RowControl::Link);

    const G placeholder = OutlineColumns::cell(LibraryCellType::Placeholder, kRow);
    const RowState placeholderState = placeholderRow(QStringLiteral("Wedding Cache"));
    const G library = OutlineColumns::cell(LibraryCellType::Library, kRow);
    for (const QRect& r : { placeholder.name, placeholder.label, library.barGraph, library.menu })
        EXPECT_EQ(hit(LibraryCellType::Placeholder, placeholderState, centre(r)).control, RowControl::None);
}

TEST_F(DelegateHitTest, AProgressBarCoversTheRow)
{
    OutlineTestModel model;
    QStandardItem* item = model.add(libraryRow(QStringLiteral("Copying")), LibraryCellType::Library);
    item->setData(0.4, RowProgressRole);
    QStyleOptionViewItem option;
    option.rect = kRow;
    const G g = OutlineColumns::cell(LibraryCellType::Library, kRow);
    EXPECT_EQ(delegate.hitTest(option, model.indexFromItem(item), centre(g.checkboxes[GeneratedMediaKind::HQ])).control,
              RowControl::Progress);
    EXPECT_TRUE(delegate.pressableControls(option, model.indexFromItem(item)).empty());
}

TEST_F(DelegateHitTest, TipsSayWhatABoxMarksAndWhatTheGainMeans)
{
    OutlineTestModel model;
    const QModelIndex library = model.indexFromItem(model.add(libraryRow(QStringLiteral("A")), LibraryCellType::Library));
    const QModelIndex project = model.indexFromItem(model.add(projectRow(QStringLiteral("P")), LibraryCellType::Project));
    QStyleOptionViewItem option;
    option.rect = kRow;
    const G g = OutlineColumns::cell(LibraryCellType::Library, kRow);
    EXPECT_EQ(delegate.toolTip(option, library, centre(g.checkboxes[GeneratedMediaKind::Flow])),
              QStringLiteral("Tick to mark optical flow data for deletion (be aware that this data can take a long "
                             "time to regenerate!)."));
    EXPECT_EQ(delegate.toolTip(option, library, centre(g.checkboxes[GeneratedMediaKind::HQ])),
              QStringLiteral("Tick to mark generated Optimized Media files for deletion."));
    EXPECT_TRUE(delegate.toolTip(option, library, centre(g.gain)).startsWith(QStringLiteral("Amount of space")));
    EXPECT_TRUE(delegate.toolTip(option, library, centre(g.name)).isEmpty());
    EXPECT_TRUE(delegate.toolTip(option, project, centre(g.gain)).isEmpty());
}

TEST(OutlineColumnsTest, WideningMovesTheColumnsAndGrowsOnlyTheName)
{
    const G narrow = OutlineColumns::cell(LibraryCellType::Library, QRect(0, 0, 1000, 44));
    const G wide = OutlineColumns::cell(LibraryCellType::Library, QRect(0, 0, 1300, 44));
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
        if (kind != GeneratedMediaKind::Shared) {
            EXPECT_EQ(header.kinds[kind].left(), wide.checkboxHits[kind].left());
        }
    }
    EXPECT_EQ(header.kinds[GeneratedMediaKind::Shared].width(), 0);
    // The render column takes the place of the shared one.
    const PerKind<QRect> all = OutlineColumns::allCheckboxes(QRect(0, 0, 1300, 30));
    EXPECT_EQ(all[GeneratedMediaKind::Shared].width(), 0);
    EXPECT_EQ(all[GeneratedMediaKind::Render].right() + 1, all[GeneratedMediaKind::Shared].left());
}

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
