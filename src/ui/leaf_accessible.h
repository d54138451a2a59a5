#pragma once

#include <QAccessibleInterface>

namespace qy {

// A part of a widget that screen readers see on its own (a link, a row, a
// row's control) with no object and no children of its own.
class LeafAccessible : public QAccessibleInterface {
public:
    QObject* object() const override { return nullptr; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    void setText(QAccessible::Text, const QString&) override { }
};

} // namespace qy
