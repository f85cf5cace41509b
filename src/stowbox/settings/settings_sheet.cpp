// The Settings sheet (see settings_sheet.h).
#include "stowbox/settings/settings_sheet.h"

#include "platform/file_association.h"
#include "stowbox/app_settings.h"
#include "stowbox/settings/association_failed_dialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

using sb::app::Setting;

// Only builds the two switches; CSettingsSheet loads their state from the settings and writes it
// back on OK.
CSettingsPage_General::CSettingsPage_General(QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("CSettingsPage_General"));
    m_checkUpdates = new QCheckBox(QStringLiteral("Check updates when program starts up"), this);
    m_checkUpdates->setObjectName(QStringLiteral("checkUpdates"));
    m_ignoreDesktopIni = new QCheckBox(QStringLiteral("Do not backup desktop.ini"), this);
    m_ignoreDesktopIni->setObjectName(QStringLiteral("ignoreDesktopIni"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_checkUpdates);
    layout->addWidget(m_ignoreDesktopIni);
    // The stretch keeps the check boxes at the top when the tab is taller than its content.
    layout->addStretch(1);
}

CSettingsPage_Filetype::CSettingsPage_Filetype(QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("CSettingsPage_Filetype"));
    m_associate = new QCheckBox(QStringLiteral("Associate *.bk file to Coffer Viewer when program starts up"), this);
    m_associate->setObjectName(QStringLiteral("associate"));
    m_associateNow = new QPushButton(QStringLiteral("&Associate Now"), this);
    m_associateNow->setObjectName(QStringLiteral("associateNow"));
    // The button is enabled only while the association is missing, and this is checked once, when
    // the page is built.
    m_associateNow->setEnabled(!sb::is_associated(sb::makeFileAssociation()));
    connect(m_associateNow, &QPushButton::clicked, this, &CSettingsPage_Filetype::onAssociateNow);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_associate);
    layout->addWidget(m_associateNow, 0, Qt::AlignLeft);
    layout->addStretch(1);
}

// Acts at once, independent of the sheet's OK or Cancel, because it writes the association rather
// than a setting.
void CSettingsPage_Filetype::onAssociateNow() {
    const sb::FileAssociation association = sb::makeFileAssociation();
    std::string problem;
    if (!sb::associate(association, &problem)) {
        // On failure the button stays enabled so the user can retry after fixing permissions.
        show_association_failed(this, QString::fromStdString(problem));
        return;
    }
    // Re-checks instead of simply disabling, so the button stays enabled if the association is
    // still not reported as present after writing.
    m_associateNow->setEnabled(!sb::is_associated(association));
}

// The three switches are loaded from the settings here; Cancel leaves the settings unchanged
// because only accept writes them.
CSettingsSheet::CSettingsSheet(QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("CSettingsSheet"));
    setWindowTitle(QStringLiteral("Settings"));
    m_general = new CSettingsPage_General(this);
    m_fileType = new CSettingsPage_Filetype(this);
    m_general->checkUpdates()->setChecked(sb::app::isOn(Setting::CheckUpdates));
    m_general->ignoreDesktopIni()->setChecked(sb::app::isOn(Setting::IgnoreDesktopIni));
    m_fileType->associateAtStartup()->setChecked(sb::app::isOn(Setting::Associate));

    m_pages = new QTabWidget(this);
    m_pages->addTab(m_general, QStringLiteral("General"));
    m_pages->addTab(m_fileType, QStringLiteral("File type"));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_pages);
    layout->addWidget(buttons);
    resize(440, 240);
}

void CSettingsSheet::accept() {
    sb::app::writeSetting(Setting::CheckUpdates, m_general->checkUpdates()->isChecked() ? 1 : 0);
    sb::app::writeSetting(Setting::IgnoreDesktopIni, m_general->ignoreDesktopIni()->isChecked() ? 1 : 0);
    // Only the switch is stored; CStowboxApp reads it at start-up to decide whether to check and
    // repair the association.
    sb::app::writeSetting(Setting::Associate, m_fileType->associateAtStartup()->isChecked() ? 1 : 0);
    QDialog::accept();
}
