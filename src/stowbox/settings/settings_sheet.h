// The Settings sheet: the General page (update check and desktop.ini switches) and the File type page (the
// start-up association switch and "Associate Now"). The three switches are read when the sheet opens and
// written back only when it closes with OK.
#pragma once

#include <QDialog>
#include <QWidget>

class QCheckBox;
class QPushButton;
class QTabWidget;

class CSettingsPage_General : public QWidget {
    Q_OBJECT

public:
    explicit CSettingsPage_General(QWidget* parent = nullptr);
    QCheckBox* checkUpdates() const { return m_checkUpdates; }
    QCheckBox* ignoreDesktopIni() const { return m_ignoreDesktopIni; }

private:
    QCheckBox* m_checkUpdates;
    QCheckBox* m_ignoreDesktopIni;
};

class CSettingsPage_Filetype : public QWidget {
    Q_OBJECT

public:
    explicit CSettingsPage_Filetype(QWidget* parent = nullptr);
    QCheckBox* associateAtStartup() const { return m_associate; }
    QPushButton* associateNow() const { return m_associateNow; }

private slots:
    void onAssociateNow();

private:
    QCheckBox* m_associate;
    QPushButton* m_associateNow;
};

class CSettingsSheet : public QDialog {
    Q_OBJECT

public:
    explicit CSettingsSheet(QWidget* parent = nullptr);
    CSettingsPage_General* generalPage() const { return m_general; }
    CSettingsPage_Filetype* fileTypePage() const { return m_fileType; }
    QTabWidget* pages() const { return m_pages; }

    void accept() override;

private:
    QTabWidget* m_pages;
    CSettingsPage_General* m_general;
    CSettingsPage_Filetype* m_fileType;
};
