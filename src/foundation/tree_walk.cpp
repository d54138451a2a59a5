/*
 * Flattens a tree model into index lists and uses them to find and select nodes by the data they
 * carry under a role. The descendant functions go through walk, which starts the recursive collect
 * with a filter; the lookup and selection functions then search the full list. The lists hold
 * plain QModelIndex values, so use them before the model changes its structure.
 */
#include "foundation/tree_walk.h"

#include <QAbstractItemModel>
#include <QItemSelectionModel>

#include <algorithm>

namespace qy {

namespace {

enum class Keep { All, Leaves, Groups };

void collect(const QAbstractItemModel& model, const QModelIndex& node, Keep keep, QModelIndexList& out)
{
    const int rows = model.rowCount(node);
    for (int row = 0; row < rows; ++row) {
        const QModelIndex child = model.index(row, 0, node);
        // hasChildren decides, not the row count: a model that reports children before loading
        // their rows yields a group with nothing below it.
        const bool leaf = !model.hasChildren(child);
        // For Leaves the comparison keeps nodes where leaf is true, for Groups those where it is
        // false. The recursion below runs even for nodes that are left out, since their
        // descendants may qualify.
        if (keep == Keep::All || (keep == Keep::Leaves) == leaf)
            out.append(child);
        collect(model, child, keep, out);
    }
}

QModelIndexList walk(const QAbstractItemModel& model, const QModelIndex& node, Keep keep)
{
    QModelIndexList out;
    collect(model, node, keep, out);
    return out;
}

} // namespace

QModelIndexList descendantNodes(const QAbstractItemModel& model, const QModelIndex& node)
{
    return walk(model, node, Keep::All);
}

QModelIndexList descendantNodesInclusive(const QAbstractItemModel& model, const QModelIndex& node)
{
    return walk(model, node, Keep::All) << node;
}

QModelIndexList descendantLeafNodes(const QAbstractItemModel& model, const QModelIndex& node)
{
    return walk(model, node, Keep::Leaves);
}

QModelIndexList descendantLeafNodesInclusive(const QAbstractItemModel& model, const QModelIndex& node)
{
    if (!model.hasChildren(node))
        return { node };
    return walk(model, node, Keep::Leaves);
}

QModelIndexList descendantGroupNodes(const QAbstractItemModel& model, const QModelIndex& node)
{
    return walk(model, node, Keep::Groups);
}

QModelIndexList descendantGroupNodesInclusive(const QAbstractItemModel& model, const QModelIndex& node)
{
    if (!model.hasChildren(node))
        return {};
    return walk(model, node, Keep::Groups) << node;
}

bool isDescendantOfNode(const QModelIndex& node, const QModelIndex& ancestor)
{
    // The invalid index is the root itself, which lies below nothing, and nodes of different
    // models are unrelated.
    if (!node.isValid() || (ancestor.isValid() && ancestor.model() != node.model()))
        return false;
    for (QModelIndex up = node.parent(); up.isValid(); up = up.parent()) {
        if (up == ancestor)
            return true;
    }
    // The climb has passed the topmost parent without a match, so only the invisible root is left
    // as a possible ancestor.
    return !ancestor.isValid();
}

// Gives one entry per node in the same order, with an invalid QVariant where a node has no data,
// so positions in both lists correspond.
QVariantList representedObjects(const QModelIndexList& nodes, int role)
{
    QVariantList objects;
    objects.reserve(nodes.size());
    for (const QModelIndex& node : nodes)
        objects.append(node.data(role));
    return objects;
}

QVariantList rootRepresentedObjects(const QAbstractItemModel& model, int role)
{
    QModelIndexList top;
    for (int row = 0; row < model.rowCount(); ++row)
        top.append(model.index(row, 0));
    return representedObjects(top, role);
}

QModelIndex treeNodeForRepresentedObject(const QAbstractItemModel& model, const QVariant& object, int role)
{
    for (const QModelIndex& node : descendantNodes(model)) {
        if (node.data(role) == object)
            return node;
    }
    return {};
}

void setSelectedRepresentedObjects(QItemSelectionModel& selection, const QVariantList& objects, int role)
{
    const QAbstractItemModel* model = selection.model();
    if (!model)
        return;
    // Collected once for all the objects; each object then costs a linear search through the list.
    const QModelIndexList nodes = descendantNodes(*model);
    QItemSelection rows;
    for (const QVariant& object : objects) {
        // Only the first node in pre-order is taken when several carry an equal object.
        auto it = std::find_if(nodes.begin(), nodes.end(), [&](const QModelIndex& n) { return n.data(role) == object; });
        if (it != nodes.end())
            rows.select(*it, *it);
    }
    // A single call replaces the old selection, and the Rows flag widens each column 0 index to
    // its whole row.
    selection.select(rows, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

} // namespace qy
