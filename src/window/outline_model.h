#pragma once

#include "model/row_state.h"
#include "ui/outline_roles.h"

#include <QAbstractItemModel>

#include <functional>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

namespace qy {

class EventInstance;
class LibraryInstance;
class MediaFolderEventInstance;
class ProjectInstance;
class RootItem;

// The library outline's item model: a tree of nodes owned on the main thread
// that holds each row's object strongly with the row's content as a plain
// RowState, filled by the object's row update. The top-level rows are the
// display pipeline's list; a library's events, an event's projects and a
// media folder's events are fetched when the row is first expanded.
//
// The tree changes only through the calls below, on the main thread, with
// the proper begin/end signals: rows that stay keep their state, children,
// selection and expansion. Nothing here reads the live catalogue while the
// view asks for rows or data.
class OutlineModel : public QAbstractItemModel {
    Q_OBJECT
public:
    using Object = std::variant<std::shared_ptr<RootItem>, std::shared_ptr<EventInstance>,
        std::shared_ptr<ProjectInstance>, std::shared_ptr<MediaFolderEventInstance>>;
    // How a row draws its group box, given the row after it in the outline
    // (null past the last row) and whether the row is expanded.
    using GroupTypeRule = std::function<RowGroupType(const Object& row, const Object* next, bool expanded)>;
    // Starts renaming the library of an edited row to the name typed; true
    // when a rename began (its disk answers later), false when the name stays
    // as it was.
    using LibraryRenamer = std::function<bool(const std::shared_ptr<LibraryInstance>& library, const QString& typed)>;

    explicit OutlineModel(QObject* parent = nullptr);
    ~OutlineModel() override;
    // At the application's end the rows go with the process: taking them
    // apart would let go, one at a time, of a link to every reference their
    // external media groups show, seconds with a thousand libraries.
    void keepRowsToTheEnd() { m_rowsKeptToTheEnd = true; }

    // The top-level rows become these items, in this order.
    void setTopLevelItems(const std::vector<std::shared_ptr<RootItem>>& items);
    std::vector<std::shared_ptr<RootItem>> topLevelItems() const;
    // Fills the object's row again and brings its fetched children in step;
    // false when the object has no row.
    bool refresh(const void* object);
    // Fills every row again.
    void refreshAll();
    // The objects that have a row, in no particular order.
    std::vector<const void*> rowObjects() const;
    void setGroupTypeRule(GroupTypeRule rule);
    // The name of a library row whose library is on line can be edited
    // (Qt::EditRole); the renamer does the rename. Without one no row can be
    // edited.
    void setLibraryRenamer(LibraryRenamer renamer) { m_renamer = std::move(renamer); }
    // The group boxes depend on the rows around them: after an expansion, a
    // collapse or a change of grouping.
    void groupTypesChanged();
    // Mirrors the view's expansion of a row.
    void setExpanded(const QModelIndex& index, bool expanded);
    // The rows of these items, with every row under them, answer
    // RowHighlightedRole (the sources list's cross-highlighting). The view
    // repaints to show it.
    void setHighlightedItems(std::unordered_set<const RootItem*> items);

    // A copy or move of the object's library is under way: its row shows a
    // progress bar at fraction (0 to 1) with the text beside it, until
    // clearProgress().
    void setProgress(const void* object, double fraction, const QString& text);
    void clearProgress(const void* object);

    QModelIndex indexOf(const void* object) const;
    Object objectAt(const QModelIndex& index) const;
    std::shared_ptr<RootItem> rootItemAt(const QModelIndex& index) const;
    const RowState* rowState(const QModelIndex& index) const;
    static const void* address(const Object& object);

    // QAbstractItemModel.
    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    bool hasChildren(const QModelIndex& parent = {}) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

private:
    struct Node;
    Node* nodeOf(const QModelIndex& index) const;
    QModelIndex indexOfNode(const Node* node) const;
    std::unique_ptr<Node> makeNode(Object object, Node* parent);
    void fill(Node& node);
    void forget(Node& node);
    // Brings the parent's children to the objects, in this order.
    void sync(Node& parent, std::vector<Object> objects);
    const Node* nextRow(const Node& node) const;

    std::unique_ptr<Node> m_root;
    std::unordered_map<const void*, Node*> m_nodes;
    GroupTypeRule m_groupTypeRule;
    LibraryRenamer m_renamer;
    std::unordered_set<const RootItem*> m_highlighted;
    std::unordered_map<const void*, std::pair<double, QString>> m_progress;
    bool m_changing = false; // the tree is being changed and its signals sent
    bool m_rowsKeptToTheEnd = false;
};

} // namespace qy
