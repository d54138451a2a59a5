#include "platform/accessible_tree.h"

#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QFocusFrame>
#include <QMenu>
#include <QStatusBar>
#include <QWidget>

namespace qy::platform {

namespace {

// A container whose children are those shown with it (Qt's own lists the
// hidden ones too, merely marked invisible).
class ShownChildrenAccessible : public QAccessibleWidget {
public:
    ShownChildrenAccessible(QWidget* widget, QAccessible::Role role, const QString& name = {})
        : QAccessibleWidget(widget, role, name)
    {
    }

    int childCount() const override { return int(shownChildren().size()); }
    QAccessibleInterface* child(int index) const override
    {
        const QList<QWidget*> children = shownChildren();
        return index >= 0 && index < children.size() ? QAccessible::queryAccessibleInterface(children[index])
                                                     : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        return child ? int(shownChildren().indexOf(qobject_cast<QWidget*>(child->object()))) : -1;
    }

private:
    QList<QWidget*> shownChildren() const
    {
        QList<QWidget*> children;
        for (QObject* object : widget()->children()) {
            auto* child = qobject_cast<QWidget*>(object);
            if (child && !child->isWindow() && child->isVisibleTo(widget())
                && !qobject_cast<QFocusFrame*>(child) && !qobject_cast<QMenu*>(child)
                && child->objectName() != QLatin1String("qt_rubberband"))
                children.append(child);
        }
        return children;
    }
};

// The viewport of a scroll area (a text field's page, a list's rows): the
// keyboard it seems to have is its scroll area's, which readers are to find
// focused alone; Qt's own says the viewport has it too, an unnamed filler.
class ViewportAccessible : public ShownChildrenAccessible {
public:
    explicit ViewportAccessible(QWidget* viewport)
        : ShownChildrenAccessible(viewport, QAccessible::Client)
    {
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = ShownChildrenAccessible::state();
        s.focused = false;
        s.focusable = false;
        return s;
    }
};

// A status bar reads its message, as Qt's own does.
class StatusBarAccessible : public ShownChildrenAccessible {
public:
    explicit StatusBarAccessible(QStatusBar* bar)
        : ShownChildrenAccessible(bar, QAccessible::StatusBar)
    {
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name)
            return static_cast<QStatusBar*>(widget())->currentMessage();
        return ShownChildrenAccessible::text(t);
    }
};

// A pop-up given a name of its own: read by that name, its choice as its
// value. Qt's own names it by its choice on Linux, where a label beside it
// would name it; a pop-up with no label has only its choice to be read by.
class NamedComboBoxAccessible : public QAccessibleWidget {
public:
    explicit NamedComboBoxAccessible(QComboBox* box)
        : QAccessibleWidget(box, QAccessible::ComboBox)
    {
    }

    QComboBox* comboBox() const { return static_cast<QComboBox*>(widget()); }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return comboBox()->currentText();
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.expandable = true;
        s.expanded = comboBox()->view()->isVisible();
        return s;
    }
    // The list of choices, as Qt's own has it.
    int childCount() const override { return 1; }
    QAccessibleInterface* child(int index) const override
    {
        return index == 0 ? QAccessible::queryAccessibleInterface(comboBox()->view()) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        return child && child->object() == comboBox()->view() ? 0 : -1;
    }

    QStringList actionNames() const override
    {
        return QStringList { showMenuAction(), pressAction() } + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& name) override
    {
        if (name == showMenuAction() || name == pressAction())
            comboBox()->showPopup();
        else
            QAccessibleWidget::doAction(name);
    }
};

QAccessibleInterface* shownChildrenFactory(const QString& className, QObject* object)
{
    if (!object || !object->isWidgetType())
        return nullptr;
    auto* widget = static_cast<QWidget*>(object);
    if (className == QLatin1String("QWidget") && qobject_cast<QAbstractScrollArea*>(widget->parentWidget())
        && static_cast<QAbstractScrollArea*>(widget->parentWidget())->viewport() == widget)
        return new ViewportAccessible(widget);
    if (className == QLatin1String("QWidget"))
        return new ShownChildrenAccessible(widget, QAccessible::Client);
    if (className == QLatin1String("QFrame"))
        return new ShownChildrenAccessible(widget, QAccessible::Border);
    if (className == QLatin1String("QDialog"))
        return new ShownChildrenAccessible(widget, QAccessible::Dialog);
    if (className == QLatin1String("QMainWindow"))
        return new ShownChildrenAccessible(widget, QAccessible::Window);
    if (className == QLatin1String("QToolBar"))
        return new ShownChildrenAccessible(widget, QAccessible::ToolBar, widget->windowTitle());
    if (className == QLatin1String("QStatusBar"))
        return new StatusBarAccessible(static_cast<QStatusBar*>(widget));
    if (className == QLatin1String("QComboBox") && !widget->accessibleName().isEmpty()
        && !static_cast<QComboBox*>(widget)->isEditable())
        return new NamedComboBoxAccessible(static_cast<QComboBox*>(widget));
    return nullptr;
}

} // namespace

void keepHiddenWidgetsOutOfAccessibleTree()
{
    static const bool installed = [] {
        QAccessible::installFactory(shownChildrenFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

} // namespace qy::platform
