// The archive browser's main window: the list of one archive's stored files and registry keys, the Output and
// Info-pane panes, the toolbar and menus with their command table, the status bar with its load progress, and
// the two restore commands.
//
// The loader reaches the window only through queued calls onto the window's thread; their slots carry the names
// of the window messages they stand for.
#pragma once

#include "cofferview/child_view.h"
#include "cofferview/panes.h"
#include "cofferview/row_state_scan.h"
#include "desktop/launcher_progress.h"
#include "desktop/queued_host.h"
#include "offsite/rclone.h"
#include "restore/browse_model.h"

#include <QAction>
#include <QHash>
#include <QLabel>
#include <QMainWindow>
#include <QProgressBar>
#include <QStringList>

#include <memory>
#include <vector>

namespace sb::cofferview {

// Command ids, as the command table numbers them.
enum CommandId : int {
    ID_FILE_OPEN = 57601,
    ID_FILE_RESTORE = 32772,
    ID_FILE_RESTORE_SELECTED = 32782,
    ID_FILE_SELECT_ALL = 32783,
    ID_FILE_SELECT_NONE = 32784,
    ID_FILE_OPTIONS = 32780,
    ID_APP_EXIT = 57665,
    ID_VIEW_LOG_PANE = 32781,
    ID_VIEW_INFO_PANE = 310,
    ID_VIEW_STATUS_BAR = 59393,
    ID_HELP = 57670,
    ID_FILE_WEBSITE = 32778,
    ID_APP_ABOUT = 57664,
    ID_FILE_HISTORY = 32785,
    ID_FILE_OPEN_REMOTE = 32786,
};

// The archive path of a command line (the arguments after the program name): the first argument that is not a
// flag; later arguments and flags are ignored. A flag begins with "-" (not "/", which begins every absolute path
// here).
class CCofferviewCmdLine {
public:
    explicit CCofferviewCmdLine(const QStringList& arguments);
    const QString& archivePath() const { return m_path; }

private:
    QString m_path;
};

class CMainFrame : public QMainWindow {
    Q_OBJECT
public:
    explicit CMainFrame(QString commandLinePath = {}, QWidget* parent = nullptr);
    ~CMainFrame() override;

    void LoadArchive(const QString& path);
    // Fetches an archive from an rclone remote (REMOTE:PATH) into a private temporary file, with rclone's progress
    // in a dialog whose Cancel stops it, then loads that file. A failure is logged and shown; what was loaded
    // stays then. The fetched file is removed when another archive is loaded or the window goes.
    void OpenRemote(const QString& location);
    void UpdateTotals();

    QAction* action(CommandId id) const { return m_actions.value(id); }
    const BrowseModel& model() const { return m_model; }
    BrowseTableModel* tableModel() const { return m_table; }
    CChildView* view() const { return m_view; }
    COutputWnd* outputPane() const { return m_output; }
    CInfoPane* infoPane() const { return m_info; }
    desktop::LogList* logList() const { return m_output->logList(); }
    QProgressBar* loadProgress() const { return m_progress; }
    QLabel* messagePane() const { return m_message; }

public slots:
    void WM_ADD_FILE_ROW(std::vector<sb::LoadedFileRow> rows);
    void WM_ADD_REG_ROW(std::vector<sb::LoadedRegRow> rows);
    void WM_WORK_DONE();
    void WM_LOG_LINE(const QString& text);
    void WM_WORK_PROGRESS(int percent);
    void WM_BUSY(bool on);
    void WM_ADD_PROFILE(qint64 id, const QString& name);
    void WM_CHECKS_CHANGED();
    void WM_PROFILE_CHANGED();
    void WM_ROW_STATES(const sb::cofferview::RowStates& states);

    void OnFileOpen();
    // Lists the time-stamped archives of a folder (the loaded archive's, else one the user picks) and loads the
    // one chosen.
    void OnFileHistory();
    // Asks for REMOTE:PATH and opens it (OpenRemote).
    void OnFileOpenRemote();
    void OnRestore();
    void OnRestoreSelected();
    void OnSelectAll();
    void OnSelectNone();
    void OnOptions();
    void OnAbout();

signals:
    // A load has ended and the model is idle again.
    void loadFinished();

protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    class LoaderBridge;

    void createCommands();
    void createMenusAndToolbar();
    void updateCommands();
    void writeLogFileAtExit();
    // The On restore column is looked at again from the start after a load and after a restore, and dropped
    // (with the results still on their way) before anything replaces the rows or writes to the disk.
    void startStateScan();
    void stopStateScan();

    // The fetched copy of a remote archive that is loaded; declared first so it goes last, after every reader.
    std::shared_ptr<FetchedFile> m_fetched;
    std::unique_ptr<LoaderBridge> m_bridge;
    BrowseModel m_model;
    BrowseTableModel* m_table;
    CChildView* m_view;
    COutputWnd* m_output;
    CInfoPane* m_info;
    QLabel* m_message;
    QProgressBar* m_progress;
    desktop::LauncherProgress m_launcher;
    QHash<int, QAction*> m_actions;
    bool m_logWritten = false;
    desktop::QueuedHost<CMainFrame> m_stateHost;
    std::unique_ptr<RowStateScan> m_stateScan;
};

} // namespace sb::cofferview
