#pragma once

#include "model/generated_media_kind.h"

#include <QColor>
#include <QRect>

class QPainter;

namespace qy {

// The colour of a kind of generated media, as its column header shows it.
QColor kindColour(GeneratedMediaKind kind);

// A clean check box in its kind's colour: ticked (1), empty (0) or mixed
// (-1, the "check-notall" image). A box that cannot be ticked now is drawn
// faint and empty whatever its state; focus draws a ring around it.
struct KindCheckboxLook {
    int state = 0;
    bool enabled = true;
    bool hover = false;
    bool pressed = false;
    bool focused = false;
};
void paintKindCheckbox(QPainter& painter, const QRect& rect, GeneratedMediaKind kind, const KindCheckboxLook& look);

} // namespace qy
