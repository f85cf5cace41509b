// Asking, downloading and starting an update (see offer_update.h).
#include "stowbox/update/offer_update.h"

#include "stowbox/app_settings.h"
#include "stowbox/update/auto_update_dialog.h"
#include "update/installer_download.h"
#include "update/installer_launch.h"
#include "update/update_settings.h"
#include "update/version_check.h"

#include <QMessageBox>

#include <system_error>

namespace sb::gui {

// The %1 in kQuestion is filled with the offered version by QString::arg in offer_update.
const QString UpdateTexts::kQuestionCaption = QStringLiteral("Update");
const QString UpdateTexts::kQuestion =
    QStringLiteral("There is a new version %1 available, do you want to download and install it?");
const QString UpdateTexts::kLatest = QStringLiteral("You are using the latest version of Stowbox!");
// Shown only by checkUpdateCommand, and only when the stored update information address is empty.
const QString UpdateTexts::kNotSetUp =
    QStringLiteral("Update checks are not set up: no address for the update information has been configured.\n\n"
                   "To set one: stowbox-cli config set update-info-url https://...");
const QString UpdateTexts::kNotVerified =
    QStringLiteral("The downloaded install package could not be verified, so it has been deleted and was not started.");
const QString UpdateTexts::kStartFailed = QStringLiteral("The downloaded install package could not be started.");

// Returns true only when launchVerifiedInstaller reports Started; a No answer, a rejected dialog,
// a failed verification and a failed start all give false.
bool offer_update(const sb::update::VersionCheck& check, QWidget* owner) {
    const auto answer = QMessageBox::question(
        owner, UpdateTexts::kQuestionCaption,
        UpdateTexts::kQuestion.arg(QString::fromStdString(check.offeredVersion())), QMessageBox::Yes | QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return false;

    const sb::update::UpdateSettings settings = sb::update::loadUpdateSettings();
    const std::filesystem::path target = sb::update::installerPath();
    // The dialog starts its download when it is constructed, and exec blocks until it closes
    // itself (Accepted once the file is complete) or is cancelled (Rejected).
    CAutoUpdateDialog dialog(settings.installerUrl, target, owner);
    if (dialog.exec() != QDialog::Accepted) {
        // A download cancelled just as it completed leaves a whole but unchecked file; it goes too.
        std::error_code ignored;
        // The error_code overload keeps a target that was never written from throwing; the outcome
        // of the removal is not looked at.
        std::filesystem::remove(target, ignored);
        return false;
    }
    // The signature comes from the version check and the key from the settings, so the installer
    // runs only when both agree with the downloaded file.
    switch (sb::update::launchVerifiedInstaller(target, check.signature(), settings.publicKey)) {
    case sb::update::LaunchResult::Started:
        return true;
    case sb::update::LaunchResult::NotVerified:
        QMessageBox::critical(owner, QStringLiteral("Error"), UpdateTexts::kNotVerified);
        return false;
    case sb::update::LaunchResult::StartFailed:
        QMessageBox::critical(owner, QStringLiteral("Error"), UpdateTexts::kStartFailed);
        return false;
    }
    // Reached only when the result is none of the three handled values.
    return false;
}

bool startupUpdate() {
    // The && short-circuits, so offer_update runs only when check() reports a newer version; the
    // null owner makes its dialogs top-level windows.
    sb::update::VersionCheck check(sb::update::loadUpdateSettings().infoUrl, sb::app::kVersion);
    return check.check() && offer_update(check, nullptr);
}

void checkUpdateCommand(QWidget* mainWindow) {
    const std::string address = sb::update::loadUpdateSettings().infoUrl;
    if (address.empty()) {
        // Saying "latest version" here would claim a check that never happened.
        QMessageBox::information(mainWindow, QStringLiteral("Information"), UpdateTexts::kNotSetUp);
        return;
    }
    sb::update::VersionCheck check(address, sb::app::kVersion);
    // A false check() covers both "no newer version" and "nothing could be fetched", so both show
    // kLatest.
    if (!check.check()) {
        QMessageBox::information(mainWindow, QStringLiteral("Information"), UpdateTexts::kLatest);
        return;
    }
    offer_update(check, mainWindow);
}

} // namespace sb::gui
