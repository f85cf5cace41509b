// `make run`'s script, run by a real bash: as the user it backs up that user's home; under sudo it refuses before
// writing anything, since the home it would back up is root's.
#include "support/run_process.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

namespace sb::test {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh temporary folder whose home subfolder holds one notes file and a Lua
// script that adds a profile covering the notes folder, so the script finds something to back up.
class RunScript : public ::testing::Test {
protected:
    RunScript() {
        writeFile(home() / "notes/todo.txt", "milk");
        writeFile(home() / ".config/stowbox/scripts/notes.lua",
                  "local id = profile_add('Notes', 'notes', '') path_add(id, '%USERPROFILE%/notes')\n");
    }
    fs::path home() const { return dir.path() / "home"; }
    // Runs the script through bash with the build folder as its argument and the temporary folder
    // as working directory; HOME is the temporary home, and SUDO_USER takes the argument, so
    // nullopt means a plain user run and a name means a run as if under sudo.
    ProcessResult run(const std::optional<std::string>& sudoUser) const {
        return runProcess({"bash", std::string(STOWBOX_SOURCE_DIR) + "/scripts/run.sh", STOWBOX_BINARY_DIR},
                          {{"HOME", home().string()},
                           {"SUDO_USER", sudoUser},
                           {"DOAS_USER", std::nullopt},
                           {"DISPLAY", std::nullopt},
                           {"WAYLAND_DISPLAY", std::nullopt},
                           {"XDG_CONFIG_HOME", std::nullopt},
                           {"XDG_DATA_HOME", std::nullopt},
                           {"STOWBOX_DATA_DIR", ""},
                           {"STOWBOX_REGISTRY", dir.str("registry")},
                           {"WINEPREFIX", std::nullopt}},
                          dir.path());
    }
    TempDir dir;
};

TEST_F(RunScript, BacksUpTheHomeOfTheUserWhoRunsIt) {
    const ProcessResult r = run(std::nullopt);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Archive: " + (home() / "stowbox-backups").string()), std::string::npos) << r.out;
}

TEST_F(RunScript, RefusesUnderSudoAndWritesNothing) {
    // Only a script run by root reaches the sudo refusal, so without root the test is skipped
    // rather than failed.
    if (::geteuid() != 0)
        GTEST_SKIP() << "sudo makes root run the script; this test needs to be root";
    const ProcessResult r = run("alice");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("under sudo that is root's, not alice's"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Run it as alice, without sudo: make run"), std::string::npos) << r.err;
    // The refusal comes before any write, so no backup folder appears in the home.
    EXPECT_FALSE(fs::exists(home() / "stowbox-backups"));
}

} // namespace
} // namespace sb::test
