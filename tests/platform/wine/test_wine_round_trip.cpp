// A Wine program's own settings, written by the real program in one prefix, backed up by stowbox-cli and restored
// into a fresh prefix at another path: Wine must read back every value, and the programs must behave as before
// (Notepad opens where it was closed, with its font; Wine's virtual desktop has its saved size).
#include "support/run_process.h"
#include "support/temp_dir.h"
#include "support/wine_prefix.h"
#include "support/xvfb_display.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

namespace sb::test {
namespace {

namespace fs = std::filesystem;

const std::string kNotepadKey = "HKCU\\Software\\Microsoft\\Notepad";
const std::string kExplorerKey = "HKCU\\Software\\Wine\\Explorer";
const std::string kDesktopsKey = kExplorerKey + "\\Desktops";

// "Position: X,Y" and "Geometry: WxH" of the one visible window whose title matches, once it is mapped.
std::string windowGeometry(const std::string& display, const std::string& title, const fs::path& scratch) {
    const std::map<std::string, std::optional<std::string>> env{{"DISPLAY", display}};
    // The window appears once Wine has started the program; --sync waits for it (timeout is only a backstop
    // for a program that never shows one).
    const ProcessResult found =
        runProcess({"timeout", "120", "xdotool", "search", "--sync", "--onlyvisible", "--name", title}, env, scratch);
    if (found.status != 0)
        return "no window named " + title;
    const std::string id = found.out.substr(0, found.out.find('\n'));
    const ProcessResult geometry = runProcess({"xdotool", "getwindowgeometry", id}, env, scratch);
    std::string out;
    for (const char* label : {"Position: ", "Geometry: "}) {
        const std::size_t at = geometry.out.find(label);
        if (at == std::string::npos)
            return "no geometry: " + geometry.out;
        const std::size_t end = geometry.out.find_first_of(" \n", at + std::char_traits<char>::length(label));
        out += geometry.out.substr(at, end - at) + " ";
    }
    return out;
}

// Opens Notepad in the prefix and notes where its window is and the size of the virtual desktop it runs in, then
// closes it the way a user does (WM_CLOSE), so it writes its settings, and waits until the wineserver has saved
// the registry.
struct Seen {
    std::string notepad;
    std::string desktop;
};

Seen openAndCloseNotepad(const WinePrefix& prefix, const std::string& display, const fs::path& scratch) {
    EXPECT_EQ(prefix.wine({"start", "notepad"}).status, 0);
    Seen seen{windowGeometry(display, "Notepad", scratch), windowGeometry(display, "Default - Wine desktop", scratch)};
    EXPECT_EQ(prefix.wine({"taskkill", "/im", "notepad.exe"}).status, 0);
    prefix.run({"wineserver", "-w"});
    return seen;
}

TEST(WineRoundTrip, NotepadAndTheDesktopSizeComeBackIntoAFreshPrefixElsewhere) {
    XvfbDisplay display;
    ASSERT_EQ(display.failed(), "");
    WinePrefix original;
    ASSERT_EQ(original.failed(), "") << "Debian's wine package (make test installs it) makes the prefix";
    original.useDisplay(display.name());
    TempDir dir;
    const fs::path scratch = dir.path() / "scratch";
    fs::create_directories(scratch);

    // The user's choices, made before Notepad runs: it opens with them and writes them back with the rest of
    // its values when it closes. Wine runs every program in a 640x480 virtual desktop, as winecfg sets it.
    const std::vector<std::vector<std::string>> choices{
        {"iWindowPosX", "REG_DWORD", "54"},
        {"iWindowPosY", "REG_DWORD", "83"},
        {"iWindowPosDX", "REG_DWORD", "500"},
        {"iWindowPosDY", "REG_DWORD", "400"},
        {"lfFaceName", "REG_SZ", "Courier New"},
        {"iPointSize", "REG_DWORD", "140"},
        {"fWrap", "REG_DWORD", "1"},
    };
    for (const auto& c : choices)
        ASSERT_EQ(original.wine({"reg", "add", kNotepadKey, "/v", c[0], "/t", c[1], "/d", c[2], "/f"}).status, 0);
    ASSERT_EQ(original.wine({"reg", "add", kExplorerKey, "/v", "Desktop", "/d", "Default", "/f"}).status, 0);
    ASSERT_EQ(original.wine({"reg", "add", kDesktopsKey, "/v", "Default", "/d", "640x480", "/f"}).status, 0);
    original.stopServer(); // the desktop is chosen when the server starts
    const Seen before = openAndCloseNotepad(original, display.name(), scratch);
    ASSERT_EQ(before.notepad.rfind("Position: ", 0), 0u) << before.notepad;
    ASSERT_NE(before.desktop.find("Geometry: 640x480"), std::string::npos) << before.desktop;
    original.stopServer();
    const std::vector<std::string> notepadValues = original.regQuery(kNotepadKey);
    const std::vector<std::string> explorer = original.regQuery(kExplorerKey);
    const std::vector<std::string> desktops = original.regQuery(kDesktopsKey);
    original.stopServer();
    ASSERT_GE(notepadValues.size(), 20u) << "Notepad writes all its settings when it closes";

    const std::map<std::string, std::optional<std::string>> env{
        {"HOME", (dir.path() / "home").string()}, {"XDG_CONFIG_HOME", std::nullopt},
        {"XDG_DATA_HOME", std::nullopt},          {"STOWBOX_REGISTRY", (dir.path() / "own").string()},
        {"WINEPREFIX", original.path()},          {"TMPDIR", original.tmpDir()},
    };
    const std::string archive = (dir.path() / "wine.bk").string();
    const ProcessResult backup =
        runProcess({STOWBOX_CLI, "backup", "--profile", "Notepad (Wine)", "--profile", "Wine", archive}, env, scratch);
    ASSERT_EQ(backup.status, 0) << backup.out << backup.err;

    WinePrefix fresh;
    ASSERT_EQ(fresh.failed(), "");
    fresh.useDisplay(display.name());
    ASSERT_NE(fresh.path(), original.path());
    ASSERT_NE(fresh.regQuery(kNotepadKey), notepadValues);
    fresh.stopServer();
    auto freshEnv = env;
    freshEnv["WINEPREFIX"] = fresh.path();
    freshEnv["TMPDIR"] = fresh.tmpDir();
    // The fresh prefix lies outside the test's home folder, where a restore writes only when asked.
    const ProcessResult restore = runProcess({STOWBOX_CLI, "restore", "--outside-home", archive}, freshEnv, scratch);
    ASSERT_EQ(restore.status, 0) << restore.out << restore.err;

    // Wine reads back every value, as Notepad and winecfg wrote them.
    EXPECT_EQ(fresh.regQuery(kNotepadKey), notepadValues);
    EXPECT_EQ(fresh.regQuery(kExplorerKey), explorer);
    EXPECT_EQ(fresh.regQuery(kDesktopsKey), desktops);
    fresh.stopServer();

    // The programs themselves see it: Notepad opens where it was, in a desktop of the saved size, and writes the
    // same settings back.
    const Seen after = openAndCloseNotepad(fresh, display.name(), scratch);
    EXPECT_EQ(after.notepad, before.notepad);
    EXPECT_EQ(after.desktop, before.desktop);
    EXPECT_EQ(fresh.regQuery(kNotepadKey), notepadValues);
    fresh.stopServer();
}

} // namespace
} // namespace sb::test
