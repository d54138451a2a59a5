#pragma once

#include <QColor>

namespace qy {

// How a label shows an item that cannot be reached (offline or missing): the
// two greys of names and second lines turn near-white and faint, any other
// colour keeps its hue at half opacity.
struct TextStyling {
    QColor color;
    qreal opacity = 1.0;

    static inline const QColor Grey140 = QColor(140, 140, 140);
    static inline const QColor Grey191 = QColor(191, 191, 191);
    static inline const QColor NearWhite = QColor(254, 254, 254);

    // The colour and opacity for a label designed in baseColor (invalid when
    // it has none) whose current colour is currentColor.
    static TextStyling forAccess(const QColor& baseColor, const QColor& currentColor, bool accessible);
};

} // namespace qy
