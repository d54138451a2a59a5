#pragma once

#include <QColor>

class QApplication;
class QStyle;
class QWidget;

namespace qy::platform {

// The keyboard focus made visible and usable in every window of the
// application: a ring in the focus colour around the control that has the
// keyboard, drawn above its neighbours (item views mark their current row
// instead, widgets that draw their own mark are left alone); no ring while the
// focus came from a click, until the keyboard moves it. Return and Enter press
// a focused push or tool button as Space does (check boxes and radio buttons
// leave them to the dialog's default button). Tab goes through a dialog's
// buttons once each, in their row. After a sheet or an alert the keyboard
// goes back to the control of the window that had it, or to the place what
// the dialog did gave it.
void useKeyboardFocusMarks(QApplication& app);

// The style (taken over) with the ring drawn above the focused control and the
// focus rectangles of item views' current cells in the focus colour.
QStyle* withFocusMarks(QStyle* style);

// The colour of every focus mark: the dark palette's highlight, lighter so
// that it reads on the window's greys.
QColor focusMarkColour();

// Whether the widget is to show its focus mark now: it has the keyboard, and
// the focus did not come from a click.
bool showsFocusMark(const QWidget* widget);

// A key moved the keyboard to the widget, or within it: its mark shows,
// even where a click gave it the focus.
void keyboardMovedTo(QWidget* widget);

// The widget draws its own focus mark (with showsFocusMark): the ring
// around it is not drawn.
void setDrawsOwnFocusMark(QWidget* widget);

} // namespace qy::platform
