// The Items page's table: a model over the page's scheduler item list, the one place the rows are kept. Every
// change goes through it, so the view always shows the list that OK sends.
#pragma once

#include "scheduler_protocol/item_list.h"

#include <QAbstractTableModel>

#include <string>
#include <vector>

namespace sb::gui {

class SchedulerItemModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { ItemColumn, AppColumn, ColumnCount };

    explicit SchedulerItemModel(QObject* parent = nullptr);

    const x::item_list& items() const { return m_items; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // The list's own changes (see x::item_list), each told to the views.
    void append(x::list_item item);
    std::vector<std::string> addSendable(const std::vector<x::list_item>& items);
    void remove(std::vector<std::size_t> rows);
    void clear();

private:
    x::item_list m_items;
};

} // namespace sb::gui
