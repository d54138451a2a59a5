#pragma once

#include <QMetaType>
#include <Qt>

namespace qy {

class RowState;

// The roles through which the library outline and the sources list hand a
// row to the delegates that paint it.
enum OutlineRole {
    // const RowState*: the row's content, valid while the row exists.
    RowStateRole = Qt::UserRole + 1,
    // int, a RowGroupType: how the row draws its group box.
    RowGroupTypeRole,
    // int, a LibraryCellType: the kind of cell, which sets the row's indent.
    LibraryCellTypeRole,
    // bool: the row is cross-highlighted (the pointer is over a row of the same
    // library, or over its source); the row under the pointer always is.
    RowHighlightedRole,
    // double from 0 to 1 while a copy or move of the row's library runs; no
    // value otherwise.
    RowProgressRole,
    // QString: the text beside the row's progress bar.
    RowProgressTextRole,
    // bool: the item was expanded when last shown; the outline expands it
    // again when its row comes back.
    RowExpandedRole,
    // QString: where the row's item is, telling rows of one name apart for
    // screen readers: a top-level row's disk, an inner row's top-level row.
    RowPlaceRole,
};

// How a row draws the rounded box that holds related rows (a library with
// its cache, media folders and external media).
enum class RowGroupType { None = 0, Single = 1, Head = 2, Member = 3, Last = 4 };

// The kind of a library outline cell.
enum class LibraryCellType {
    Library = 0,
    Event = 1,
    Cache = 2,
    CacheEvent = 3,
    MediaFolder = 4,
    MediaFolderEvent = 5,
    Project = 6,
    ExternalMedia = 7,
    Placeholder = 8,
};

} // namespace qy

Q_DECLARE_OPAQUE_POINTER(const qy::RowState*)
Q_DECLARE_METATYPE(const qy::RowState*)
