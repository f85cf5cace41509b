// Fetching an archive from an rclone remote (REMOTE:PATH) before the browser opens it: rclone copies it into a
// private temporary folder on a thread of the dialog's own, while the dialog shows rclone's bytes and percentage
// and Cancel stops rclone. The fetched copy lives as long as the FetchedFile the dialog hands over.
#pragma once

#include "desktop/queued_host.h"
#include "offsite/rclone.h"

#include <QDialog>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <memory>
#include <string>
#include <thread>

namespace sb::cofferview {

// True when text names an archive on a remote rather than a local file: it reads as REMOTE:PATH and no local
// file of that name exists.
bool isRemoteArchive(const QString& text);

class CFetchDialog : public QDialog {
    Q_OBJECT
public:
    // Starts fetching location at once.
    explicit CFetchDialog(const QString& location, QWidget* parent = nullptr);
    // Stops a fetch that still runs and waits for it.
    ~CFetchDialog() override;

    // After the dialog ended: the fetched copy (nothing when the fetch failed or was stopped), and why it failed.
    std::shared_ptr<FetchedFile> fetched() const { return m_fetched; }
    const QString& error() const { return m_error; }
    bool stopped() const { return m_stopped; }

    QProgressBar* progressBar() const { return m_progress; }
    QLabel* statusText() const { return m_status; }
    QPushButton* cancelButton() const { return m_cancel; }

public slots:
    // Cancel, Escape or closing the window: stops rclone; the dialog ends once rclone has.
    void reject() override;

private:
    void onProgress(int percent, const QString& text);
    void onFinished(std::shared_ptr<FetchedFile> fetched, const QString& error, bool stopped);

    QString m_location;
    QProgressBar* m_progress;
    QLabel* m_status;
    QPushButton* m_cancel;
    std::shared_ptr<FetchedFile> m_fetched;
    QString m_error;
    bool m_stopped = false;
    bool m_running = true;
    std::jthread m_worker;
    desktop::QueuedHost<CFetchDialog> m_window;
};

} // namespace sb::cofferview
