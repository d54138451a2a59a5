#pragma once

#include "ui/outline_roles.h"

#include <QRect>

class QPainter;

namespace qy {

// How a row of the library outline looks behind its cell: its group box,
// whether it is selected, highlighted (hovered, or cross-highlighted from the
// sources list) and whether it shows the start of a per-row progress bar.
struct RowLook {
    RowGroupType groupType = RowGroupType::None;
    bool selected = false;
    bool highlighted = false;
    bool progress = false;
};

// Paints the dark row, the lighter rounded box that holds a library's rows
// (head, member and last rows join into one box 5 pixels in from the row's
// edges), the hover highlight, the selection and the progress start.
void paintRowBackground(QPainter& painter, const QRect& row, const RowLook& look);

} // namespace qy
