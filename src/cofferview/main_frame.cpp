/*
 * Runs the archive browser's main window: it builds every QAction from a command table, lays out
 * the view, the log and info panes and the status bar, and routes commands to the model. Loading
 * happens through LoaderBridge, which gathers the loader's calls and replays them on the window's
 * thread into the model and the table. When loading is done, a background row-state scan starts.
 * Each change of the rows, such as a new load, a profile change or a restore, stops that scan
 * first and starts it again afterwards. A remote archive is fetched through CFetchDialog, and the
 * window keeps the FetchedFile while that copy is the loaded archive.
 */
#include "cofferview/main_frame.h"

#include "cofferview/fetch_dialog.h"
#include "cofferview/history_dialog.h"

#include "cofferview/artwork.h"
#include "cofferview/cofferview_settings.h"
#include "cofferview/cofferview_texts.h"
#include "cofferview/dialogs.h"
#include "cofferview/restore_selected.h"
#include "cofferview/restore_wizard.h"
#include "desktop/queued_host.h"
#include "desktop/themed_icon.h"
#include "desktop/web_pages.h"
#include "profiles/shipped_data.h"

#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QUrl>

#include <functional>
#include <iterator>
#include <mutex>
#include <utility>

namespace sb::cofferview {

namespace {

// One row of the command table: what the menu says, the status-bar prompt and tool tip (before and after "\n"),
// and the icon of its toolbar button.
struct CommandSpec {
    // Each entry becomes one QAction in createCommands, looked up later by this id.
    CommandId id;
    const char* menuText;
    // Status tip and tool tip separated by "\n"; without "\n" both get the whole text.
    const char* prompt;
    // Null for commands that get no icon (the View toggles); otherwise passed to themedIcon with
    // fallbackIcon.
    const char* themeIcon;
    QStyle::StandardPixmap fallbackIcon;
};

// Order here sets neither menus nor toolbar; createMenusAndToolbar places the actions by id.
constexpr CommandSpec kCommands[] = {
    {ID_FILE_OPEN, "&Open", "Open archive\nOpen", "document-open", QStyle::SP_DialogOpenButton},
    {ID_FILE_HISTORY, "&History...", "Open an archive from the history of a folder\nHistory", "document-open-recent",
     QStyle::SP_FileDialogContentsView},
    {ID_FILE_OPEN_REMOTE, "Open &Remote...", "Open an archive on an rclone remote (REMOTE:PATH)\nOpen Remote",
     "folder-remote", QStyle::SP_DriveNetIcon},
    {ID_FILE_RESTORE, "&Restore", "Restore archive\nRestore", "document-revert", QStyle::SP_BrowserReload},
    {ID_FILE_RESTORE_SELECTED, "R&estore Selected", "Restore selected files\nRestore selected", "edit-undo",
     QStyle::SP_ArrowBack},
    {ID_FILE_SELECT_ALL, "&Select all", "Select all files\nSelect All", "edit-select-all", QStyle::SP_DialogYesButton},
    {ID_FILE_SELECT_NONE, "Se&lect none", "Do not select files\nSelect None", "edit-clear", QStyle::SP_DialogNoButton},
    {ID_FILE_OPTIONS, "O&ptions", "Show options\nOptions", "preferences-system", QStyle::SP_FileDialogDetailedView},
    {ID_APP_EXIT, "E&xit", "Quit Coffer Viewer\nQuit", "application-exit", QStyle::SP_DialogCloseButton},
    {ID_VIEW_LOG_PANE, "&Log Pane", "Show or hide log pane", nullptr, QStyle::SP_CustomBase},
    {ID_VIEW_INFO_PANE, "Info Pane", "Show or hide info-pane", nullptr, QStyle::SP_CustomBase},
    {ID_VIEW_STATUS_BAR, "&Status Bar", "Show or hide the status bar\nToggle Status Bar", nullptr,
     QStyle::SP_CustomBase},
    {ID_HELP, "&Help", "Show help topics\nHelp", "help-contents", QStyle::SP_DialogHelpButton},
    {ID_FILE_WEBSITE, "&Website", "Visit our website\nWebsite", "internet-web-browser", QStyle::SP_DriveNetIcon},
    {ID_APP_ABOUT, "&About", "Display program information, version number and copyright\nAbout", "help-about",
     QStyle::SP_MessageBoxInformation},
};

// CommandId(0) marks a separator in the toolbar.
constexpr CommandId kToolbar[] = {
    ID_FILE_OPEN, ID_FILE_RESTORE_SELECTED, ID_FILE_RESTORE, CommandId(0), ID_FILE_SELECT_ALL, ID_FILE_SELECT_NONE,
    CommandId(0), ID_FILE_OPTIONS,          CommandId(0),    ID_HELP,      ID_FILE_WEBSITE};

// Keys of the workspace values written in closeEvent and read back in the constructor.
constexpr const char* kStateValue = "State";
constexpr const char* kGeometryValue = "Geometry";

} // namespace

// The first argument not starting with '-' is the archive; later ones are ignored. {"-x", "a.bk",
// "b.bk"} gives "a.bk"; no such argument gives an empty path.
CCofferviewCmdLine::CCofferviewCmdLine(const QStringList& arguments) {
    for (const QString& argument : arguments) {
        if (argument.startsWith(QLatin1Char('-')))
            continue;
        m_path = argument;
        break;
    }
}

// Hands the loader's calls to the window's thread. Everything is passed by value, so the loader never waits for
// the window, and a window that is going away can stop and join it.
//
// The calls are gathered, in order, while the window is busy, and one queued call takes all of them: a loader
// faster than the window would otherwise leave many batches queued, each an insertion into the list and each
// percentage a repaint, all handled in one go before the window answers a person again. Taken together, the rows
// up to the next other call go into the list as one insertion, followed by the last percentage among them.
class CMainFrame::LoaderBridge : public LoaderHost {
public:
    explicit LoaderBridge(CMainFrame* frame)
        : m_frame(frame) {}

    // Non-row calls are wrapped as functions and replayed in order among the gathered rows.
    void loadStarted(const std::string& path) override {
        call([path](CMainFrame* f) { f->m_model.onLoadStarted(path); });
    }
    void logLine(const std::string& text) override {
        call([line = QString::fromStdString(text)](CMainFrame* f) { f->WM_LOG_LINE(line); });
    }
    void busy(bool on) override {
        call([on](CMainFrame* f) { f->WM_BUSY(on); });
    }
    // Only the percentage is gathered, so several in a row collapse to the last one when taken.
    void workProgress(int percent) override {
        gather([&](Call& c) { c.percent = percent; });
    }
    void addProfile(std::int64_t id, const std::string& name) override {
        call([id, name = QString::fromStdString(name)](CMainFrame* f) { f->WM_ADD_PROFILE(id, name); });
    }
    // Runs as an ordinary call, so it reaches the table before any rows gathered after it.
    void rowsExpected(std::uint64_t count) override {
        call([count](CMainFrame* f) { f->m_table->reserveRows(count); });
    }
    // The rows are moved into the gathered call; no copy is made on the loader's thread.
    void addFileRows(std::vector<LoadedFileRow> rows) override {
        gather([&](Call& c) { c.files = std::move(rows); });
    }
    void addRegRows(std::vector<LoadedRegRow> rows) override {
        gather([&](Call& c) { c.regs = std::move(rows); });
    }
    void workDone() override {
        call([](CMainFrame* f) { f->WM_WORK_DONE(); });
    }

private:
    // One call of the loader: rows, a percentage, or anything else as a function.
    struct Call {
        // Set for a general call; such a call carries no rows or percentage.
        std::function<void(CMainFrame*)> run;
        std::vector<LoadedFileRow> files;
        std::vector<LoadedRegRow> regs;
        // -1 means the call carries no percentage.
        int percent = -1;
    };
    // Shared between the bridge and every posted take. takeQueued is true from the gather that
    // posts a take until that take swaps the calls out.
    struct Feed {
        std::mutex mutex;
        std::vector<Call> calls;
        bool takeQueued = false;
    };

    // An empty target just swaps with the new rows, so the first batch moves no elements.
    template <typename Row> static void append(std::vector<Row>& to, std::vector<Row>& rows) {
        if (to.empty())
            to.swap(rows);
        else
            to.insert(to.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
    }

    // On the window's thread: runs every call gathered so far, in order.
    static void take(Feed& feed, CMainFrame* f) {
        // The calls are swapped out under the lock and run without it, so the loader never waits
        // while the window inserts rows. Clearing takeQueued here lets the next gather post a
        // fresh take.
        std::vector<Call> calls;
        {
            std::lock_guard lock(feed.mutex);
            calls.swap(feed.calls);
            feed.takeQueued = false;
        }
        std::vector<LoadedFileRow> files;
        std::vector<LoadedRegRow> regs;
        int percent = -1;
        // Gathered file rows go in first, then registry rows, then the last percentage, each at
        // most once per flush.
        const auto flush = [&] {
            if (!files.empty())
                f->WM_ADD_FILE_ROW(std::exchange(files, {}));
            if (!regs.empty())
                f->WM_ADD_REG_ROW(std::exchange(regs, {}));
            if (percent >= 0)
                f->WM_WORK_PROGRESS(std::exchange(percent, -1));
        };
        // Example: file rows A, 10 %, file rows B, 20 %, a log line, file rows C. This gives one
        // insertion of A and B, then 20 %, then the log line, then one insertion of C.
        for (Call& c : calls) {
            if (c.run) {
                // Gathered rows and the percentage are flushed before a general call, so it sees
                // everything that came before it.
                flush();
                c.run(f);
                continue;
            }
            // File rows all come before registry rows, so gathering each kind keeps the archive's order.
            append(files, c.files);
            append(regs, c.regs);
            if (c.percent >= 0)
                percent = c.percent;
        }
        flush();
    }

    // Only the gather that finds no take pending posts one; fifty gathers between two takes post a
    // single take.
    template <typename Fn> void gather(Fn fill) {
        bool queue = false;
        {
            std::lock_guard lock(m_feed->mutex);
            fill(m_feed->calls.emplace_back());
            queue = !m_feed->takeQueued;
            m_feed->takeQueued = true;
        }
        if (queue)
            m_frame.post([feed = m_feed](CMainFrame* f) { take(*feed, f); });
    }
    // fn is moved into the Call, so a general call is gathered like rows and keeps its place in
    // the order.
    template <typename Fn> void call(Fn fn) {
        gather([&](Call& c) { c.run = std::move(fn); });
    }

    desktop::QueuedHost<CMainFrame> m_frame;
    std::shared_ptr<Feed> m_feed = std::make_shared<Feed>();
};

// m_table is built on m_model, and m_view shows m_table, so these three share the rows.
CMainFrame::CMainFrame(QString commandLinePath, QWidget* parent)
    : QMainWindow(parent)
    , m_bridge(std::make_unique<LoaderBridge>(this))
    , m_model(commandLinePath.toStdString())
    , m_table(new BrowseTableModel(m_model, this))
    , m_view(new CChildView(m_table, this))
    , m_output(new COutputWnd(this))
    , m_info(new CInfoPane(this))
    , m_message(new QLabel(this))
    , m_progress(new QProgressBar(this))
    , m_launcher(QStringLiteral(COFFERVIEW_APP_ID ".desktop"))
    , m_stateHost(this) {
    setObjectName(QStringLiteral("cofferviewMainFrame"));
    setWindowIcon(applicationIcon());
    setCentralWidget(m_view);

    createCommands();
    createMenusAndToolbar();

    m_message->setObjectName(QStringLiteral("messagePane"));
    m_message->setTextFormat(Qt::PlainText);
    statusBar()->addWidget(m_message, 1);
    m_progress->setObjectName(QStringLiteral("loadProgress"));
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    m_progress->setFixedWidth(200);
    m_progress->setMaximumHeight(statusBar()->sizeHint().height());
    statusBar()->addPermanentWidget(m_progress);
    m_progress->hide();

    setDockOptions(QMainWindow::AnimatedDocks | QMainWindow::AllowTabbedDocks | QMainWindow::AllowNestedDocks);
    addDockWidget(Qt::BottomDockWidgetArea, m_output);
    addDockWidget(Qt::RightDockWidgetArea, m_info);
    resize(1180, 720);
    resizeDocks({m_output}, {170}, Qt::Vertical);
    resizeDocks({m_info}, {250}, Qt::Horizontal);
    // Saved geometry and dock state are applied after the default size and dock sizes, so a saved
    // layout replaces them.
    restoreGeometry(loadWorkspaceValue(kGeometryValue));
    restoreState(loadWorkspaceValue(kStateValue));
    // The toggles are synced after restoreState, since the saved state may have hidden a pane.
    m_actions[ID_VIEW_LOG_PANE]->setChecked(!m_output->isHidden());
    m_actions[ID_VIEW_INFO_PANE]->setChecked(!m_info->isHidden());

    CInfoPaneDialog* info = m_info->dialog();
    // Queued, so the profile change is handled after the emitting call returns; handling it may
    // reset the profile box that emitted it.
    connect(info, &CInfoPaneDialog::profileChosen, this, &CMainFrame::WM_PROFILE_CHANGED, Qt::QueuedConnection);
    connect(info, &CInfoPaneDialog::selectAllClicked, m_actions.value(ID_FILE_SELECT_ALL), &QAction::trigger);
    connect(info, &CInfoPaneDialog::selectNoneClicked, m_actions.value(ID_FILE_SELECT_NONE), &QAction::trigger);
    connect(m_table, &BrowseTableModel::checksChanged, this, &CMainFrame::WM_CHECKS_CHANGED);
    // New rows or a reset can change what canRestore and canSelect report, so the commands are
    // rechecked.
    connect(m_table, &QAbstractItemModel::rowsInserted, this, [this] { updateCommands(); });
    connect(m_table, &QAbstractItemModel::modelReset, this, [this] { updateCommands(); });

    setWindowTitle(QString::fromLatin1(text::kTitleFormat)
                       .arg(QString::fromLatin1(text::kProductName), QString::fromLatin1(text::kVersion)));
    setAcceptDrops(true);
    updateCommands();
    WM_LOG_LINE(QString::fromLatin1(text::kProgramStart));
    // A remote archive is fetched once the window runs, since the fetch shows a dialog of its own.
    if (isRemoteArchive(commandLinePath))
        QTimer::singleShot(0, this, [this, commandLinePath] { OpenRemote(commandLinePath); });
    else if (!commandLinePath.isEmpty())
        LoadArchive(commandLinePath);
}

// The scan is stopped first so nothing more is posted to a window being destroyed.
// writeLogFileAtExit writes at most once, so running it after closeEvent adds nothing.
CMainFrame::~CMainFrame() {
    stopStateScan();
    writeLogFileAtExit();
    // The panes hide while the window is taken down; their toggles are gone by then.
    m_output->disconnect(this);
    m_info->disconnect(this);
}

void CMainFrame::createCommands() {
    for (const CommandSpec& spec : kCommands) {
        auto* action = new QAction(QString::fromLatin1(spec.menuText), this);
        const QStringList prompt = QString::fromLatin1(spec.prompt).split(QLatin1Char('\n'));
        action->setStatusTip(prompt.value(0));
        // "Open archive\nOpen" gives status "Open archive" and tool tip "Open"; "Show or hide log
        // pane" gives the same text for both.
        action->setToolTip(prompt.value(prompt.size() > 1 ? 1 : 0));
        if (spec.themeIcon)
            action->setIcon(desktop::themedIcon(QString::fromLatin1(spec.themeIcon), spec.fallbackIcon));
        // Object names such as "command5" use the numeric id.
        action->setObjectName(QStringLiteral("command%1").arg(int(spec.id)));
        m_actions.insert(spec.id, action);
    }
    connect(m_actions[ID_FILE_OPEN], &QAction::triggered, this, &CMainFrame::OnFileOpen);
    connect(m_actions[ID_FILE_HISTORY], &QAction::triggered, this, &CMainFrame::OnFileHistory);
    connect(m_actions[ID_FILE_OPEN_REMOTE], &QAction::triggered, this, &CMainFrame::OnFileOpenRemote);
    connect(m_actions[ID_FILE_RESTORE], &QAction::triggered, this, &CMainFrame::OnRestore);
    connect(m_actions[ID_FILE_RESTORE_SELECTED], &QAction::triggered, this, &CMainFrame::OnRestoreSelected);
    connect(m_actions[ID_FILE_SELECT_ALL], &QAction::triggered, this, &CMainFrame::OnSelectAll);
    connect(m_actions[ID_FILE_SELECT_NONE], &QAction::triggered, this, &CMainFrame::OnSelectNone);
    connect(m_actions[ID_FILE_OPTIONS], &QAction::triggered, this, &CMainFrame::OnOptions);
    connect(m_actions[ID_APP_EXIT], &QAction::triggered, this, &QWidget::close);
    connect(m_actions[ID_APP_ABOUT], &QAction::triggered, this, &CMainFrame::OnAbout);
    connect(m_actions[ID_HELP], &QAction::triggered, this,
            [this] { desktop::openHelpPage(this, sb::shippedHelpPage()); });
    connect(m_actions[ID_FILE_WEBSITE], &QAction::triggered, this,
            [] { desktop::openWebPage(desktop::productPageUrl()); });
    m_actions[ID_FILE_OPEN]->setShortcut(QKeySequence::Open);
    m_actions[ID_APP_EXIT]->setShortcut(QKeySequence::Quit);
    m_actions[ID_HELP]->setShortcut(QKeySequence::HelpContents);

    // The view toggles stay checked exactly while their pane or bar is visible, however it was hidden.
    const auto toggle = [this](CommandId id, QWidget* target) {
        QAction* action = m_actions[id];
        action->setCheckable(true);
        action->setChecked(true);
        connect(action, &QAction::triggered, target, &QWidget::setVisible);
        return action;
    };
    toggle(ID_VIEW_LOG_PANE, m_output);
    toggle(ID_VIEW_INFO_PANE, m_info);
    toggle(ID_VIEW_STATUS_BAR, statusBar());
    // isHidden is read instead of the signal's argument, which is also false when the dock is only
    // covered by another tab.
    connect(m_output, &QDockWidget::visibilityChanged, this,
            [this] { m_actions[ID_VIEW_LOG_PANE]->setChecked(!m_output->isHidden()); });
    connect(m_info, &QDockWidget::visibilityChanged, this,
            [this] { m_actions[ID_VIEW_INFO_PANE]->setChecked(!m_info->isHidden()); });
}

void CMainFrame::createMenusAndToolbar() {
    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    for (CommandId id : {ID_FILE_OPEN, ID_FILE_HISTORY, ID_FILE_OPEN_REMOTE, ID_FILE_RESTORE, ID_FILE_RESTORE_SELECTED})
        file->addAction(m_actions[id]);
    file->addSeparator();
    file->addAction(m_actions[ID_FILE_SELECT_ALL]);
    file->addAction(m_actions[ID_FILE_SELECT_NONE]);
    file->addSeparator();
    file->addAction(m_actions[ID_FILE_OPTIONS]);
    file->addSeparator();
    file->addAction(m_actions[ID_APP_EXIT]);
    QMenu* view = menuBar()->addMenu(QStringLiteral("&View"));
    for (CommandId id : {ID_VIEW_LOG_PANE, ID_VIEW_INFO_PANE, ID_VIEW_STATUS_BAR})
        view->addAction(m_actions[id]);
    QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
    help->addAction(m_actions[ID_HELP]);
    help->addAction(m_actions[ID_FILE_WEBSITE]);
    help->addSeparator();
    help->addAction(m_actions[ID_APP_ABOUT]);

    QToolBar* bar = addToolBar(QStringLiteral("Toolbar"));
    bar->setObjectName(QStringLiteral("toolbar"));
    bar->setIconSize(QSize(24, 24));
    bar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    // Each zero id becomes a separator; every other id must be in kCommands, since m_actions is
    // indexed directly.
    for (CommandId id : kToolbar) {
        if (id == CommandId(0))
            bar->addSeparator();
        else
            bar->addAction(m_actions[id]);
    }
}

// Open, History and Open Remote share canOpen, both restores share canRestore, and both selections
// share canSelect.
void CMainFrame::updateCommands() {
    m_actions[ID_FILE_OPEN]->setEnabled(m_model.canOpen());
    m_actions[ID_FILE_HISTORY]->setEnabled(m_model.canOpen());
    m_actions[ID_FILE_OPEN_REMOTE]->setEnabled(m_model.canOpen());
    m_actions[ID_FILE_RESTORE]->setEnabled(m_model.canRestore());
    m_actions[ID_FILE_RESTORE_SELECTED]->setEnabled(m_model.canRestore());
    m_actions[ID_FILE_SELECT_ALL]->setEnabled(m_model.canSelect());
    m_actions[ID_FILE_SELECT_NONE]->setEnabled(m_model.canSelect());
}

void CMainFrame::LoadArchive(const QString& path) {
    // The scan reads the rows, so it stops before the list is reset.
    stopStateScan();
    // The model's load runs inside resetWith, so the table's reset brackets the change of rows.
    m_table->resetWith([&] { m_model.LoadArchive(path.toStdString(), *m_bridge); });
    // Nothing reads the copy of the archive loaded before any more.
    m_fetched.reset();
    CInfoPaneDialog* info = m_info->dialog();
    info->resetProfiles();
    UpdateTotals();
    // The info pane stays disabled until WM_WORK_DONE reports the load complete.
    info->EnableInfoPane(false);
    updateCommands();
}

void CMainFrame::UpdateTotals() {
    m_info->dialog()->setTotals(m_model.UpdateTotals());
}

void CMainFrame::WM_ADD_FILE_ROW(std::vector<LoadedFileRow> rows) {
    m_table->appendFileRows(std::move(rows));
}

void CMainFrame::WM_ADD_REG_ROW(std::vector<LoadedRegRow> rows) {
    m_table->appendRegRows(std::move(rows));
}

void CMainFrame::WM_WORK_DONE() {
    // onWorkDone reports whether the wizard should follow, and it runs before the commands are
    // rechecked.
    const bool startWizard = m_model.onWorkDone();
    m_info->dialog()->EnableInfoPane(true);
    updateCommands();
    startStateScan();
    emit loadFinished();
    // Started with an archive, every completed load is followed by the wizard, as the Restore command runs it.
    if (startWizard)
        QTimer::singleShot(0, this, &CMainFrame::OnRestore);
}

void CMainFrame::WM_LOG_LINE(const QString& text) {
    // Every log line also becomes the status bar message, in the form desktop::shownLine gives it.
    logList()->addLine(text);
    m_message->setText(desktop::shownLine(text));
}

void CMainFrame::WM_WORK_PROGRESS(int percent) {
    m_progress->setValue(percent);
    m_launcher.setProgress(percent);
}

void CMainFrame::WM_BUSY(bool on) {
    m_progress->setVisible(on);
    if (on)
        m_launcher.setProgress(0);
    else
        m_launcher.clear();
}

void CMainFrame::WM_ADD_PROFILE(qint64 id, const QString& name) {
    // The model stores the profile first; the pane is then given the model's copy, the last one
    // added.
    m_model.onAddProfile(id, name.toStdString());
    m_info->dialog()->addProfile(m_model.profiles().back());
}

void CMainFrame::WM_CHECKS_CHANGED() {
    if (m_model.checksShouldRecount())
        UpdateTotals();
}

void CMainFrame::WM_PROFILE_CHANGED() {
    // A profile picked while loading is ignored.
    if (m_model.loading())
        return;
    CInfoPaneDialog* info = m_info->dialog();
    const int index = info->profileBox()->currentIndex();
    // -1 means the box is empty.
    if (index < 0)
        return;
    bool reloading = false;
    stopStateScan();
    // profileChanged reports whether it started a reload. Without one, only the scan restarts on
    // the unchanged rows.
    m_table->resetWith([&] { reloading = m_model.profileChanged(static_cast<std::size_t>(index), *m_bridge); });
    if (!reloading) {
        startStateScan();
        return;
    }
    // Back to all profiles, the reload adds the profiles again, so the box is emptied first.
    if (m_model.profileFilter() == kAllProfiles)
        info->resetProfiles();
    UpdateTotals();
    info->EnableInfoPane(false);
    updateCommands();
}

void CMainFrame::WM_ROW_STATES(const RowStates& states) {
    m_table->setStates(states);
}

// Old states are cleared even when no new scan starts, so stale marks never stay.
void CMainFrame::startStateScan() {
    stopStateScan();
    m_table->clearStates();
    // No scan while loading or with no rows.
    if (m_model.loading() || m_model.rows().empty())
        return;
    m_stateHost.reopen();
    // The rows stay in place until the scan is stopped: every change of the list stops it first.
    m_stateScan =
        std::make_unique<RowStateScan>(m_model.loadedPath(), m_model.rows(), restoreOptions(CofferviewOptions::load()),
                                       [host = m_stateHost](RowStates states) {
                                           auto shared = std::make_shared<RowStates>(std::move(states));
                                           host.post([shared](CMainFrame* f) { f->WM_ROW_STATES(*shared); });
                                       });
}

// The host is closed before the scan is destroyed.
void CMainFrame::stopStateScan() {
    m_stateHost.close();
    m_stateScan.reset();
}

void CMainFrame::OnFileOpen() {
    if (m_model.loading())
        return;
    QFileDialog dialog(this, QString(), QString(), QString::fromLatin1(text::kArchiveFilter));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setDefaultSuffix(QStringLiteral("bk"));
    // A cancelled dialog, or one with no file, loads nothing.
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
        LoadArchive(dialog.selectedFiles().first());
}

void CMainFrame::OnFileHistory() {
    if (m_model.loading())
        return;
    QString folder;
    // The folder of the loaded archive is used when there is one; otherwise the person picks one,
    // and cancelling ends the command.
    if (!m_model.loadedPath().empty())
        folder = QFileInfo(QString::fromStdString(m_model.loadedPath())).absolutePath();
    if (folder.isEmpty())
        folder = QFileDialog::getExistingDirectory(this, QStringLiteral("Folder of the archives"));
    if (folder.isEmpty())
        return;
    CHistoryDialog dialog(folder, this);
    if (dialog.exec() == QDialog::Accepted && !dialog.chosenPath().isEmpty())
        LoadArchive(dialog.chosenPath());
}

void CMainFrame::OnFileOpenRemote() {
    if (m_model.loading())
        return;
    bool ok = false;
    // The text is trimmed; an empty text or Cancel opens nothing.
    const QString location =
        QInputDialog::getText(this, QStringLiteral("Open Remote"),
                              QStringLiteral("Archive on an rclone remote (REMOTE:PATH):"), QLineEdit::Normal, {}, &ok)
            .trimmed();
    if (ok && !location.isEmpty())
        OpenRemote(location);
}

void CMainFrame::OpenRemote(const QString& location) {
    if (m_model.loading())
        return;
    try {
        // A location that checkRemoteLocation rejects is reported before any fetch starts.
        checkRemoteLocation(location.toStdString());
    } catch (const std::exception& e) {
        QMessageBox::critical(this, QString::fromLatin1(text::kError), QString::fromStdString(e.what()));
        return;
    }
    WM_LOG_LINE(QStringLiteral("Fetching %1 ...").arg(location));
    CFetchDialog dialog(location, this);
    // The dialog is modal and ends only after its worker has ended, so fetched, stopped and error
    // are final here.
    dialog.exec();
    std::shared_ptr<FetchedFile> fetched = dialog.fetched();
    if (!fetched) {
        // A stop the person asked for is only logged, with no error box.
        if (dialog.stopped()) {
            WM_LOG_LINE(QStringLiteral("Fetching %1 stopped.").arg(location));
            return;
        }
        const QString line = QStringLiteral("Cannot fetch %1: %2").arg(location, dialog.error());
        WM_LOG_LINE(line);
        QMessageBox::critical(this, QString::fromLatin1(text::kError), line);
        return;
    }
    // LoadArchive drops m_fetched, so the new copy is stored after it and lives as long as this
    // archive stays loaded.
    LoadArchive(QString::fromStdString(fetched->path()));
    m_fetched = std::move(fetched);
}

void CMainFrame::OnRestore() {
    if (!m_model.canRestore())
        return;
    // The scan stays stopped while the wizard may change files; it restarts afterwards whether or
    // not a restore ran.
    stopStateScan();
    m_launcher.setProgress(0);
    const bool ran = runRestoreWizard(this, QString::fromStdString(m_model.loadedPath()),
                                      [this](int percent) { WM_WORK_PROGRESS(percent); });
    m_launcher.clear();
    // A wizard closed before anything ran finished no restore.
    if (ran)
        WM_LOG_LINE(QString::fromLatin1(text::kRestoreFinished));
    startStateScan();
}

void CMainFrame::OnRestoreSelected() {
    if (!m_model.canRestore())
        return;
    CInfoPaneDialog* info = m_info->dialog();
    const QString profileLine = QString::fromLatin1(text::kProfileLine).arg(info->profileBox()->currentText());
    // With nothing checked, no dialog opens.
    CheckedRows checked = m_model.CollectCheckedRows();
    if (checked.files.empty() && checked.regs.empty()) {
        QMessageBox::critical(this, QString::fromLatin1(text::kError), QString::fromLatin1(text::kSelectItemToRestore));
        return;
    }
    // The confirmation shows the profile and the totals as the info pane shows them now.
    CRestoreSelDialog confirm(profileLine, info->filesTotal()->text(), info->bytesTotal()->text(),
                              info->regsTotal()->text(), this);
    if (confirm.exec() != QDialog::Accepted)
        return;
    stopStateScan();
    {
        // The progress dialog is scoped so that it is destroyed before the scan restarts.
        CRestoreProgressDialog progress(QString::fromStdString(m_model.currentArchivePath()), std::move(checked.files),
                                        std::move(checked.regs), this);
        progress.exec();
    }
    startStateScan();
}

void CMainFrame::OnSelectAll() {
    if (!m_model.canSelect())
        return;
    // The table reports the line to log; totals are recounted before it is logged.
    const QString line = m_table->setAllChecked(true);
    UpdateTotals();
    WM_LOG_LINE(line);
}

void CMainFrame::OnSelectNone() {
    if (!m_model.canSelect())
        return;
    const QString line = m_table->setAllChecked(false);
    UpdateTotals();
    WM_LOG_LINE(line);
}

void CMainFrame::OnOptions() {
    COptionsDialog dialog(this);
    dialog.exec();
}

void CMainFrame::OnAbout() {
    CAboutDlg dialog(this);
    dialog.exec();
}

void CMainFrame::closeEvent(QCloseEvent* event) {
    // Layout is saved here rather than in the destructor, while the window and its docks still
    // exist.
    saveWorkspaceValue(kStateValue, saveState());
    saveWorkspaceValue(kGeometryValue, saveGeometry());
    writeLogFileAtExit();
    QMainWindow::closeEvent(event);
}

void CMainFrame::writeLogFileAtExit() {
    // Guarded so that closeEvent and the destructor write the log only once.
    if (m_logWritten)
        return;
    m_logWritten = true;
    // Options are read at this moment, so changes made in the Options dialog count.
    const CofferviewOptions options = CofferviewOptions::load();
    if (!options.saveLog || options.logFile.isEmpty())
        return;
    // The file's content is replaced; its result is not checked.
    logList()->saveTo(options.logFile, QStringLiteral("-"));
}

void CMainFrame::dragEnterEvent(QDragEnterEvent* event) {
    // Any drag carrying URLs is accepted here; dropEvent decides what is loaded.
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void CMainFrame::dropEvent(QDropEvent* event) {
    if (m_model.loading())
        return;
    const QList<QUrl> urls = event->mimeData()->urls();
    // Only the first URL counts, and only when it is a local file; others are ignored.
    if (urls.isEmpty() || !urls.first().isLocalFile())
        return;
    event->acceptProposedAction();
    LoadArchive(urls.first().toLocalFile());
}

} // namespace sb::cofferview
