/*
 * Keeps the outline as a tree of nodes under an unseen root and presents it to Qt as a one-column
 * model. Rows are known from outside by the address of their object, which m_nodes maps to the
 * node. New lists of objects go through sync, which turns the difference into remove, layout and
 * insert signals. Children are loaded only when fetchMore asks for them, and refresh keeps loaded
 * ones in step from then on.
 */
#include "window/outline_model.h"

#include "catalogue/item_kinds.h"
#include "model/cache_instance.h"
#include "model/event_instance.h"
#include "model/event_presentation.h"
#include "model/event_project_list.h"
#include "model/external_media_group_instance.h"
#include "model/library_instance.h"
#include "model/media_folder_event_instance.h"
#include "model/media_folder_instance.h"
#include "model/placeholder_instance.h"
#include "model/project_instance.h"
#include "model/volume.h"

#include <QScopedValueRollback>

#include <algorithm>
#include <unordered_set>

namespace qy {

namespace {

// The library of a row whose name the user may edit: exactly a library.
std::shared_ptr<LibraryInstance> editableLibrary(const OutlineModel::Object& object)
{
    const auto* item = std::get_if<std::shared_ptr<RootItem>>(&object);
    if (!item || !*item || !ItemKinds::isExactLibrary(**item))
        return nullptr;
    return std::static_pointer_cast<LibraryInstance>(*item);
}

} // namespace

// Model indexes carry the raw address of a node, so a node must not move while it has a row. The
// children are held by unique_ptr, so sorting or growing the vector moves only the pointers.
struct OutlineModel::Node {
    Object object;
    Node* parent = nullptr;
    // Position in the parent's children. Indexes are built from it, so each change to the children
    // must be followed by renumber.
    int row = 0;
    std::vector<std::unique_ptr<Node>> children;
    // False means the children were never loaded, not that there are none.
    bool fetched = false;
    // What setExpanded last recorded for this row; nextRow relies on it.
    bool expanded = false;
    RowState state;
    LibraryCellType cellType = LibraryCellType::Library;

    // Starts at the first place that changed, since the rows before it keep their numbers.
    void renumber(size_t from = 0)
    {
        for (size_t i = from; i < children.size(); ++i)
            children[i]->row = int(i);
    }
};

namespace {

// Joins several lambdas into one visitor, so std::visit picks the one for the type held. A type
// that no lambda accepts does not compile.
template <class... Fns>
struct Overloaded : Fns... {
    using Fns::operator()...;
};

// Asks the object anew on each call. Projects, media folder events and root items that are neither
// a library nor a media folder give an empty list.
std::vector<OutlineModel::Object> childrenOf(const OutlineModel::Object& object)
{
    std::vector<OutlineModel::Object> children;
    if (const auto* item = std::get_if<std::shared_ptr<RootItem>>(&object)) {
        if (const auto library = std::dynamic_pointer_cast<LibraryInstance>(*item)) {
            for (auto& event : library->events())
                children.emplace_back(std::move(event));
        } else if (const auto folder = std::dynamic_pointer_cast<MediaFolderInstance>(*item)) {
            for (auto& event : folder->mediaFolderEvents())
                children.emplace_back(std::move(event));
        }
    } else if (const auto* event = std::get_if<std::shared_ptr<EventInstance>>(&object)) {
        for (auto& project : (*event)->projectList().projects())
            children.emplace_back(std::move(project));
    }
    return children;
}

// The item is dereferenced, so a null root item may not become a row. The tests run in order and
// the first match wins; Library is what remains.
LibraryCellType cellTypeOf(const OutlineModel::Object& object)
{
    return std::visit(Overloaded {
                          [](const std::shared_ptr<RootItem>& item) {
                              if (ItemKinds::isCache(*item))
                                  return LibraryCellType::Cache;
                              if (dynamic_cast<const MediaFolderInstance*>(item.get()))
                                  return LibraryCellType::MediaFolder;
                              if (dynamic_cast<const ExternalMediaGroupInstance*>(item.get()))
                                  return LibraryCellType::ExternalMedia;
                              if (ItemKinds::isPlaceholder(*item))
                                  return LibraryCellType::Placeholder;
                              return LibraryCellType::Library;
                          },
                          [](const std::shared_ptr<EventInstance>& event) {
                              // An event whose library is gone counts as a plain event.
                              const auto library = event->library();
                              return library && ItemKinds::isCache(*library) ? LibraryCellType::CacheEvent
                                                                             : LibraryCellType::Event;
                          },
                          [](const std::shared_ptr<ProjectInstance>&) { return LibraryCellType::Project; },
                          [](const std::shared_ptr<MediaFolderEventInstance>&) {
                              return LibraryCellType::MediaFolderEvent;
                          },
                      },
        object);
}

void fillRow(const OutlineModel::Object& object, RowState& row)
{
    std::visit(Overloaded {
                   [&](const std::shared_ptr<RootItem>& item) {
                       item->updateRow(row);
                       // A row left nameless by its item falls back to the display name.
                       if (row.name.isEmpty())
                           row.setName(ItemKinds::displayName(*item), false, item->onlineState());
                   },
                   [&](const std::shared_ptr<EventInstance>& event) { event->presentation().updateRow(event, row); },
                   [&](const std::shared_ptr<ProjectInstance>& project) { project->updateRow(row); },
                   [&](const std::shared_ptr<MediaFolderEventInstance>& event) { event->updateRow(row); },
               },
        object);
}

} // namespace

OutlineModel::OutlineModel(QObject* parent)
    : QAbstractItemModel(parent)
    , m_root(std::make_unique<Node>())
{
    // The root counts as loaded, so childrenOf is not asked about its empty object; its rows come
    // from setTopLevelItems.
    m_root->fetched = true;
}

OutlineModel::~OutlineModel()
{
    // When set, the whole tree is handed to a vector that is never deleted, so neither the nodes
    // nor their references to the objects are released, even at exit.
    if (m_rowsKeptToTheEnd) {
        static auto* const kept = new std::vector<std::unique_ptr<Node>>;
        kept->push_back(std::move(m_root));
    }
}

// The identity used as key in m_nodes and m_progress. It is the address of the type held in the
// variant, so a library has to be looked up by its RootItem pointer: with multiple inheritance the
// derived pointer could differ.
const void* OutlineModel::address(const Object& object)
{
    return std::visit([](const auto& pointer) -> const void* { return pointer.get(); }, object);
}

// The node is registered at once but not yet placed: its row stays 0 until the caller inserts it
// and renumbers.
std::unique_ptr<OutlineModel::Node> OutlineModel::makeNode(Object object, Node* parent)
{
    auto node = std::make_unique<Node>();
    node->object = std::move(object);
    node->parent = parent;
    node->cellType = cellTypeOf(node->object);
    fill(*node);
    m_nodes[address(node->object)] = node.get();
    return node;
}

// Fills a new state instead of the old one, so no value from the last filling lingers.
void OutlineModel::fill(Node& node)
{
    RowState fresh;
    fillRow(node.object, fresh);
    node.state = std::move(fresh);
}

// Works through the subtree first, as the nodes below go away with this one.
void OutlineModel::forget(Node& node)
{
    for (const auto& child : node.children)
        forget(*child);
    const auto found = m_nodes.find(address(node.object));
    // The entry may already belong to another node: when an event moves between libraries and the
    // new parent is synced first, the map points to the new row, which must stay findable.
    if (found != m_nodes.end() && found->second == &node)
        m_nodes.erase(found);
}

// Makes the children match the list in three passes: remove, reorder, insert. With A B C D present
// and D B E wanted, C and then A are removed, B D is sorted to D B, and E is inserted at row 2.
// Nodes that stay keep their children and expanded flag, but their states are not filled again.
void OutlineModel::sync(Node& parent, std::vector<Object> objects)
{
    // Tells fetchMore that a change is under way. The old value comes back on leaving, so a nested
    // sync does not clear it too early.
    const QScopedValueRollback changing(m_changing, true);
    const QModelIndex parentIndex = indexOfNode(&parent);
    std::unordered_map<const void*, size_t> wanted;
    for (size_t i = 0; i < objects.size(); ++i)
        wanted.emplace(address(objects[i]), i);

    // Rows whose object left, in runs from the end.
    auto& children = parent.children;
    // Going backwards leaves the numbers of the rows still to be checked untouched.
    for (int last = int(children.size()) - 1; last >= 0;) {
        if (wanted.count(address(children[size_t(last)]->object))) {
            --last;
            continue;
        }
        int first = last;
        while (first > 0 && !wanted.count(address(children[size_t(first - 1)]->object)))
            --first;
        beginRemoveRows(parentIndex, first, last);
        // Must come before the erase, which destroys the nodes.
        for (int i = first; i <= last; ++i)
            forget(*children[size_t(i)]);
        children.erase(children.begin() + first, children.begin() + last + 1);
        // Receivers of the end signal ask for indexes, so the numbers have to be right before it
        // is sent.
        parent.renumber(size_t(first));
        endRemoveRows();
        last = first - 1;
    }

    // Rows that stay, put in the new order.
    const auto rank = [&](const std::unique_ptr<Node>& node) { return wanted.at(address(node->object)); };
    // The lookup in rank cannot fail, because the pass above removed every row that is not wanted.
    // Rows already in order send no layout signals.
    if (!std::is_sorted(children.begin(), children.end(),
            [&](const auto& a, const auto& b) { return rank(a) < rank(b); })) {
        // An empty list is Qt's way of saying that the change is at the top level.
        const QList<QPersistentModelIndex> parents
            = parentIndex.isValid() ? QList<QPersistentModelIndex> { parentIndex } : QList<QPersistentModelIndex>();
        emit layoutAboutToBeChanged(parents);
        const QModelIndexList persistent = persistentIndexList();
        std::stable_sort(children.begin(), children.end(), [&](const auto& a, const auto& b) { return rank(a) < rank(b); });
        parent.renumber();
        // Persistent indexes still carry the old row numbers and are mapped by hand. Only direct
        // children of this parent are changed; an index further down holds a row within its own
        // parent, which did not move.
        for (const QModelIndex& index : persistent) {
            Node* node = static_cast<Node*>(index.internalPointer());
            if (node->parent == &parent)
                changePersistentIndex(index, createIndex(node->row, index.column(), node));
        }
        emit layoutChanged(parents);
    }

    // New rows, in runs: the rows that stay are in order now.
    std::unordered_set<const void*> kept;
    for (const auto& child : children)
        kept.insert(address(child->object));
    // Everything before i already matches the list, so i serves as the place in both objects and
    // children.
    for (size_t i = 0; i < objects.size();) {
        if (kept.count(address(objects[i]))) {
            ++i;
            continue;
        }
        size_t end = i;
        std::vector<std::unique_ptr<Node>> made;
        for (; end < objects.size() && !kept.count(address(objects[end])); ++end)
            made.push_back(makeNode(objects[end], &parent));
        beginInsertRows(parentIndex, int(i), int(end - 1));
        children.insert(children.begin() + long(i), std::make_move_iterator(made.begin()),
            std::make_move_iterator(made.end()));
        // Gives the new nodes their real rows and shifts those behind them, again before the end
        // signal.
        parent.renumber(i);
        endInsertRows();
        i = end;
    }
}

// Items that already have a row keep it with its loaded children; call refresh to have their
// contents read again.
void OutlineModel::setTopLevelItems(const std::vector<std::shared_ptr<RootItem>>& items)
{
    std::vector<Object> objects(items.begin(), items.end());
    sync(*m_root, std::move(objects));
}

std::vector<std::shared_ptr<RootItem>> OutlineModel::topLevelItems() const
{
    std::vector<std::shared_ptr<RootItem>> items;
    items.reserve(m_root->children.size());
    // Only setTopLevelItems fills the root, so each child holds a root item and std::get does not
    // throw.
    for (const auto& child : m_root->children)
        items.push_back(std::get<std::shared_ptr<RootItem>>(child->object));
    return items;
}

// Returns false when the object has no row. Children that stay are not refreshed along with their
// parent.
bool OutlineModel::refresh(const void* object)
{
    const auto found = m_nodes.find(object);
    if (found == m_nodes.end())
        return false;
    Node& node = *found->second;
    RowState fresh;
    fillRow(node.object, fresh);
    // A row that shows what it showed is not drawn again.
    if (!(fresh == node.state)) {
        node.state = std::move(fresh);
        const QModelIndex index = indexOfNode(&node);
        emit dataChanged(index, index);
    }
    // Children that were never loaded are left for fetchMore.
    if (node.fetched)
        sync(node, childrenOf(node.object));
    return true;
}

void OutlineModel::refreshAll()
{
    // Loops over a copy of the keys, because refresh can add and erase entries in m_nodes. An
    // object whose row vanished on the way is simply not found.
    for (const void* object : rowObjects())
        refresh(object);
}

std::vector<const void*> OutlineModel::rowObjects() const
{
    std::vector<const void*> all;
    all.reserve(m_nodes.size());
    for (const auto& [object, node] : m_nodes)
        all.push_back(object);
    return all;
}

void OutlineModel::setGroupTypeRule(GroupTypeRule rule)
{
    m_groupTypeRule = std::move(rule);
    groupTypesChanged();
}

// A row's group type depends on the row after it and on expansion, so one change can affect
// neighbours. The signal covers the whole top level.
void OutlineModel::groupTypesChanged()
{
    if (m_root->children.empty())
        return;
    emit dataChanged(index(0, 0), index(int(m_root->children.size()) - 1, 0), { RowGroupTypeRole });
}

// Records the view's state without opening anything. Projects and media folder events have it only
// in the node.
void OutlineModel::setExpanded(const QModelIndex& index, bool expanded)
{
    Node* node = nodeOf(index);
    if (node == m_root.get())
        return;
    node->expanded = expanded;
    // Kept by the item, so the row opens again when it comes back.
    if (const auto* item = std::get_if<std::shared_ptr<RootItem>>(&node->object))
        (*item)->setExpandedInOutlineView(expanded);
    else if (const auto* event = std::get_if<std::shared_ptr<EventInstance>>(&node->object))
        (*event)->setExpandedInOutlineView(expanded);
    groupTypesChanged();
}

// An invalid index stands for the root, which lets the callers treat the top level like any other
// parent. Any valid index must come from this model, since its pointer is cast unchecked.
OutlineModel::Node* OutlineModel::nodeOf(const QModelIndex& index) const
{
    if (!index.isValid())
        return m_root.get();
    return static_cast<Node*>(index.internalPointer());
}

QModelIndex OutlineModel::indexOfNode(const Node* node) const
{
    if (!node || node == m_root.get())
        return {};
    return createIndex(node->row, 0, const_cast<Node*>(node));
}

// Stores the set without sending a signal, so redrawing is up to the caller.
void OutlineModel::setHighlightedItems(std::unordered_set<const RootItem*> items)
{
    m_highlighted = std::move(items);
}

QModelIndex OutlineModel::indexOf(const void* object) const
{
    const auto found = m_nodes.find(object);
    return found == m_nodes.end() ? QModelIndex() : indexOfNode(found->second);
}

OutlineModel::Object OutlineModel::objectAt(const QModelIndex& index) const
{
    const Node* node = nodeOf(index);
    return node == m_root.get() ? Object() : node->object;
}

// Null for events and projects as well as for the root.
std::shared_ptr<RootItem> OutlineModel::rootItemAt(const QModelIndex& index) const
{
    const Node* node = nodeOf(index);
    if (node == m_root.get())
        return nullptr;
    const auto* item = std::get_if<std::shared_ptr<RootItem>>(&node->object);
    return item ? *item : nullptr;
}

// Points into the node: refresh changes what it shows, and it dangles once the row is removed.
const RowState* OutlineModel::rowState(const QModelIndex& index) const
{
    const Node* node = nodeOf(index);
    return node == m_root.get() ? nullptr : &node->state;
}

// The row drawn directly below, or null after the last one. For the last project of a library's
// last event, the search climbs past the event and the library and returns the next library.
const OutlineModel::Node* OutlineModel::nextRow(const Node& node) const
{
    if (node.expanded && !node.children.empty())
        return node.children.front().get();
    for (const Node* n = &node; n && n != m_root.get(); n = n->parent) {
        if (size_t(n->row) + 1 < n->parent->children.size())
            return n->parent->children[size_t(n->row) + 1].get();
    }
    return nullptr;
}

QModelIndex OutlineModel::index(int row, int column, const QModelIndex& parent) const
{
    const Node* node = nodeOf(parent);
    if (row < 0 || column != 0 || size_t(row) >= node->children.size())
        return {};
    return createIndex(row, column, node->children[size_t(row)].get());
}

// A top-level row has the root as parent, which indexOfNode turns into the invalid index Qt
// expects.
QModelIndex OutlineModel::parent(const QModelIndex& child) const
{
    if (!child.isValid())
        return {};
    return indexOfNode(nodeOf(child)->parent);
}

int OutlineModel::rowCount(const QModelIndex& parent) const
{
    if (parent.column() > 0)
        return 0;
    return int(nodeOf(parent)->children.size());
}

int OutlineModel::columnCount(const QModelIndex&) const
{
    return 1;
}

// Before loading, this asks canFetchMore, so a row can show that it opens although rowCount is
// still 0.
bool OutlineModel::hasChildren(const QModelIndex& parent) const
{
    const Node* node = nodeOf(parent);
    if (node->fetched)
        return !node->children.empty();
    return canFetchMore(parent);
}

bool OutlineModel::canFetchMore(const QModelIndex& parent) const
{
    const Node* node = nodeOf(parent);
    if (node->fetched)
        return false;
    return node != m_root.get() && !childrenOf(node->object).empty();
}

void OutlineModel::fetchMore(const QModelIndex& parent)
{
    Node* node = nodeOf(parent);
    if (node->fetched)
        return;
    if (m_changing) {
        // Asked from inside a change's signals: the rows come right after it.
        const QPersistentModelIndex later(parent);
        // Inserting rows while another change is being signalled would upset the views. The queued
        // call runs from the event loop, and the persistent index follows the row if it moves or
        // turns invalid if it goes.
        QMetaObject::invokeMethod(this, [this, later] {
            if (later.isValid())
                fetchMore(later);
        }, Qt::QueuedConnection);
        return;
    }
    // Set before sync, so a fetchMore for the same row from within its signals returns at once.
    node->fetched = true;
    sync(*node, childrenOf(node->object));
}

// Kept by address outside the nodes, so progress can be set before the row exists and survives its
// removal until clearProgress.
void OutlineModel::setProgress(const void* object, double fraction, const QString& text)
{
    m_progress[object] = { fraction, text };
    if (const QModelIndex index = indexOf(object); index.isValid())
        emit dataChanged(index, index, { RowProgressRole, RowProgressTextRole });
}

void OutlineModel::clearProgress(const void* object)
{
    // Clearing what was not set sends no signal.
    if (m_progress.erase(object) == 0)
        return;
    if (const QModelIndex index = indexOf(object); index.isValid())
        emit dataChanged(index, index, { RowProgressRole, RowProgressTextRole });
}

QVariant OutlineModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return {};
    const Node* node = nodeOf(index);
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        return node->state.name;
    case Qt::ToolTipRole:
        return node->state.label.isEmpty() ? QVariant() : QVariant(node->state.label);
    case RowStateRole:
        // Hands out a pointer, not a copy, so it must not be kept beyond the life of the row.
        return QVariant::fromValue(&node->state);
    case RowGroupTypeRole: {
        if (!m_groupTypeRule)
            return int(RowGroupType::None);
        const Node* next = nextRow(*node);
        // The rule gets a null next object for the last row.
        return int(m_groupTypeRule(node->object, next ? &next->object : nullptr, node->expanded));
    }
    case LibraryCellTypeRole:
        return int(node->cellType);
    case RowHighlightedRole: {
        // Climbs to the top-level row, so a highlighted item also highlights the rows below it.
        const Node* top = node;
        while (top->parent && top->parent != m_root.get())
            top = top->parent;
        const auto* item = std::get_if<std::shared_ptr<RootItem>>(&top->object);
        return item && m_highlighted.count(item->get()) > 0;
    }
    case RowProgressRole:
    case RowProgressTextRole: {
        const auto found = m_progress.find(address(node->object));
        if (found == m_progress.end())
            return {};
        return role == RowProgressRole ? QVariant(found->second.first) : QVariant(found->second.second);
    }
    case RowPlaceRole: {
        const Node* top = node;
        while (top->parent && top->parent != m_root.get())
            top = top->parent;
        // An inner row is placed by the name of its top-level row, and a top-level row by its
        // volume, or an empty string without one.
        if (top != node)
            return top->state.name;
        const auto* item = std::get_if<std::shared_ptr<RootItem>>(&node->object);
        const auto volume = item && *item ? (*item)->volume() : nullptr;
        return volume ? volume->displayName() : QString();
    }
    case RowExpandedRole:
        // Reads what the item remembers rather than the node's flag, which starts as false, so the
        // view can open a row that came back.
        if (const auto* item = std::get_if<std::shared_ptr<RootItem>>(&node->object))
            return (*item)->expandedInOutlineView();
        if (const auto* event = std::get_if<std::shared_ptr<EventInstance>>(&node->object))
            return (*event)->expandedInOutlineView();
        return false;
    default:
        return {};
    }
}

Qt::ItemFlags OutlineModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    switch (nodeOf(index)->cellType) {
    case LibraryCellType::Project:
    case LibraryCellType::MediaFolderEvent:
    case LibraryCellType::ExternalMedia:
    case LibraryCellType::Placeholder:
        // Lets the view skip asking these rows for children.
        flags |= Qt::ItemNeverHasChildren;
        break;
    default:
        break;
    }
    // Editing takes a renamer, a state that allows it and an exact library, all three.
    if (m_renamer && nodeOf(index)->state.nameEditable && editableLibrary(nodeOf(index)->object))
        flags |= Qt::ItemIsEditable;
    return flags;
}

bool OutlineModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    // The flags check also guarantees that the renamer is set and that the library below is not
    // null.
    if (!index.isValid() || role != Qt::EditRole || !(flags(index) & Qt::ItemIsEditable))
        return false;
    // Both are taken before the renamer runs, because renaming may change the rows and leave the
    // index stale.
    const void* object = address(nodeOf(index)->object);
    const std::shared_ptr<LibraryInstance> library = editableLibrary(nodeOf(index)->object);
    // The row is filled again either way: the new name, or the old one back.
    const bool renamed = m_renamer(library, value.toString());
    refresh(object);
    return renamed;
}

} // namespace qy
