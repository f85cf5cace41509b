// CMainFrame: the main program's only top-level window (800 x 600, "Stowbox (Version: 1.251)"): the command
// bar, the page of profile cards and a status bar with two panes.
//
// Threads: the count scan runs on its own thread and reaches the frame only through queued calls of the
// onScan* slots; the byte total is handed over with a blocking call (the scan waits until the card shows it,
// unless the frame is stopping the scan).
// While a count scan runs (from a reload until onScanDone) Rescan is disabled and every reload is refused. At
// exit a running scan is asked to stop and joined.
//
// The slots named after commands are what the command bar's actions run; the wizard, the dialogs, the scheduler
// sheet and the updater plug into them.
#pragma once

#include "desktop/launcher_progress.h"
#include "desktop/queued_host.h"
#include "profiles/catalogue.h"

#include <QMainWindow>

#include <cstdint>
#include <map>
#include <memory>

class CChildView;
class CCommandBar;
class CMainPage;
class QAction;
class QLabel;

class CMainFrame : public QMainWindow, private sb::CatalogueHost {
    Q_OBJECT

public:
    explicit CMainFrame(QWidget* parent = nullptr);
    ~CMainFrame() override;

    // The command's action (enabled state, trigger), by its id in the command table.
    QAction* command(int id) const;
    CCommandBar* commandBar() const { return m_commandBar; }
    CMainPage* mainPage() const;
    QLabel* statusPane(int index) const;

    // What the wizard and the dialogs work with.
    sb::ProfileCatalogue& catalogue() { return m_catalogue; }
    // The enabled profiles the page shows (those of the latest reload).
    const sb::ProfileList& shownProfiles() const { return m_shown; }
    sb::desktop::LauncherProgress& launcherProgress() { return m_launcher; }
    // Reloads the catalogue and rebuilds the page (after the Profiles dialog's OK, Rescan, the page's first
    // showing). Returns false, doing nothing, while a count scan runs.
    bool catalogueReload();
    bool scanRunning() const { return m_reload->scanRunning(); }
    // Set by the backup command while its wizard runs.
    bool backupRunning() const { return m_backupRunning; }
    void setBackupRunning(bool running) { m_backupRunning = running; }

    // A companion program's path in the running executable's folder.
    static QString companionPath(const QString& name);
    // Starts program with arguments, detached, without a shell; a failure is ignored.
    static bool startCompanion(const QString& program, const QStringList& arguments);

    static constexpr const char* kArchiveFilter = "Stowbox archive file (*.bk)";

public slots:
    // Commands.
    void onBackup();
    void onProfiles();
    void onRestore();
    void onRescan();
    void onScheduler();
    void onSettings();
    void onCheckUpdate();
    void onVisitWebsite();
    void onHelpTopics();
    void onCustomItems();
    void onCofferViewer();
    void onScriptDebugger();
    void onAbout();

    // Opens archive in the archive browser (the second half of Restore, after the file dialog).
    void openInCofferview(const QString& archive);

    // Messages from the page and the workers.
    void onPageLoaded();
    void onScanRegs(int profileId, quint64 registryItems);
    void onScanFiles(int profileId, quint64 fileItems);
    void onScanBytes(int profileId, quint64 byteTotal);
    void onScanDone();
    // The backup job's percentage, shown on the launcher while the wizard runs.
    void onJobProgress(int percent);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // CatalogueHost: profilesReloaded on the frame's thread, the rest on the scan thread.
    void profilesReloaded(const sb::ProfileList& enabled) override;
    void scanRegs(int profileId, std::uint64_t registryItems) override;
    void scanFiles(int profileId, std::uint64_t fileItems) override;
    void scanBytes(int profileId, std::uint64_t byteTotal) override;
    void scanDone() override;

    void createActions();
    void updateCommandStates();
    void stopCountScan();

    sb::ProfileCatalogue& m_catalogue;
    sb::ProfileList m_shown;
    std::unique_ptr<sb::CatalogueReload> m_reload;
    sb::desktop::LauncherProgress m_launcher;
    std::map<int, QAction*> m_actions;
    CCommandBar* m_commandBar = nullptr;
    CChildView* m_view = nullptr;
    QLabel* m_panes[2] = {nullptr, nullptr};
    bool m_pageLoaded = false;
    bool m_backupRunning = false;
    // The scan thread's way in; closed while a scan is stopped, so a scan waiting in scanBytes can end and be
    // joined.
    sb::desktop::QueuedHost<CMainFrame> m_scanCalls{this};
};
