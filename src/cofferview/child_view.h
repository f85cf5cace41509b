// The main list: a table model over the browsing model's rows (no widget per row, so archives of any size load
// and scroll quickly) and the view that shows it with check boxes and per-extension file type icons.
#pragma once

#include "cofferview/row_state_scan.h"
#include "restore/browse_model.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QIcon>
#include <QMimeDatabase>
#include <QTableView>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sb::cofferview {

// The file type icon of each extension, looked up once through the MIME database and the icon theme. The key is
// the extension as written (".TXT" and ".txt" are two entries).
class ExtensionIconCache {
public:
    QIcon IconForExtension(const std::string& extension);
    int size() const { return static_cast<int>(m_icons.size()); }

private:
    QMimeDatabase m_mime;
    QHash<QString, QIcon> m_icons;
};

class BrowseTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { NameColumn, SizeColumn, ProfileColumn, TypeColumn, StateColumn, ColumnCount };

    explicit BrowseTableModel(BrowseModel& model, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

    // Makes room for the rows the loader announced.
    void reserveRows(std::uint64_t count);
    void appendFileRows(std::vector<LoadedFileRow> rows);
    void appendRegRows(std::vector<LoadedRegRow> rows);
    // Wraps a change of the browsing model that replaces or empties the rows; their On restore states are
    // forgotten.
    template <typename Fn> void resetWith(Fn fn) {
        beginResetModel();
        fn();
        m_states.assign(m_model.rows().size(), kStateUnknown);
        m_knownStates = 0;
        endResetModel();
    }
    // Rewrites every check box at once and tells the view once; returns the log line of the browsing model.
    QString setAllChecked(bool checked);

    // The On restore column: states found by a RowStateScan, and forgetting them when the disk has changed.
    void setStates(const RowStates& states);
    void clearStates();
    // The row's state, or nothing while it is not known (not yet looked at, or a target a restore refuses).
    std::optional<RestoreState> state(int row) const;
    // Rows whose state is known.
    int knownStates() const { return m_knownStates; }

    ExtensionIconCache& iconCache() { return m_icons; }

signals:
    // A single check box changed (not sent for Select all / Select none).
    void checksChanged();

private:
    static constexpr std::int8_t kStateUnknown = -1;

    BrowseModel& m_model;
    mutable ExtensionIconCache m_icons;
    std::vector<std::int8_t> m_states; // by row: a RestoreState, or kStateUnknown
    int m_knownStates = 0;
};

class CChildView : public QTableView {
    Q_OBJECT
public:
    explicit CChildView(BrowseTableModel* model, QWidget* parent = nullptr);
};

} // namespace sb::cofferview
