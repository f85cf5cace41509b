// A real X server for tests that run windowed programs (Wine's): Xvfb on a display number it picks itself, so
// tests running at once never meet on one display. Stopped when the object goes.
#pragma once

#include <string>
#include <sys/types.h>

namespace sb::test {

class XvfbDisplay {
public:
    XvfbDisplay();
    ~XvfbDisplay();
    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;

    // ":N" once the server is ready, empty when it could not start (failed() says why).
    const std::string& name() const { return m_name; }
    const std::string& failed() const { return m_failed; }

private:
    pid_t m_pid = -1;
    std::string m_name;
    std::string m_failed;
};

} // namespace sb::test
