/*
 * Presents the table view to assistive technology as a list of items, some of which hold a check
 * box. The factory makes the list object, the list makes an item when its row is first asked for,
 * and an item makes its box likewise; items and boxes are registered with Qt and kept by id.
 * Names, states and positions are read from the view and model at each call. The list deletes its
 * items and an item deletes its box, so the plain pointers from child to parent hold for the
 * child's lifetime.
 */
#include "ui/three_state_accessibility.h"

#include "ui/leaf_accessible.h"
#include "ui/source_cell_delegate.h"
#include "ui/three_state_table_view.h"

#include <QAccessibleWidget>
#include <QHash>
#include <QKeySequence>

namespace qy {

namespace {

// Box, item and list refer to one another, so the bodies that need a complete class follow after
// the last of them.
class ListAccessible;
class ItemAccessible;

// The check box of a row that turns its source on or off.
class CheckBoxAccessible : public LeafAccessible, public QAccessibleActionInterface {
public:
    explicit CheckBoxAccessible(ItemAccessible* item)
        : m_item(item)
    {
    }

    bool isValid() const override;
    QAccessibleInterface* parent() const override;
    QWindow* window() const override;
    QRect rect() const override;
    QAccessible::Role role() const override { return QAccessible::CheckBox; }
    QString text(QAccessible::Text t) const override;
    QAccessible::State state() const override;

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        // The caller turns the void pointer straight back into an action interface. With two base
        // classes that base may lie at another address than the object, so the cast has to be made
        // here.
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this)
                                                    : nullptr;
    }
    QStringList actionNames() const override { return { toggleAction() }; }
    void doAction(const QString& name) override;
    QStringList keyBindingsForAction(const QString& name) const override
    {
        // Return on the row does what the box does.
        return name == toggleAction()
            ? QStringList { QKeySequence(Qt::Key_Return).toString(QKeySequence::NativeText) }
            : QStringList();
    }

private:
    // Not owned; the item deletes this box in its own destructor.
    ItemAccessible* m_item;
};

// One row of the list, known by its number alone. It has no QObject behind it, so it is found
// through its parent or its registered id.
class ItemAccessible : public QAccessibleInterface {
public:
    ItemAccessible(ListAccessible* list, int row)
        : m_list(list)
        , m_row(row)
    {
    }
    ~ItemAccessible() override
    {
        if (m_checkBoxId)
            QAccessible::deleteAccessibleInterface(m_checkBoxId);
    }

    bool isValid() const override;
    QObject* object() const override { return nullptr; }
    QAccessibleInterface* parent() const override;
    QWindow* window() const override;
    QRect rect() const override;
    void setText(QAccessible::Text, const QString&) override { }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QString text(QAccessible::Text t) const override;
    QAccessible::State state() const override;

    // A row that is on or off has its check box.
    int childCount() const override { return index().data(Qt::CheckStateRole).isValid() ? 1 : 0; }
    // Makes the box at the first request and returns the same one afterwards. If the row stops
    // answering the check state role, the box stays registered but is no longer handed out, and
    // its own isValid turns false.
    QAccessibleInterface* child(int i) const override
    {
        if (i != 0 || childCount() == 0)
            return nullptr;
        if (!m_checkBoxId)
            m_checkBoxId = QAccessible::registerAccessibleInterface(
                new CheckBoxAccessible(const_cast<ItemAccessible*>(this)));
        return QAccessible::accessibleInterface(m_checkBoxId);
    }
    // The null test matters: child(0) is null for a row without a box and would otherwise equal a
    // null argument.
    int indexOfChild(const QAccessibleInterface* c) const override { return c && c == child(0) ? 0 : -1; }
    // The point is in screen coordinates, as is the box's rectangle.
    QAccessibleInterface* childAt(int x, int y) const override
    {
        QAccessibleInterface* box = child(0);
        return box && box->rect().contains(x, y) ? box : nullptr;
    }

    ThreeStateTableView* view() const;
    QModelIndex index() const;

private:
    ListAccessible* m_list;
    int m_row;
    // 0 until the box has been made; mutable because child is const.
    mutable QAccessible::Id m_checkBoxId = 0;
};

// The list itself, and the owner of its items. Being a QAccessibleWidget, it takes its window and
// rectangle from the view.
class ListAccessible : public QAccessibleWidget {
public:
    // Items stand for row numbers and read their row afresh each time.
    explicit ListAccessible(ThreeStateTableView* view)
        : QAccessibleWidget(view, QAccessible::List)
    {
    }
    ~ListAccessible() override { clearItems(); }

    // The cast holds because the factory builds this object only for that class.
    ThreeStateTableView* view() const { return static_cast<ThreeStateTableView*>(widget()); }

    int childCount() const override
    {
        return view()->model() ? view()->model()->rowCount(view()->rootIndex()) : 0;
    }
    // Items are stored by row number, not by content: after rows are inserted or removed, an item
    // describes whatever row now has its number. The range check comes first, so an item stored
    // for a row past the present end is not returned.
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
    // Searches the items made so far, since a child that was never handed out has no entry; the
    // answer is the row number used as key.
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
    // The view keeps its current index when the keyboard goes elsewhere, so the focus is tested as
    // well.
    QAccessibleInterface* focusChild() const override
    {
        const QModelIndex current = view()->currentIndex();
        return view()->hasFocus() && current.isValid() ? child(current.row()) : nullptr;
    }

private:
    // Deleting an item also runs its destructor, which deletes its box.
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
    // The order matters: index() goes through the view, which may only be used while the list
    // still has its widget.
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

ThreeStateTableView* ItemAccessible::view() const
{
    return m_list->view();
}

// Without a model the index is invalid. Reading data from it then gives an empty value, so
// childCount becomes 0 and the name empty.
QModelIndex ItemAccessible::index() const
{
    const ThreeStateTableView* view = m_list->view();
    return view->model() ? view->model()->index(m_row, 0, view->rootIndex()) : QModelIndex();
}

QRect ItemAccessible::rect() const
{
    const ThreeStateTableView* view = m_list->view();
    const QRect local = view->visualRect(index());
    // visualRect is relative to the viewport, while accessible rectangles are in screen
    // coordinates; only the corner needs mapping.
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
    // Taken from the view's own row states and not from Qt's selection model. Only 1 counts as
    // selected.
    s.selected = view->stateForRow(m_row) == 1;
    // A row scrolled out of sight has a rectangle that does not touch the viewport; a partly
    // visible row still counts as on screen.
    if (!view->visualRect(index()).intersects(view->viewport()->rect()))
        s.offscreen = true;
    return s;
}

bool CheckBoxAccessible::isValid() const
{
    return m_item->isValid() && m_item->index().data(Qt::CheckStateRole).isValid();
}
QAccessibleInterface* CheckBoxAccessible::parent() const
{
    return m_item;
}
QWindow* CheckBoxAccessible::window() const
{
    return m_item->window();
}

QRect CheckBoxAccessible::rect() const
{
    const ThreeStateTableView* view = m_item->view();
    // Uses the delegate's own geometry for the row's rectangle, so the place reported is derived
    // from the row as it lies now.
    const QRect local = SourceCellDelegate::checkBoxRect(view->visualRect(m_item->index()));
    return QRect(view->viewport()->mapToGlobal(local.topLeft()), local.size());
}

QString CheckBoxAccessible::text(QAccessible::Text t) const
{
    // The name is the same for each row; the description tells the boxes apart.
    if (t == QAccessible::Name)
        return ThreeStateTableView::tr("Show libraries");
    // Read alone, the box says whose it is.
    if (t == QAccessible::Description)
        return ThreeStateTableView::tr("Show the libraries of %1")
            .arg(m_item->index().data(Qt::DisplayRole).toString());
    return {};
}

QAccessible::State CheckBoxAccessible::state() const
{
    QAccessible::State s;
    if (!isValid()) {
        s.invalid = true;
        return s;
    }
    s.checkable = true;
    s.checked = m_item->index().data(Qt::CheckStateRole).value<Qt::CheckState>() == Qt::Checked;
    // Follows the whole row, so the box counts as on screen when any part of its row is.
    s.offscreen = m_item->state().offscreen;
    return s;
}

// Writes the opposite state to the model under the same role that state() reads. A partially
// checked row is not equal to Checked and so becomes checked. The validity test comes before the
// index is used, since a request may arrive after the row has gone.
void CheckBoxAccessible::doAction(const QString& name)
{
    if (name != toggleAction() || !isValid())
        return;
    const QModelIndex index = m_item->index();
    const bool checked = index.data(Qt::CheckStateRole).value<Qt::CheckState>() == Qt::Checked;
    m_item->view()->model()->setData(index, checked ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
}

} // namespace

// Qt tries the class names up an object's inheritance chain, so a subclass of the view is matched
// too. Null tells Qt to go on to other factories.
QAccessibleInterface* threeStateListAccessibleFactory(const QString& className, QObject* object)
{
    if (className == QLatin1String(ThreeStateTableView::staticMetaObject.className()) && object
        && object->isWidgetType())
        return new ListAccessible(static_cast<ThreeStateTableView*>(object));
    return nullptr;
}

} // namespace qy
