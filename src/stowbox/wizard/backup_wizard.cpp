// The backup wizard's four pages and the wizard that runs them.
#include "stowbox/wizard/backup_wizard.h"

#include "common/time_text.h"
#include "desktop/themed_icon.h"
#include "desktop/wizard_art.h"
#include "offsite/remote_history.h"
#include "stowbox/app_settings.h"
#include "stowbox/dialogs/dialog_support.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QStyle>
#include <QUrl>

namespace sb::gui {

namespace {

// Set by the most recent CBackupWizard constructor; a destructor clears it only while it still
// points at that wizard, so an older wizard's destruction leaves a newer one registered.
CBackupWizard* g_active = nullptr;

// Image callback for the log list: the int is the LogMark that appendLog passes to addStampedLine;
// Error gets the error icon and every other mark the information icon.
QIcon logImage(int mark) {
    if (static_cast<LogMark>(mark) == LogMark::Error)
        return desktop::themedIcon(QStringLiteral("dialog-error"), QStyle::SP_MessageBoxCritical);
    return desktop::themedIcon(QStringLiteral("dialog-information"), QStyle::SP_MessageBoxInformation);
}

// A summary line of the job as a sentence of the page.
QString capitalized(const std::string& text) {
    // Only the first character is uppercased, so "nothing to save" becomes "Nothing to save"; an
    // empty text stays empty.
    QString sentence = qs(text);
    if (!sentence.isEmpty())
        sentence[0] = sentence[0].toUpper();
    return sentence;
}

} // namespace

// CAbstractBackupWizardPage

CAbstractBackupWizardPage::CAbstractBackupWizardPage(const char* windowTitle, const char* heading,
                                                     BackupRequest& request, QWidget* parent)
    : QWizardPage(parent)
    , m_request(request)
    , m_windowTitle(QString::fromUtf8(windowTitle))
    , m_heading(new QLabel(QString::fromUtf8(heading), this))
    , m_content(new QVBoxLayout) {
    // The side picture sits top-aligned on the left; the heading and the content layout share the
    // stretching right column, and subclasses fill that column through content().
    QLabel* bitmap = desktop::newWizardSidePicture(desktop::WizardPicture::Backup, this);
    m_heading->setFont(desktop::wizardHeadingFont());
    auto* right = new QVBoxLayout;
    right->addWidget(m_heading);
    right->addSpacing(8);
    right->addLayout(m_content, 1);
    auto* row = new QHBoxLayout(this);
    row->addWidget(bitmap, 0, Qt::AlignTop);
    row->addSpacing(12);
    row->addLayout(right, 1);
}

// Page 1

CBackupPage_SelectSource::CBackupPage_SelectSource(BackupRequest& request, const ProfileCatalogue& catalogue,
                                                   const EnabledProfileList& enabled, QWidget* parent)
    : CAbstractBackupWizardPage(wizard_text::kSourceTitle, wizard_text::kSourceHeading, request, parent)
    , m_list(makeCheckList(this, {QStringLiteral("Id"), QStringLiteral("Name"), QStringLiteral("Description")},
                           {60, 140, 250}))
    , m_customItems(new QCheckBox(QStringLiteral("Also backup custom items"), this)) {
    // Each enabled profile becomes one row, checked by default, with its id in column 0, where
    // validatePage reads it back.
    for_each_enabled(
        enabled,
        [this](int id, const Profile& profile) {
            auto* row = new QTreeWidgetItem(m_list, {QString::number(id), qs(profile.name), qs(profile.description)});
            row->setCheckState(0, Qt::Checked);
            return true;
        },
        catalogue);
    auto* selectAll = new QPushButton(QStringLiteral("&Select All"), this);
    auto* selectNone = new QPushButton(QStringLiteral("&Select None"), this);
    connect(selectAll, &QPushButton::clicked, this, [this] { setAllChecked(m_list, true); });
    connect(selectNone, &QPushButton::clicked, this, [this] { setAllChecked(m_list, false); });
    m_customItems->setChecked(true);

    content()->addWidget(m_list, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(selectAll);
    buttons->addWidget(selectNone);
    buttons->addStretch();
    buttons->addWidget(m_customItems);
    content()->addLayout(buttons);
}

// Refuses the page only when no profile is checked and custom items are off; the request is
// written only after that check passes, so a refused page leaves the request as it was.
bool CBackupPage_SelectSource::validatePage() {
    std::vector<std::string> ids;
    for (const QTreeWidgetItem* row : checkedRows(m_list))
        ids.push_back(ss(row->text(0)));
    if (ids.empty() && !m_customItems->isChecked()) {
        showError(this, QString::fromUtf8(wizard_text::kNothingSelected));
        return false;
    }
    m_request.include_custom_items = m_customItems->isChecked();
    m_request.selected_profiles = std::move(ids);
    return true;
}

// Page 2

CBackupPage_SelectOutput::CBackupPage_SelectOutput(BackupRequest& request, QWidget* parent)
    : CAbstractBackupWizardPage(wizard_text::kOutputTitle, wizard_text::kOutputHeading, request, parent)
    , m_newBackup(new QRadioButton(QStringLiteral("New backup"), this))
    , m_incremental(new QRadioButton(QStringLiteral("Incremental backup"), this))
    , m_output(new QLineEdit(this))
    , m_outputBrowse(new QPushButton(QStringLiteral("&Browse"), this))
    , m_generate(new QCheckBox(QStringLiteral("Generate filename automatically"), this))
    , m_before(new QRadioButton(QStringLiteral("Before"), this))
    , m_after(new QRadioButton(QStringLiteral("After"), this))
    , m_prefix(new QLineEdit(this))
    , m_folder(new QLineEdit(this))
    , m_chooseFolder(new QPushButton(QStringLiteral("?"), this))
    , m_timeType(new QComboBox(this))
    , m_generateNow(new QPushButton(QStringLiteral("&Generate Now"), this))
    , m_archive(new QLineEdit(this))
    , m_archiveBrowse(new QPushButton(QStringLiteral("&Browse"), this))
    , m_copyTo(new QLineEdit(this)) {
    auto* newPrompt = new QLabel(QStringLiteral("Enter the name of the new archive file:"), this);
    auto* prefixLabel = new QLabel(QStringLiteral("Prefix"), this);
    auto* folderLabel = new QLabel(QStringLiteral("Folder"), this);
    auto* timeLabel = new QLabel(QStringLiteral("Time type"), this);
    auto* incPrompt = new QLabel(QStringLiteral("Enter the name of the archive file to update:"), this);
    auto* incNote = new QLabel(
        QStringLiteral("Only files changed since the archive was written are stored again; a missing archive is "
                       "created."),
        this);
    incNote->setWordWrap(true);
    // Width follows the button's own height plus 4 pixels, which keeps the "?" button near square
    // whatever the font.
    m_chooseFolder->setFixedWidth(m_chooseFolder->sizeHint().height() + 4);
    // The combo's index equals the position in kTimeFormats, and that index is what is stored as
    // time_type.
    for (const char* format : wizard_text::kTimeFormats)
        m_timeType->addItem(QString::fromUtf8(format));
    // Before and After are a pair of their own, apart from New and Incremental.
    auto* beforeAfter = new QButtonGroup(this);
    beforeAfter->addButton(m_before);
    beforeAfter->addButton(m_after);

    auto* grid = new QGridLayout;
    // r moves on after the last widget of each grid row; column 0 stays empty as a 16-pixel indent
    // under the two mode radio buttons.
    int r = 0;
    grid->addWidget(m_newBackup, r++, 0, 1, 4);
    grid->addWidget(newPrompt, r++, 1, 1, 3);
    grid->addWidget(m_output, r, 1, 1, 2);
    grid->addWidget(m_outputBrowse, r++, 3);
    grid->addWidget(m_generate, r++, 1, 1, 3);
    auto* order = new QHBoxLayout;
    order->addWidget(m_before);
    order->addWidget(m_after);
    order->addStretch();
    grid->addLayout(order, r++, 1, 1, 3);
    grid->addWidget(prefixLabel, r, 1);
    grid->addWidget(m_prefix, r++, 2, 1, 2);
    grid->addWidget(folderLabel, r, 1);
    auto* folderRow = new QHBoxLayout;
    folderRow->addWidget(m_folder, 1);
    folderRow->addWidget(m_chooseFolder);
    grid->addLayout(folderRow, r++, 2, 1, 2);
    grid->addWidget(timeLabel, r, 1);
    grid->addWidget(m_timeType, r, 2);
    grid->addWidget(m_generateNow, r++, 3);
    grid->setRowMinimumHeight(r++, 10);
    grid->addWidget(m_incremental, r++, 0, 1, 4);
    grid->addWidget(incPrompt, r++, 1, 1, 3);
    grid->addWidget(incNote, r++, 1, 1, 3);
    grid->addWidget(m_archive, r, 1, 1, 2);
    grid->addWidget(m_archiveBrowse, r++, 3);
    grid->setRowMinimumHeight(r++, 10);
    // Both kinds of archive can be copied: the copy is made after either.
    grid->addWidget(new QLabel(QString::fromUtf8(wizard_text::kCopyToLabel), this), r++, 0, 1, 4);
    grid->addWidget(m_copyTo, r++, 1, 1, 3);
    grid->setColumnMinimumWidth(0, 16);
    grid->setColumnStretch(2, 1);
    content()->addLayout(grid);
    content()->addStretch();

    // These three lists are what updateEnabling turns on and off as a whole.
    m_newGroup = {newPrompt, m_output, m_outputBrowse, m_generate};
    m_autoGroup = {m_before, m_after,        prefixLabel, m_prefix,   folderLabel,
                   m_folder, m_chooseFolder, timeLabel,   m_timeType, m_generateNow};
    m_incrementalGroup = {incPrompt, incNote, m_archive, m_archiveBrowse};

    const AutoFileNameSettings settings = AutoFileNameSettings::load_settings();
    m_generate->setChecked(settings.generate);
    (settings.prefix_before ? m_before : m_after)->setChecked(true);
    m_prefix->setText(qs(settings.prefix));
    m_folder->setText(qs(settings.folder));
    // A stored type outside the list, such as 0xFFFFFFFF written by settingsFromControls, leaves
    // the combo with no selection; with three formats, a stored 5 gives index -1.
    if (settings.time_type < static_cast<std::uint32_t>(m_timeType->count()))
        m_timeType->setCurrentIndex(static_cast<int>(settings.time_type));
    else
        m_timeType->setCurrentIndex(-1);
    // The output field is filled with a generated name at start only when generation is on;
    // otherwise it starts empty.
    if (settings.generate)
        makeFileName();
    m_copyTo->setPlaceholderText(QStringLiteral("offsite:stowbox"));
    m_copyTo->setText(qs(app::copyToSetting()));
    // The mode is not remembered between runs.
    m_newBackup->setChecked(true);
    // Runs after New is checked so the groups start in New mode; only m_newBackup's toggled is
    // connected, and it fires on both gaining and losing the check, which covers switching to
    // Incremental.
    updateEnabling();

    connect(m_newBackup, &QRadioButton::toggled, this, &CBackupPage_SelectOutput::updateEnabling);
    connect(m_generate, &QCheckBox::toggled, this, &CBackupPage_SelectOutput::updateEnabling);
    connect(m_generateNow, &QPushButton::clicked, this, &CBackupPage_SelectOutput::makeFileName);
    connect(m_before, &QRadioButton::clicked, this, &CBackupPage_SelectOutput::makeFileName);
    connect(m_after, &QRadioButton::clicked, this, &CBackupPage_SelectOutput::makeFileName);
    // textEdited fires only on user typing, so the setText calls above and in chooseFolder do not
    // trigger it; chooseFolder calls makeFileName itself instead.
    connect(m_prefix, &QLineEdit::textEdited, this, &CBackupPage_SelectOutput::makeFileName);
    connect(m_folder, &QLineEdit::textEdited, this, &CBackupPage_SelectOutput::makeFileName);
    connect(m_timeType, &QComboBox::activated, this, &CBackupPage_SelectOutput::makeFileName);
    connect(m_chooseFolder, &QPushButton::clicked, this, &CBackupPage_SelectOutput::chooseFolder);
    connect(m_outputBrowse, &QPushButton::clicked, this,
            [this] { browseOutput(m_output, QStringLiteral("Backup archive file (*.bk)"), true); });
    // The archive to update is written into, not replaced, so choosing an existing one asks nothing.
    connect(m_archiveBrowse, &QPushButton::clicked, this,
            [this] { browseOutput(m_archive, QStringLiteral("Backup archive (*.bk)"), false); });
}

// The auto-name group is enabled only in New mode with Generate checked; the incremental group
// only in Incremental mode.
void CBackupPage_SelectOutput::updateEnabling() {
    const bool newMode = m_newBackup->isChecked();
    setWidgetsEnabled(m_newGroup, newMode);
    setWidgetsEnabled(m_autoGroup, newMode && m_generate->isChecked());
    setWidgetsEnabled(m_incrementalGroup, !newMode);
}

// Mirrors the constructor's loading: an empty combo selection is stored as 0xFFFFFFFF, so it comes
// back as no selection on the next run.
AutoFileNameSettings CBackupPage_SelectOutput::settingsFromControls() const {
    AutoFileNameSettings s;
    s.generate = m_generate->isChecked();
    s.prefix_before = m_before->isChecked();
    // No selection (an unknown stored type) stays unknown, so it still gives no time text.
    s.time_type = m_timeType->currentIndex() < 0 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(m_timeType->currentIndex());
    s.prefix = ss(m_prefix->text());
    s.folder = ss(m_folder->text());
    return s;
}

// Replaces whatever is in the output field; every control that triggers it is in m_autoGroup, so
// the user can reach it only while generation is on.
void CBackupPage_SelectOutput::makeFileName() {
    m_output->setText(qs(make_file_name(settingsFromControls())));
}

// The dialog opens in the folder given by dialogFolder for the field's current text and preselects
// that text; the chosen file is written back with native separators, while a cancel changes
// nothing.
void CBackupPage_SelectOutput::browseOutput(QLineEdit* edit, const QString& filter, bool confirmOverwrite) {
    QFileDialog dialog(this);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilter(filter);
    dialog.setDefaultSuffix(QStringLiteral("bk"));
    // Only a new archive asks before overwriting an existing file.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, !confirmOverwrite);
    dialog.setDirectory(dialogFolder(edit->text()));
    if (!edit->text().isEmpty())
        dialog.selectFile(edit->text());
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
        edit->setText(QDir::toNativeSeparators(dialog.selectedFiles().constFirst()));
}

// A cancelled or empty choice leaves both the folder and the output name untouched; a chosen
// folder regenerates the name at once.
void CBackupPage_SelectOutput::chooseFolder() {
    QFileDialog dialog(this);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setDirectory(dialogFolder(m_folder->text()));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    m_folder->setText(QDir::toNativeSeparators(dialog.selectedFiles().constFirst()));
    makeFileName();
}

// Only the field of the chosen mode must be filled; the copy destination is trimmed, and a
// non-empty one must be a remote location that does not begin with '-'.
bool CBackupPage_SelectOutput::validatePage() {
    const bool incremental = m_incremental->isChecked();
    if (incremental && m_archive->text().isEmpty()) {
        showError(this, QString::fromUtf8(wizard_text::kNoIncrementalArchive));
        return false;
    }
    if (!incremental && m_output->text().isEmpty()) {
        showError(this, QString::fromUtf8(wizard_text::kNoOutputFile));
        return false;
    }
    const std::string copyTo = ss(m_copyTo->text().trimmed());
    if (!copyTo.empty() && (!isRemoteLocation(copyTo) || copyTo.front() == '-')) {
        showError(this, QString::fromUtf8(wizard_text::kBadCopyTo));
        return false;
    }
    // The copy setting is kept and saved in both modes, while the file-name settings are saved
    // only for a new backup.
    m_acceptedCopyTo = copyTo;
    app::writeCopyToSetting(copyTo);
    if (incremental) {
        m_request.output_path = ss(m_archive->text());
        m_request.incremental = true;
        return true;
    }
    settingsFromControls().save_settings();
    m_request.output_path = ss(m_output->text());
    m_request.incremental = false;
    return true;
}

// Page 3

CBackupPage_InProgress::CBackupPage_InProgress(BackupRequest& request, const ProfileCatalogue& catalogue,
                                               LauncherProgress progress, QWidget* parent)
    : CAbstractBackupWizardPage(wizard_text::kProgressTitle, wizard_text::kProgressHeading, request, parent)
    , m_catalogue(catalogue)
    , m_launcherProgress(std::move(progress))
    , m_progress(new QProgressBar(this))
    , m_status(new QLabel(QString::fromUtf8(wizard_text::kInitialStatus), this))
    // 150 pixels as a rule, wider when the desktop's font needs more for the whole time beside its image.
    , m_log(new desktop::LogList(150, {logImage, 24}, this))
    , m_saveLog(new QPushButton(QStringLiteral("&Save log"), this))
    , m_window(this) {
    // The 0 to 100 range matches the clamp in jobProgress and the 100 set by showEnd.
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    m_log->setIconSize(QSize(16, 16));
    m_saveLog->setEnabled(false);
    connect(m_saveLog, &QPushButton::clicked, this, &CBackupPage_InProgress::saveLog);
    // Going back from here is never offered: the archive is being written.
    setCommitPage(true);

    content()->addWidget(m_progress);
    content()->addWidget(m_status);
    content()->addWidget(m_log, 1);
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(m_saveLog);
    content()->addLayout(row);
}

// Stopping and joining in the body makes both threads end before any member they post through
// (m_window) or use (m_job) is destroyed; the loop takes the worker first, then the copier.
CBackupPage_InProgress::~CBackupPage_InProgress() {
    // The queued calls of a worker that is still running must not outlive this page.
    for (std::jthread* worker : {&m_worker, &m_copier}) {
        if (worker->joinable()) {
            worker->request_stop();
            worker->join();
        }
    }
}

// Qt calls initializePage each time the page is entered; the m_job guard keeps a second entry from
// starting another job. The job reports to this page as its BackupHost, from the worker thread.
void CBackupPage_InProgress::initializePage() {
    if (m_job)
        return; // entered once per wizard run
    m_saveLog->setEnabled(false);
    m_job = std::make_unique<BackupJob>(m_request, m_catalogue.profiles(), static_cast<BackupHost&>(*this));
    m_running = true;
    // The thread holds a raw pointer to the job; m_job owns it and is kept alive until the
    // destructor has joined the thread.
    m_worker = std::jthread([job = m_job.get()](std::stop_token stop) { job->run(stop); });
    appendLog(LogMark::Info, QString::fromUtf8(kBackupRunningLine));
}

// Finish stays disabled while the job runs, while a cancel is pending and while a copy runs;
// showEnd emits completeChanged so Qt reads this again.
bool CBackupPage_InProgress::isComplete() const {
    return m_finished && !m_cancelRequested && m_copyState != OffsiteCopyState::Running;
}

// The job* callbacks run on the worker thread and only post to m_window, so the widgets are
// touched on the GUI thread; text is converted and captured by value before posting.
void CBackupPage_InProgress::jobLog(LogMark mark, const std::string& text) {
    m_window.post([mark, t = qs(text)](CBackupPage_InProgress* page) { page->appendLog(mark, t); });
}

void CBackupPage_InProgress::jobStatus(const std::string& text) {
    m_window.post([t = qs(text)](CBackupPage_InProgress* page) { page->m_status->setText(t); });
}

void CBackupPage_InProgress::jobProgress(int percentage) {
    m_window.post([percentage](CBackupPage_InProgress* page) {
        // Values above 100 are clamped for the bar only; the launcher progress callback gets the
        // value unchanged.
        page->m_progress->setValue(std::min(percentage, 100));
        if (page->m_launcherProgress)
            page->m_launcherProgress(percentage);
    });
}

void CBackupPage_InProgress::jobFinished() {
    m_window.post([](CBackupPage_InProgress* page) { page->onJobFinished(); });
}

// The time stamp is taken here on the GUI thread, when the line is shown; m_lines keeps the
// stamped lines for Save log and for the copy's log file.
void CBackupPage_InProgress::appendLog(LogMark mark, const QString& text) {
    LogLine line = stampedLogLine(mark, ss(text));
    m_log->addStampedLine(qs(line.time), text, static_cast<int>(mark));
    m_lines.push_back(std::move(line));
}

// Joins the worker on the GUI thread before marking the run finished; with a cancel pending, the
// wizard is closed through cancelledJobFinished instead of showing the results.
void CBackupPage_InProgress::onJobFinished() {
    if (m_worker.joinable())
        m_worker.join();
    m_running = false;
    m_finished = true;
    if (m_cancelRequested) {
        emit cancelledJobFinished();
        return;
    }
    const auto* owner = qobject_cast<CBackupWizard*>(wizard());
    // Outside a CBackupWizard the copy destination is empty, so no copy is started.
    const std::string copyTo = owner ? owner->outputPage()->copyTo() : std::string();
    // Only an archive that holds this run's work is worth a copy.
    if (m_job->saved() && !copyTo.empty()) {
        startCopy(copyTo);
        return;
    }
    showEnd();
}

// Both branches enable Save log and emit completeChanged; a run that saved nothing sets the
// launcher progress to 0 and shows the job's summary as a sentence.
void CBackupPage_InProgress::showEnd() {
    // A full bar and "100% completed" say the archive is written; a run that saved nothing says so instead.
    if (m_job->saved()) {
        if (m_launcherProgress)
            m_launcherProgress(100);
        m_progress->setValue(100);
        m_status->setText(qs(BackupJob::finishedStatusText(m_job->total())));
    } else {
        if (m_launcherProgress)
            m_launcherProgress(0);
        m_status->setText(capitalized(m_job->summaryText()) + QLatin1Char('.'));
    }
    m_saveLog->setEnabled(true);
    emit completeChanged();
}

// The state is set to Running first, so isComplete and queryCancel treat the page as busy while
// the log is prepared and the copier runs.
void CBackupPage_InProgress::startCopy(const std::string& location) {
    m_copyLocation = location;
    m_copyState = OffsiteCopyState::Running;
    const QString copying = QString::fromUtf8(wizard_text::kCopying).arg(qs(location));
    appendLog(LogMark::Info, copying);
    m_status->setText(copying);
    m_progress->setValue(0);
    if (m_launcherProgress)
        m_launcherProgress(0);
    // The log goes beside the archive under the archive's own name, as a scheduled run leaves it; it holds the
    // job's lines up to the copy.
    std::string log;
    try {
        m_copyLogFolder = std::make_unique<PrivateTempFolder>();
        // completeBaseName drops only the last suffix: an output path of "D:/b/home.full.bk" gives
        // a log named "home.full.log".
        log = m_copyLogFolder->path() + "/" + QFileInfo(qs(m_request.output_path)).completeBaseName().toStdString() +
              ".log";
        // A log that cannot be saved, or a temporary folder that cannot be made, leaves the log
        // path empty, and the copy goes ahead without it.
        if (!sb::saveLog(log, m_lines))
            log.clear();
    } catch (const std::exception&) {
        log.clear(); // the archive matters; a copy without its log is still a copy
    }
    // The thread captures this, but it uses only m_window to post back; the archive path, the log
    // path and the location are copied into the lambda.
    m_copier = std::jthread([this, archive = m_request.output_path, log, location](std::stop_token stop) {
        std::string copiedTo, error;
        try {
            copiedTo = copyArchiveOffsite(
                archive, log, location,
                [this](int percent, const std::string& text) {
                    m_window.post(
                        [percent, t = qs(text)](CBackupPage_InProgress* page) { page->onCopyProgress(percent, t); });
                },
                stop);
        } catch (const std::exception& e) {
            error = e.what();
        }
        // The stop flag is read after the copy returns, and onCopyFinished gives it priority, so a
        // stop requested during the copy is reported as stopped even when the copy also finished
        // or failed.
        const bool stopped = stop.stop_requested();
        m_window.post([copiedTo, error, stopped](CBackupPage_InProgress* page) {
            page->onCopyFinished(copiedTo, error, stopped);
        });
    });
}

// Progress that arrives when the copy is not Running is dropped, so a late update cannot overwrite
// the final status.
void CBackupPage_InProgress::onCopyProgress(int percent, const QString& text) {
    if (m_copyState != OffsiteCopyState::Running)
        return;
    m_status->setText(QString::fromUtf8(wizard_text::kCopying).arg(qs(m_copyLocation)) + QLatin1Char(' ') + text);
    m_progress->setValue(percent);
    if (m_launcherProgress)
        m_launcherProgress(percent);
}

// The copier is joined before its temporary log folder is removed, so the log is not deleted while
// the copy may still read it; the outcome is stopped, then failed, then copied, in that order of
// priority.
void CBackupPage_InProgress::onCopyFinished(const std::string& copiedTo, const std::string& error, bool stopped) {
    if (m_copier.joinable())
        m_copier.join();
    m_copyLogFolder.reset();
    const QString archive = qs(m_request.output_path);
    if (stopped) {
        m_copyState = OffsiteCopyState::Stopped;
        appendLog(LogMark::Error,
                  QStringLiteral("Copy to %1 stopped; the archive is kept at %2.").arg(qs(m_copyLocation), archive));
    } else if (!error.empty()) {
        m_copyState = OffsiteCopyState::Failed;
        m_copyError = error;
        appendLog(LogMark::Error,
                  QStringLiteral("Copy failed: %1. The archive is kept at %2.").arg(qs(error), archive));
    } else {
        m_copyState = OffsiteCopyState::Copied;
        m_copiedTo = copiedTo;
        appendLog(LogMark::Info, QStringLiteral("Copied to %1.").arg(qs(copiedTo)));
    }
    if (m_cancelRequested) {
        emit cancelledJobFinished();
        return;
    }
    showEnd();
}

// Returns true only when nothing is running, which lets the wizard close at once; otherwise it
// always returns false, and after Yes the wizard closes later through cancelledJobFinished.
bool CBackupPage_InProgress::queryCancel() {
    if (!busy())
        return true;
    if (m_cancelRequested)
        return false;
    const bool copying = m_copyState == OffsiteCopyState::Running;
    const char* question = copying ? wizard_text::kConfirmStopCopy : wizard_text::kConfirmStop;
    // busy() is checked again because the job or copy may have ended while the question was open;
    // a second Cancel while stopping is already pending asks nothing.
    if (askYesNo(this, QStringLiteral("Confirmation"), QString::fromUtf8(question)) && busy()) {
        m_cancelRequested = true;
        m_worker.request_stop();
        m_copier.request_stop();
    }
    return false;
}

// Shows the error itself; the return value only tells the caller whether the file was written.
bool CBackupPage_InProgress::saveLogTo(const QString& path) {
    if (!sb::saveLog(ss(path), m_lines)) {
        showError(this, QString::fromUtf8(wizard_text::kCannotSaveLog));
        return false;
    }
    return true;
}

void CBackupPage_InProgress::saveLog() {
    QFileDialog dialog(this);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilter(QStringLiteral("Log files (*.log)"));
    dialog.setDefaultSuffix(QStringLiteral("log"));
    // No path is given here, so the dialog opens in dialogFolder's default folder.
    dialog.setDirectory(dialogFolder());
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
        saveLogTo(dialog.selectedFiles().constFirst());
}

// Page 4

CBackupPage_Finished::CBackupPage_Finished(BackupRequest& request, QWidget* parent)
    : CAbstractBackupWizardPage(wizard_text::kFinishedTitle, wizard_text::kFinishedHeading, request, parent)
    , m_warningIcon(new QLabel(this))
    , m_warningText(new QLabel(QString::fromUtf8(wizard_text::kWarning), this))
    , m_outcome(new QLabel(QString::fromUtf8(wizard_text::kCreated), this))
    , m_summary(new QLabel(this))
    , m_copy(new QLabel(this))
    , m_openFolder(new QCheckBox(QString::fromUtf8(wizard_text::kOpenFolder), this)) {
    m_warningIcon->setPixmap(
        desktop::themedIcon(QStringLiteral("dialog-warning"), QStyle::SP_MessageBoxWarning).pixmap(32, 32));
    m_warningText->setWordWrap(true);
    m_outcome->setWordWrap(true);
    m_summary->setWordWrap(true);
    m_copy->setWordWrap(true);
    m_copy->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_openFolder->setChecked(true);
    auto* warning = new QHBoxLayout;
    warning->addWidget(m_warningIcon, 0, Qt::AlignTop);
    warning->addWidget(m_warningText, 1);
    content()->addLayout(warning);
    content()->addSpacing(12);
    content()->addWidget(m_outcome);
    content()->addWidget(m_summary);
    content()->addWidget(m_copy);
    content()->addSpacing(12);
    content()->addWidget(m_openFolder);
    content()->addStretch();
    setFinalPage(true);
}

// The warning shows when the request is not marked successful or the copy failed; copyFailed can
// only be true with both the wizard and the progress page present, so owner and progress are not
// null in those branches.
void CBackupPage_Finished::initializePage() {
    const auto* owner = qobject_cast<CBackupWizard*>(wizard());
    const CBackupPage_InProgress* progress = owner ? owner->progressPage() : nullptr;
    const OffsiteCopyState copy = progress ? progress->copyState() : OffsiteCopyState::None;
    // A copy that failed is reported as a failed backup is, with the warning, though the archive is complete.
    const bool copyFailed = copy == OffsiteCopyState::Failed;
    const bool failed = !m_request.success || copyFailed;
    m_warningIcon->setVisible(failed);
    m_warningText->setVisible(failed);
    QString warning = m_request.success ? QString() : QString::fromUtf8(wizard_text::kWarning);
    if (copyFailed) {
        const QString copyWarning =
            QString::fromUtf8(wizard_text::kCopyFailedWarning).arg(qs(owner->outputPage()->copyTo()));
        warning = warning.isEmpty() ? copyWarning : warning + QStringLiteral("\n\n") + copyWarning;
    }
    m_warningText->setText(warning);
    // The copy line is shown for a finished or failed copy; a stopped copy or no copy hides it.
    m_copy->setVisible(copy == OffsiteCopyState::Copied || copyFailed);
    m_copy->setText(copyFailed ? QStringLiteral("Copy failed: %1.").arg(qs(progress->copyError()))
                               : QString::fromUtf8(wizard_text::kCopied).arg(qs(progress ? progress->copiedTo() : "")));
    const BackupJob* job = progress ? progress->job() : nullptr;
    const bool saved = job && job->saved();
    m_outcome->setText(QString::fromUtf8(saved ? wizard_text::kCreated : wizard_text::kNothingSaved));
    m_summary->setText(job ? capitalized(job->summaryText()) + QLatin1Char('.') : QString());
    // There is nothing to look at where nothing was written, and a folder that is not there cannot be opened.
    const bool folderThere = QFileInfo(outputFolder()).isDir();
    m_openFolder->setEnabled(saved && folderThere);
    m_openFolder->setChecked(saved && folderThere);
    if (wizard())
        wizard()->button(QWizard::CancelButton)->setEnabled(false);
}

// The folder part of the output path, made absolute; the file name is dropped.
QString CBackupPage_Finished::outputFolder() const {
    return QFileInfo(qs(m_request.output_path)).absolutePath();
}

// Runs on Finish; the folder is checked again in case it went away after the page was shown.
bool CBackupPage_Finished::validatePage() {
    if (m_openFolder->isEnabled() && m_openFolder->isChecked() && QFileInfo(outputFolder()).isDir())
        QDesktopServices::openUrl(QUrl::fromLocalFile(outputFolder()));
    return true;
}

// The wizard

CBackupWizard::CBackupWizard(BackupRequest& request, const ProfileCatalogue& catalogue, LauncherProgress progress,
                             QWidget* parent)
    : QWizard(parent)
    , m_source(new CBackupPage_SelectSource(request, catalogue, EnabledProfileList::load(), this))
    , m_output(new CBackupPage_SelectOutput(request, this))
    , m_inProgress(new CBackupPage_InProgress(request, catalogue, std::move(progress), this))
    , m_finished(new CBackupPage_Finished(request, this)) {
    // Page ids fix the order source, output, progress, finished; the start page offers no Back.
    setWizardStyle(QWizard::ClassicStyle);
    setOptions(QWizard::NoBackButtonOnStartPage);
    setPage(SelectSource, m_source);
    setPage(SelectOutput, m_output);
    setPage(InProgress, m_inProgress);
    setPage(Finished, m_finished);
    // Leaving the output page starts the job, so the page after it offers no way back.
    m_output->setCommitPage(true);
    // The commit button would otherwise show its own label; it takes the Next text so leaving the
    // output page looks like any other step.
    setButtonText(QWizard::CommitButton, buttonText(QWizard::NextButton));
    resize(720, 540);
    // Each page's own title becomes the window title as the wizard moves to it.
    connect(this, &QWizard::currentIdChanged, this, [this](int id) {
        if (auto* p = qobject_cast<CAbstractBackupWizardPage*>(page(id)))
            setWindowTitle(p->windowTitleText());
    });
    // Calls QWizard::reject directly, bypassing this class's reject so that queryCancel is not
    // asked again once the stopped job has finished.
    connect(m_inProgress, &CBackupPage_InProgress::cancelledJobFinished, this, [this] { QWizard::reject(); });
    setWindowTitle(m_source->windowTitleText());
    g_active = this;
}

CBackupWizard::~CBackupWizard() {
    if (g_active == this)
        g_active = nullptr;
}

CBackupWizard* CBackupWizard::active() {
    return g_active;
}

// Escape, the close button and Cancel all come here; the wizard closes only when queryCancel
// allows it.
void CBackupWizard::reject() {
    if (m_inProgress->queryCancel())
        QWizard::reject();
}

// Starting values before the pages run; the profiles, output path and mode are filled in by the
// pages' validatePage methods.
BackupRequest initialBackupRequest() {
    BackupRequest request;
    request.ignore_desktop_ini = app::isOn(app::Setting::IgnoreDesktopIni);
    request.include_custom_items = true;
    request.incremental = false;
    return request;
}

} // namespace sb::gui
