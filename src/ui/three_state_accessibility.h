#pragma once

class QAccessibleInterface;
class QObject;
class QString;

namespace qy {

// Accessible objects for a ThreeStateTableView (the sources list): the list
// and one item per row, named by the row's accessible text, selected when
// the row is marked on (as drawn), focused only while the list has the
// keyboard and the row is its current one. Qt's own list items call the
// current row focused wherever the keyboard is. A row whose model answers
// Qt::CheckStateRole holds its check box (the source on or off), whose
// toggle sets that role's data.
QAccessibleInterface* threeStateListAccessibleFactory(const QString& className, QObject* object);

} // namespace qy
