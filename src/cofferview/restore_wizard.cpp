/*
 * Builds the two-page restore wizard and the launcher that shows it. The launcher opens the
 * archive and reads its tables before showing anything; the confirm page lists the archive's
 * profiles, and its validatePage writes the checked ids into the wizard's vector, which the
 * processing page holds by reference. The processing page starts one RestoreWorker on first entry,
 * and the worker reports through Bridge, which queues each call onto the page's thread. Cancel
 * goes through the wizard's reject into OnQueryCancel, so while a worker exists the window stays
 * open until WM_WORK_DONE has joined it.
 */
#include "cofferview/restore_wizard.h"

#include "cofferview/artwork.h"
#include "cofferview/cofferview_settings.h"
#include "cofferview/cofferview_texts.h"
#include "cofferview/plan_question.h"
#include "common/text.h"
#include "desktop/queued_host.h"
#include "desktop/wizard_art.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMessageBox>
#include <QPointer>
#include <QVBoxLayout>

#include <exception>

namespace sb::cofferview {

namespace {

// Both pages' headings share the object name "stepTitle" and the wizard heading font.
QLabel* stepTitle(const char* title, QWidget* parent) {
    auto* label = new QLabel(QString::fromLatin1(title), parent);
    label->setObjectName(QStringLiteral("stepTitle"));
    label->setFont(desktop::wizardHeadingFont());
    return label;
}

// Lays a page out as the picture on the left and the content on the right.
QVBoxLayout* pageLayout(QWizardPage* page) {
    auto* outer = new QHBoxLayout(page);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(desktop::newWizardSidePicture(desktop::WizardPicture::Restore, page));
    auto* content = new QVBoxLayout;
    // Stretch 1 gives all extra width to the content, so the side picture keeps its own width.
    outer->addLayout(content, 1);
    return content;
}

// The custom items' profile, as the window and the command line name it and as scheduled runs do. A backup makes
// it whenever custom items are included, also when there are none.
bool isCustomItems(const std::string& name) {
    // The comparison is exact and case-sensitive; any other spelling counts as an ordinary
    // profile.
    return name == "Custom items" || name == "Custom item";
}

} // namespace

// Both the archive and chosen are held by reference: the archive must outlive the page, and chosen
// is the wizard's vector, which the processing page reads later.
CRestorePage_Confirm::CRestorePage_Confirm(ArchiveReader& archive, std::vector<std::int64_t>& chosen, QWidget* parent)
    : QWizardPage(parent)
    , m_archive(archive)
    , m_chosen(chosen)
    , m_list(new QTreeWidget(this))
    , m_selectAll(new QPushButton(QString::fromLatin1(text::kSelectAllPage), this))
    , m_selectNone(new QPushButton(QString::fromLatin1(text::kSelectNonePage), this)) {
    setObjectName(QStringLiteral("restorePageConfirm"));
    m_list->setObjectName(QStringLiteral("profileList"));
    m_list->setHeaderHidden(true);
    m_list->setRootIsDecorated(false);
    m_list->setColumnCount(1);

    QVBoxLayout* content = pageLayout(this);
    content->addWidget(stepTitle(text::kStep1, this));
    content->addWidget(new QLabel(QString::fromLatin1(text::kStep1Hint), this));
    content->addWidget(m_list, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_selectAll);
    buttons->addWidget(m_selectNone);
    buttons->addStretch(1);
    content->addLayout(buttons);
    content->addWidget(new QLabel(QString::fromLatin1(text::kStep1Footer), this));

    connect(m_selectAll, &QPushButton::clicked, this, [this] { setAllChecked(true); });
    connect(m_selectNone, &QPushButton::clicked, this, [this] { setAllChecked(false); });
}

void CRestorePage_Confirm::initializePage() {
    // Clearing first makes a repeated call rebuild the list instead of appending to it, with every
    // row checked again.
    m_list->clear();
    try {
        std::vector<std::pair<std::int64_t, std::string>> apps;
        // The pairs are collected first and the rows built after listApps returns, so holdsItemsOf
        // is never called from inside its callback.
        m_archive.listApps([&apps](std::int64_t id, const std::string& name) { apps.emplace_back(id, name); });
        for (const auto& [id, name] : apps) {
            // Custom items that hold nothing are no choice.
            if (isCustomItems(name) && !m_archive.holdsItemsOf(id))
                continue;
            auto* item = new QTreeWidgetItem({QString::fromStdString(oneLine(name))});
            // The profile id goes in UserRole; validatePage reads it back from there.
            item->setData(0, Qt::UserRole, QVariant::fromValue<qlonglong>(id));
            item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
            item->setCheckState(0, Qt::Checked);
            m_list->addTopLevelItem(item);
        }
    } catch (const std::exception&) {
        // The launcher has read the same table already; an archive damaged meanwhile lists what it could.
    }
}

void CRestorePage_Confirm::setAllChecked(bool checked) {
    for (int i = 0; i < m_list->topLevelItemCount(); ++i)
        m_list->topLevelItem(i)->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
}

bool CRestorePage_Confirm::validatePage() {
    // Cleared on each Next, so only the current checks count; checking rows 2 and 4 of five gives
    // their two ids in list order.
    m_chosen.clear();
    for (int i = 0; i < m_list->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = m_list->topLevelItem(i);
        if (item->checkState(0) == Qt::Checked)
            m_chosen.push_back(item->data(0, Qt::UserRole).toLongLong());
    }
    if (m_chosen.empty()) {
        QMessageBox::critical(this, QString::fromLatin1(text::kError), QString::fromLatin1(text::kSelectOneAtLeast));
        // Returning false keeps the wizard on this page.
        return false;
    }
    return true;
}

// Hands the worker's calls to the page's thread. Texts are copied, so the worker never waits for the window.
class CRestorePage_Processing::Bridge : public RestorePageHost {
public:
    // m_page queues calls for this page: post runs a callable later on the page's thread, and send
    // waits for it.
    explicit Bridge(CRestorePage_Processing* page)
        : m_page(page) {}

    void logLine(int image, const std::string& text) override {
        // A line per file: they go over in batches (see LogFeed).
        if (m_lines->add(image, QString::fromStdString(text)))
            post([lines = m_lines](CRestorePage_Processing* p) { p->WM_LOG_LINES(lines); });
    }
    void pageProgress(int percent) override {
        post([percent](CRestorePage_Processing* p) { p->WM_WORK_PROGRESS(percent); });
    }
    void mainProgress(int percent) override {
        post([percent](CRestorePage_Processing* p) {
            // The overall-progress callback is optional; an empty function is skipped on the
            // page's thread.
            if (p->m_mainProgress)
                p->m_mainProgress(percent);
        });
    }
    void stepText(const std::string& text) override {
        post([line = QString::fromStdString(text)](CRestorePage_Processing* p) { p->WM_STEP_TEXT(line); });
    }
    // The lines still waiting for the log's next take are in it before the end is told.
    void workDone() override {
        post([lines = m_lines](CRestorePage_Processing* p) {
            // take() drains whatever is still in the feed, even lines whose add did not trigger a
            // post.
            p->m_log->addLines(lines->take());
            p->WM_WORK_DONE();
        });
    }
    // The worker waits for the answer; a page that is gone answers No.
    bool approvePlan(const RestorePlan& plan) override {
        // yes starts false and is captured by reference, so it stays No unless the page's thread
        // ran askToWritePlan.
        bool yes = false;
        m_page.send([&](CRestorePage_Processing* p) { yes = askToWritePlan(p, plan); });
        return yes;
    }

    // Before the window joins the worker: a worker waiting for an answer is let go.
    void close() { m_page.close(); }

private:
    // Every queued call goes through here; the callable is moved into the queue.
    template <typename Fn> void post(Fn fn) { m_page.post(std::move(fn)); }

    desktop::QueuedHost<CRestorePage_Processing> m_page;
    std::shared_ptr<desktop::LogFeed> m_lines = std::make_shared<desktop::LogFeed>();
};

// chosen is the wizard's vector and is still empty here; it is read only in initializePage, after
// validatePage has filled it.
CRestorePage_Processing::CRestorePage_Processing(std::shared_ptr<ArchiveReader> archive,
                                                 const std::vector<std::int64_t>& chosen,
                                                 std::function<void(int)> mainProgress, QWidget* parent)
    : QWizardPage(parent)
    , m_archive(std::move(archive))
    , m_chosen(chosen)
    , m_mainProgress(std::move(mainProgress))
    , m_status(new QLabel(QString::fromLatin1(text::kRestoringArchive), this))
    , m_progress(new QProgressBar(this))
    , m_log(new desktop::LogList(140, {statusImage}, this))
    , m_saveLog(new QPushButton(QString::fromLatin1(text::kSaveLogButton), this))
    , m_bridge(std::make_unique<Bridge>(this)) {
    setObjectName(QStringLiteral("restorePageProcessing"));
    m_log->setObjectName(QStringLiteral("restoreLog"));
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    // Marks this page as the last one, so the wizard shows Finish here.
    setFinalPage(true);

    QVBoxLayout* content = pageLayout(this);
    content->addWidget(stepTitle(text::kStep2, this));
    content->addWidget(m_status);
    content->addWidget(m_progress);
    content->addWidget(m_log, 1);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    bottom->addWidget(m_saveLog);
    content->addLayout(bottom);

    connect(m_saveLog, &QPushButton::clicked, this, [this] {
        QFileDialog dialog(this, QString(), QString(), QString::fromLatin1(text::kLogFilter));
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setDefaultSuffix(QStringLiteral("log"));
        // The log is saved only when the dialog was accepted with a file selected; without a typed
        // suffix the name gets ".log".
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
            saveLog(dialog.selectedFiles().first());
    });
}

CRestorePage_Processing::~CRestorePage_Processing() {
    // The worker must be gone before the bridge and the archive it uses.
    m_bridge->close();
    // Done only after close(), so a worker waiting in approvePlan is let go and can end.
    m_worker.reset();
}

void CRestorePage_Processing::initializePage() {
    // The worker starts once; showing the page again does not restart it, and started() reports
    // this flag to the launcher.
    if (m_started)
        return;
    m_started = true;
    m_saveLog->setEnabled(false);
    // Options are read at the moment the restore starts, not when the wizard opened.
    const CofferviewOptions options = CofferviewOptions::load();
    m_worker = std::make_unique<RestoreWorker>();
    // The worker gets the bridge as its host and a share of the archive.
    m_worker->startByProfiles(m_archive, m_chosen, options.eraseDir, *m_bridge, restoreOptions(options));
}

bool CRestorePage_Processing::isComplete() const {
    // Finish stays disabled until WM_WORK_DONE sets m_done and emits completeChanged.
    return m_done;
}

bool CRestorePage_Processing::OnQueryCancel() {
    // No worker means the restore has not started or has already been joined, so the sheet may
    // close.
    if (!m_worker)
        return true;
    const auto answer = QMessageBox::question(this, QString::fromLatin1(text::kConfirm),
                                              QString::fromLatin1(text::kStopRestoreQuestion),
                                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    // m_worker is checked again because the modal question runs events, and WM_WORK_DONE may have
    // reset it meanwhile.
    if (answer == QMessageBox::Yes && m_worker) {
        m_stopConfirmed = true;
        m_worker->requestStop();
    }
    // Even after a Yes the sheet stays open; the wizard closes from its workDone handler once it
    // sees stopConfirmed.
    return false;
}

bool CRestorePage_Processing::saveLog(const QString& path) const {
    return m_log->saveTo(path, QStringLiteral(", "));
}

void CRestorePage_Processing::WM_LOG_LINES(const std::shared_ptr<desktop::LogFeed>& lines) {
    // The log pulls the lines gathered so far out of the shared feed.
    m_log->takeFrom(lines);
}

void CRestorePage_Processing::WM_WORK_PROGRESS(int percent) {
    m_progress->setValue(percent);
}

void CRestorePage_Processing::WM_STEP_TEXT(const QString& text) {
    m_status->setText(text);
}

void CRestorePage_Processing::WM_WORK_DONE() {
    // A worker is present only on the first call; it is joined and dropped here, so
    // workerRunning() turns false.
    if (m_worker) {
        m_worker->join();
        m_worker.reset();
    }
    m_done = true;
    m_saveLog->setEnabled(true);
    // completeChanged makes the wizard ask isComplete again, which now enables Finish.
    emit completeChanged();
    emit workDone();
}

// m_chosen is declared before the page pointers, so it exists before the pages bind to it; addPage
// below gives the parentless pages their parent.
CRestoreWizard::CRestoreWizard(std::shared_ptr<ArchiveReader> archive, std::function<void(int)> mainProgress,
                               QWidget* parent)
    : QWizard(parent)
    , m_confirm(new CRestorePage_Confirm(*archive, m_chosen))
    , m_processing(new CRestorePage_Processing(archive, m_chosen, std::move(mainProgress))) {
    setObjectName(QStringLiteral("restoreWizard"));
    setWindowTitle(QString::fromLatin1(text::kWizardCaption));
    setWizardStyle(QWizard::ClassicStyle);
    setOptions(QWizard::NoBackButtonOnStartPage | QWizard::NoBackButtonOnLastPage | QWizard::NoDefaultButton);
    addPage(m_confirm);
    addPage(m_processing);
    setMinimumSize(760, 460);

    // When the worker has ended there is nothing to cancel; after a confirmed stop the base reject
    // closes the wizard directly, skipping this class's override.
    connect(m_processing, &CRestorePage_Processing::workDone, this, [this] {
        if (QAbstractButton* cancel = button(QWizard::CancelButton))
            cancel->setEnabled(false);
        if (m_processing->stopConfirmed()) {
            QWizard::reject();
            return;
        }
        if (QAbstractButton* finish = button(QWizard::FinishButton))
            finish->setFocus();
    });
}

void CRestoreWizard::reject() {
    // On the confirm page no restore is running, so the wizard closes at once.
    if (currentPage() == m_processing && !m_processing->OnQueryCancel())
        return;
    QWizard::reject();
}

bool runRestoreWizard(QWidget* owner, const QString& archivePath, std::function<void(int)> mainProgress) {
    // isFile is false both for a missing path and for a directory.
    if (!QFileInfo(archivePath).isFile()) {
        QMessageBox::critical(owner, QString::fromLatin1(text::kError),
                              QString::fromLatin1(text::kArchiveMissing).arg(archivePath));
        return false;
    }
    // Shared with the processing page and the worker; it closes when the last owner lets go, after
    // the wizard below is destroyed.
    auto archive = std::make_shared<ArchiveReader>();
    try {
        archive->open(archivePath.toStdString());
        // An archive that opens but is no archive (or is damaged) is refused here rather than with an empty list.
        archive->countFiles();
        archive->countRegs();
    } catch (const std::exception& error) {
        QMessageBox::critical(
            owner, QString::fromLatin1(text::kError),
            QString::fromLatin1(text::kArchiveUnreadable).arg(archivePath, QString::fromLocal8Bit(error.what())));
        return false;
    }
    CRestoreWizard wizard(archive, std::move(mainProgress), owner);
    wizard.exec();
    // True even when the restore was stopped or failed, because started() only records that the
    // worker was launched.
    return wizard.processingPage()->started();
}

} // namespace sb::cofferview
