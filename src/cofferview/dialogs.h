// The Options dialog (one page, "General") and the About box.
#pragma once

#include "cofferview/cofferview_settings.h"

#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>

namespace sb::cofferview {

class COptionGeneral : public QWidget {
    Q_OBJECT
public:
    explicit COptionGeneral(QWidget* parent = nullptr);

    // Shows the options; an empty log file shows the default "restore.log".
    void load(const CofferviewOptions& options);
    CofferviewOptions options() const;

    QCheckBox* eraseDirCheck() const { return m_eraseDir; }
    QCheckBox* trashReplacedCheck() const { return m_trashReplaced; }
    QCheckBox* ownSettingsCheck() const { return m_ownSettings; }
    QCheckBox* saveLogCheck() const { return m_saveLog; }
    QLineEdit* logFileEdit() const { return m_logFile; }
    QPushButton* browseButton() const { return m_browse; }

private:
    void updateEnabled();

    QCheckBox* m_eraseDir;
    QCheckBox* m_trashReplaced;
    QCheckBox* m_ownSettings;
    QCheckBox* m_saveLog;
    QLineEdit* m_logFile;
    QPushButton* m_browse;
};

// Property sheet "Options" with OK and Cancel: OK writes all values back, Cancel writes nothing.
class COptionsDialog : public QDialog {
    Q_OBJECT
public:
    explicit COptionsDialog(QWidget* parent = nullptr);
    COptionGeneral* generalPage() const { return m_general; }

    void accept() override;

private:
    COptionGeneral* m_general;
};

class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* parent = nullptr);
};

} // namespace sb::cofferview
