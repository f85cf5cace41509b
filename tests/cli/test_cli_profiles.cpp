// stowbox-cli profiles, run as a real process against a fake home folder with its own scripts and registry.
#include "cli/json_output.h"
#include "platform/registry.h"
#include "profiles/catalogue.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sys/wait.h>

namespace sb::test {
namespace {

struct RunResult {
    int status = -1;
    std::string out;
};

class CliProfiles : public ::testing::Test {
protected:
    CliProfiles()
        : m_home("HOME", m_dir.str("home"))
        , m_config("XDG_CONFIG_HOME", m_dir.str("home/.config"))
        , m_data("XDG_DATA_HOME", m_dir.str("home/.local/share"))
        , m_registry("STOWBOX_REGISTRY", m_dir.str("registry"))
        , m_log("STOWBOX_DEBUG_LOG", m_dir.str("debug.log"))
        , m_shipped("STOWBOX_DATA_DIR", "") {
        std::filesystem::create_directories(m_dir.path() / "registry");
    }

    std::filesystem::path scripts() const { return m_dir.path() / "home/.config/stowbox/scripts"; }

    // Runs stowbox-cli profiles with the arguments (plain words, no quoting needed) and captures stdout, and
    // stderr too when asked.
    RunResult run(const std::string& args, bool withErrors = false) {
        RunResult r;
        const std::string command =
            std::string(STOWBOX_CLI) + " profiles " + args + (withErrors ? " 2>&1" : " 2>/dev/null");
        FILE* pipe = ::popen(command.c_str(), "r");
        if (pipe == nullptr)
            return r;
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            r.out.append(buffer, n);
        const int status = ::pclose(pipe);
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return r;
    }

    TempDir m_dir;
    ScopedEnv m_home;
    ScopedEnv m_config;
    ScopedEnv m_data;
    ScopedEnv m_registry;
    ScopedEnv m_log;
    ScopedEnv m_shipped; // only the test's own scripts
};

TEST_F(CliProfiles, ListsDetailsAndCountsOfTheUsersScripts) {
    writeFile(m_dir.path() / "home/data/a.txt", std::string(1500, 'a'));
    writeFile(m_dir.path() / "home/data/b.txt", std::string(500, 'b'));
    {
        RegKey k;
        ASSERT_EQ(regCreateKey(HKEY_CURRENT_USER, "Software\\App\\Sub", k.put()), ERROR_SUCCESS);
    }
    writeFile(scripts() / "a.lua", R"(local id = profile_add("Alpha", "First one", "a.svg")
                                      path_add(id, "%USERPROFILE%/data") reg_add(id, 1, "Software\\App"))");
    writeFile(scripts() / "b.lua", R"(profile_add("Beta", "Second one", "b.svg") this fails)");
    writeFile(scripts() / "c.lua", R"(profile_add("Gamma", "Third one", "c.svg"))");

    RunResult r = run("");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "1\ton\tAlpha\tFirst one\n2\ton\tGamma\tThird one\n");

    r = run("--details --count");
    EXPECT_EQ(r.status, 0);
    // With no Wine prefix the keys come from Stowbox's own registry folder, which is not called a prefix.
    EXPECT_EQ(r.out, "Registry keys of profiles: no Wine prefix (set WINEPREFIX or make ~/.wine with wineboot)\n"
                     "1\ton\tAlpha\tFirst one\t2\t2\t2000\n"
                     "    %USERPROFILE%/data\n"
                     "    HKEY_CURRENT_USER;Software\\App\n"
                     "2\ton\tGamma\tThird one\t0\t0\t0\n");
    // The failing script is not shown to the user, but the debug log names it.
    EXPECT_NE(readFile(m_dir.path() / "debug.log").find("b.lua"), std::string::npos);
}

// A profile's path is whatever bytes its script gives: one that is not UTF-8 comes out of --json as the array of
// its bytes, the other texts as strings, and the whole output stays JSON that a parser reads.
TEST_F(CliProfiles, JsonWritesAPathThatIsNotUtf8AsItsBytes) {
    writeFile(scripts() / "a.lua", R"(local id = profile_add("Caf\195\169", "Fine", "")
                                      path_add(id, "%USERPROFILE%/caf\233/x") path_add(id, "%USERPROFILE%/plain"))");
    const RunResult r = run("--details --json");
    EXPECT_EQ(r.status, 0);
    const cli::Json listed = cli::Json::parse(r.out);
    ASSERT_EQ(listed.size(), 1u);
    const cli::Json& profile = listed[0];
    EXPECT_EQ(profile["name"], "Caf\xC3\xA9");
    EXPECT_EQ(profile["description"], "Fine");
    cli::Json path = cli::Json::array();
    for (const char c : std::string("%USERPROFILE%/caf\xE9/x"))
        path.push_back(static_cast<unsigned char>(c));
    EXPECT_EQ(profile["paths"], (cli::Json{path, "%USERPROFILE%/plain"}));
    EXPECT_TRUE(profile["wine_prefix"].is_null()) << profile["wine_prefix"];
}

TEST_F(CliProfiles, EnableSavesTheListAndEnableAllDeletesIt) {
    writeFile(scripts() / "a.lua", R"(profile_add("Alpha", "A", "") profile_add("Beta", "B", "")
                                      profile_add("beta", "lower case", ""))");
    EXPECT_EQ(run("--enable Beta").status, 0);
    EXPECT_EQ(EnabledProfileList::load().names(), std::vector<std::string>{"Beta"});
    RunResult r = run("--count");
    EXPECT_EQ(r.out, "1\toff\tAlpha\tA\n2\ton\tBeta\tB\t0\t0\t0\n3\toff\tbeta\tlower case\n");
    EXPECT_EQ(run("--enable-all").status, 0);
    EXPECT_TRUE(EnabledProfileList::load().empty());
    EXPECT_EQ(run("").out, "1\ton\tAlpha\tA\n2\ton\tBeta\tB\n3\ton\tbeta\tlower case\n");
}

TEST_F(CliProfiles, EnableWithANameNoProfileHasChangesNothingAndExitsTwo) {
    writeFile(scripts() / "a.lua", R"(profile_add("Beta", "B", "") profile_add("Gamma", "G", ""))");
    ASSERT_EQ(run("--enable Gamma").status, 0);
    const RunResult r = run("--enable Beta Btea", true);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out.find("'Beta'\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("no profile is called 'Btea'; did you mean 'Beta'?"), std::string::npos) << r.out;
    EXPECT_EQ(EnabledProfileList::load().names(), (std::vector<std::string>{"Gamma"}));
}

TEST_F(CliProfiles, RunsTheShippedScriptsWithoutCopyingThem) {
    ScopedEnv shipped("STOWBOX_DATA_DIR", std::string(STOWBOX_SOURCE_DIR) + "/data");
    writeFile(m_dir.path() / "home/.gitconfig", "[user]\n");
    const RunResult r = run("");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("\ton\tGit\t"), std::string::npos) << r.out;
    EXPECT_FALSE(std::filesystem::exists(m_dir.path() / "home/.config/stowbox"));
}

TEST_F(CliProfiles, RejectsUnknownArguments) {
    EXPECT_EQ(run("--bogus").status, 2);
    EXPECT_EQ(run("--enable").status, 2);
    EXPECT_EQ(run("--help").status, 0);
}

} // namespace
} // namespace sb::test
