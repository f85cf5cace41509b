// The restore wizard: page one chooses profiles of the archive, page two restores them on a worker thread and
// shows every line. The wizard never closes while its worker runs: Cancel only asks the worker to stop, and the
// wizard closes when the worker has ended.
#pragma once

#include "desktop/log_list.h"
#include "restore/restore_engine.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>
#include <QWizard>
#include <QWizardPage>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace sb::cofferview {

class CRestorePage_Confirm : public QWizardPage {
    Q_OBJECT
public:
    CRestorePage_Confirm(ArchiveReader& archive, std::vector<std::int64_t>& chosen, QWidget* parent = nullptr);

    void initializePage() override;
    // Next: the checked profiles become the chosen list; none checked shows an error and stays.
    bool validatePage() override;

    QTreeWidget* profileList() const { return m_list; }
    QPushButton* selectAllButton() const { return m_selectAll; }
    QPushButton* selectNoneButton() const { return m_selectNone; }

private:
    void setAllChecked(bool checked);

    ArchiveReader& m_archive;
    std::vector<std::int64_t>& m_chosen;
    QTreeWidget* m_list;
    QPushButton* m_selectAll;
    QPushButton* m_selectNone;
};

class CRestorePage_Processing : public QWizardPage {
    Q_OBJECT
public:
    // mainProgress receives the overall percentage (0..50 files, 50..100 registry keys) on the window thread.
    CRestorePage_Processing(std::shared_ptr<ArchiveReader> archive, const std::vector<std::int64_t>& chosen,
                            std::function<void(int)> mainProgress, QWidget* parent = nullptr);
    ~CRestorePage_Processing() override;

    void initializePage() override;
    bool isComplete() const override;

    // The sheet's Cancel: true when the sheet may close now. While the worker runs it asks to stop (after a Yes)
    // and returns false.
    bool OnQueryCancel();
    bool workerRunning() const { return m_worker != nullptr; }
    // The restore was started (it may have ended since).
    bool started() const { return m_started; }
    bool stopConfirmed() const { return m_stopConfirmed; }
    bool saveLog(const QString& path) const;

    desktop::LogList* logList() const { return m_log; }
    QLabel* statusText() const { return m_status; }
    QProgressBar* progressBar() const { return m_progress; }
    QPushButton* saveLogButton() const { return m_saveLog; }

public slots:
    void WM_LOG_LINES(const std::shared_ptr<desktop::LogFeed>& lines);
    void WM_WORK_PROGRESS(int percent);
    void WM_STEP_TEXT(const QString& text);
    void WM_WORK_DONE();

signals:
    void workDone();

private:
    class Bridge;

    std::shared_ptr<ArchiveReader> m_archive;
    const std::vector<std::int64_t>& m_chosen;
    std::function<void(int)> m_mainProgress;
    QLabel* m_status;
    QProgressBar* m_progress;
    desktop::LogList* m_log;
    QPushButton* m_saveLog;
    std::unique_ptr<Bridge> m_bridge;
    std::unique_ptr<RestoreWorker> m_worker;
    bool m_started = false;
    bool m_done = false;
    bool m_stopConfirmed = false;
};

class CRestoreWizard : public QWizard {
    Q_OBJECT
public:
    CRestoreWizard(std::shared_ptr<ArchiveReader> archive, std::function<void(int)> mainProgress,
                   QWidget* parent = nullptr);

    CRestorePage_Confirm* confirmPage() const { return m_confirm; }
    CRestorePage_Processing* processingPage() const { return m_processing; }

    // Cancel, Escape and the close box all come here.
    void reject() override;

private:
    std::vector<std::int64_t> m_chosen;
    CRestorePage_Confirm* m_confirm;
    CRestorePage_Processing* m_processing;
};

// The wizard launcher: checks that the archive exists, opens it and runs the wizard modally; the archive is
// closed when the wizard has closed. True when a restore ran, false when the wizard closed before one started.
bool runRestoreWizard(QWidget* owner, const QString& archivePath, std::function<void(int)> mainProgress);

} // namespace sb::cofferview
