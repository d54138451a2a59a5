#pragma once

#include <QAccessible>
#include <QList>
#include <QString>

#include <functional>
#include <vector>

#include <gtest/gtest.h>

namespace qy::test {

// While it lives, the platform's accessibility is on, as when a screen reader
// is connected (the offscreen platform has none of its own), and the focus
// events the widgets send are recorded with what their objects said then.
// One at a time.
class AccessibilityEvents {
public:
    struct Focus {
        QAccessibleInterface* object;
        QAccessible::Role role;
        QString name;
        bool focused;
    };

    AccessibilityEvents();
    ~AccessibilityEvents();
    AccessibilityEvents(const AccessibilityEvents&) = delete;
    AccessibilityEvents& operator=(const AccessibilityEvents&) = delete;

    std::vector<Focus>& focusEvents() { return m_focus; }
    // The object the last focus event named, or null.
    const Focus* lastFocus() const { return m_focus.empty() ? nullptr : &m_focus.back(); }

private:
    static void record(QAccessibleEvent* event);

    QAccessible::UpdateHandler m_previous;
    std::vector<Focus> m_focus;
};

// Visits every accessible object below (and with) the interface, depth first.
inline void visitAccessibles(
    QAccessibleInterface* node, const std::function<void(QAccessibleInterface*)>& visit, int depth = 0)
{
    if (!node || depth > 40)
        return;
    visit(node);
    for (int i = 0; i < node->childCount(); ++i)
        visitAccessibles(node->child(i), visit, depth + 1);
}

// Every accessible object below (and with) the interface, by its id.
inline void collectIds(QAccessibleInterface* node, QList<QAccessible::Id>& ids, int depth = 0)
{
    if (!node || depth > 20)
        return;
    ids << QAccessible::uniqueId(node);
    for (int i = 0; i < node->childCount(); ++i)
        collectIds(node->child(i), ids, depth + 1);
}

// Of the objects with those ids, the ones still there are neither showing
// nor focused: what a closed window leaves for a screen reader.
inline void expectNoneShowingOrFocused(const QList<QAccessible::Id>& ids)
{
    for (QAccessible::Id id : ids) {
        QAccessibleInterface* node = QAccessible::accessibleInterface(id);
        if (!node || !node->isValid())
            continue;
        EXPECT_TRUE(node->state().invisible) << node->text(QAccessible::Name).toStdString();
        EXPECT_FALSE(node->state().focused) << node->text(QAccessible::Name).toStdString();
    }
}

} // namespace qy::test
