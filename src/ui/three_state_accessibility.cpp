#include "ui/three_state_accessibility.h"

#include "ui/leaf_accessible.h"
#include "ui/three_state_table_view.h"

#include <QAccessibleWidget>
#include <QHash>

namespace qy {

namespace {

class ListAccessible;

class ItemAccessible : public LeafAccessible {
public:
    ItemAccessible(ListAccessible* list, int row)
        : m_list(list)
        , m_row(row)
    {
    }

    bool isValid() const override;
    QAccessibleInterface* parent() const override;
    QWindow* window() const override;
    QRect rect() const override;
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QString text(QAccessible::Text t) const override;
    QAccessible::State state() const override;

private:
    QModelIndex index() const;

    ListAccessible* m_list;
    int m_row;
};

class ListAccessible : public QAccessibleWidget {
public:
    // Items stand for row numbers and read their row afresh each time.
    explicit ListAccessible(ThreeStateTableView* view)
        : QAccessibleWidget(view, QAccessible::List)
    {
    }
    ~ListAccessible() override { clearItems(); }

    ThreeStateTableView* view() const { return static_cast<ThreeStateTableView*>(widget()); }

    int childCount() const override
    {
        return view()->model() ? view()->model()->rowCount(view()->rootIndex()) : 0;
    }
    QAccessibleInterface* child(int row) const override
    {
        if (row < 0 || row >= childCount())
            return nullptr;
        auto found = m_itemIds.constFind(row);
        if (found != m_itemIds.constEnd())
            return QAccessible::accessibleInterface(*found);
        auto* item = new ItemAccessible(const_cast<ListAccessible*>(this), row);
        m_itemIds.insert(row, QAccessible::registerAccessibleInterface(item));
        return item;
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        for (auto it = m_itemIds.constBegin(); it != m_itemIds.constEnd(); ++it) {
            if (QAccessible::accessibleInterface(it.value()) == child)
                return it.key();
        }
        return -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override
    {
        const QModelIndex index = view()->indexAt(view()->viewport()->mapFromGlobal(QPoint(x, y)));
        return index.isValid() ? child(index.row()) : nullptr;
    }
    QAccessibleInterface* focusChild() const override
    {
        const QModelIndex current = view()->currentIndex();
        return view()->hasFocus() && current.isValid() ? child(current.row()) : nullptr;
    }

private:
    void clearItems()
    {
        for (QAccessible::Id id : std::as_const(m_itemIds))
            QAccessible::deleteAccessibleInterface(id);
        m_itemIds.clear();
    }

    mutable QHash<int, QAccessible::Id> m_itemIds;
};

bool ItemAccessible::isValid() const
{
    return m_list->isValid() && index().isValid();
}
QAccessibleInterface* ItemAccessible::parent() const
{
    return m_list;
}
QWindow* ItemAccessible::window() const
{
    return m_list->window();
}

QModelIndex ItemAccessible::index() const
{
    const ThreeStateTableView* view = m_list->view();
    return view->model() ? view->model()->index(m_row, 0, view->rootIndex()) : QModelIndex();
}

QRect ItemAccessible::rect() const
{
    const ThreeStateTableView* view = m_list->view();
    const QRect local = view->visualRect(index());
    return QRect(view->viewport()->mapToGlobal(local.topLeft()), local.size());
}

QString ItemAccessible::text(QAccessible::Text t) const
{
    if (t != QAccessible::Name)
        return {};
    const QString text = index().data(Qt::AccessibleTextRole).toString();
    return text.isEmpty() ? index().data(Qt::DisplayRole).toString() : text;
}

QAccessible::State ItemAccessible::state() const
{
    QAccessible::State s;
    if (!isValid()) {
        s.invalid = true;
        return s;
    }
    const ThreeStateTableView* view = m_list->view();
    s.focusable = true;
    s.focused = view->hasFocus() && view->currentIndex() == index();
    s.selectable = true;
    s.multiSelectable = true;
    s.selected = view->stateForRow(m_row) == 1;
    if (!view->visualRect(index()).intersects(view->viewport()->rect()))
        s.offscreen = true;
    return s;
}

} // namespace

QAccessibleInterface* threeStateListAccessibleFactory(const QString& className, QObject* object)
{
    if (className == QLatin1String(ThreeStateTableView::staticMetaObject.className()) && object
        && object->isWidgetType())
        return new ListAccessible(static_cast<ThreeStateTableView*>(object));
    return nullptr;
}

} // namespace qy
