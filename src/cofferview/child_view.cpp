/*
 * Shows the BrowseModel's rows in a QTableView without copying them. BrowseTableModel reads each
 * cell straight from m_model.rows() and keeps only two things of its own: one byte per row for the
 * On restore state, and a cache of file type icons. Rows arrive in batches through appendFileRows
 * and appendRegRows, each wrapped in beginInsertRows/endInsertRows, and the state vector is grown
 * to match so its index always follows the row index. Check box edits go back to the browsing
 * model through setData, while setStates and clearStates fill and empty the state column and
 * repaint only the span they touched. CChildView sets the table up as a long flat report.
 */
#include "cofferview/child_view.h"

#include "cofferview/cofferview_texts.h"
#include "common/env_path.h"
#include "common/text.h"

#include <QHeaderView>

#include <algorithm>

namespace sb::cofferview {

namespace {

// Pixel widths by Column, in enum order; kHeaders uses the same order.
constexpr int kColumnWidths[BrowseTableModel::ColumnCount] = {500, 160, 200, 100, 90};
constexpr const char* kHeaders[BrowseTableModel::ColumnCount] = {
    text::kColumnName, text::kColumnSize, text::kColumnProfile, text::kColumnType, text::kColumnState};

} // namespace

// On a cache miss this asks the MIME database by name only, then tries the type's icon, its
// generic icon and finally a plain text icon. Whatever comes out is stored, even a null icon, so
// each extension is looked up once.
QIcon ExtensionIconCache::IconForExtension(const std::string& extension) {
    const QString key = QString::fromStdString(extension);
    auto it = m_icons.constFind(key);
    if (it != m_icons.constEnd())
        return *it;
    // The name alone decides: nothing is created on disk, and the stored path need not exist here.
    const QMimeType type = m_mime.mimeTypeForFile(QStringLiteral("tmp") + key, QMimeDatabase::MatchExtension);
    QIcon icon = QIcon::fromTheme(type.iconName());
    if (icon.isNull())
        icon = QIcon::fromTheme(type.genericIconName());
    if (icon.isNull())
        icon = QIcon::fromTheme(QStringLiteral("text-x-generic"));
    m_icons.insert(key, icon);
    return icon;
}

BrowseTableModel::BrowseTableModel(BrowseModel& model, QObject* parent)
    : QAbstractTableModel(parent)
    , m_model(model) {}

int BrowseTableModel::rowCount(const QModelIndex& parent) const {
    // The table is flat, so only the invisible root has rows.
    return parent.isValid() ? 0 : static_cast<int>(m_model.rows().size());
}

int BrowseTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant BrowseTableModel::data(const QModelIndex& index, int role) const {
    // An index past the current rows yields an empty value rather than reading out of range.
    if (!index.isValid() || static_cast<std::size_t>(index.row()) >= m_model.rows().size())
        return {};
    const BrowseRow& row = m_model.rows()[static_cast<std::size_t>(index.row())];
    switch (role) {
    case Qt::DisplayRole:
        switch (index.column()) {
        case NameColumn:
            // File rows show their path through displayPath, registry rows their name; oneLine
            // keeps either on a single table row.
            return QString::fromStdString(oneLine(row.isFileRow() ? displayPath(row.name()) : row.name()));
        case SizeColumn:
            return QString::fromStdString(row.sizeText());
        case ProfileColumn:
            return QString::fromStdString(oneLine(row.profile));
        case TypeColumn:
            return QString::fromStdString(row.type);
        case StateColumn:
            // The cell stays empty until a scan has stored a state for this row.
            if (const auto known = state(index.row()))
                return QString::fromLatin1(restoreStateWords(*known).column);
            return {};
        }
        break;
    case Qt::ToolTipRole:
        if (index.column() == StateColumn)
            if (const auto known = state(index.row())) {
                // The tooltip joins the state's "would" and "because" texts with nothing between
                // them.
                const RestoreStateWords& words = restoreStateWords(*known);
                return QString::fromLatin1(words.would) + QString::fromLatin1(words.because);
            }
        break;
    case Qt::DecorationRole:
        if (index.column() == NameColumn)
            return m_icons.IconForExtension(row.isFileRow() ? iconExtension(row.name()) : std::string(".reg"));
        break;
    case Qt::CheckStateRole:
        if (index.column() == NameColumn)
            return row.checked ? Qt::Checked : Qt::Unchecked;
        break;
    case Qt::TextAlignmentRole:
        // Sizes are right-aligned so their digits line up; every other column is left-aligned.
        return index.column() == SizeColumn ? int(Qt::AlignRight | Qt::AlignVCenter)
                                            : int(Qt::AlignLeft | Qt::AlignVCenter);
    }
    return {};
}

QVariant BrowseTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= ColumnCount)
        return {};
    if (role == Qt::DisplayRole)
        return QString::fromLatin1(kHeaders[section]);
    if (role == Qt::TextAlignmentRole)
        return section == SizeColumn ? int(Qt::AlignRight | Qt::AlignVCenter) : int(Qt::AlignLeft | Qt::AlignVCenter);
    return {};
}

Qt::ItemFlags BrowseTableModel::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    // There is no ItemIsEditable, so the only change a user can make is the check box in the name
    // column.
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
    if (index.column() == NameColumn)
        f |= Qt::ItemIsUserCheckable;
    return f;
}

bool BrowseTableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    // Only the name column's check state is writable; anything else is refused, and the view keeps
    // its old value.
    if (role != Qt::CheckStateRole || !index.isValid() || index.column() != NameColumn)
        return false;
    // Any value other than Qt::Checked, Qt::PartiallyChecked included, unchecks the row.
    const bool checked = value.toInt() == Qt::Checked;
    m_model.setChecked(static_cast<std::size_t>(index.row()), checked);
    emit dataChanged(index, index, {Qt::CheckStateRole});
    // Sent after dataChanged, once per single toggle; setAllChecked does not send it.
    emit checksChanged();
    return true;
}

void BrowseTableModel::reserveRows(std::uint64_t count) {
    m_model.reserveRows(count);
    // count comes from the loader as 64 bits. The reserve is skipped when it would not grow the
    // vector or could not fit in size_t.
    if (count > m_states.size() && count <= m_states.max_size())
        m_states.reserve(static_cast<std::size_t>(count));
}

void BrowseTableModel::appendFileRows(std::vector<LoadedFileRow> rows) {
    if (rows.empty())
        return;
    const int first = rowCount();
    // Announces rows first through first+n-1 before the browsing model grows; with 10 existing
    // rows and a batch of 3, rows 10 to 12 are announced.
    beginInsertRows({}, first, first + static_cast<int>(rows.size()) - 1);
    m_model.onAddFileRows(std::move(rows));
    // New rows start as unknown, so m_states stays as long as the row list.
    m_states.resize(m_model.rows().size(), kStateUnknown);
    endInsertRows();
}

void BrowseTableModel::appendRegRows(std::vector<LoadedRegRow> rows) {
    if (rows.empty())
        return;
    const int first = rowCount();
    beginInsertRows({}, first, first + static_cast<int>(rows.size()) - 1);
    m_model.onAddRegRows(std::move(rows));
    m_states.resize(m_model.rows().size(), kStateUnknown);
    endInsertRows();
}

void BrowseTableModel::setStates(const RowStates& states) {
    // first starts past the end and last at -1, so if no entry lands in range, last stays below
    // first and no signal is sent. Otherwise one dataChanged spans the lowest to highest row
    // touched; states for rows 7 and 3 repaint rows 3 through 7.
    int first = rowCount();
    int last = -1;
    for (const auto& [row, value] : states) {
        // Rows outside the current list are skipped.
        if (row < 0 || static_cast<std::size_t>(row) >= m_states.size())
            continue;
        std::int8_t& slot = m_states[static_cast<std::size_t>(row)];
        // A row is counted only when it first becomes known, so restating it does not count it
        // twice.
        if (slot == kStateUnknown)
            ++m_knownStates;
        slot = static_cast<std::int8_t>(value);
        first = std::min(first, row);
        last = std::max(last, row);
    }
    if (last >= first)
        emit dataChanged(index(first, StateColumn), index(last, StateColumn), {Qt::DisplayRole, Qt::ToolTipRole});
}

void BrowseTableModel::clearStates() {
    // Keeps one slot per row, all set to unknown, and then repaints the whole state column.
    m_states.assign(m_states.size(), kStateUnknown);
    m_knownStates = 0;
    if (rowCount() > 0)
        emit dataChanged(index(0, StateColumn), index(rowCount() - 1, StateColumn), {Qt::DisplayRole, Qt::ToolTipRole});
}

std::optional<RestoreState> BrowseTableModel::state(int row) const {
    // A negative slot reads as unknown.
    if (row < 0 || static_cast<std::size_t>(row) >= m_states.size() || m_states[static_cast<std::size_t>(row)] < 0)
        return std::nullopt;
    return static_cast<RestoreState>(m_states[static_cast<std::size_t>(row)]);
}

QString BrowseTableModel::setAllChecked(bool checked) {
    // The browsing model changes every check box and returns its log line; the view is then told
    // once for the whole name column instead of once per row.
    const std::string line = checked ? m_model.selectAll() : m_model.selectNone();
    if (rowCount() > 0)
        emit dataChanged(index(0, NameColumn), index(rowCount() - 1, NameColumn), {Qt::CheckStateRole});
    return QString::fromStdString(line);
}

CChildView::CChildView(BrowseTableModel* model, QWidget* parent)
    : QTableView(parent) {
    setObjectName(QStringLiteral("mainList"));
    setModel(model);
    // A report list: no grid, no row numbers, one fixed row height so a long list lays out in constant time.
    setShowGrid(false);
    setWordWrap(false);
    setCornerButtonEnabled(false);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // The row height is the font's line height plus 4 pixels; Fixed mode means rows are never
    // measured against their contents.
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setIconSize(QSize(16, 16));
    // Columns keep their set widths; the last one is not stretched to fill the window.
    horizontalHeader()->setStretchLastSection(false);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    for (int column = 0; column < BrowseTableModel::ColumnCount; ++column)
        setColumnWidth(column, kColumnWidths[column]);
    // What a restore would do is read with the name, before the columns that may lie beyond the window's edge.
    horizontalHeader()->moveSection(BrowseTableModel::StateColumn, BrowseTableModel::NameColumn + 1);
}

} // namespace sb::cofferview
