#pragma once

#include "ui/source_row_state.h"

#include <QAbstractListModel>

#include <memory>
#include <vector>

namespace qy {

class Catalogue;
class SourceInstance;

// The rows of the sources list: the sources of every volume of the
// catalogue, in their user order ("userSortOrder"), each with its row filled
// as a plain value. The rows follow the catalogue: sources added or removed,
// volumes mounted, unmounted or renamed, free space, scans and sizes, through
// the notifications the volumes and sources post. Rows are inserted, removed
// and moved one by one, so the view keeps its place.
//
// Each row's Qt::CheckStateRole is its source on or off; setting it asks for
// the change (activeRequested), which the list's owner makes as a click on
// the row's check box does.
//
// Rows carry the private drag type of the list (the dragged rows); a drop
// of it places the dragged sources before the drop row.
//
// Main thread only.
class SourcesModel : public QAbstractListModel {
    Q_OBJECT
public:
    static inline const QString DragType = QStringLiteral("application/x-org.quillory.QLRY.sourceDragType");

    explicit SourcesModel(std::shared_ptr<Catalogue> catalogue, QObject* parent = nullptr);
    ~SourcesModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    Qt::DropActions supportedDragActions() const override;
    Qt::DropActions supportedDropActions() const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    bool canDropMimeData(
        const QMimeData* data, Qt::DropAction action, int row, int column, const QModelIndex& parent) const override;
    bool dropMimeData(
        const QMimeData* data, Qt::DropAction action, int row, int column, const QModelIndex& parent) override;

    // The rows a drag of the list carries, in order; empty for any other data.
    static QList<int> draggedRows(const QMimeData* data);

    std::shared_ptr<SourceInstance> sourceAt(int row) const;
    int rowOf(const SourceInstance* source) const;
    std::vector<std::shared_ptr<SourceInstance>> sources() const;
    const SourceRowState* rowState(int row) const;

    // Reads the catalogue's sources again and brings the rows in line now.
    void rebuild();

signals:
    // The row's source is to be turned on or off.
    void activeRequested(int row, bool active);
    // Dragged sources were placed at a new position (the order is to be saved).
    void sourcesReordered();

private:
    struct Row;

    void scheduleRebuild();
    void refill(int row);
    void refillAll();
    std::unique_ptr<Row> makeRow(const std::shared_ptr<SourceInstance>& source);

    std::shared_ptr<Catalogue> m_catalogue;
    std::vector<std::unique_ptr<Row>> m_rows;
    bool m_rebuildPending = false;
};

} // namespace qy
