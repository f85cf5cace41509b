// The backup wizard's four pages and the wizard that runs them.
#include "stowbox/wizard/backup_wizard.h"

#include "common/time_text.h"
#include "stowbox/app_settings.h"
#include "stowbox/dialogs/dialog_support.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLinearGradient>
#include <QPainter>
#include <QStyle>
#include <QUrl>

namespace sb::gui {

namespace {

CBackupWizard* g_active = nullptr;

// The tall picture on the left of every page: a box being filled, on the program's blue.
QPixmap wizardBitmap() {
    static const QPixmap pixmap = [] {
        QPixmap pm(150, 360);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        QLinearGradient sky(0, 0, 0, pm.height());
        sky.setColorAt(0, QColor(0x1f, 0x4e, 0x8c));
        sky.setColorAt(1, QColor(0x5d, 0x9c, 0xdb));
        p.fillRect(pm.rect(), sky);
        // The archive box.
        const QRectF box(30, 200, 90, 70);
        p.setPen(QPen(QColor(0x6b, 0x45, 0x1d), 2));
        p.setBrush(QColor(0xd9, 0xa4, 0x5b));
        p.drawRect(box);
        p.setBrush(QColor(0xe8, 0xbd, 0x7c));
        QPolygonF lid;
        lid << QPointF(30, 200) << QPointF(52, 176) << QPointF(142, 176) << QPointF(120, 200);
        p.drawPolygon(lid);
        p.drawLine(QPointF(75, 200), QPointF(75, 270));
        // Documents going in.
        for (int i = 0; i < 3; ++i) {
            const QRectF sheet(48 + i * 18, 96 + i * 22, 34, 44);
            p.setPen(QPen(QColor(0x8a, 0x95, 0xa5), 1.5));
            p.setBrush(Qt::white);
            p.drawRect(sheet);
            p.setPen(QPen(QColor(0xb8, 0xc2, 0xd0), 1.5));
            for (int line = 1; line <= 3; ++line)
                p.drawLine(QPointF(sheet.left() + 6, sheet.top() + line * 10),
                           QPointF(sheet.right() - 6, sheet.top() + line * 10));
        }
        QFont font(QStringLiteral("Arial"));
        font.setPixelSize(18);
        font.setBold(true);
        p.setFont(font);
        p.setPen(Qt::white);
        p.drawText(QRectF(0, 300, pm.width(), 30), Qt::AlignCenter, QStringLiteral("Stowbox"));
        return pm;
    }();
    return pixmap;
}

QFont headingFont() {
    QFont font(QStringLiteral("Arial"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(24);
    font.setWeight(QFont::Normal);
    return font;
}

QIcon logImage(LogMark mark) {
    if (mark == LogMark::Error)
        return QIcon::fromTheme(QStringLiteral("dialog-error"),
                                QApplication::style()->standardIcon(QStyle::SP_MessageBoxCritical));
    return QIcon::fromTheme(QStringLiteral("dialog-information"),
                            QApplication::style()->standardIcon(QStyle::SP_MessageBoxInformation));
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
    auto* bitmap = new QLabel(this);
    bitmap->setPixmap(wizardBitmap());
    bitmap->setAlignment(Qt::AlignTop);
    m_heading->setFont(headingFont());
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
    , m_archiveBrowse(new QPushButton(QStringLiteral("&Browse"), this)) {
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
    m_chooseFolder->setFixedWidth(m_chooseFolder->sizeHint().height() + 4);
    for (const char* format : wizard_text::kTimeFormats)
        m_timeType->addItem(QString::fromUtf8(format));
    // Before and After are a pair of their own, apart from New and Incremental.
    auto* beforeAfter = new QButtonGroup(this);
    beforeAfter->addButton(m_before);
    beforeAfter->addButton(m_after);

    auto* grid = new QGridLayout;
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
    grid->setColumnMinimumWidth(0, 16);
    grid->setColumnStretch(2, 1);
    content()->addLayout(grid);
    content()->addStretch();

    m_newGroup = {newPrompt, m_output, m_outputBrowse, m_generate};
    m_autoGroup = {m_before, m_after,        prefixLabel, m_prefix,   folderLabel,
                   m_folder, m_chooseFolder, timeLabel,   m_timeType, m_generateNow};
    m_incrementalGroup = {incPrompt, incNote, m_archive, m_archiveBrowse};

    const AutoFileNameSettings settings = AutoFileNameSettings::load_settings();
    m_generate->setChecked(settings.generate);
    (settings.prefix_before ? m_before : m_after)->setChecked(true);
    m_prefix->setText(qs(settings.prefix));
    m_folder->setText(qs(settings.folder));
    if (settings.time_type < static_cast<std::uint32_t>(m_timeType->count()))
        m_timeType->setCurrentIndex(static_cast<int>(settings.time_type));
    else
        m_timeType->setCurrentIndex(-1);
    if (settings.generate)
        makeFileName();
    // The mode is not remembered between runs.
    m_newBackup->setChecked(true);
    updateEnabling();

    connect(m_newBackup, &QRadioButton::toggled, this, &CBackupPage_SelectOutput::updateEnabling);
    connect(m_generate, &QCheckBox::toggled, this, &CBackupPage_SelectOutput::updateEnabling);
    connect(m_generateNow, &QPushButton::clicked, this, &CBackupPage_SelectOutput::makeFileName);
    connect(m_before, &QRadioButton::clicked, this, &CBackupPage_SelectOutput::makeFileName);
    connect(m_after, &QRadioButton::clicked, this, &CBackupPage_SelectOutput::makeFileName);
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

void CBackupPage_SelectOutput::updateEnabling() {
    const bool newMode = m_newBackup->isChecked();
    setWidgetsEnabled(m_newGroup, newMode);
    setWidgetsEnabled(m_autoGroup, newMode && m_generate->isChecked());
    setWidgetsEnabled(m_incrementalGroup, !newMode);
}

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

void CBackupPage_SelectOutput::makeFileName() {
    m_output->setText(qs(make_file_name(settingsFromControls())));
}

void CBackupPage_SelectOutput::browseOutput(QLineEdit* edit, const QString& filter, bool confirmOverwrite) {
    QFileDialog dialog(this);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilter(filter);
    dialog.setDefaultSuffix(QStringLiteral("bk"));
    dialog.setOption(QFileDialog::DontConfirmOverwrite, !confirmOverwrite);
    if (!edit->text().isEmpty())
        dialog.selectFile(edit->text());
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
        edit->setText(QDir::toNativeSeparators(dialog.selectedFiles().constFirst()));
}

void CBackupPage_SelectOutput::chooseFolder() {
    QFileDialog dialog(this);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    if (!m_folder->text().isEmpty())
        dialog.setDirectory(m_folder->text());
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    m_folder->setText(QDir::toNativeSeparators(dialog.selectedFiles().constFirst()));
    makeFileName();
}

bool CBackupPage_SelectOutput::validatePage() {
    if (m_incremental->isChecked()) {
        if (m_archive->text().isEmpty()) {
            showError(this, QString::fromUtf8(wizard_text::kNoIncrementalArchive));
            return false;
        }
        m_request.output_path = ss(m_archive->text());
        m_request.incremental = true;
        return true;
    }
    if (m_output->text().isEmpty()) {
        showError(this, QString::fromUtf8(wizard_text::kNoOutputFile));
        return false;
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
    , m_log(new QTreeWidget(this))
    , m_saveLog(new QPushButton(QStringLiteral("&Save log"), this)) {
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    m_log->setColumnCount(2);
    m_log->setHeaderHidden(true);
    m_log->setRootIsDecorated(false);
    m_log->setUniformRowHeights(true);
    m_log->setIconSize(QSize(16, 16));
    m_log->header()->setStretchLastSection(false);
    // 150 pixels as a rule, wider when the desktop's font needs more for the whole time beside its image.
    m_log->setColumnWidth(
        0, std::max(150, m_log->fontMetrics().horizontalAdvance(QStringLiteral("0000-Mmm-00 00:00:00")) + 40));
    m_log->setColumnWidth(1, 5000);
    m_log->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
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

CBackupPage_InProgress::~CBackupPage_InProgress() {
    // The queued calls of a worker that is still running must not outlive this page.
    if (m_worker.joinable()) {
        m_worker.request_stop();
        m_worker.join();
    }
}

void CBackupPage_InProgress::initializePage() {
    if (m_job)
        return; // entered once per wizard run
    m_saveLog->setEnabled(false);
    m_job = std::make_unique<BackupJob>(m_request, m_catalogue.profiles(), static_cast<BackupHost&>(*this));
    m_running = true;
    m_worker = std::jthread([job = m_job.get()](std::stop_token stop) { job->run(stop); });
    appendLog(LogMark::Info, QString::fromUtf8(kBackupRunningLine));
}

bool CBackupPage_InProgress::isComplete() const {
    return m_finished && !m_cancelRequested;
}

void CBackupPage_InProgress::jobLog(LogMark mark, const std::string& text) {
    QMetaObject::invokeMethod(
        this, [this, mark, t = qs(text)] { appendLog(mark, t); }, Qt::QueuedConnection);
}

void CBackupPage_InProgress::jobStatus(const std::string& text) {
    QMetaObject::invokeMethod(
        this, [this, t = qs(text)] { m_status->setText(t); }, Qt::QueuedConnection);
}

void CBackupPage_InProgress::jobProgress(int percentage) {
    QMetaObject::invokeMethod(
        this,
        [this, percentage] {
            m_progress->setValue(std::min(percentage, 100));
            if (m_launcherProgress)
                m_launcherProgress(percentage);
        },
        Qt::QueuedConnection);
}

void CBackupPage_InProgress::jobFinished() {
    QMetaObject::invokeMethod(this, &CBackupPage_InProgress::onJobFinished, Qt::QueuedConnection);
}

void CBackupPage_InProgress::appendLog(LogMark mark, const QString& text) {
    LogLine line = stampedLogLine(mark, ss(text));
    auto* item = new QTreeWidgetItem(m_log, {qs(line.time), text});
    item->setIcon(0, logImage(mark));
    item->setData(0, Qt::UserRole, static_cast<int>(mark));
    m_lines.push_back(std::move(line));
    m_log->scrollToItem(item);
}

void CBackupPage_InProgress::onJobFinished() {
    if (m_worker.joinable())
        m_worker.join();
    m_running = false;
    m_finished = true;
    if (m_cancelRequested) {
        emit cancelledJobFinished();
        return;
    }
    if (m_launcherProgress)
        m_launcherProgress(100);
    m_progress->setValue(100);
    m_status->setText(qs(BackupJob::finishedStatusText(m_job->total())));
    m_saveLog->setEnabled(true);
    emit completeChanged();
}

bool CBackupPage_InProgress::queryCancel() {
    if (!m_running)
        return true;
    if (m_cancelRequested)
        return false;
    if (askYesNo(this, QStringLiteral("Confirmation"), QString::fromUtf8(wizard_text::kConfirmStop)) && m_running) {
        m_cancelRequested = true;
        m_worker.request_stop();
    }
    return false;
}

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
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
        saveLogTo(dialog.selectedFiles().constFirst());
}

// Page 4

CBackupPage_Finished::CBackupPage_Finished(BackupRequest& request, QWidget* parent)
    : CAbstractBackupWizardPage(wizard_text::kFinishedTitle, wizard_text::kFinishedHeading, request, parent)
    , m_warningIcon(new QLabel(this))
    , m_warningText(new QLabel(QString::fromUtf8(wizard_text::kWarning), this))
    , m_openFolder(new QCheckBox(QString::fromUtf8(wizard_text::kOpenFolder), this)) {
    m_warningIcon->setPixmap(
        QIcon::fromTheme(QStringLiteral("dialog-warning"), style()->standardIcon(QStyle::SP_MessageBoxWarning))
            .pixmap(32, 32));
    m_warningText->setWordWrap(true);
    auto* created = new QLabel(QString::fromUtf8(wizard_text::kCreated), this);
    created->setWordWrap(true);
    m_openFolder->setChecked(true);
    auto* warning = new QHBoxLayout;
    warning->addWidget(m_warningIcon, 0, Qt::AlignTop);
    warning->addWidget(m_warningText, 1);
    content()->addLayout(warning);
    content()->addSpacing(12);
    content()->addWidget(created);
    content()->addSpacing(12);
    content()->addWidget(m_openFolder);
    content()->addStretch();
    setFinalPage(true);
}

void CBackupPage_Finished::initializePage() {
    const bool failed = !m_request.success;
    m_warningIcon->setVisible(failed);
    m_warningText->setVisible(failed);
    if (wizard())
        wizard()->button(QWizard::CancelButton)->setEnabled(false);
}

bool CBackupPage_Finished::validatePage() {
    if (m_openFolder->isChecked()) {
        const QString folder = QFileInfo(qs(m_request.output_path)).absolutePath();
        QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
    }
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
    setWizardStyle(QWizard::ClassicStyle);
    setOptions(QWizard::NoBackButtonOnStartPage);
    setPage(SelectSource, m_source);
    setPage(SelectOutput, m_output);
    setPage(InProgress, m_inProgress);
    setPage(Finished, m_finished);
    // Leaving the output page starts the job, so the page after it offers no way back.
    m_output->setCommitPage(true);
    setButtonText(QWizard::CommitButton, buttonText(QWizard::NextButton));
    resize(720, 500);
    connect(this, &QWizard::currentIdChanged, this, [this](int id) {
        if (auto* p = qobject_cast<CAbstractBackupWizardPage*>(page(id)))
            setWindowTitle(p->windowTitleText());
    });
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

void CBackupWizard::reject() {
    if (m_inProgress->queryCancel())
        QWizard::reject();
}

BackupRequest initialBackupRequest() {
    BackupRequest request;
    request.ignore_desktop_ini = app::isOn(app::Setting::IgnoreDesktopIni);
    request.include_custom_items = true;
    request.incremental = false;
    return request;
}

} // namespace sb::gui
