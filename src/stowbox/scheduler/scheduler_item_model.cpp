// The scheduler item list as a table of two columns, the item with its folder, registry or profile image and the
// app.
#include "stowbox/scheduler/scheduler_item_model.h"

#include "desktop/themed_icon.h"
#include "stowbox/dialogs/dialog_support.h"

#include <algorithm>
#include <functional>

namespace sb::gui {

namespace {

constexpr const char* kHeaders[SchedulerItemModel::ColumnCount] = {"Item", "App"};

// A profile item stands for a whole program's settings.
QIcon profileImage() {
    static const QIcon icon = desktop::themedIcon(QStringLiteral("applications-other"), QStyle::SP_FileDialogInfoView);
    return icon;
}

} // namespace

SchedulerItemModel::SchedulerItemModel(QObject* parent)
    : QAbstractTableModel(parent) {}

int SchedulerItemModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_items.size());
}

int SchedulerItemModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant SchedulerItemModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || static_cast<std::size_t>(index.row()) >= m_items.size())
        return {};
    const x::list_item& row = m_items[static_cast<std::size_t>(index.row())];
    if (role == Qt::DisplayRole)
        return qs(index.column() == ItemColumn ? row.item : row.app);
    if (role == Qt::DecorationRole && index.column() == ItemColumn)
        return row.is_profile ? profileImage() : row.is_path ? folderImage() : registryImage();
    return {};
}

QVariant SchedulerItemModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= ColumnCount || role != Qt::DisplayRole)
        return {};
    return QString::fromLatin1(kHeaders[section]);
}

void SchedulerItemModel::append(x::list_item item) {
    const int row = rowCount();
    beginInsertRows({}, row, row);
    m_items.append(std::move(item));
    endInsertRows();
}

std::vector<std::string> SchedulerItemModel::addSendable(const std::vector<x::list_item>& items) {
    // Rows are only ever added at the end, so the list's change is made on a copy and then told as one insert.
    x::item_list next = m_items;
    std::vector<std::string> refused = next.add_sendable(items);
    if (next.size() > m_items.size()) {
        beginInsertRows({}, rowCount(), static_cast<int>(next.size()) - 1);
        m_items = std::move(next);
        endInsertRows();
    }
    return refused;
}

void SchedulerItemModel::remove(std::vector<std::size_t> rows) {
    // One removal per row, from the back, so the view keeps the selection and position of the rows that stay.
    std::sort(rows.begin(), rows.end(), std::greater<>());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    for (const std::size_t row : rows) {
        if (row >= m_items.size())
            continue;
        beginRemoveRows({}, static_cast<int>(row), static_cast<int>(row));
        m_items.remove(row);
        endRemoveRows();
    }
}

void SchedulerItemModel::clear() {
    beginResetModel();
    m_items.clear();
    endResetModel();
}

} // namespace sb::gui
