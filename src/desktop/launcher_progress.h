// The progress bar on the program's launcher (dock, task manager), over the session bus with the
// com.canonical.Unity.LauncherEntry interface that docks and task managers listen to. Without a session bus
// (or with nobody listening) every call silently does nothing.
#pragma once

#include <QString>

namespace sb::desktop {

class LauncherProgress {
public:
    // desktopId names the launcher by its desktop entry (the main program's, by default).
    explicit LauncherProgress(QString desktopId = QStringLiteral(STOWBOX_APP_ID ".desktop"));

    // Shows the bar at percent (0 to 100; values outside are clamped). A value equal to the one shown sends
    // nothing.
    void setProgress(int percent);
    // Removes the bar.
    void clear();

    // The last value shown, or -1 while no bar is shown.
    int progress() const { return m_progress; }
    QString appUri() const { return QStringLiteral("application://") + m_desktopId; }

    static constexpr const char* kInterface = "com.canonical.Unity.LauncherEntry";
    static constexpr const char* kObjectPath = "/com/stowbox/LauncherEntry";

private:
    void send(double value, bool visible);

    QString m_desktopId;
    int m_progress = -1;
};

} // namespace sb::desktop
