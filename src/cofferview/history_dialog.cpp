/*
 * Shows the archives of one folder, as listed by listHistory, in a single-column-selectable tree
 * and returns the path of the one picked. setFolder rebuilds both the rows and m_entries together,
 * storing each row's index into m_entries in the row's first column. That stored index is how
 * accept maps the current row back to its entry's path. The Folder button and the constructor both
 * go through setFolder, so the list, the label and the Open button always reflect the last folder
 * read.
 */
#include "cofferview/history_dialog.h"

#include "common/util.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QVBoxLayout>

namespace sb::cofferview {

namespace {

// Joins names with ", ": {"a", "b"} gives "a, b"; an empty vector gives an empty string.
QString joined(const std::vector<std::string>& parts) {
    QStringList list;
    for (const std::string& p : parts)
        list << QString::fromStdString(p);
    return list.join(QStringLiteral(", "));
}

} // namespace

CHistoryDialog::CHistoryDialog(const QString& folder, QWidget* parent)
    : QDialog(parent)
    , m_folderLabel(new QLabel(this))
    , m_list(new QTreeWidget(this))
    , m_open(new QPushButton(QStringLiteral("&Open"), this)) {
    setWindowTitle(QStringLiteral("Archive history"));
    m_list->setHeaderLabels({QStringLiteral("Time"), QStringLiteral("Size"), QStringLiteral("Files"),
                             QStringLiteral("Registry"), QStringLiteral("Profiles")});
    m_list->setRootIsDecorated(false);
    m_list->setUniformRowHeights(true);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->header()->setStretchLastSection(true);
    m_folderLabel->setWordWrap(true);
    m_folderLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* choose = new QPushButton(QStringLiteral("&Folder..."), this);
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(choose, QDialogButtonBox::ActionRole);
    buttons->addButton(m_open, QDialogButtonBox::AcceptRole);
    buttons->addButton(QDialogButtonBox::Cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_folderLabel);
    layout->addWidget(m_list, 1);
    layout->addWidget(buttons);
    resize(720, 420);

    connect(buttons, &QDialogButtonBox::accepted, this, &CHistoryDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Double-click goes through the override of accept, so it sets the chosen path like Open does.
    connect(m_list, &QTreeWidget::itemDoubleClicked, this, [this] { accept(); });
    connect(m_list, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* current) { m_open->setEnabled(current != nullptr); });
    // The picker starts at the folder shown now; cancelling it returns an empty string and keeps
    // the current list.
    connect(choose, &QPushButton::clicked, this, [this] {
        const QString folder =
            QFileDialog::getExistingDirectory(this, QStringLiteral("Folder of the archives"), m_folder);
        if (!folder.isEmpty())
            setFolder(folder);
    });
    setFolder(folder);
}

// Everything is cleared before reading, so a failure leaves an empty list with Open disabled.
void CHistoryDialog::setFolder(const QString& folder) {
    m_folder = folder;
    m_list->clear();
    m_entries.clear();
    m_open->setEnabled(false);
    try {
        // Only entries whose archive is set are kept, so the count in the label and the rows cover
        // archives alone.
        for (HistoryEntry& e : listHistory(folder.toStdString(), true, StampNames::configured()))
            if (e.archive)
                m_entries.push_back(std::move(e));
    } catch (const std::exception& e) {
        m_folderLabel->setText(QString::fromStdString(e.what()));
        return;
    }
    // For example "3 archives in /backups"; this replaces any error text left by an earlier
    // folder.
    m_folderLabel->setText(QStringLiteral("%1 archives in %2").arg(m_entries.size()).arg(folder));
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        const HistoryEntry& e = m_entries[i];
        auto* item = new QTreeWidgetItem(m_list, {QString::fromStdString(e.time.text()),
                                                  QString::fromStdString(humanSize(e.size)), QString::number(e.files),
                                                  QString::number(e.regs), joined(e.profiles)});
        // The row keeps its index into m_entries, which was filled in the same order, so accept
        // finds the entry without matching texts.
        item->setData(0, Qt::UserRole, static_cast<qulonglong>(i));
        item->setToolTip(0, QString::fromStdString(e.path));
    }
    // The newest is the one most often wanted.
    if (m_list->topLevelItemCount() > 0)
        m_list->setCurrentItem(m_list->topLevelItem(m_list->topLevelItemCount() - 1));
    // Only the first four columns are fitted; Profiles stretches to the remaining width.
    for (int c = 0; c < 4; ++c)
        m_list->resizeColumnToContents(c);
}

// With no current row the dialog stays open and m_chosen stays empty.
void CHistoryDialog::accept() {
    QTreeWidgetItem* item = m_list->currentItem();
    if (item == nullptr)
        return;
    // m_chosen is set before QDialog::accept, so the caller can read it as soon as exec returns.
    m_chosen = QString::fromStdString(m_entries[item->data(0, Qt::UserRole).toULongLong()].path);
    QDialog::accept();
}

} // namespace sb::cofferview
