/*
 * Keeps a flat list of rows in step with the catalogue and turns drags of rows into a new source
 * order. Notifications about sources and volumes schedule one rebuild, which removes, reorders and
 * inserts rows, while a change of a single source or of free space refills the rows in place.
 * Views read the snapshot stored in each row, not the live source. Edits run the other way: a
 * check is passed on as activeRequested, and a drop changes the order of the sources, after which
 * the rows are rebuilt from it.
 */
#include "window/sources_model.h"

#include "catalogue/catalogue.h"
#include "catalogue/source_order.h"
#include "platform/notification_center.h"
#include "volumes/source_instance.h"
#include "volumes/volume_instance.h"

#include <QDataStream>
#include <QIODevice>
#include <QMimeData>
#include <QTimer>

#include <algorithm>

namespace qy {

// Rows are held by pointer, so a row's state keeps its address while the vector grows or is
// reordered. SourceRowStateRole and rowState hand out that address.
struct SourcesModel::Row {
    std::shared_ptr<SourceInstance> source;
    SourceRowState state;
    // Holds the row's observer of its source: it ends with the row.
    std::unique_ptr<QObject> context;
};

namespace {

// Takes everything a row shows as plain values. refill compares two such snapshots to detect a
// change, so a value missing here would never cause a repaint.
SourceRowState stateOf(const SourceInstance& source)
{
    SourceRowState state;
    state.name = source.displayName();
    state.info = source.infoLabel();
    state.gain = source.gainLabel();
    state.path = source.path();
    // The volume can be null; a whole-volume source then gets the plain drive icon.
    const auto volume = source.volume();
    if (!source.mountPointIsRoot())
        state.icon = SourceRowState::Icon::Folder;
    else if (volume && volume->seemsToBeNetwork())
        state.icon = SourceRowState::Icon::NetworkDrive;
    else
        state.icon = SourceRowState::Icon::Drive;
    state.pictogram = source.iconName();
    state.accessible = source.accessible();
    state.iconAccessible = source.iconAccessible();
    state.active = source.active();
    state.scanning = source.scanning();
    state.showsScanButton = source.shouldDisplayScanButton();
    state.barGraph = BarGraphValues::of(source);
    return state;
}

// Every source of the catalogue in display order.
std::vector<std::shared_ptr<SourceInstance>> orderedSources(const Catalogue& catalogue)
{
    std::vector<std::shared_ptr<SourceInstance>> all;
    for (const auto& volume : catalogue.volumes()) {
        for (const auto& source : volume->sources()) {
            if (auto folder = std::dynamic_pointer_cast<SourceInstance>(source))
                all.push_back(std::move(folder));
        }
    }
    // Stable, so sources with equal order numbers keep the order of their volumes and do not swap
    // places from one rebuild to the next.
    std::stable_sort(all.begin(), all.end(),
        [](const auto& a, const auto& b) { return a->userSortOrder() < b->userSortOrder(); });
    return all;
}

} // namespace

SourcesModel::SourcesModel(std::shared_ptr<Catalogue> catalogue, QObject* parent)
    : QAbstractListModel(parent), m_catalogue(std::move(catalogue))
{
    auto& center = platform::NotificationCenter::defaultCenter();
    for (const QString& name : { SourceInstance::ChangedNotification, VolumeInstance::StateChangeNotification,
             VolumeInstance::SourcesChangedNotification }) {
        center.addObserver(name, nullptr, this, [this](const platform::Notification&) { scheduleRebuild(); });
    }
    // Free space changes what rows show, not which rows there are, so the rows are refilled
    // without a rebuild.
    center.addObserver(VolumeInstance::FreeSpaceChangedNotification, nullptr, this,
        [this](const platform::Notification&) { refillAll(); });
    rebuild();
}

// Defined here because destroying the rows needs the complete Row, which the header only declares.
SourcesModel::~SourcesModel() = default;

int SourcesModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant SourcesModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const SourceRowState& state = m_rows[size_t(index.row())]->state;
    switch (role) {
    case Qt::DisplayRole:
        return state.name;
    case Qt::ToolTipRole:
        return state.path;
    case Qt::AccessibleTextRole: {
        QStringList parts { state.name };
        for (const QString& text : { state.info, state.gain }) {
            if (!text.isEmpty())
                parts << text;
        }
        return parts.join(QStringLiteral(", "));
    }
    case Qt::CheckStateRole:
        return state.active ? Qt::Checked : Qt::Unchecked;
    case SourceRowStateRole:
        // Passes a pointer to the row's own state, not a copy. It must not be kept: a refill
        // changes what it points to and removing the row ends it.
        return QVariant::fromValue(&state);
    default:
        return {};
    }
}

bool SourcesModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (role != Qt::CheckStateRole
        || !checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return false;
    // The row follows once the source has changed.
    emit activeRequested(index.row(), value.value<Qt::CheckState>() == Qt::Checked);
    return true;
}

Qt::ItemFlags SourcesModel::flags(const QModelIndex& index) const
{
    // The invalid index stands for the list itself. It accepts drops and the rows do not, which is
    // how Qt views offer the gaps between rows as targets.
    if (!index.isValid())
        return Qt::ItemIsDropEnabled;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemNeverHasChildren;
}

Qt::DropActions SourcesModel::supportedDragActions() const { return Qt::MoveAction; }

Qt::DropActions SourcesModel::supportedDropActions() const { return Qt::MoveAction; }

QStringList SourcesModel::mimeTypes() const { return { DragType }; }

QMimeData* SourcesModel::mimeData(const QModelIndexList& indexes) const
{
    QList<int> rows;
    for (const QModelIndex& index : indexes) {
        // A selection can hold several indexes of one row, so repeats are dropped. The sort below
        // puts the rows in list order whatever order they were selected in.
        if (index.isValid() && index.model() == this && !rows.contains(index.row()))
            rows << index.row();
    }
    if (rows.isEmpty())
        return nullptr;
    std::sort(rows.begin(), rows.end());
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream << rows;
    auto* data = new QMimeData;
    data->setData(DragType, bytes);
    return data;
}

// Reads back the QList<int> that mimeData wrote; the two must keep the same type. Data that ends
// too early fails the stream status and gives an empty list.
QList<int> SourcesModel::draggedRows(const QMimeData* data)
{
    if (!data || !data->hasFormat(DragType))
        return {};
    QDataStream stream(data->data(DragType));
    QList<int> rows;
    stream >> rows;
    return stream.status() == QDataStream::Ok ? rows : QList<int>();
}

bool SourcesModel::canDropMimeData(
    const QMimeData* data, Qt::DropAction action, int, int, const QModelIndex&) const
{
    return action == Qt::MoveAction && !draggedRows(data).isEmpty();
}

bool SourcesModel::dropMimeData(
    const QMimeData* data, Qt::DropAction action, int row, int column, const QModelIndex& parent)
{
    if (!canDropMimeData(data, action, row, column, parent))
        return false;
    // A drop on a row places the sources above it.
    const int target = row >= 0 ? row : parent.isValid() ? parent.row() : rowCount();
    std::vector<std::shared_ptr<SourceInstance>> moved;
    for (int dragged : draggedRows(data)) {
        // Row numbers outside the list give null and are passed over.
        if (auto source = sourceAt(dragged))
            moved.push_back(std::move(source));
    }
    if (moved.empty())
        return false;
    positionSources(sources(), moved, target);
    // The new order lives in the sources; rebuild reads it back and moves the rows. The signal
    // comes last, so a listener that saves finds the order final.
    rebuild();
    emit sourcesReordered();
    return true;
}

std::shared_ptr<SourceInstance> SourcesModel::sourceAt(int row) const
{
    return row >= 0 && size_t(row) < m_rows.size() ? m_rows[size_t(row)]->source : nullptr;
}

int SourcesModel::rowOf(const SourceInstance* source) const
{
    const auto found = std::find_if(
        m_rows.begin(), m_rows.end(), [source](const auto& row) { return row->source.get() == source; });
    return found == m_rows.end() ? -1 : int(found - m_rows.begin());
}

std::vector<std::shared_ptr<SourceInstance>> SourcesModel::sources() const
{
    std::vector<std::shared_ptr<SourceInstance>> all;
    all.reserve(m_rows.size());
    for (const auto& row : m_rows)
        all.push_back(row->source);
    return all;
}

const SourceRowState* SourcesModel::rowState(int row) const
{
    return row >= 0 && size_t(row) < m_rows.size() ? &m_rows[size_t(row)]->state : nullptr;
}

std::unique_ptr<SourcesModel::Row> SourcesModel::makeRow(const std::shared_ptr<SourceInstance>& source)
{
    auto row = std::make_unique<Row>();
    row->source = source;
    row->state = stateOf(*source);
    row->context = std::make_unique<QObject>();
    // Looks the row up at each change, since its number shifts as rows come and go. Until the new
    // row is in the list, rowOf gives -1 and refill ignores it.
    source->observeChanges(row->context.get(), [this, raw = source.get()] { refill(rowOf(raw)); });
    return row;
}

// The zero timer fires once control returns to the event loop, so a burst of notifications costs
// one rebuild. A direct rebuild in between clears the flag, and the waiting timer then does
// nothing.
void SourcesModel::scheduleRebuild()
{
    if (m_rebuildPending)
        return;
    m_rebuildPending = true;
    QTimer::singleShot(0, this, [this] {
        if (m_rebuildPending)
            rebuild();
    });
}

void SourcesModel::rebuild()
{
    m_rebuildPending = false;
    const auto wanted = orderedSources(*m_catalogue);
    auto isWanted = [&](const std::shared_ptr<SourceInstance>& source) {
        return std::find(wanted.begin(), wanted.end(), source) != wanted.end();
    };

    // Runs from the end, so an erased row does not shift those still to be checked.
    for (int row = int(m_rows.size()) - 1; row >= 0; --row) {
        if (isWanted(m_rows[size_t(row)]->source))
            continue;
        beginRemoveRows(QModelIndex(), row, row);
        m_rows.erase(m_rows.begin() + row);
        endRemoveRows();
    }

    // The rows left, moved into the order the catalogue now gives them.
    std::vector<int> order; // the old row of each row, in the new order
    // Example: rows A B C D, wanted C A E D. B is already removed, leaving A C D; E has no row
    // yet, so order is 1 0 2 and the rows become C A D. The last loop then inserts E at 2.
    for (const auto& source : wanted) {
        if (const int row = rowOf(source.get()); row >= 0)
            order.push_back(row);
    }
    if (!std::is_sorted(order.begin(), order.end())) {
        emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
        // From here until m_rows is replaced, its entries are emptied one by one, so nothing may
        // read the model in between.
        std::vector<std::unique_ptr<Row>> moved;
        std::vector<int> newRowOf(m_rows.size());
        for (size_t position = 0; position < order.size(); ++position) {
            moved.push_back(std::move(m_rows[size_t(order[position])]));
            newRowOf[size_t(order[position])] = int(position);
        }
        m_rows = std::move(moved);
        QModelIndexList from, to;
        // Selections and the current row of a view rest on persistent indexes. Each must be mapped
        // from old to new row, or it would point at whatever source took its old place.
        for (const QModelIndex& index : persistentIndexList()) {
            from << index;
            to << this->index(newRowOf[size_t(index.row())], index.column());
        }
        changePersistentIndexList(from, to);
        emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
    }

    // The rows left are now in wanted order, so a mismatch at a position can only mean a missing
    // source. Inserting it there lines up the rows that follow.
    for (size_t position = 0; position < wanted.size(); ++position) {
        if (position < m_rows.size() && m_rows[position]->source == wanted[position])
            continue;
        beginInsertRows(QModelIndex(), int(position), int(position));
        m_rows.insert(m_rows.begin() + std::ptrdiff_t(position), makeRow(wanted[position]));
        endInsertRows();
    }
    refillAll();
}

void SourcesModel::refill(int row)
{
    // Also takes the -1 that rowOf gives for a source without a row.
    if (row < 0 || size_t(row) >= m_rows.size())
        return;
    Row& entry = *m_rows[size_t(row)];
    SourceRowState state = stateOf(*entry.source);
    // An equal snapshot emits nothing, so refilling all rows repaints just those that changed.
    if (state == entry.state)
        return;
    entry.state = std::move(state);
    const QModelIndex changed = index(row);
    emit dataChanged(changed, changed);
}

void SourcesModel::refillAll()
{
    for (int row = 0; row < int(m_rows.size()); ++row)
        refill(row);
}

} // namespace qy
