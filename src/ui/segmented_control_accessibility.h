#pragma once

class QAccessibleInterface;
class QObject;
class QString;

namespace qy {

class SegmentedControl;

// Accessible objects for a SegmentedControl: the control is a group named by
// its accessible name, and each segment a radio button named by its label,
// checked when selected, focused while the control has the keyboard and the
// segment is the selected one, pressed to select it.
QAccessibleInterface* segmentedControlAccessibleFactory(const QString& className, QObject* object);

// The accessible object of a segment (null when there is no such segment).
QAccessibleInterface* segmentAccessible(SegmentedControl* control, int segment);

} // namespace qy
