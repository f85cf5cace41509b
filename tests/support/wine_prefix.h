// A real Wine prefix for tests, made and used by the Wine on the PATH (Debian's `wine` package), headless: no
// DISPLAY, no Mono or Gecko installer, no debug output. Making one takes half a minute or more, so a test
// program makes one per suite (SetUpTestSuite) and its tests share it.
//
// Wine keeps its server folder below $TMPDIR; the prefix gives Wine a TMPDIR of its own next to the prefix, so
// nothing is left in /tmp. A test process that looks for that server folder sets the same TMPDIR (tmpDir()).
#pragma once

#include "support/run_process.h"
#include "support/temp_dir.h"

#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace sb::test {

class WinePrefix {
public:
    // Makes the prefix with `wineboot -i`; failed() says why when Wine could not.
    WinePrefix();
    // Stops the prefix's wineserver and removes everything.
    ~WinePrefix();
    WinePrefix(const WinePrefix&) = delete;
    WinePrefix& operator=(const WinePrefix&) = delete;

    // Empty when the prefix is ready, else what went wrong (Wine missing, wineboot failing).
    const std::string& failed() const { return m_failed; }
    std::string path() const { return m_root.str("prefix"); }
    std::string tmpDir() const { return m_root.str("tmp"); }

    // Lets the prefix's programs open windows on an X display (":N"); without one they run headless.
    void useDisplay(const std::string& display) { m_display = display; }

    // The variables every Wine program run for this prefix gets.
    std::map<std::string, std::optional<std::string>> env() const;
    // Runs a program of Wine's (wineserver, wineboot) for the prefix and waits for it. Wine's programs run
    // without address-space randomization, which Wine without its preloader cannot always start under.
    ProcessResult run(const std::vector<std::string>& argv) const;
    // Runs `wine args...` in the prefix and waits for it.
    ProcessResult wine(const std::vector<std::string>& args) const;
    // `wine reg query KEY`, with the line ends and blank lines of Windows console output taken away: the key's
    // name, then one "    NAME    TYPE    DATA" line a value.
    std::vector<std::string> regQuery(const std::string& key) const;
    // Ends every Wine program of the prefix and waits until its wineserver has written the registry and exited.
    void stopServer() const;

private:
    TempDir m_root;
    std::string m_failed;
    std::string m_display;
};

// A Windows program kept running in a prefix (`cmd /c pause`, which waits for a key on its input) until stop(),
// so the prefix's wineserver runs as it does while a user's program is open.
class RunningWineProgram {
public:
    explicit RunningWineProgram(const WinePrefix& prefix);
    ~RunningWineProgram();
    RunningWineProgram(const RunningWineProgram&) = delete;
    RunningWineProgram& operator=(const RunningWineProgram&) = delete;

    // Waits until the program has started (it asks for a key); false when it ended instead.
    bool started();
    // Lets the program end and waits for it; its exit status, -1 when it did not exit normally.
    int stop();

private:
    pid_t m_pid = -1;
    int m_input = -1;  // the program's standard input: closing it is the key it waits for
    int m_output = -1; // the program's standard output
};

} // namespace sb::test
