#pragma once

#include <QModelIndexList>
#include <QVariantList>

class QAbstractItemModel;
class QItemSelectionModel;

namespace qy {

// Walks over the rows (column 0) of a tree model. An invalid `node` stands for the invisible
// root. Lists are in pre-order (a node before its descendants, children in row order) and hold
// only the node's descendants unless the name says Inclusive; the inclusive forms put the node
// itself last. A node is a leaf when it has no children.
QModelIndexList descendantNodes(const QAbstractItemModel& model, const QModelIndex& node = {});
QModelIndexList descendantNodesInclusive(const QAbstractItemModel& model, const QModelIndex& node);
QModelIndexList descendantLeafNodes(const QAbstractItemModel& model, const QModelIndex& node = {});
// A leaf node alone, else its descendant leaves.
QModelIndexList descendantLeafNodesInclusive(const QAbstractItemModel& model, const QModelIndex& node);
QModelIndexList descendantGroupNodes(const QAbstractItemModel& model, const QModelIndex& node = {});
// Nothing for a leaf node, else its descendant groups followed by the node.
QModelIndexList descendantGroupNodesInclusive(const QAbstractItemModel& model, const QModelIndex& node);
bool isDescendantOfNode(const QModelIndex& node, const QModelIndex& ancestor);

// The objects the nodes represent: their data under `role`.
QVariantList representedObjects(const QModelIndexList& nodes, int role = Qt::UserRole);
QVariantList rootRepresentedObjects(const QAbstractItemModel& model, int role = Qt::UserRole);
// The first node, in pre-order, whose represented object equals `object`; invalid when none.
QModelIndex treeNodeForRepresentedObject(const QAbstractItemModel& model, const QVariant& object,
                                         int role = Qt::UserRole);
// Replaces the selection with the rows of the nodes representing `objects` (objects without a node
// add nothing, so objects that match no node clear the selection).
void setSelectedRepresentedObjects(QItemSelectionModel& selection, const QVariantList& objects,
                                   int role = Qt::UserRole);

} // namespace qy
