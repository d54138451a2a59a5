/*
 * Presents a SegmentedControl to screen readers as a group holding one radio button per segment.
 * Qt calls the factory for the group object, which makes a segment's object when it is first asked
 * for, registers it with QAccessible and keeps its id by index. A segment object holds just the
 * control and its index, so names, rectangle and state are read from the control at the time of
 * asking. A press goes back through chooseSegment and so is reported like a click.
 */
#include "ui/segmented_control_accessibility.h"

#include "ui/leaf_accessible.h"
#include "ui/segmented_control.h"

#include <QAccessibleWidget>
#include <QHash>
#include <QPointer>

namespace qy {

namespace {

class SegmentAccessible : public LeafAccessible, public QAccessibleActionInterface {
public:
    SegmentAccessible(SegmentedControl* control, int segment)
        : m_control(control)
        , m_segment(segment)
    {
    }

    // The QPointer becomes null when the control is destroyed, even if this object is still held
    // somewhere. The text, rect and state methods ask here first, because segmentLabel and
    // segmentDescription index the segments without a range check.
    bool isValid() const override { return m_control && m_segment < m_control->count(); }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(m_control); }
    QWindow* window() const override { return m_control ? m_control->window()->windowHandle() : nullptr; }
    QAccessible::Role role() const override { return QAccessible::RadioButton; }

    QString text(QAccessible::Text t) const override
    {
        if (!isValid())
            return {};
        if (t == QAccessible::Name)
            return m_control->segmentLabel(m_segment);
        if (t == QAccessible::Description)
            return m_control->segmentDescription(m_segment);
        return {};
    }

    QRect rect() const override
    {
        if (!isValid())
            return {};
        // Rounds outwards to whole pixels: a segment from x 10.5 to 20.5 is reported as 10 to 21.
        const QRect local = m_control->segmentRect(m_segment).toAlignedRect();
        return QRect(m_control->mapToGlobal(local.topLeft()), local.size());
    }

    QAccessible::State state() const override
    {
        QAccessible::State s;
        if (!isValid()) {
            s.invalid = true;
            return s;
        }
        const bool selected = m_control->selectedSegment() == m_segment;
        s.checkable = true;
        s.checked = selected;
        s.focusable = m_control->focusPolicy() != Qt::NoFocus;
        // Agrees with focusChild of the group: only the selected segment can be the focused one.
        s.focused = selected && m_control->hasFocus();
        s.disabled = !m_control->isEnabled();
        s.invisible = !m_control->isVisible();
        return s;
    }

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        // The action interface is a second base class, so the cast must come before the conversion
        // to void*, or the pointer would miss that base.
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this)
                                                    : nullptr;
    }
    QStringList actionNames() const override
    {
        return isValid() && m_control->isEnabled() ? QStringList { pressAction() } : QStringList {};
    }
    void doAction(const QString& name) override
    {
        // Checking against actionNames makes a disabled control or an invalid segment ignore the
        // press.
        if (actionNames().contains(name))
            m_control->chooseSegment(m_segment);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    QPointer<SegmentedControl> m_control;
    int m_segment;
};

class ControlAccessible : public QAccessibleWidget {
public:
    explicit ControlAccessible(SegmentedControl* control)
        : QAccessibleWidget(control, QAccessible::Grouping)
    {
    }
    ~ControlAccessible() override
    {
        // Registered objects stay in QAccessible's cache until they are deleted by id, so the
        // group has to remove those it made.
        for (QAccessible::Id id : std::as_const(m_segmentIds))
            QAccessible::deleteAccessibleInterface(id);
    }

    SegmentedControl* control() const { return static_cast<SegmentedControl*>(widget()); }

    int childCount() const override { return control()->count(); }
    QAccessibleInterface* child(int segment) const override
    {
        if (segment < 0 || segment >= childCount())
            return nullptr;
        // Repeated requests for an index give the same object, found again by its id.
        auto found = m_segmentIds.constFind(segment);
        if (found != m_segmentIds.constEnd())
            return QAccessible::accessibleInterface(*found);
        auto* accessible = new SegmentAccessible(control(), segment);
        m_segmentIds.insert(segment, QAccessible::registerAccessibleInterface(accessible));
        return accessible;
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        // Searches only the segments already handed out by child; any other object gives -1.
        for (auto it = m_segmentIds.constBegin(); it != m_segmentIds.constEnd(); ++it) {
            if (QAccessible::accessibleInterface(it.value()) == child)
                return it.key();
        }
        return -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override
    {
        // Off the segments segmentAt gives -1, which child turns into null.
        return child(control()->segmentAt(control()->mapFromGlobal(QPoint(x, y))));
    }
    // The selected segment holds the keyboard the control has.
    QAccessibleInterface* focusChild() const override
    {
        return control()->hasFocus() ? child(control()->selectedSegment()) : nullptr;
    }

private:
    mutable QHash<int, QAccessible::Id> m_segmentIds;
};

} // namespace

QAccessibleInterface* segmentedControlAccessibleFactory(const QString& className, QObject* object)
{
    // The class name is what justifies the cast below; for other names the null result lets Qt ask
    // further factories.
    if (className == QLatin1String(SegmentedControl::staticMetaObject.className()) && object
        && object->isWidgetType())
        return new ControlAccessible(static_cast<SegmentedControl*>(object));
    return nullptr;
}

QAccessibleInterface* segmentAccessible(SegmentedControl* control, int segment)
{
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(control);
    return accessible ? accessible->child(segment) : nullptr;
}

} // namespace qy
