// The updater's questions and messages: offer_update asks whether to fetch the offered version, runs the
// download dialog and starts the installer once its signature has been verified. The two entry points are the
// start-up check (no owner window; a started installer ends the program) and the Check Update command (owned
// by the main window; the program keeps running).
#pragma once

#include <QString>

class QWidget;

namespace sb::update {
class VersionCheck;
}

namespace sb::gui {

struct UpdateTexts {
    static const QString kQuestionCaption; // "Update"
    static const QString kQuestion;        // "There is a new version %1 available, ..."
    static const QString kLatest;          // "You are using the latest version of Stowbox!"
    static const QString kNotSetUp;        // no address to check at
    static const QString kNotVerified;
    static const QString kStartFailed;
};

// True only when the installer was started.
bool offer_update(const sb::update::VersionCheck& check, QWidget* owner);

// The start-up step: checks (the caller has looked at "CheckUpdates") and offers the update without an owner
// window. True when an installer was started and the program should end before its window appears.
bool startupUpdate();

// The Check Update command: says update checks are not set up when there is no address to check at, that the
// program is up to date when no newer version was found (or none could be fetched), otherwise offers it with the
// main window as owner.
void checkUpdateCommand(QWidget* mainWindow);

} // namespace sb::gui
