/*
 * Fetches a remote archive on a worker thread while the dialog shows progress and lets the user
 * cancel. The worker builds a FetchedFile, which does the copying, and hands each progress report
 * to onProgress through m_window. It then hands the outcome to onFinished exactly once, whether
 * the fetch succeeded, threw or was stopped. onFinished joins the worker, stores the result and
 * ends the dialog, accepting it only when a copy exists. reject only asks the worker to stop while
 * it runs, so the dialog always ends through onFinished, and the destructor stops and joins a
 * worker that is still running.
 */
#include "cofferview/fetch_dialog.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace sb::cofferview {

// QFileInfo::exists follows symlinks, so a dangling link whose name reads as REMOTE:PATH is caught
// by isSymLink and is still taken as local.
bool isRemoteArchive(const QString& text) {
    return isRemoteLocation(text.toStdString()) && !QFileInfo(text).isSymLink() && !QFileInfo::exists(text);
}

CFetchDialog::CFetchDialog(const QString& location, QWidget* parent)
    : QDialog(parent)
    , m_location(location)
    , m_progress(new QProgressBar(this))
    , m_status(new QLabel(QStringLiteral("Starting rclone ..."), this))
    , m_cancel(new QPushButton(QStringLiteral("Cancel"), this))
    , m_window(this) {
    setWindowTitle(QStringLiteral("Fetching archive"));
    auto* heading = new QLabel(QStringLiteral("Fetching %1 ...").arg(location), this);
    heading->setTextFormat(Qt::PlainText);
    m_status->setTextFormat(Qt::PlainText);
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(heading);
    layout->addWidget(m_progress);
    layout->addWidget(m_status);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_cancel);
    layout->addLayout(buttons);
    connect(m_cancel, &QPushButton::clicked, this, &CFetchDialog::reject);
    resize(480, sizeHint().height());

    // The stop token is the jthread's own, so request_stop from reject or the destructor reaches
    // the fetch. The text is turned into a QString on this thread, and the posted call carries
    // only copies.
    m_worker = std::jthread([this, remote = location.toStdString()](std::stop_token stop) {
        std::shared_ptr<FetchedFile> fetched;
        QString error;
        try {
            fetched = std::make_shared<FetchedFile>(
                remote,
                [this](int percent, const std::string& text) {
                    m_window.post([percent, t = QString::fromStdString(text)](CFetchDialog* dialog) {
                        dialog->onProgress(percent, t);
                    });
                },
                stop);
        } catch (const std::exception& e) {
            error = QString::fromStdString(e.what());
        }
        // Checked after the fetch has returned or thrown, so a stop asked for at any point counts
        // as stopped.
        const bool stopped = stop.stop_requested();
        if (stopped)
            fetched.reset(); // a copy that came in as the stop was asked for is not wanted any more
        // fetched, error and stopped are captured by value, so nothing posted refers to the
        // worker's locals.
        m_window.post([fetched, error, stopped](CFetchDialog* dialog) { dialog->onFinished(fetched, error, stopped); });
    });
}

// The worker uses this, so it must end before the members go; a worker that already finished only
// needs no join here because onFinished joined it.
CFetchDialog::~CFetchDialog() {
    if (m_worker.joinable()) {
        m_worker.request_stop();
        m_worker.join();
    }
}

void CFetchDialog::onProgress(int percent, const QString& text) {
    m_progress->setValue(percent);
    m_status->setText(text);
}

void CFetchDialog::onFinished(std::shared_ptr<FetchedFile> fetched, const QString& error, bool stopped) {
    // The worker posts this call as its last act, so the join waits at most for its lambda to
    // return.
    if (m_worker.joinable())
        m_worker.join();
    m_running = false;
    m_stopped = stopped;
    m_error = error;
    m_fetched = std::move(fetched);
    // QDialog::reject is called directly so that the override, which only stops a running fetch,
    // is bypassed.
    if (m_fetched)
        accept();
    else
        QDialog::reject();
}

void CFetchDialog::reject() {
    // Once onFinished has run, Cancel or Escape simply closes the dialog.
    if (!m_running) {
        QDialog::reject();
        return;
    }
    // While running, the dialog stays open until rclone has stopped and onFinished arrives; Cancel
    // is disabled so the stop is asked for once.
    m_cancel->setEnabled(false);
    m_status->setText(QStringLiteral("Stopping rclone ..."));
    m_worker.request_stop();
}

} // namespace sb::cofferview
