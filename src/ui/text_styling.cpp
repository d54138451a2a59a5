/*
 * Picks a label's look by the colour it was designed in, so a grey label is recognised even while
 * its current colour differs.
 */
#include "ui/text_styling.h"

namespace qy {

TextStyling TextStyling::forAccess(const QColor& baseColor, const QColor& currentColor, bool accessible)
{
    const QRgb base = baseColor.isValid() ? baseColor.rgba() : 0;
    if (baseColor.isValid() && (base == Grey140.rgba() || base == Grey191.rgba()))
        return accessible ? TextStyling { baseColor, 1.0 } : TextStyling { NearWhite, 0.35 };
    return TextStyling { currentColor, accessible ? 1.0 : 0.5 };
}

} // namespace qy
