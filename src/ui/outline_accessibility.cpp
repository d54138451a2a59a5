/*
 * Presents the library outline to assistive tools as a tree: the outline holds its header and
 * rows, and each row holds its controls. outlineAccessibleFactory makes the objects for the two
 * widgets; those for rows and controls are made when first asked for, registered with QAccessible
 * and remembered by id, so the same object answers next time. Expanding, collapsing or a
 * structural change of the model drops every row object, and each row deletes its controls with
 * it. Texts, states and places are read from the view and the model at each call.
 */
#include "ui/outline_accessibility.h"

#include "model/row_state.h"
#include "ui/leaf_accessible.h"
#include "ui/library_outline_view.h"
#include "ui/outline_header_view.h"
#include "ui/outline_roles.h"
#include "ui/segmented_control.h"

#include <QAccessibleWidget>
#include <QHash>
#include <QPointer>

#include <algorithm>

namespace qy {

namespace {

// A value outside the five cases gives an empty name.
QString kindName(GeneratedMediaKind kind)
{
    switch (kind) {
    case GeneratedMediaKind::HQ: return LibraryOutlineView::tr("Optimized media");
    case GeneratedMediaKind::Proxy: return LibraryOutlineView::tr("Proxy media");
    case GeneratedMediaKind::Render: return LibraryOutlineView::tr("Render files");
    case GeneratedMediaKind::Shared: return LibraryOutlineView::tr("Shared items");
    case GeneratedMediaKind::Flow: return LibraryOutlineView::tr("Optical flow");
    }
    return {};
}

// A row as read alone, told apart from rows of its name: "Wedding on Edit"
// for a top-level row on the disk Edit, "Day 1 in Wedding" for an inner row.
QString placedName(const QModelIndex& index, const RowState& row)
{
    const QString place = index.data(RowPlaceRole).toString();
    // Without a place there is nothing to tell the row apart by, so the name stands alone.
    if (place.isEmpty())
        return row.name;
    const QString text
        = index.parent().isValid() ? LibraryOutlineView::tr("%1 in %2") : LibraryOutlineView::tr("%1 on %2");
    // Both values go in with a single arg call, so a row name that itself contains "%2" is not
    // taken for a placeholder.
    return text.arg(row.name, place);
}

// The controls of a row, whether or not they can be pressed now (a greyed
// control is still there to be read), left to right as they stand.
std::vector<RowHit> rowControls(const LibraryOutlineView& view, const QModelIndex& index)
{
    const QStyleOptionViewItem option = view.rowOption(index);
    std::vector<RowHit> controls = view.cellDelegate()->pressableControls(option, index);
    // The disclosure is found by asking the view what lies at the centre of its cell. The
    // delegate's list may already hold it, so it is added only when missing; otherwise readers
    // would meet it twice.
    const RowHit disclosure = view.controlAt(
        OutlineColumns::cell(LibraryCellDelegate::cellType(index), option.rect).disclosure.center());
    if (disclosure.control == RowControl::Disclosure && std::find(controls.begin(), controls.end(), disclosure) == controls.end())
        controls.push_back(disclosure);
    for (const RowHit& hit : view.cellDelegate()->disabledControls(option, index))
        controls.push_back(hit);
    // Orders by left edge, then by top for controls in one column: controls at (40, 0), (10, 12)
    // and (10, 2) come out as (10, 2), (10, 12), (40, 0). This order gives the controls their
    // child numbers.
    std::stable_sort(controls.begin(), controls.end(), [](const RowHit& a, const RowHit& b) {
        return a.rect.left() < b.rect.left() || (a.rect.left() == b.rect.left() && a.rect.top() < b.rect.top());
    });
    return controls;
}

// Declared ahead because controls and rows ask the outline for the view, their parent and screen
// places. Their functions that need its full definition are defined after the class.
class OutlineAccessible;

// One control of a row. It remembers which control it stands for, not where that is: each question
// about its place looks the control up again. The outline pointer is not owned; it stays good
// because the outline deletes its rows, and each row its controls, before the outline itself is
// gone.
class ControlAccessible : public LeafAccessible, public QAccessibleActionInterface {
public:
    ControlAccessible(OutlineAccessible* outline, const QPersistentModelIndex& index, const RowHit& hit)
        : m_outline(outline)
        , m_index(index)
        , m_hit(hit)
    {
    }

    bool isValid() const override;
    QAccessibleInterface* parent() const override;
    QWindow* window() const override;
    QRect rect() const override;

    // Kinds without a role of their own, such as the disclosure and the comment, are read as plain
    // buttons.
    QAccessible::Role role() const override
    {
        switch (m_hit.control) {
        case RowControl::Checkbox: return QAccessible::CheckBox;
        case RowControl::Link: return QAccessible::Link;
        case RowControl::Menu: return QAccessible::ButtonMenu;
        default: return QAccessible::Button;
        }
    }

    QString text(QAccessible::Text t) const override
    {
        const RowState* row = LibraryCellDelegate::rowState(m_index);
        // An index that no longer leads to a row has no text.
        if (!row)
            return {};
        if (t == QAccessible::Description) {
            // Read alone, a row's comment and actions say whose they are.
            const QString whose = placedName(m_index, *row);
            switch (m_hit.control) {
            case RowControl::Checkbox:
                // For a proxy box on the row Day 1 of Wedding this reads "Proxy media of Day 1 in
                // Wedding.", followed by the box's tip.
                return LibraryOutlineView::tr("%1 of %2. %3")
                    .arg(kindName(m_hit.kind), whose, LibraryCellDelegate::checkboxTip(m_hit.kind));
            case RowControl::Comments: return LibraryOutlineView::tr("Comment of %1").arg(whose);
            case RowControl::Menu: return LibraryOutlineView::tr("Actions for %1").arg(whose);
            default: return {};
            }
        }
        if (t != QAccessible::Name)
            return {};
        switch (m_hit.control) {
        case RowControl::Checkbox: return kindName(m_hit.kind);
        case RowControl::Disclosure:
            // While an operation runs on the row, the disclosure's place serves to cancel it, so
            // the name says what would be cancelled instead of show or hide.
            if (!row->operation.isEmpty())
                return LibraryOutlineView::tr("Cancel %1").arg(row->operation);
            return view()->isExpanded(m_index) ? LibraryOutlineView::tr("Hide contents")
                                               : LibraryOutlineView::tr("Show contents");
        case RowControl::OpenInFinalCut: return LibraryOutlineView::tr("Open in Final Cut Pro");
        case RowControl::ExternalMedia: return LibraryOutlineView::tr("Media problems");
        case RowControl::Exports: return LibraryOutlineView::tr("Exports");
        case RowControl::Comments: return LibraryOutlineView::tr("Comment");
        case RowControl::Menu: return LibraryOutlineView::tr("Actions");
        case RowControl::Link:
            // The run number dates from when this object was made, and the info text may have
            // fewer runs by now, so it is checked before use.
            if (m_hit.run >= 0 && m_hit.run < static_cast<int>(row->infoText.runs.size()))
                return row->infoText.runs[static_cast<size_t>(m_hit.run)].text;
            return {};
        default: return {};
        }
    }

    QAccessible::State state() const override
    {
        QAccessible::State s;
        const RowState* row = LibraryCellDelegate::rowState(m_index);
        // Returns before anything else is read, since the rest needs the row and the view.
        if (!row || !isValid()) {
            s.invalid = true;
            return s;
        }
        // A control that cannot be pressed is still reported, but it takes no focus, and
        // actionNames offers nothing for it.
        s.disabled = !LibraryCellDelegate::isEnabled(*row, m_hit);
        s.focusable = !s.disabled;
        // All three must hold: the outline has the keyboard, this row is current, and the keyboard
        // is on this very control.
        s.focused = view()->hasFocus() && view()->currentIndex() == m_index && view()->focusedControl() == m_hit;
        if (m_hit.control == RowControl::Checkbox) {
            const RowState::Checkbox& box = row->checkboxes[m_hit.kind];
            s.checkable = true;
            // State 1 is ticked and -1 is mixed; anything else reads as unticked. A box that is
            // not enabled reports neither, whatever its state holds.
            s.checked = box.enabled && box.state == 1;
            s.checkStateMixed = box.enabled && box.state == -1;
        }
        // During an operation the same control cancels, so it then reports nothing to expand.
        if (m_hit.control == RowControl::Disclosure && row->operation.isEmpty()) {
            s.expandable = true;
            s.expanded = view()->isExpanded(m_index);
        }
        if (m_hit.control == RowControl::Link)
            s.linked = true;
        // Judged by the whole row: a control counts as on screen as soon as part of its row is in
        // the viewport. Both rectangles are in viewport coordinates.
        if (!view()->rowOption(m_index).rect.intersects(view()->viewport()->rect()))
            s.offscreen = true;
        s.invisible = !view()->isVisible();
        return s;
    }

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        // The cast to the action interface has to come before the conversion to void*. It is the
        // second base class, so its address differs from that of this object.
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }

    QStringList actionNames() const override
    {
        if (state().disabled)
            return {};
        return { m_hit.control == RowControl::Checkbox ? toggleAction() : pressAction() };
    }

    void doAction(const QString& name) override
    {
        // A disabled control has no action names, so this also refuses to press it.
        if (!actionNames().contains(name))
            return;
        // Found again: the row may have changed since this object was made.
        const RowHit current = view()->controlAt(view()->viewport()->mapFromGlobal(rect().center()));
        // If another control, or none, now lies at that place, the request is dropped rather than
        // pressing something the reader did not ask for.
        if (current == m_hit)
            view()->activate(m_index, current);
    }

    QStringList keyBindingsForAction(const QString& name) const override
    {
        // A box is reached from its row by its key, then ticked by Space.
        if (m_hit.control != RowControl::Checkbox || name != toggleAction())
            return {};
        // One string for both keys, because they are pressed one after the other; two entries in
        // the list would read as two ways to do the same.
        return { boxKey(m_hit.kind).toString(QKeySequence::NativeText) + QStringLiteral(", ")
                 + QKeySequence(Qt::Key_Space).toString(QKeySequence::NativeText) };
    }

private:
    LibraryOutlineView* view() const;

    OutlineAccessible* m_outline;
    // Persistent, so it follows its row when others are inserted or removed above it, and turns
    // invalid when the row goes.
    QPersistentModelIndex m_index;
    // The rectangle in it is the one from when the object was made; rect() finds the present one.
    RowHit m_hit;
};

// One shown row, with its controls as children. It belongs to the accessibility registry, and the
// outline deletes it there by its id.
class RowAccessible : public QAccessibleInterface {
public:
    RowAccessible(OutlineAccessible* outline, const QPersistentModelIndex& index)
        : m_outline(outline)
        , m_index(index)
    {
    }
    ~RowAccessible() override { clearControls(); }

    bool isValid() const override;
    // Rows are not QObjects. OutlineAccessible::indexOfChild counts on this null when it tells
    // rows from the header and the viewport.
    QObject* object() const override { return nullptr; }
    QAccessibleInterface* parent() const override;
    QWindow* window() const override;
    QRect rect() const override;
    void setText(QAccessible::Text, const QString&) override { }
    QAccessible::Role role() const override { return QAccessible::TreeItem; }

    QString text(QAccessible::Text t) const override
    {
        const RowState* row = LibraryCellDelegate::rowState(m_index);
        if (!row)
            return {};
        if (t == QAccessible::Name)
            return row->name;
        if (t == QAccessible::Description) {
            // Each figure named by its column, as the eye reads it under the header.
            QStringList parts { row->label };
            if (!row->totalSize.isEmpty())
                parts << OutlineHeaderView::title(OutlineSortKey::TotalSize) + QLatin1Char(' ') + row->totalSize;
            if (!row->gain.isEmpty())
                parts << OutlineHeaderView::title(OutlineSortKey::Gain) + QLatin1Char(' ') + row->gain;
            // An empty label would otherwise leave a stray comma at the front.
            parts.removeAll(QString());
            return parts.join(QStringLiteral(", "));
        }
        return {};
    }

    QAccessible::State state() const override;

    int childCount() const override { return static_cast<int>(controls().size()); }
    QAccessibleInterface* child(int i) const override
    {
        const std::vector<RowHit>& list = controls();
        if (i < 0 || i >= static_cast<int>(list.size()))
            return nullptr;
        // The objects come from control(), so asking twice for the same child gives the same
        // pointer as long as the row lives.
        return control(list[static_cast<size_t>(i)]);
    }
    // The object of one of the row's controls, made once.
    QAccessibleInterface* control(const RowHit& hit) const
    {
        // The key leaves the rectangle out, so a control that has moved keeps its object. Control
        // 2 of kind 1 with run -1 gets the key "2/1/-1"; the run tells several links of one row
        // apart.
        const QString key = QStringLiteral("%1/%2/%3").arg(int(hit.control)).arg(int(hit.kind)).arg(hit.run);
        auto found = m_controlIds.constFind(key);
        if (found != m_controlIds.constEnd())
            return QAccessible::accessibleInterface(*found);
        auto* control = new ControlAccessible(m_outline, m_index, hit);
        // Registering hands the object over to QAccessible. From here on it is freed through its
        // id, in clearControls, and not with delete.
        m_controlIds.insert(key, QAccessible::registerAccessibleInterface(control));
        return control;
    }
    // The control of the row the keyboard is on, if any.
    QAccessibleInterface* focusChild() const override;
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        for (int i = 0; i < childCount(); ++i) {
            // Comparing pointers is enough because control() returns the same object for the same
            // key.
            if (this->child(i) == child)
                return i;
        }
        return -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override
    {
        // Children are tried from left to right, so where two overlap the leftmost answers.
        for (int i = 0; i < childCount(); ++i) {
            QAccessibleInterface* c = child(i);
            if (c->rect().contains(x, y))
                return c;
        }
        return nullptr;
    }

    const QPersistentModelIndex& index() const { return m_index; }

private:
    // Filled again at each call, into the same member: a reference got earlier shows the new list,
    // so it should not be held across another call.
    const std::vector<RowHit>& controls() const;
    void clearControls()
    {
        for (QAccessible::Id id : std::as_const(m_controlIds))
            QAccessible::deleteAccessibleInterface(id);
        m_controlIds.clear();
    }

    OutlineAccessible* m_outline;
    QPersistentModelIndex m_index;
    mutable std::vector<RowHit> m_controls;
    mutable QHash<QString, QAccessible::Id> m_controlIds;
};

// The outline as a tree, in which every shown row is a direct child whatever its depth. It keeps
// two caches, the list of shown rows and the ids of their objects, and clearRows empties both
// together.
class OutlineAccessible : public QAccessibleWidget {
public:
    explicit OutlineAccessible(LibraryOutlineView* view)
        : QAccessibleWidget(view, QAccessible::Tree)
    {
        QAbstractItemModel* model = view->model();
        m_model = model;
        const auto invalidate = [this] {
            // The caches go first, so that a reader that answers the event by asking for children
            // gets the new rows and not the deleted ones.
            clearRows();
            // With no assistive tool listening the event is spared, but the caches are still
            // dropped.
            if (QAccessible::isActive()) {
                QAccessibleEvent event(widget(), QAccessible::ObjectReorder);
                QAccessible::updateAccessibility(&event);
            }
        };
        // Expanding or collapsing changes which rows are shown, and so the child numbers of all
        // rows below, just as a change in the model does.
        QObject::connect(view, &QTreeView::expanded, view, invalidate);
        QObject::connect(view, &QTreeView::collapsed, view, invalidate);
        if (model) {
            QObject::connect(model, &QAbstractItemModel::modelReset, view, invalidate);
            QObject::connect(model, &QAbstractItemModel::layoutChanged, view, invalidate);
            QObject::connect(model, &QAbstractItemModel::rowsInserted, view, invalidate);
            QObject::connect(model, &QAbstractItemModel::rowsRemoved, view, invalidate);
            QObject::connect(model, &QAbstractItemModel::rowsMoved, view, invalidate);
        }
    }
    ~OutlineAccessible() override { clearRows(); }

    // The cast holds because the constructor takes nothing but a LibraryOutlineView.
    LibraryOutlineView* view() const { return static_cast<LibraryOutlineView*>(widget()); }

    // The header first, then the rows (the toolkit's tree view, over the
    // model's one column, counts its rows from 1 when it tells readers which
    // one is current), then, while a name editor is open, the page of rows
    // that holds it: the editor takes the keyboard, and readers find it there
    // going down as they do going up from it.
    int childCount() const override
    {
        // With five rows, the header is child 0, the rows are 1 to 5, and an open name editor adds
        // the viewport as child 6, which makes seven.
        return 1 + static_cast<int>(rows().size()) + (view()->nameEditor() ? 1 : 0);
    }
    QAccessibleInterface* child(int i) const override
    {
        if (i == 0)
            return QAccessible::queryAccessibleInterface(view()->header());
        const std::vector<QPersistentModelIndex>& list = rows();
        // Tested before the range check below, which would turn this number down as one past the
        // last row.
        if (view()->nameEditor() && i == 1 + static_cast<int>(list.size()))
            return QAccessible::queryAccessibleInterface(view()->viewport());
        if (i < 1 || i > static_cast<int>(list.size()))
            return nullptr;
        return row(list[static_cast<size_t>(i - 1)]);
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        if (!child)
            return -1;
        // The header and the viewport are widgets, known by their QObject. This has to give the
        // same numbers as child().
        if (child->object() && child->object() == view()->header())
            return 0;
        if (child->object() && child->object() == view()->viewport())
            return view()->nameEditor() ? 1 + static_cast<int>(rows().size()) : -1;
        // The cast relies on TreeItem being the role of row objects alone among those asked about
        // here.
        if (child->role() == QAccessible::TreeItem) {
            const auto* row = static_cast<const RowAccessible*>(child);
            const std::vector<QPersistentModelIndex>& list = rows();
            const auto found = std::find(list.begin(), list.end(), row->index());
            if (found != list.end())
                return 1 + static_cast<int>(found - list.begin());
        }
        return -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override
    {
        const QPoint global(x, y);
        QHeaderView* header = view()->header();
        if (header->isVisible() && header->rect().contains(header->mapFromGlobal(global)))
            return child(0);
        // The editor lies over the rows, so it is tried before them; otherwise the row beneath
        // would answer for its place.
        if (QWidget* editor = view()->nameEditor();
            editor && editor->rect().contains(editor->mapFromGlobal(global)))
            return QAccessible::queryAccessibleInterface(view()->viewport());
        const QModelIndex index = view()->indexAt(view()->viewport()->mapFromGlobal(global));
        const std::vector<QPersistentModelIndex>& list = rows();
        // A point below the last row gives an invalid index, which is not in the list, and so no
        // child.
        const auto found = std::find(list.begin(), list.end(), QPersistentModelIndex(index));
        return found == list.end() ? nullptr : row(*found);
    }

    // While the outline has the keyboard: the control of the current row the
    // keyboard is on, else the current row; the name editor while it has it.
    QAccessibleInterface* focusChild() const override
    {
        if (QWidget* editor = view()->nameEditor(); editor && editor->hasFocus())
            return QAccessible::queryAccessibleInterface(editor);
        if (!view()->hasFocus() || !view()->currentIndex().isValid())
            return nullptr;
        // The cast is right because row() registers nothing but RowAccessible objects under these
        // ids.
        auto* current = static_cast<RowAccessible*>(row(view()->currentIndex()));
        QAccessibleInterface* control = current->focusChild();
        return control ? control : current;
    }

    // The object of a row, made once.
    QAccessibleInterface* row(const QPersistentModelIndex& index) const
    {
        auto found = m_rowIds.constFind(index);
        if (found != m_rowIds.constEnd())
            return QAccessible::accessibleInterface(*found);
        // Children are made on demand inside const functions, while a row must hand out its parent
        // as non-const, hence the cast.
        auto* row = new RowAccessible(const_cast<OutlineAccessible*>(this), index);
        // As with controls, the registry owns the row from here on, and clearRows deletes it by
        // id.
        m_rowIds.insert(index, QAccessible::registerAccessibleInterface(row));
        return row;
    }

    // Turns viewport coordinates, which the view and its delegate use, into the screen coordinates
    // that accessible objects answer in.
    QRect viewportRect(const QRect& local) const
    {
        return QRect(view()->viewport()->mapToGlobal(local.topLeft()), local.size());
    }

private:
    // The rows as they are shown, top to bottom, through the expanded items.
    const std::vector<QPersistentModelIndex>& rows() const
    {
        if (!m_rowsValid) {
            m_rows.clear();
            if (view()->model()) {
                // indexBelow steps to the next shown row, into expanded items and past collapsed
                // ones, and also beyond the visible part of the viewport. With A open over A1 and
                // A2, followed by B, the list is A, A1, A2, B; with A closed it is A, B.
                for (QModelIndex index = view()->model()->index(0, 0); index.isValid(); index = view()->indexBelow(index))
                    m_rows.emplace_back(index);
            }
            m_rowsValid = true;
        }
        return m_rows;
    }
    // Each deletion runs the row's destructor, which deletes the control objects too. Pointers to
    // rows or controls got before this call must not be used after it.
    void clearRows()
    {
        m_rowsValid = false;
        m_rows.clear();
        for (QAccessible::Id id : std::as_const(m_rowIds))
            QAccessible::deleteAccessibleInterface(id);
        m_rowIds.clear();
    }

    QPointer<QAbstractItemModel> m_model;
    mutable std::vector<QPersistentModelIndex> m_rows;
    mutable bool m_rowsValid = false;
    // Keyed by persistent index, so a row still finds its object after its position in the model
    // has moved.
    mutable QHash<QPersistentModelIndex, QAccessible::Id> m_rowIds;
};

// The outline's header: the choice of bar graphs it holds.
class HeaderAccessible : public QAccessibleWidget {
public:
    explicit HeaderAccessible(OutlineHeaderView* header)
        : QAccessibleWidget(header, QAccessible::Grouping)
    {
    }

    // A hidden control is not counted. child() and indexOfChild() ask for this count, so the three
    // agree.
    int childCount() const override { return barModes()->isVisible() ? 1 : 0; }
    QAccessibleInterface* child(int i) const override
    {
        return i == 0 && childCount() == 1 ? QAccessible::queryAccessibleInterface(barModes()) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        return child && child->object() == barModes() && childCount() == 1 ? 0 : -1;
    }

private:
    SegmentedControl* barModes() const { return static_cast<OutlineHeaderView*>(widget())->barModeControl(); }
};

LibraryOutlineView* ControlAccessible::view() const { return m_outline->view(); }
// Either the row has left the model or the outline's widget is gone.
bool ControlAccessible::isValid() const { return m_index.isValid() && m_outline->isValid(); }
QAccessibleInterface* ControlAccessible::parent() const
{
    // Goes through row(), so the parent is the same object the outline lists, made now if it was
    // not there yet.
    return m_outline->row(m_index);
}
QWindow* ControlAccessible::window() const { return m_outline->window(); }
QRect ControlAccessible::rect() const
{
    // Where the control is drawn now: scrolling and new values move it.
    for (const RowHit& hit : rowControls(*view(), m_index)) {
        // The match is on the control itself; the rectangle answered is the one from the fresh
        // list.
        if (hit == m_hit)
            return m_outline->viewportRect(hit.rect);
    }
    // The row no longer has this control, so it has no place.
    return {};
}

bool RowAccessible::isValid() const { return m_index.isValid() && m_outline->isValid(); }
QAccessibleInterface* RowAccessible::parent() const { return m_outline; }
QWindow* RowAccessible::window() const { return m_outline->window(); }
// Also answers for a row scrolled out of sight: its rectangle then lies outside the viewport,
// which is how state() tells that it is off screen.
QRect RowAccessible::rect() const { return m_outline->viewportRect(m_outline->view()->rowOption(m_index).rect); }
QAccessible::State RowAccessible::state() const
{
    QAccessible::State s;
    LibraryOutlineView* view = m_outline->view();
    // A row takes the keyboard as the current row of the outline, unless one
    // of its controls has it.
    s.focusable = true;
    s.focused = view->hasFocus() && view->currentIndex() == m_index
        && view->focusedControl().control == RowControl::None;
    s.selectable = true;
    s.selected = view->selectionModel() && view->selectionModel()->isSelected(m_index);
    // Asks the model, not the view, so a closed row with contents still reports that it can be
    // expanded.
    if (view->model() && view->model()->hasChildren(m_index)) {
        s.expandable = true;
        s.expanded = view->isExpanded(m_index);
    }
    // rect() is in screen coordinates, so the viewport's rectangle is converted before the two are
    // compared.
    if (!rect().intersects(m_outline->viewportRect(view->viewport()->rect())))
        s.offscreen = true;
    s.invisible = !view->isVisible();
    return s;
}
QAccessibleInterface* RowAccessible::focusChild() const
{
    const LibraryOutlineView* view = m_outline->view();
    // A null answer means the keyboard is on the row itself or elsewhere, and the outline's
    // focusChild then falls back to the row.
    if (!view->hasFocus() || view->currentIndex() != m_index
        || view->focusedControl().control == RowControl::None)
        return nullptr;
    return control(view->focusedControl());
}
// Worked out from the view at each call and not cached, since scrolling, new values and operations
// change a row's controls without dropping its object.
const std::vector<RowHit>& RowAccessible::controls() const
{
    m_controls = rowControls(*m_outline->view(), m_index);
    return m_controls;
}

} // namespace

// Qt offers the factory an object's class name and then those of its base classes, so null leaves
// the object to other factories or to the toolkit's own. The names are compared exactly, which is
// what makes the casts right.
QAccessibleInterface* outlineAccessibleFactory(const QString& className, QObject* object)
{
    if (!object || !object->isWidgetType())
        return nullptr;
    if (className == QLatin1String(LibraryOutlineView::staticMetaObject.className()))
        return new OutlineAccessible(static_cast<LibraryOutlineView*>(object));
    if (className == QLatin1String(OutlineHeaderView::staticMetaObject.className()))
        return new HeaderAccessible(static_cast<OutlineHeaderView*>(object));
    return nullptr;
}

void announceKeyboardPlace(LibraryOutlineView* view)
{
    // Asked first, so that no row or control objects are built while no assistive tool is
    // listening.
    if (!QAccessible::isActive())
        return;
    QAccessibleInterface* outline = QAccessible::queryAccessibleInterface(view);
    // The focus event names the control, row or name editor the keyboard is on. When the outline
    // has no keyboard focus and no editor holds it, there is no such object and nothing is
    // announced.
    if (QAccessibleInterface* focused = outline ? outline->focusChild() : nullptr) {
        QAccessibleEvent event(focused, QAccessible::Focus);
        QAccessible::updateAccessibility(&event);
    }
}

} // namespace qy
