#pragma once

#include "model/row_state.h"
#include "ui/outline_roles.h"

#include <QStandardItemModel>

#include <deque>

namespace qy::test {

enum class Reach { Online, Offline, Missing };

// A small outline of row states served through the outline roles, as the
// window's model serves them.
class OutlineTestModel : public QStandardItemModel {
public:
    QStandardItem* add(const RowState& state, LibraryCellType type, RowGroupType group = RowGroupType::None,
                       QStandardItem* parent = nullptr)
    {
        m_states.push_back(state);
        auto* item = new QStandardItem;
        item->setEditable(false);
        item->setData(QVariant::fromValue<const RowState*>(&m_states.back()), RowStateRole);
        item->setData(static_cast<int>(type), LibraryCellTypeRole);
        item->setData(static_cast<int>(group), RowGroupTypeRole);
        (parent ? parent : invisibleRootItem())->appendRow(item);
        return item;
    }
    RowState& state(QStandardItem* item)
    {
        return const_cast<RowState&>(*item->data(RowStateRole).value<const RowState*>());
    }

    // A rebuild of the whole list, as the window's model does one.
    void rebuild()
    {
        beginResetModel();
        endResetModel();
    }

private:
    std::deque<RowState> m_states;
};

// Row states as the items fill them, for each kind of row.
RowState libraryRow(const QString& name, Reach reach = Reach::Online);
RowState cacheRow(const QString& name, Reach reach = Reach::Online);
RowState eventRow(const QString& name, Reach reach = Reach::Online, bool inCache = false);
RowState projectRow(const QString& name, Reach reach = Reach::Online);
RowState mediaFolderRow(const QString& name, Reach reach = Reach::Online);
RowState mediaFolderEventRow(const QString& name, Reach reach = Reach::Online);
RowState externalMediaRow(const QString& name, Reach reach = Reach::Online);
RowState placeholderRow(const QString& name);

BarGraphValues barValues(uint64_t total, std::initializer_list<std::pair<GeneratedMediaKind, double>> kept,
                         std::initializer_list<std::pair<GeneratedMediaKind, double>> deleted = {});

} // namespace qy::test
