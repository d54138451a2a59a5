#pragma once

#include "model/generated_media_kind.h"
#include "ui/outline_roles.h"

#include <QRect>

namespace qy {

// Where each part of an outline row sits. The outline has one real column;
// what looks like columns (name, modified, total size, bar graph and one
// column per kind of generated media) are parts of each row, laid out from
// the row's right end so that every row lines up with the headers whatever
// the window's width. Only the name (and the name header) grows with the
// window. The shared kind has no column: its box, header and "all" box have
// no width, and the render column takes its place.
namespace OutlineColumns {

inline constexpr int kRowHeight = 44;
inline constexpr int kHeaderHeight = 40;
inline constexpr int kKindColumnWidth = 45;

// Empty rectangles are parts a cell of that kind does not have.
struct CellGeometry {
    QRect disclosure;
    QRect icon;
    QRect name;
    QRect label;
    QRect openInFinalCut;
    QRect externalMedia;
    QRect exports;
    QRect comments;
    QRect modified;
    QRect totalSize;
    QRect barGraph;
    PerKind<QRect> checkboxes; // the box drawn, centred in its column
    PerKind<QRect> checkboxHits; // the part of the column a click ticks
    QRect gain;
    QRect menu;
    QRect progress; // the per-row progress bar, over the cell
    QRect progressText;
};

struct HeaderGeometry {
    QRect name;
    QRect modified;
    QRect totalSize;
    QRect fixedBars;
    QRect proportionalBars;
    QRect gain;
    PerKind<QRect> kinds;
};

// How far in from the row's left edge a cell starts (its disclosure sits 11
// further left): 15 for libraries, caches, media folders and any other row,
// 30 for events, cache events and media-folder events, 45 for projects.
int leadingOffset(LibraryCellType type);

CellGeometry cell(LibraryCellType type, const QRect& row);
// The cell of a row that does not show its open or external-media button (or
// either): the name and info line take the room the missing buttons leave
// at their right.
CellGeometry cell(LibraryCellType type, const QRect& row, bool showsOpenButton, bool showsExternalMediaButton);
HeaderGeometry header(const QRect& header);

// The "all" check boxes under the outline, in a strip as wide as the outline.
PerKind<QRect> allCheckboxes(const QRect& strip);

} // namespace OutlineColumns

} // namespace qy
