// CStowboxApp: the main program's start-up, in this order: the application's names, the crash handler, the
// *.bk association check and repair (when "Associate" is on), the update check (when "CheckUpdates" is on;
// it may end the program before any window exists), then the main window, shown. The first profile reload
// follows from the event loop once the window is shown.
#pragma once

#include <memory>

class CMainFrame;

class CStowboxApp {
public:
    CStowboxApp();
    ~CStowboxApp();

    // Runs the start-up sequence. Returns false when the program should end at once.
    bool initInstance();
    CMainFrame* mainFrame() const { return m_frame.get(); }

    // Start-up step: checks and, when needed, writes the *.bk association; a failure shows the
    // association-failed dialog (unless silenced) without an owner window.
    static void checkAssociation();
    // Start-up step for the updater: returns false when a newer version's installer has been started and the
    // program should end.
    static bool startupUpdateCheck();

private:
    std::unique_ptr<CMainFrame> m_frame;
};
