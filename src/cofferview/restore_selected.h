// Restore Selected: the confirmation dialog with the current filter and totals, then the progress dialog that
// restores the checked rows on a worker thread. The progress dialog never closes while its worker runs.
#pragma once

#include "desktop/log_list.h"
#include "restore/restore_engine.h"

#include <QDialog>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <memory>

namespace sb::cofferview {

class CRestoreSelDialog : public QDialog {
    Q_OBJECT
public:
    CRestoreSelDialog(const QString& profileLine, const QString& files, const QString& bytes, const QString& regs,
                      QWidget* parent = nullptr);

    QLabel* profileLine() const { return m_profile; }
    QLabel* filesTotal() const { return m_files; }
    QLabel* bytesTotal() const { return m_bytes; }
    QLabel* regsTotal() const { return m_regs; }
    QPushButton* restoreButton() const { return m_restore; }

private:
    QLabel* m_profile;
    QLabel* m_files;
    QLabel* m_bytes;
    QLabel* m_regs;
    QPushButton* m_restore;
};

class CRestoreProgressDialog : public QDialog {
    Q_OBJECT
public:
    CRestoreProgressDialog(QString archivePath, FileRecordList files, RegRecordList regs, QWidget* parent = nullptr);
    ~CRestoreProgressDialog() override;

    // Cancel, Escape and the close box: asks to stop while the worker runs, closes otherwise.
    void reject() override;
    bool workerRunning() const { return m_worker != nullptr; }
    bool saveLog(const QString& path) const;

    desktop::LogList* logList() const { return m_log; }
    QLabel* percentText() const { return m_percent; }
    QProgressBar* progressBar() const { return m_progress; }
    QPushButton* cancelButton() const { return m_cancel; }
    QPushButton* saveLogButton() const { return m_saveLog; }

public slots:
    void WM_RESTORE_LINES(const std::shared_ptr<desktop::LogFeed>& lines);
    void WM_RESTORE_PERCENT(int percent);
    void WM_RESTORE_DONE();

signals:
    void restoreDone();

protected:
    void showEvent(QShowEvent* event) override;

private:
    class Bridge;
    void OnSaveLog();

    QString m_path;
    FileRecordList m_files;
    RegRecordList m_regs;
    QLabel* m_percent;
    QProgressBar* m_progress;
    desktop::LogList* m_log;
    QPushButton* m_saveLog;
    QPushButton* m_cancel;
    std::unique_ptr<Bridge> m_bridge;
    std::unique_ptr<RestoreWorker> m_worker;
    bool m_started = false;
    bool m_closeWhenDone = false;
};

} // namespace sb::cofferview
