// The main window's two dockable panes: "Output" with the log, and "Info-pane" with the profile filter, the
// selection totals and the select buttons.
#pragma once

#include "desktop/log_list.h"
#include "restore/browse_model.h"

#include <QComboBox>
#include <QDockWidget>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>

namespace sb::cofferview {

class COutputWnd : public QDockWidget {
    Q_OBJECT
public:
    explicit COutputWnd(QWidget* parent = nullptr);
    desktop::LogList* logList() const { return m_log; }

protected:
    void changeEvent(QEvent* event) override;

private:
    QTabWidget* m_tabs;
    desktop::LogList* m_log;
};

class CInfoPaneDialog : public QWidget {
    Q_OBJECT
public:
    explicit CInfoPaneDialog(QWidget* parent = nullptr);

    void EnableInfoPane(bool enable);
    void setTotals(const SelectionTotals& totals);
    // The profile box mirrors the browsing model's entries.
    void resetProfiles();
    void addProfile(const ProfileEntry& entry);

    QComboBox* profileBox() const { return m_profiles; }
    QLabel* filesTotal() const { return m_files; }
    QLabel* bytesTotal() const { return m_bytes; }
    QLabel* regsTotal() const { return m_regs; }
    QPushButton* selectAllButton() const { return m_selectAll; }
    QPushButton* selectNoneButton() const { return m_selectNone; }

signals:
    // The user chose another entry of the profile box (WM_PROFILE_CHANGED).
    void profileChosen();
    void selectAllClicked();
    void selectNoneClicked();

private:
    QLabel* m_label;
    QComboBox* m_profiles;
    QLabel* m_files;
    QLabel* m_bytes;
    QLabel* m_regs;
    QPushButton* m_selectAll;
    QPushButton* m_selectNone;
};

class CInfoPane : public QDockWidget {
    Q_OBJECT
public:
    explicit CInfoPane(QWidget* parent = nullptr);
    CInfoPaneDialog* dialog() const { return m_dialog; }

private:
    CInfoPaneDialog* m_dialog;
};

} // namespace sb::cofferview
