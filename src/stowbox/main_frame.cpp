// The main window (see main_frame.h).
#include "stowbox/main_frame.h"

#include "common/util.h"
#include "desktop/themed_icon.h"
#include "desktop/web_pages.h"
#include "profiles/shipped_data.h"
#include "stowbox/about_dialog.h"
#include "stowbox/app_settings.h"
#include "stowbox/child_view.h"
#include "stowbox/command_bar.h"
#include "stowbox/commands.h"
#include "stowbox/dialogs/custom_items_dialog.h"
#include "stowbox/dialogs/dialog_support.h"
#include "stowbox/dialogs/profile_dialogs.h"
#include "stowbox/profile_card.h"
#include "stowbox/scheduler/scheduler_sheet.h"
#include "stowbox/settings/settings_sheet.h"
#include "stowbox/update/offer_update.h"
#include "stowbox/wizard/backup_wizard.h"

#include <QAction>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QStatusBar>
#include <QTimer>

namespace {

constexpr int kWidth = 800;
constexpr int kHeight = 600;

} // namespace

// m_catalogue is declared before m_reload, so it is already bound when the reload is built. The
// reload reports back through the CatalogueHost overrides of this frame. The cast to that private
// base is allowed inside a member.
CMainFrame::CMainFrame(QWidget* parent)
    : QMainWindow(parent)
    , m_catalogue(sb::ProfileCatalogue::instance())
    , m_reload(std::make_unique<sb::CatalogueReload>(static_cast<sb::CatalogueHost&>(*this), m_catalogue)) {
    setObjectName(QStringLiteral("CMainFrame"));
    setWindowTitle(sb::app::titleWithVersion());
    setWindowIcon(sb::desktop::themedIcon(QStringLiteral("stowbox")));
    resize(kWidth, kHeight);

    // The actions must exist first, because the command bar is built from m_actions.
    createActions();
    m_commandBar = new CCommandBar(m_actions, this);
    setMenuWidget(m_commandBar);

    m_view = new CChildView(this);
    setCentralWidget(m_view);

    // Two blank panes: a normal one and one at the right.
    m_panes[0] = new QLabel(QStringLiteral(" "), this);
    // Pane 0 takes the spare width with stretch 1. Pane 1 is permanent and so sits at the right
    // end.
    m_panes[1] = new QLabel(QStringLiteral(" "), this);
    statusBar()->addWidget(m_panes[0], 1);
    statusBar()->addPermanentWidget(m_panes[1]);

    // No scan has started yet, so this sets Rescan from the reload's current state.
    updateCommandStates();
}

CMainFrame::~CMainFrame() {
    // The scan is stopped while the frame and its members still exist.
    stopCountScan();
}

void CMainFrame::createActions() {
    using Slot = void (CMainFrame::*)();
    // Every id in kCommands needs an entry, because handlers.at() throws std::out_of_range for a
    // missing one. A null slot stands for Exit, which closes the window.
    const std::map<int, Slot> handlers = {
        {ID_FILE_BACKUP, &CMainFrame::onBackup},
        {ID_FILE_BACKUPCUSTOM, &CMainFrame::onProfiles},
        {ID_FILE_RESTORE, &CMainFrame::onRestore},
        {ID_FILE_RESCAN, &CMainFrame::onRescan},
        {ID_FILE_SCHEDULER, &CMainFrame::onScheduler},
        {ID_FILE_SETTINGS, &CMainFrame::onSettings},
        {ID_FILE_CHECKUPDATE, &CMainFrame::onCheckUpdate},
        {ID_FILE_VISITWEBSITE, &CMainFrame::onVisitWebsite},
        {ID_FILE_HELPTOPICS, &CMainFrame::onHelpTopics},
        {ID_FILE_CUSTOM, &CMainFrame::onCustomItems},
        {ID_FILE_CV, &CMainFrame::onCofferViewer},
        {ID_FILE_SCRIPTDEBUGGER, &CMainFrame::onScriptDebugger},
        {ID_APP_ABOUT, &CMainFrame::onAbout},
        {ID_APP_EXIT, nullptr},
    };
    for (const CommandInfo& info : kCommands) {
        auto* action = new QAction(sb::desktop::themedIcon(QString::fromLatin1(info.icon)),
                                   QString::fromLatin1(info.menuText), this);
        action->setObjectName(QString::fromLatin1(info.name));
        action->setData(static_cast<int>(info.id));
        QString plain = QString::fromLatin1(info.menuText);
        // For example, "&Backup" becomes "Backup" for the tool tip and the status tip.
        plain.remove('&');
        action->setToolTip(plain);
        action->setStatusTip(plain);
        const Slot slot = handlers.at(info.id);
        if (slot)
            connect(action, &QAction::triggered, this, slot);
        else
            connect(action, &QAction::triggered, this, &QWidget::close);
        // emplace keeps the first action if an id occurs twice in the table.
        m_actions.emplace(info.id, action);
    }
    // The script debugger is a separate program that few installations carry: without it the command would do
    // nothing, so it is not offered.
    m_actions.at(ID_FILE_SCRIPTDEBUGGER)
        ->setVisible(QFileInfo::exists(companionPath(QStringLiteral("scriptdebugger"))));
}

QAction* CMainFrame::command(int id) const {
    // An unknown id gives null here, unlike the at() calls elsewhere in this file.
    const auto found = m_actions.find(id);
    return found == m_actions.end() ? nullptr : found->second;
}

CMainPage* CMainFrame::mainPage() const {
    return m_view->page();
}

QLabel* CMainFrame::statusPane(int index) const {
    // Only indices 0 and 1 exist; any other index gives null.
    return index >= 0 && index < 2 ? m_panes[index] : nullptr;
}

void CMainFrame::updateCommandStates() {
    // Rescan is the only command whose state depends on the scan.
    m_actions.at(ID_FILE_RESCAN)->setEnabled(!m_reload->scanRunning());
}

// The main page is ready once the window is shown: the first reload runs from the event loop right after.
void CMainFrame::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // m_pageLoaded is never reset, so hiding and showing the window again does not reload.
    if (!m_pageLoaded) {
        m_pageLoaded = true;
        sb::desktop::postTo(this, [](CMainFrame* frame) { frame->onPageLoaded(); });
    }
}

void CMainFrame::closeEvent(QCloseEvent* event) {
    stopCountScan();
    QMainWindow::closeEvent(event);
}

void CMainFrame::stopCountScan() {
    // A scan waiting for its byte total to be shown would never be joined otherwise.
    m_scanCalls.close();
    m_reload->stopScan();
    // Rescan is updated from the reload's state after the stop.
    updateCommandStates();
}

bool CMainFrame::catalogueReload() {
    // While a scan runs, nothing is reloaded and Rescan stays disabled.
    if (m_reload->scanRunning())
        return false;
    // The reopen is needed because an earlier stopCountScan may have left the channel closed, and
    // the new scan's calls must reach the frame.
    m_scanCalls.reopen();
    const bool started = m_reload->reload();
    updateCommandStates();
    return started;
}

void CMainFrame::profilesReloaded(const sb::ProfileList& enabled) {
    // The copy backs shownProfiles(), so it always matches what the page was last given.
    m_shown = enabled;
    mainPage()->setProfiles(enabled, QString::fromStdString(sb::iconsFolder()));
}

void CMainFrame::scanRegs(int profileId, std::uint64_t registryItems) {
    // This is called on the scan thread. The count is handed to the frame's thread and the call
    // returns at once.
    m_scanCalls.post([profileId, registryItems](CMainFrame* f) { f->onScanRegs(profileId, registryItems); });
}

void CMainFrame::scanFiles(int profileId, std::uint64_t fileItems) {
    m_scanCalls.post([profileId, fileItems](CMainFrame* f) { f->onScanFiles(profileId, fileItems); });
}

void CMainFrame::scanBytes(int profileId, std::uint64_t byteTotal) {
    // Unlike the other scan callbacks, this one uses send rather than post.
    m_scanCalls.send([profileId, byteTotal](CMainFrame* f) { f->onScanBytes(profileId, byteTotal); });
}

void CMainFrame::scanDone() {
    m_scanCalls.post([](CMainFrame* f) { f->onScanDone(); });
}

void CMainFrame::onPageLoaded() {
    catalogueReload();
}

void CMainFrame::onScanRegs(int profileId, quint64 registryItems) {
    // The card may not exist, for instance for an id the page does not show. The count is then
    // dropped.
    if (CProfileCard* card = mainPage()->card(profileId))
        card->setRegistryCount(registryItems);
}

void CMainFrame::onScanFiles(int profileId, quint64 fileItems) {
    if (CProfileCard* card = mainPage()->card(profileId))
        card->setFileCount(fileItems);
}

void CMainFrame::onScanBytes(int profileId, quint64 byteTotal) {
    if (CProfileCard* card = mainPage()->card(profileId))
        card->setByteTotal(byteTotal);
}

void CMainFrame::onScanDone() {
    // The reload learns that the scan ended before Rescan is enabled again.
    m_reload->scanFinished();
    updateCommandStates();
}

void CMainFrame::onJobProgress(int percent) {
    m_launcher.setProgress(percent);
}

void CMainFrame::onBackup() {
    // The wizard is modal, but a start-up option or a second trigger could still reach here while it runs.
    if (m_backupRunning) {
        QMessageBox::information(this, QStringLiteral("Information"),
                                 QString::fromUtf8(sb::gui::wizard_text::kBackupAlreadyRunning));
        return;
    }
    // The flag is set before the wizard exists and cleared only after exec returns.
    m_backupRunning = true;
    sb::BackupRequest request = sb::gui::initialBackupRequest();
    sb::gui::CBackupWizard wizard(
        request, m_catalogue, [this](int percent) { onJobProgress(percent); }, this);
    // The launcher starts at 0 for this run and is cleared once the wizard closes.
    m_launcher.setProgress(0);
    wizard.exec();
    m_launcher.clear();
    m_backupRunning = false;
}

void CMainFrame::onProfiles() {
    sb::gui::CCustomBackupDialog dialog(m_catalogue, this);
    // Cancel leaves the stored list and the page as they were.
    if (dialog.exec() != QDialog::Accepted)
        return;
    // The user's new choice must show even while the previous list is still being counted.
    if (!catalogueReload()) {
        // Example: a scan of the old list is still running, so the first reload returns false. The
        // scan is stopped and the second reload then starts. That reload's result is not checked.
        stopCountScan();
        catalogueReload();
    }
}

void CMainFrame::onCustomItems() {
    sb::gui::CCustomItemsDialog dialog(this);
    dialog.exec();
}

void CMainFrame::onScheduler() {
    sb::gui::CSchedulerSheet sheet(m_catalogue, this);
    sheet.exec();
}

void CMainFrame::onCheckUpdate() {
    sb::gui::checkUpdateCommand(this);
}

void CMainFrame::onRestore() {
    QFileDialog dialog(this);
    dialog.setObjectName(QStringLiteral("restoreFileDialog"));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilter(QString::fromLatin1(kArchiveFilter));
    dialog.setDefaultSuffix(QStringLiteral("bk"));
    // dialogFolder() is called without a path, so the dialog opens in the home folder.
    dialog.setDirectory(sb::gui::dialogFolder());
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    openInCofferview(dialog.selectedFiles().constFirst());
}

void CMainFrame::openInCofferview(const QString& archive) {
    // Not checked first: a missing browser simply does not start.
    startCompanion(companionPath(QStringLiteral("cofferview")), {archive});
}

void CMainFrame::onRescan() {
    catalogueReload();
}

void CMainFrame::onSettings() {
    CSettingsSheet sheet(this);
    sheet.exec();
}

void CMainFrame::onVisitWebsite() {
    sb::desktop::openWebPage(sb::desktop::productPageUrl());
}
void CMainFrame::onHelpTopics() {
    sb::desktop::openHelpPage(this, sb::shippedHelpPage());
}

void CMainFrame::onCofferViewer() {
    const QString program = companionPath(QStringLiteral("cofferview"));
    // Unlike openInCofferview, this checks that the program exists before starting it.
    if (QFileInfo::exists(program))
        startCompanion(program, {});
}

void CMainFrame::onScriptDebugger() {
    const QString program = companionPath(QStringLiteral("scriptdebugger"));
    if (QFileInfo::exists(program))
        startCompanion(program, {});
}

void CMainFrame::onAbout() {
    CAboutDlg about(this);
    about.exec();
}

QString CMainFrame::companionPath(const QString& name) {
    // Example: the executable folder "/opt/sb" with name "cofferview" gives "/opt/sb/cofferview".
    return QString::fromStdString(sb::executableFolder()) + '/' + name;
}

bool CMainFrame::startCompanion(const QString& program, const QStringList& arguments) {
    // The program runs independently of this process. The callers in this file ignore the returned
    // result.
    return QProcess::startDetached(program, arguments);
}
