/*
 * Provides the confirmation dialog and the progress dialog of a restore by selection.
 * CRestoreSelDialog shows the profile line and the three totals, with Restore as its default
 * button. CRestoreProgressDialog starts a RestoreWorker the first time it is shown. The worker
 * reports through the nested Bridge, which queues lines, percentages and the end onto the dialog's
 * thread and waits only on the plan question. Cancel asks first, then asks the worker to stop and
 * closes the dialog when the worker reports done. The destructor closes the bridge before the
 * worker is dropped.
 */
#include "cofferview/restore_selected.h"

#include "cofferview/artwork.h"
#include "cofferview/cofferview_settings.h"
#include "cofferview/cofferview_texts.h"
#include "cofferview/plan_question.h"
#include "desktop/queued_host.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QVBoxLayout>

#include <utility>

namespace sb::cofferview {

// The three total labels are created without a parent; adding them to the group's layout below
// reparents them to the group box.
CRestoreSelDialog::CRestoreSelDialog(const QString& profileLine, const QString& files, const QString& bytes,
                                     const QString& regs, QWidget* parent)
    : QDialog(parent)
    , m_profile(new QLabel(desktop::shownLine(profileLine), this))
    , m_files(new QLabel(files))
    , m_bytes(new QLabel(bytes))
    , m_regs(new QLabel(regs))
    , m_restore(new QPushButton(QString::fromLatin1(text::kRestoreButton))) {
    setObjectName(QStringLiteral("restoreSelDialog"));
    setWindowTitle(QString::fromLatin1(text::kConfirmRestoreCaption));
    auto* group = new QGroupBox(QString::fromLatin1(text::kRestoreItemsGroup), this);
    auto* groupLayout = new QVBoxLayout(group);
    groupLayout->addWidget(m_files);
    groupLayout->addWidget(m_bytes);
    groupLayout->addWidget(m_regs);

    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(m_restore, QDialogButtonBox::AcceptRole);
    // The button box takes ownership of the Cancel button, and the reject role routes it to
    // reject.
    buttons->addButton(new QPushButton(QString::fromLatin1(text::kCancelButton)), QDialogButtonBox::RejectRole);
    // Enter confirms the restore.
    m_restore->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_profile);
    layout->addWidget(group);
    layout->addWidget(buttons);
    setMinimumWidth(320);
}

// Hands the worker's calls to the dialog's thread with copied texts, so the worker never waits for the window.
class CRestoreProgressDialog::Bridge : public RestoreSelectionHost {
public:
    explicit Bridge(CRestoreProgressDialog* dialog)
        : m_dialog(dialog) {}

    void restoreLine(int image, const std::string& text) override {
        // A line per file: they go over in batches (see LogFeed).
        if (m_lines->add(image, QString::fromStdString(text)))
            post([lines = m_lines](CRestoreProgressDialog* d) { d->WM_RESTORE_LINES(lines); });
    }
    // Called once per item; only a new percentage goes over, not one queued call per file.
    void restorePercent(int percent) override {
        // std::exchange stores the new value and returns the old one; since m_percent starts at
        // -1, the first 0 is posted, and a second 42 after a 42 returns here.
        if (percent == std::exchange(m_percent, percent))
            return;
        post([percent](CRestoreProgressDialog* d) { d->WM_RESTORE_PERCENT(percent); });
    }
    // The lines still waiting for the log's next take are in it before the end is told.
    void restoreDone() override {
        // The lambda holds the shared feed, and take() runs on the dialog's thread, so the final
        // lines reach the log before WM_RESTORE_DONE updates the buttons.
        post([lines = m_lines](CRestoreProgressDialog* d) {
            d->m_log->addLines(lines->take());
            d->WM_RESTORE_DONE();
        });
    }
    // The worker waits for the answer; a dialog that is gone answers No.
    bool approvePlan(const RestorePlan& plan) override {
        // yes stays false if send does not run the lambda, and that is the No answer.
        bool yes = false;
        m_dialog.send([&](CRestoreProgressDialog* d) { yes = askToWritePlan(d, plan); });
        return yes;
    }

    // Before the window joins the worker: a worker waiting for an answer is let go.
    void close() { m_dialog.close(); }

private:
    template <typename Fn> void post(Fn fn) { m_dialog.post(std::move(fn)); }

    desktop::QueuedHost<CRestoreProgressDialog> m_dialog;
    std::shared_ptr<desktop::LogFeed> m_lines = std::make_shared<desktop::LogFeed>();
    int m_percent = -1; // the last percentage posted (the worker's thread only)
};

// The file and registry lists are held until showEvent moves them into the worker.
CRestoreProgressDialog::CRestoreProgressDialog(QString archivePath, FileRecordList files, RegRecordList regs,
                                               QWidget* parent)
    : QDialog(parent)
    , m_path(std::move(archivePath))
    , m_files(std::move(files))
    , m_regs(std::move(regs))
    , m_percent(new QLabel(QString::fromLatin1(text::kPercentCompleted).arg(0), this))
    , m_progress(new QProgressBar(this))
    , m_log(new desktop::LogList(150, {statusImage}, this))
    , m_saveLog(new QPushButton(QString::fromLatin1(text::kSaveLogButton), this))
    , m_cancel(new QPushButton(QString::fromLatin1(text::kCancelButton), this))
    , m_bridge(std::make_unique<Bridge>(this)) {
    setObjectName(QStringLiteral("restoreProgressDialog"));
    setWindowTitle(QString::fromLatin1(text::kProgressCaption));
    m_log->setObjectName(QStringLiteral("restoreLog"));
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    m_progress->setTextVisible(false);
    // With auto-default off, Enter in the dialog presses neither Save log nor Cancel.
    m_saveLog->setAutoDefault(false);
    m_cancel->setAutoDefault(false);

    auto* bottom = new QHBoxLayout;
    bottom->addWidget(m_saveLog);
    bottom->addStretch(1);
    bottom->addWidget(m_cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_percent);
    layout->addWidget(m_progress);
    layout->addWidget(m_log, 1);
    layout->addLayout(bottom);
    resize(720, 480);

    // Cancel goes through the overridden reject, as Escape does in a QDialog.
    connect(m_cancel, &QPushButton::clicked, this, &CRestoreProgressDialog::reject);
    connect(m_saveLog, &QPushButton::clicked, this, &CRestoreProgressDialog::OnSaveLog);
}

// Closing the bridge first releases a worker blocked in approvePlan; otherwise dropping the worker
// could wait for an answer that never comes.
CRestoreProgressDialog::~CRestoreProgressDialog() {
    m_bridge->close();
    m_worker.reset();
}

void CRestoreProgressDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The lists were moved out on the first show, so starting again would restore nothing; later
    // shows do nothing here.
    if (m_started)
        return;
    m_started = true;
    m_worker = std::make_unique<RestoreWorker>();
    // Options are read at start, so a restore keeps the options it started with.
    m_worker->startBySelection(m_path.toStdString(), std::move(m_files), std::move(m_regs), *m_bridge,
                               restoreOptions(CofferviewOptions::load()));
}

void CRestoreProgressDialog::reject() {
    // Once no worker is left (before the start, or after the end), the dialog closes without
    // asking.
    if (!m_worker) {
        QDialog::reject();
        return;
    }
    const auto answer = QMessageBox::question(this, QString::fromLatin1(text::kQuestion),
                                              QString::fromLatin1(text::kExitRestoreQuestion),
                                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    // The question runs a nested event loop, during which WM_RESTORE_DONE may already have reset
    // the worker; that is why the worker is checked again. On Yes the dialog stays open until the
    // worker reports done.
    if (answer == QMessageBox::Yes && m_worker) {
        m_worker->requestStop();
        m_closeWhenDone = true;
    }
}

bool CRestoreProgressDialog::saveLog(const QString& path) const {
    return m_log->saveTo(path, QStringLiteral(":"));
}

void CRestoreProgressDialog::OnSaveLog() {
    // While the worker runs, the log can still grow, so saving is refused.
    if (m_worker) {
        QMessageBox::critical(this, QString::fromLatin1(text::kError),
                              QString::fromLatin1(text::kWaitUntilRestoreEnds));
        return;
    }
    QFileDialog dialog(this, QString(), QString(), QString::fromLatin1(text::kLogFilter));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // The suffix is added only when the user types a name without one.
    dialog.setDefaultSuffix(QStringLiteral("log"));
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
        saveLog(dialog.selectedFiles().first());
}

// The shared feed is drained into the list; the worker keeps adding to the same feed.
void CRestoreProgressDialog::WM_RESTORE_LINES(const std::shared_ptr<desktop::LogFeed>& lines) {
    m_log->takeFrom(lines);
}

void CRestoreProgressDialog::WM_RESTORE_PERCENT(int percent) {
    m_progress->setValue(percent);
    m_percent->setText(QString::fromLatin1(text::kPercentCompleted).arg(percent));
}

void CRestoreProgressDialog::WM_RESTORE_DONE() {
    // The worker is joined and dropped before anything else, so reject and OnSaveLog see no worker
    // from here on.
    if (m_worker) {
        m_worker->join();
        m_worker.reset();
    }
    // The Cancel button stays connected to reject, which now closes the dialog without asking.
    m_cancel->setText(QString::fromLatin1(text::kDoneButton));
    emit restoreDone();
    // A Yes given earlier to the exit question closes the dialog now, bypassing the overridden
    // reject and its question.
    if (m_closeWhenDone)
        QDialog::reject();
}

} // namespace sb::cofferview
