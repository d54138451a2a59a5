/*
 * Turns the rectangle of an outline row, of the header or of the strip of "all" boxes into the
 * rectangles of the parts inside it. One private function works out the x positions from the right
 * edge, and the row, header and strip layouts read them from there, so their columns line up as
 * long as they are given the same left edge and width. Nothing is kept between calls, so
 * rectangles must be asked for again after a resize.
 */
#include "ui/outline_columns.h"

#include <algorithm>

namespace qy::OutlineColumns {

namespace {

// Gaps between the parts, from the right end of the row leftwards.
constexpr int kRightEnd = 40;           // the kind columns end this far from the right edge
constexpr int kMenuWidth = 22;
constexpr int kBarWidth = 160;
constexpr int kBarHeight = 24;
constexpr int kBarToKinds = 12;
constexpr int kTotalWidth = 80;
constexpr int kTotalToBar = 12;
constexpr int kModifiedWidth = 130;
constexpr int kModifiedToTotal = 10;
constexpr int kButtonSize = 20;
constexpr int kCommentToModified = 14;
constexpr int kExportedToComment = 4;
constexpr int kSmallButtonSize = 18;
constexpr int kNameToButtons = 8;
constexpr int kCheckboxSize = 16;
constexpr int kDisclosureWidth = 20;
constexpr int kIconSize = 24;
constexpr int kIconGap = 10;   // from the cell's start, clear of the disclosure
constexpr int kNameIndent = 42; // from the cell's start
// Two lines of text: the name above, the info text below.
constexpr int kLine1Top = 5;
constexpr int kLine1Height = 18;
constexpr int kLine2Top = 23;
constexpr int kLine2Height = 16;

struct Columns {
    PerKind<int> kindX;
    PerKind<int> kindWidth;
    int kindsLeft = 0;
    int kindsRight = 0;
    int barX = 0;
    int totalX = 0;
    int modifiedX = 0;
    int commentsX = 0;
    int exportsX = 0;
};

// The columns shared by the rows and the header, right to left.
Columns columns(int left, int width)
{
    Columns c;
    const int right = left + width - kRightEnd;
    c.kindsRight = right;
    c.kindX[GeneratedMediaKind::Shared] = right;
    c.kindWidth[GeneratedMediaKind::Shared] = 0;
    int x = right;
    // Goes right to left, so HQ ends up leftmost. In a row 1000 wide at 0, right is 960, the kinds
    // start at 915, 870, 825 and 780, the bar at 608, the total at 516, the date at 376, and the
    // two buttons at 342 and 318. A new kind needs a place here or beside Shared, as the loops
    // over kGeneratedMediaKinds read both arrays.
    for (GeneratedMediaKind kind : { GeneratedMediaKind::Render, GeneratedMediaKind::Flow, GeneratedMediaKind::Proxy,
                                     GeneratedMediaKind::HQ }) {
        x -= kKindColumnWidth;
        c.kindX[kind] = x;
        c.kindWidth[kind] = kKindColumnWidth;
    }
    c.kindsLeft = x;
    c.barX = c.kindsLeft - kBarToKinds - kBarWidth;
    c.totalX = c.barX - kTotalToBar - kTotalWidth;
    c.modifiedX = c.totalX - kModifiedToTotal - kModifiedWidth;
    c.commentsX = c.modifiedX - kCommentToModified - kButtonSize;
    c.exportsX = c.commentsX - kExportedToComment - kButtonSize;
    return c;
}

// An odd remainder rounds towards the left and top: a 16 pixel square in a 45 pixel column has 29
// to spare and starts 14 in.
QRect centred(int x, int width, int top, int height, int size)
{
    return QRect(x + (width - size) / 2, top + (height - size) / 2, size, size);
}

} // namespace

int leadingOffset(LibraryCellType type)
{
    switch (type) {
    case LibraryCellType::Event:
    case LibraryCellType::CacheEvent:
    case LibraryCellType::MediaFolderEvent:
        return 30;
    case LibraryCellType::Project:
        return 45;
    default:
        return 15;
    }
}

CellGeometry cell(LibraryCellType type, const QRect& row)
{
    const int offset = leadingOffset(type);
    const int top = row.top();
    const int h = row.height();
    const Columns c = columns(row.left(), row.width());
    const int cellLeft = row.left() + offset;

    CellGeometry g;
    g.icon = QRect(cellLeft + kIconGap, top + (h - kIconSize) / 2, kIconSize, kIconSize);
    const int nameLeft = cellLeft + kNameIndent;
    int nameRight = row.right();
    const QRect modified(c.modifiedX, top, kModifiedWidth, h);
    const QRect totalSize(c.totalX, top, kTotalWidth, h);
    const QRect barGraph(c.barX, top + (h - kBarHeight) / 2, kBarWidth, kBarHeight);

    // Also moves nameRight, so it must run before nameWidth is taken. In a row 1000 wide at 0 the
    // exports button is at 318 and the name ends at 310; with the outside buttons, placed at 292
    // and 270, it ends at 262.
    auto placeButtons = [&](bool outsideButtons) {
        g.comments = centred(c.commentsX, kButtonSize, top, h, kButtonSize);
        g.exports = centred(c.exportsX, kButtonSize, top, h, kButtonSize);
        nameRight = c.exportsX - kNameToButtons;
        if (outsideButtons) {
            g.externalMedia = centred(nameRight - kSmallButtonSize, kSmallButtonSize, top, h, kSmallButtonSize);
            g.openInFinalCut = centred(g.externalMedia.left() - 4 - kSmallButtonSize, kSmallButtonSize, top, h,
                                       kSmallButtonSize);
            nameRight = g.openInFinalCut.left() - kNameToButtons;
        }
        g.modified = modified;
    };

    switch (type) {
    case LibraryCellType::Project:
        placeButtons(false);
        break;
    case LibraryCellType::ExternalMedia:
        g.totalSize = totalSize;
        g.barGraph = barGraph;
        nameRight = c.totalX - kNameToButtons;
        break;
    case LibraryCellType::Placeholder:
        nameRight = c.kindsRight;
        break;
    // Any type not named above gets the full set of parts, and so will a new type until it has its
    // own case.
    default:
        g.disclosure = QRect(row.left() + offset - 11, top, kDisclosureWidth, h);
        placeButtons(true);
        g.totalSize = totalSize;
        g.barGraph = barGraph;
        for (GeneratedMediaKind kind : kGeneratedMediaKinds) {
            const int width = c.kindWidth[kind];
            // Shared has no width. Centring a 16 pixel box in it would give a real box lying
            // partly over the render column, so its rectangles stay empty.
            if (width == 0)
                continue;
            // Stops where the second line starts, which keeps the gain text below out of the click
            // area.
            g.checkboxHits[kind] = QRect(c.kindX[kind], top, width, kLine2Top);
            g.checkboxes[kind] = centred(c.kindX[kind], width, top + kLine1Top, kLine1Height, kCheckboxSize);
        }
        g.gain = QRect(c.kindsLeft, top + kLine2Top, c.kindsRight - c.kindsLeft, kLine2Height);
        // Clear of the scroll bar laid over the right edge.
        g.menu = QRect(c.kindsRight + 2, top + (h - kMenuWidth) / 2, kMenuWidth, kMenuWidth);
        // Clear of the disclosure, which cancels the copy shown.
        g.progress = QRect(cellLeft + 8, top, row.right() - cellLeft - 7, h);
        g.progressText = QRect(nameLeft, top + kLine2Top, c.barX - nameLeft, kLine2Height);
        break;
    }
    // In a narrow row nameRight can fall left of nameLeft; the name then collapses to no width
    // instead of a negative one.
    const int nameWidth = std::max(0, nameRight - nameLeft);
    if (type == LibraryCellType::CacheEvent) {
        // A cache event has no info line: its name sits in the row's middle.
        g.name = QRect(nameLeft, top + (h - kLine1Height) / 2, nameWidth, kLine1Height);
    } else {
        g.name = QRect(nameLeft, top + kLine1Top, nameWidth, kLine1Height);
        g.label = QRect(nameLeft, top + kLine2Top, nameWidth, kLine2Height);
    }
    return g;
}

CellGeometry cell(LibraryCellType type, const QRect& row, bool showsOpenButton, bool showsExternalMediaButton)
{
    CellGeometry g = cell(type, row);
    // Types laid out without the outside buttons have no room to give back, so the flags change
    // nothing for them.
    if (g.externalMedia.isEmpty())
        return g;
    // The open button sits left of the external-media one.
    const int end = showsOpenButton ? g.openInFinalCut.left()
        : showsExternalMediaButton  ? g.externalMedia.left()
                                    : g.exports.left();
    // For an event in a row 1000 wide at 0 the name starts at 72: with the open button it is 270 -
    // 8 - 72 = 190 wide, with only the external-media one 212, with neither 238. The button
    // rectangles stay set either way, so callers must still go by their own flags.
    const int width = std::max(0, end - kNameToButtons - g.name.left());
    g.name.setWidth(width);
    if (!g.label.isEmpty())
        g.label.setWidth(width);
    return g;
}

HeaderGeometry header(const QRect& header)
{
    const Columns c = columns(header.left(), header.width());
    const int top = header.top();
    const int lowerTop = top + header.height() / 2;
    // The lower half takes the odd pixel: a height of 41 gives 20 above for the gain title and 21
    // below for the column titles.
    const int lowerHeight = header.height() - header.height() / 2;
    HeaderGeometry g;
    const int nameLeft = header.left() + leadingOffset(LibraryCellType::Library) + kNameIndent;
    g.name = QRect(nameLeft, lowerTop, std::max(0, c.modifiedX - 10 - nameLeft), lowerHeight);
    g.modified = QRect(c.modifiedX, lowerTop, kModifiedWidth, lowerHeight);
    g.totalSize = QRect(c.totalX, lowerTop, kTotalWidth, lowerHeight);
    // The two halves keep a 4 pixel gap: with the bar column at 608 they cover 608 to 685 and 690
    // to 767.
    const int half = kBarWidth / 2;
    g.fixedBars = QRect(c.barX, lowerTop + 2, half - 2, lowerHeight - 4);
    g.proportionalBars = QRect(c.barX + half + 2, lowerTop + 2, half - 2, lowerHeight - 4);
    g.gain = QRect(c.kindsLeft, top, c.kindsRight - c.kindsLeft, header.height() - lowerHeight);
    for (GeneratedMediaKind kind : kGeneratedMediaKinds)
        g.kinds[kind] = QRect(c.kindX[kind], lowerTop, c.kindWidth[kind], lowerHeight);
    return g;
}

PerKind<QRect> allCheckboxes(const QRect& strip)
{
    const Columns c = columns(strip.left(), strip.width());
    PerKind<QRect> boxes;
    // These are whole columns, not 16 pixel boxes, and the shared one has no width.
    for (GeneratedMediaKind kind : kGeneratedMediaKinds)
        boxes[kind] = QRect(c.kindX[kind], strip.top(), c.kindWidth[kind], strip.height());
    return boxes;
}

} // namespace qy::OutlineColumns
