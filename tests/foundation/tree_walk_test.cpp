/*
 * Checks the functions that walk a Qt item model as a tree: listing nodes, finding a node by its
 * represented object, testing descent and selecting by object. The fixture builds one small model,
 * and its helpers turn names into indexes and index lists back into names, so that expectations
 * read as plain text.
 */
#include "foundation/tree_walk.h"

#include <QItemSelectionModel>
#include <QStandardItemModel>
#include <gtest/gtest.h>

namespace qy {
namespace {

// root: a (a1, a2), b
class TreeWalk : public ::testing::Test {
protected:
    // Children are appended before or after their parent joins the model with the same result;
    // appendRow passes ownership on, so the model frees the items.
    TreeWalk()
    {
        auto* a = item("a");
        a->appendRow(item("a1"));
        a->appendRow(item("a2"));
        model.appendRow(a);
        model.appendRow(item("b"));
    }
    static QStandardItem* item(const char* name)
    {
        auto* i = new QStandardItem(QString::fromLatin1(name));
        i->setData(QString::fromLatin1(name), Qt::UserRole);
        return i;
    }
    // An invalid variant is written as "<root>". No expected list has that entry, so such a node
    // slipping into a result fails the comparison visibly.
    QStringList names(const QModelIndexList& nodes) const
    {
        QStringList out;
        for (const QVariant& v : representedObjects(nodes))
            out << (v.isValid() ? v.toString() : QStringLiteral("<root>"));
        return out;
    }
    QModelIndex node(const char* name) const { return treeNodeForRepresentedObject(model, QString::fromLatin1(name)); }

    QStandardItemModel model;
};

TEST_F(TreeWalk, PreOrderLists)
{
    // Qt has no index for the root; an invalid one stands for it.
    const QModelIndex root;
    const QModelIndex a = node("a");
    const QModelIndex b = node("b");
    // The inclusive list puts the start node after its descendants: for a it is a1, a2, a. A start
    // node is also filtered by kind, so the inclusive groups of the leaf b are empty.
    struct Case {
        const char* name;
        QModelIndexList nodes;
        QStringList expected;
    } cases[] = {
        { "all nodes", descendantNodes(model), { "a", "a1", "a2", "b" } },
        { "leaves of root", descendantLeafNodes(model, root), { "a1", "a2", "b" } },
        { "groups of root", descendantGroupNodes(model, root), { "a" } },
        { "inclusive of a", descendantNodesInclusive(model, a), { "a1", "a2", "a" } },
        { "inclusive leaves of leaf", descendantLeafNodesInclusive(model, b), { "b" } },
        { "inclusive leaves of group", descendantLeafNodesInclusive(model, a), { "a1", "a2" } },
        { "inclusive groups of leaf", descendantGroupNodesInclusive(model, b), {} },
        { "inclusive groups of group", descendantGroupNodesInclusive(model, a), { "a" } },
    };
    for (const auto& c : cases)
        EXPECT_EQ(names(c.nodes), c.expected) << c.name;
    EXPECT_EQ(rootRepresentedObjects(model), (QVariantList { "a", "b" }));
}

TEST_F(TreeWalk, DescendantTestAndLookup)
{
    EXPECT_TRUE(isDescendantOfNode(node("a2"), node("a")));
    EXPECT_TRUE(isDescendantOfNode(node("a2"), QModelIndex()));
    // A node is not its own descendant, unlike a path, which counts as below itself.
    EXPECT_FALSE(isDescendantOfNode(node("a"), node("a")));
    EXPECT_FALSE(isDescendantOfNode(node("b"), node("a")));
    EXPECT_FALSE(node("missing").isValid());
}

TEST_F(TreeWalk, SelectingRepresentedObjects)
{
    QItemSelectionModel selection(&model);
    // No node represents "x"; it is skipped and the other two are still selected.
    setSelectedRepresentedObjects(selection, { QStringLiteral("b"), QStringLiteral("a1"), QStringLiteral("x") });
    EXPECT_TRUE(selection.isSelected(node("b")));
    EXPECT_TRUE(selection.isSelected(node("a1")));
    EXPECT_EQ(selection.selectedRows().size(), 2);

    // The call replaces the selection, so when none of the objects is found the earlier one is
    // cleared.
    setSelectedRepresentedObjects(selection, { QStringLiteral("x"), QStringLiteral("y") });
    EXPECT_FALSE(selection.hasSelection());
}

} // namespace
} // namespace qy
