// The history of an output folder: its time-stamped archives, oldest first, with their size, file and registry
// counts and profiles. Choosing one (double-click or Open) hands its path to the caller, which loads it.
#pragma once

#include "offsite/archive_history.h"

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>

#include <vector>

namespace sb::cofferview {

class CHistoryDialog : public QDialog {
    Q_OBJECT
public:
    explicit CHistoryDialog(const QString& folder, QWidget* parent = nullptr);

    // Lists the folder again; a folder that cannot be read leaves the list empty with the reason shown.
    void setFolder(const QString& folder);
    // The archive chosen when the dialog was accepted; empty before.
    QString chosenPath() const { return m_chosen; }

    QTreeWidget* list() const { return m_list; }
    QLabel* folderLabel() const { return m_folderLabel; }
    QPushButton* openButton() const { return m_open; }

    void accept() override;

private:
    QString m_folder;
    QString m_chosen;
    QLabel* m_folderLabel;
    QTreeWidget* m_list;
    QPushButton* m_open;
    std::vector<HistoryEntry> m_entries;
};

} // namespace sb::cofferview
