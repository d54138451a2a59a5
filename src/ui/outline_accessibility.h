#pragma once

class QAccessibleInterface;
class QObject;
class QString;

namespace qy {

// Accessible objects for the library outline: the outline lists its rows, and
// each row the controls its delegate paints (disclosure, clean check boxes
// with their checked or mixed state and a toggle action, buttons, links and
// the row menu with a press action), placed where the hit test finds them.
// Screen readers and UI-automation clients can so read the rows and press
// their controls, which a painted row alone would hide from them.
// The outline lists its header (which holds the Bar Graphs choice) first.
QAccessibleInterface* outlineAccessibleFactory(const QString& className, QObject* object);

class LibraryOutlineView;

// Tells screen readers where the outline's keyboard is now: on a control of
// the current row, or on the row.
void announceKeyboardPlace(LibraryOutlineView* view);

} // namespace qy
