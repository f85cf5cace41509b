// The download dialog (see auto_update_dialog.h).
#include "stowbox/update/auto_update_dialog.h"

#include "update/installer_download.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

const QString CAutoUpdateDialog::kTitle = QStringLiteral("Auto update");
const QString CAutoUpdateDialog::kConfirmText = QStringLiteral("Are you sure to stop the download progress?");

namespace {

// "%%" prints a literal percent sign, so 42 gives "42% completed.".
QString percentText(int percent) {
    return QString::asprintf("%d%% completed.", percent);
}

} // namespace

// The widgets are built before the download starts, so the first queued progress call finds them
// in place.
CAutoUpdateDialog::CAutoUpdateDialog(const std::string& installerUrl, const std::filesystem::path& target,
                                     QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("CAutoUpdateDialog"));
    setWindowTitle(kTitle);
    setModal(true);

    auto* text = new QLabel(QStringLiteral("Downloading install package from website, please wait ..."), this);
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("progress"));
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    m_status = new QLabel(percentText(0), this);
    m_status->setObjectName(QStringLiteral("status"));
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("cancel"));
    // Cancel goes through reject, as Escape does, so every way of stopping asks for confirmation
    // first.
    connect(m_cancel, &QPushButton::clicked, this, &CAutoUpdateDialog::reject);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(text);
    layout->addWidget(m_progress);
    layout->addWidget(m_status);
    layout->addLayout(buttons);
    setMinimumWidth(380);

    // The thread reaches the dialog only through queued calls. It ends before the dialog's QObject part is
    // destroyed (the download is a member), and calls still queued then are dropped with the object.
    m_download = std::make_unique<sb::update::InstallerDownload>(
        installerUrl, target,
        [this](int percent) { m_window.post([percent](CAutoUpdateDialog* d) { d->onProgress(percent); }); },
        [this](bool complete) { m_window.post([complete](CAutoUpdateDialog* d) { d->onDone(complete); }); });
    m_download->start();
}

CAutoUpdateDialog::~CAutoUpdateDialog() = default;

void CAutoUpdateDialog::onProgress(int percent) {
    m_progress->setValue(percent);
    m_status->setText(percentText(percent));
}

// While the confirmation box is open, the finished result is only recorded in m_pendingResult so
// that reject can apply it after the user answers No.
void CAutoUpdateDialog::onDone(bool complete) {
    if (m_confirming) {
        m_pendingResult = complete ? Accepted : Rejected;
        return;
    }
    done(complete ? Accepted : Rejected);
}

// The m_confirming guard makes a second Escape or Cancel during the question do nothing instead of
// opening another box.
void CAutoUpdateDialog::reject() {
    if (m_confirming)
        return;
    m_confirming = true;
    const auto answer = QMessageBox::question(this, QStringLiteral("Please confirm"), kConfirmText,
                                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    m_confirming = false;
    // Yes cancels and closes as Rejected, even if the download finished while the question was
    // open.
    if (answer == QMessageBox::Yes) {
        m_download->cancel();
        done(Rejected);
    } else if (m_pendingResult >= 0) {
        // After No the dialog closes with a result that arrived during the question; otherwise it
        // stays open and the download continues.
        done(m_pendingResult);
    }
}
