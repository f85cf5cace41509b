// The main program's start-up (see stowbox_app.h).
#include "stowbox/stowbox_app.h"

#include "desktop/queued_host.h"
#include "platform/crash_handler.h"
#include "platform/file_association.h"
#include "platform/settings.h"
#include "stowbox/app_settings.h"
#include "stowbox/main_frame.h"
#include "stowbox/settings/association_failed_dialog.h"
#include "stowbox/startup_action.h"
#include "stowbox/update/offer_update.h"

#include <QAction>
#include <QApplication>

CStowboxApp::CStowboxApp() = default;
CStowboxApp::~CStowboxApp() = default;

bool CStowboxApp::initInstance() {
    QApplication::setApplicationName(QString::fromLatin1(sb::app::kProductName));
    QApplication::setApplicationVersion(QString::fromLatin1(sb::app::kVersion));
    // The desktop matches windows to their desktop entry by this name (launcher icon and progress).
    QApplication::setDesktopFileName(QStringLiteral(STOWBOX_APP_ID));
    sb::setProfileApplication(sb::app::kProductName);

    sb::installCrashHandler();

    if (sb::app::isOn(sb::app::Setting::Associate))
        checkAssociation();

    if (sb::app::isOn(sb::app::Setting::CheckUpdates) && !startupUpdateCheck())
        return false;

    m_frame = std::make_unique<CMainFrame>();
    m_frame->show();
    // A start-up option's command runs once the window is up and its first reload (queued by show) is done.
    if (const int command = sb::gui::startupCommand(QCoreApplication::arguments())) {
        sb::desktop::postTo(m_frame.get(), [command](CMainFrame* frame) { frame->command(command)->trigger(); });
    }
    return true;
}

void CStowboxApp::checkAssociation() {
    const sb::FileAssociation association = sb::makeFileAssociation();
    if (sb::is_associated(association))
        return;
    std::string problem;
    if (!sb::associate(association, &problem))
        show_association_failed(nullptr, QString::fromStdString(problem));
}

bool CStowboxApp::startupUpdateCheck() {
    return !sb::gui::startupUpdate();
}
