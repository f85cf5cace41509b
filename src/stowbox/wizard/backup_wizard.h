// The backup wizard: choose profiles, name the archive, run the archive creation job, report the outcome.
// It fills one BackupRequest, which the in-progress page hands to BackupJob on a worker thread.
#pragma once

#include "backup/auto_file_name.h"
#include "backup/backup_job.h"
#include "backup/job_log.h"
#include "desktop/log_list.h"
#include "desktop/queued_host.h"
#include "offsite/rclone.h"
#include "profiles/catalogue.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWizard>
#include <QWizardPage>

#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace sb::gui {

// The texts of the wizard, in one place so tests can name them.
namespace wizard_text {
inline const char* const kSourceTitle = "Backup - Select source";
inline const char* const kSourceHeading = "Step 1: Select source";
inline const char* const kOutputTitle = "Backup - Select output archive filename";
inline const char* const kOutputHeading = "Step 2: Select output archive filename";
inline const char* const kProgressTitle = "Backup - In progress";
inline const char* const kProgressHeading = "Step 3: Backing up";
inline const char* const kFinishedTitle = "Backup - Finished";
inline const char* const kFinishedHeading = "Step 4: Finished";
inline const char* const kNothingSelected = "Please select at least 1 item for backup!";
inline const char* const kNoIncrementalArchive = "Please enter output archive filename!";
inline const char* const kNoOutputFile = "Please enter archive filename or click browse button to select one!";
inline const char* const kInitialStatus = "Backup is in progress ...";
inline const char* const kBackupAlreadyRunning = "A backup is already running; wait until it has finished.";
inline const char* const kConfirmStop = "Are you sure to exit the wizard and stop the backup process?";
inline const char* const kCannotSaveLog = "Cannot save log file! Cannot open output file.";
inline const char* const kWarning =
    "Warning: Backup program cannot read some files from your system or create archive file, please close all "
    "other program and try to run the backup program again!";
inline const char* const kCreated =
    "Your archive file has been created and now you can move it to a safe place, please click finish button to "
    "exit.";
inline const char* const kOpenFolder = "Open the folder which contains the archive file";
inline const char* const kNothingSaved =
    "Nothing of this backup was saved: no archive file was created, and an archive that was already there is left "
    "as it was. Please click finish button to exit.";
inline const char* const kCopyToLabel = "Copy the archive off the machine to (rclone remote:path, empty for none):";
inline const char* const kBadCopyTo =
    "Please enter an rclone remote and path (REMOTE:PATH) to copy the archive to, or leave that field empty!";
inline const char* const kConfirmStopCopy =
    "Are you sure to exit the wizard and stop copying the archive? The archive on this computer is kept.";
// %1: the remote location.
inline const char* const kCopying = "Copying the archive to %1 ...";
inline const char* const kCopyFailedWarning =
    "Warning: The archive was created, but its copy to %1 failed (the log says why). The archive on this computer "
    "is kept.";
inline const char* const kCopied = "A copy of the archive is at %1.";
inline const char* const kTimeFormats[] = {"Default(2012-01-12_00-10-17)", "Type1(20120112_001017)"};
} // namespace wizard_text

// The copy of a written archive to an rclone remote, which the in-progress page runs after the job.
enum class OffsiteCopyState { None, Running, Copied, Failed, Stopped };

// The launcher (taskbar) progress the wizard drives: a percentage 0..100.
using LauncherProgress = std::function<void(int percentage)>;

// Every page: the wizard's side picture on the left, the step heading (the wizards' heading font) above the
// page's own controls, and the window title the wizard takes while the page is shown.
class CAbstractBackupWizardPage : public QWizardPage {
    Q_OBJECT
public:
    CAbstractBackupWizardPage(const char* windowTitle, const char* heading, BackupRequest& request,
                              QWidget* parent = nullptr);
    QString windowTitleText() const { return m_windowTitle; }
    QLabel* heading() const { return m_heading; }

protected:
    // Where the page's own controls go.
    QVBoxLayout* content() const { return m_content; }

    BackupRequest& m_request;

private:
    QString m_windowTitle;
    QLabel* m_heading;
    QVBoxLayout* m_content;
};

class CBackupPage_SelectSource : public CAbstractBackupWizardPage {
    Q_OBJECT
public:
    CBackupPage_SelectSource(BackupRequest& request, const ProfileCatalogue& catalogue,
                             const EnabledProfileList& enabled, QWidget* parent = nullptr);
    bool validatePage() override;

    QTreeWidget* list() const { return m_list; }
    QCheckBox* customItems() const { return m_customItems; }

private:
    QTreeWidget* m_list;
    QCheckBox* m_customItems;
};

class CBackupPage_SelectOutput : public CAbstractBackupWizardPage {
    Q_OBJECT
public:
    explicit CBackupPage_SelectOutput(BackupRequest& request, QWidget* parent = nullptr);
    bool validatePage() override;

    // The automatic name settings as the controls show them.
    AutoFileNameSettings settingsFromControls() const;
    // Puts make_file_name of the controls' settings at the current time into the output edit.
    void makeFileName();

    QRadioButton* newBackup() const { return m_newBackup; }
    QRadioButton* incrementalBackup() const { return m_incremental; }
    QLineEdit* outputEdit() const { return m_output; }
    QCheckBox* generate() const { return m_generate; }
    QRadioButton* before() const { return m_before; }
    QRadioButton* after() const { return m_after; }
    QLineEdit* prefixEdit() const { return m_prefix; }
    QLineEdit* folderEdit() const { return m_folder; }
    QComboBox* timeType() const { return m_timeType; }
    QPushButton* generateNow() const { return m_generateNow; }
    QLineEdit* archiveEdit() const { return m_archive; }
    QPushButton* outputBrowse() const { return m_outputBrowse; }
    QPushButton* archiveBrowse() const { return m_archiveBrowse; }
    // Where the archive is copied after the backup (REMOTE:PATH), prefilled from the CopyTo setting.
    QLineEdit* copyToEdit() const { return m_copyTo; }
    // The copy's location as Next accepted it; empty for no copy.
    const std::string& copyTo() const { return m_acceptedCopyTo; }

private:
    void updateEnabling();
    void browseOutput(QLineEdit* edit, const QString& filter, bool confirmOverwrite);
    void chooseFolder();

    QRadioButton* m_newBackup;
    QRadioButton* m_incremental;
    QLineEdit* m_output;
    QPushButton* m_outputBrowse;
    QCheckBox* m_generate;
    QRadioButton* m_before;
    QRadioButton* m_after;
    QLineEdit* m_prefix;
    QLineEdit* m_folder;
    QPushButton* m_chooseFolder;
    QComboBox* m_timeType;
    QPushButton* m_generateNow;
    QLineEdit* m_archive;
    QPushButton* m_archiveBrowse;
    QLineEdit* m_copyTo;
    std::string m_acceptedCopyTo;
    std::vector<QWidget*> m_newGroup;
    std::vector<QWidget*> m_autoGroup;
    std::vector<QWidget*> m_incrementalGroup;
};

class CBackupPage_InProgress : public CAbstractBackupWizardPage, private BackupHost {
    Q_OBJECT
public:
    CBackupPage_InProgress(BackupRequest& request, const ProfileCatalogue& catalogue, LauncherProgress progress,
                           QWidget* parent = nullptr);
    // Stops a running job at its next check and waits for it: what was stored is committed.
    ~CBackupPage_InProgress() override;

    void initializePage() override;
    bool isComplete() const override;

    bool running() const { return m_running; }
    bool cancelRequested() const { return m_cancelRequested; }
    // The off-site copy: how it stands, where the archive went, and why it failed.
    OffsiteCopyState copyState() const { return m_copyState; }
    const std::string& copiedTo() const { return m_copiedTo; }
    const std::string& copyError() const { return m_copyError; }
    // The query-cancel of the wizard: true when the wizard may close now. During a job or a copy it asks, and on
    // Yes asks the job (or rclone) to stop; the wizard then closes when it has finished.
    bool queryCancel();
    // "&Save log" into path; false (after telling the user) when the file cannot be written.
    bool saveLogTo(const QString& path);
    const std::vector<LogLine>& logLines() const { return m_lines; }

    QProgressBar* progressBar() const { return m_progress; }
    QLabel* statusText() const { return m_status; }
    desktop::LogList* logList() const { return m_log; }
    QPushButton* saveLogButton() const { return m_saveLog; }
    // The job, once the page has started it; what it did is final once isComplete() is true.
    const BackupJob* job() const { return m_job.get(); }

signals:
    // The job has ended after a Cancel: the wizard closes as cancelled.
    void cancelledJobFinished();

private:
    // BackupHost, called on the worker thread: each call is queued onto the window thread with its own copy of
    // the text, so the worker never waits for the window and the window never waits for the worker.
    void jobLog(LogMark mark, const std::string& text) override;
    void jobStatus(const std::string& text) override;
    void jobProgress(int percentage) override;
    void jobFinished() override;

    void appendLog(LogMark mark, const QString& text);
    void onJobFinished();
    // Shows the page as the run ends: the job's outcome is final and any copy has ended.
    void showEnd();
    void saveLog();
    bool busy() const { return m_running || m_copyState == OffsiteCopyState::Running; }
    // Copies the archive and the log so far to location on a worker thread of its own.
    void startCopy(const std::string& location);
    void onCopyProgress(int percent, const QString& text);
    void onCopyFinished(const std::string& copiedTo, const std::string& error, bool stopped);

    const ProfileCatalogue& m_catalogue;
    LauncherProgress m_launcherProgress;
    std::unique_ptr<BackupJob> m_job;
    std::jthread m_worker;
    std::string m_copyLocation;
    OffsiteCopyState m_copyState = OffsiteCopyState::None;
    std::string m_copiedTo;
    std::string m_copyError;
    // Holds the log copied beside the archive; gone once the copy has ended.
    std::unique_ptr<PrivateTempFolder> m_copyLogFolder;
    std::jthread m_copier;
    bool m_running = false;
    bool m_finished = false;
    bool m_cancelRequested = false;
    std::vector<LogLine> m_lines;
    QProgressBar* m_progress;
    QLabel* m_status;
    desktop::LogList* m_log;
    QPushButton* m_saveLog;
    desktop::QueuedHost<CBackupPage_InProgress> m_window;
};

class CBackupPage_Finished : public CAbstractBackupWizardPage {
    Q_OBJECT
public:
    explicit CBackupPage_Finished(BackupRequest& request, QWidget* parent = nullptr);
    void initializePage() override;
    bool validatePage() override;

    QLabel* warningText() const { return m_warningText; }
    QLabel* warningIcon() const { return m_warningIcon; }
    QCheckBox* openFolder() const { return m_openFolder; }
    // Whether the archive was written, then what the job did with the files.
    QLabel* outcomeText() const { return m_outcome; }
    QLabel* summaryText() const { return m_summary; }
    // Where the off-site copy went, or that it failed; hidden when no copy was asked for.
    QLabel* copyText() const { return m_copy; }

private:
    QString outputFolder() const;

    QLabel* m_warningIcon;
    QLabel* m_warningText;
    QLabel* m_outcome;
    QLabel* m_summary;
    QLabel* m_copy;
    QCheckBox* m_openFolder;
};

class CBackupWizard : public QWizard {
    Q_OBJECT
public:
    enum PageId { SelectSource, SelectOutput, InProgress, Finished };

    // request: filled by the pages; the caller sets ignore_desktop_ini from the settings first. catalogue: read
    // by the pages and the job, and not changed while the wizard runs. progress: the launcher progress.
    CBackupWizard(BackupRequest& request, const ProfileCatalogue& catalogue, LauncherProgress progress = {},
                  QWidget* parent = nullptr);
    ~CBackupWizard() override;

    // The wizard that is open in this process, if any: a second backup must not start while one runs.
    static CBackupWizard* active();

    CBackupPage_SelectSource* sourcePage() const { return m_source; }
    CBackupPage_SelectOutput* outputPage() const { return m_output; }
    CBackupPage_InProgress* progressPage() const { return m_inProgress; }
    CBackupPage_Finished* finishedPage() const { return m_finished; }

public slots:
    void reject() override;

private:
    CBackupPage_SelectSource* m_source;
    CBackupPage_SelectOutput* m_output;
    CBackupPage_InProgress* m_inProgress;
    CBackupPage_Finished* m_finished;
};

// The request the Backup command starts from: include custom items on, incremental off, and "Do not backup
// desktop.ini" as the settings hold it (IgnoreDesktopIni, default on).
BackupRequest initialBackupRequest();

} // namespace sb::gui
