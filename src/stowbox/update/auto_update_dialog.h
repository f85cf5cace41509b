// CAutoUpdateDialog ("Auto update"): downloads the installer on a thread of its own as soon as it is created,
// showing "N% completed." and a progress bar. It closes by itself with Accepted once the file is complete and
// with Rejected when the download failed. Cancel (also Escape and the window's close button) asks for
// confirmation first; after Yes the download is stopped, waited for, and the dialog closes with Rejected.
#pragma once

#include "desktop/queued_host.h"

#include <QDialog>

#include <filesystem>
#include <memory>
#include <string>

class QLabel;
class QProgressBar;
class QPushButton;

namespace sb::update {
class InstallerDownload;
}

class CAutoUpdateDialog : public QDialog {
    Q_OBJECT
public:
    static const QString kTitle;
    static const QString kConfirmText;

    CAutoUpdateDialog(const std::string& installerUrl, const std::filesystem::path& target, QWidget* parent = nullptr);
    ~CAutoUpdateDialog() override;

    QProgressBar* progressBar() const { return m_progress; }
    QLabel* statusLabel() const { return m_status; }
    QPushButton* cancelButton() const { return m_cancel; }

public slots:
    void reject() override;

private:
    void onProgress(int percent);
    void onDone(bool complete);

    QProgressBar* m_progress;
    QLabel* m_status;
    QPushButton* m_cancel;
    // Declared before the download, so it outlives the download's thread.
    sb::desktop::QueuedHost<CAutoUpdateDialog> m_window{this};
    std::unique_ptr<sb::update::InstallerDownload> m_download;
    bool m_confirming = false;
    int m_pendingResult = -1; // the download's end, held while the confirmation is open
};
