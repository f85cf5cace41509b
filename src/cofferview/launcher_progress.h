// Progress on the desktop's launcher or task bar entry (com.canonical.Unity.LauncherEntry over the session
// bus). Without a session bus it silently does nothing.
#pragma once

#include <QString>

namespace sb::cofferview {

class LauncherProgress {
public:
    // desktopId: the desktop entry's name ("cofferview.desktop").
    explicit LauncherProgress(QString desktopId);

    // Shows the progress (state normal) or hides it (state none).
    void setVisible(bool visible);
    // percent of 100.
    void setValue(int percent);

private:
    void send();

    QString m_appUri;
    bool m_visible = false;
    double m_value = 0;
};

} // namespace sb::cofferview
