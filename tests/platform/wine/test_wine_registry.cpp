// The registry against the real Wine in a real prefix: what the registry writes, Wine reads (and writes back
// unchanged), and a running wineserver, started on its own or by a running program, is seen and no change is
// made under it, nor by a restore.
#include "archive/archive_writer.h"
#include "archive/reg_entry.h"
#include "platform/reg_test_util.h"
#include "platform/registry.h"
#include "platform/wine_server.h"
#include "support/wine_prefix.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include <sys/personality.h>

namespace sb::test {
namespace {

const std::string kKey = "Software\\StowboxWine";

class WineRegistry : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_prefix = std::make_unique<WinePrefix>();
        s_wineFiles = folderNames(s_prefix->path());
    }
    static void TearDownTestSuite() { s_prefix.reset(); }

    void SetUp() override {
        ASSERT_EQ(s_prefix->failed(), "") << "Debian's wine package (make test installs it) makes the prefix";
        regDeleteTree(HKEY_CURRENT_USER, kKey);
    }
    // No test leaves Wine running, whatever it ended with.
    void TearDown() override { s_prefix->stopServer(); }

    static std::string prefix() { return s_prefix->path(); }
    static std::string refusal() {
        return "Wine is running in " + prefix() + ": close its programs (wineserver -k) and restore again.";
    }
    // What the prefix holds beyond what Wine made: no lock file or temporary file of ours may stay there.
    static std::vector<std::string> strayFiles() {
        std::vector<std::string> out;
        for (const std::string& name : folderNames(prefix()))
            if (std::find(s_wineFiles.begin(), s_wineFiles.end(), name) == s_wineFiles.end())
                out.push_back(name);
        return out;
    }

    static inline std::unique_ptr<WinePrefix> s_prefix;
    static inline std::vector<std::string> s_wineFiles; // the prefix's files as wineboot left them

    TempDir m_own;
    ScopedEnv m_ownEnv{"STOWBOX_REGISTRY", m_own.str()};
    ScopedEnv m_prefixEnv{"WINEPREFIX", s_prefix->path()};
    // Where Wine keeps its server folder, as the prefix's programs were told.
    ScopedEnv m_tmpEnv{"TMPDIR", s_prefix->tmpDir()};
};

Bytes multiSz(std::initializer_list<std::u16string_view> items) {
    Bytes out;
    for (const auto item : items) {
        const Bytes one = sz(item);
        out.insert(out.end(), one.begin(), one.end());
    }
    out.push_back(0);
    out.push_back(0);
    return out;
}

struct WineValue {
    std::string name;
    std::uint32_t type;
    Bytes data;
    std::string shown; // the line `wine reg query` prints for the value
};

TEST_F(WineRegistry, WineReadsWhatTheRegistryWroteAndWritesItBackUnchanged) {
    const std::vector<WineValue> values{
        {"", REG_SZ, sz(u"default text"), "    (Default)    REG_SZ    default text"},
        {"Text", REG_SZ, sz(u"hello world"), "    Text    REG_SZ    hello world"},
        {"Path", REG_EXPAND_SZ, sz(u"%PATH%;C:\\x"), "    Path    REG_EXPAND_SZ    %PATH%;C:\\x"},
        {"Count", REG_DWORD, le(42, 4), "    Count    REG_DWORD    0x2a"},
        {"List", REG_MULTI_SZ, multiSz({u"a", u"b c"}), "    List    REG_MULTI_SZ    a\\0b c"},
        {"Blob", REG_BINARY, {0x01, 0x02, 0xFF}, "    Blob    REG_BINARY    0102FF"},
    };
    for (const WineValue& v : values)
        ASSERT_EQ(setValue(HKEY_CURRENT_USER, kKey, v.name, v.type, v.data), ERROR_SUCCESS) << v.name;
    EXPECT_EQ(strayFiles(), std::vector<std::string>{});

    const std::vector<std::string> lines = s_prefix->regQuery("HKEY_CURRENT_USER\\" + kKey);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "HKEY_CURRENT_USER\\" + kKey);
    EXPECT_EQ(lines.size(), values.size() + 1);
    for (const WineValue& v : values)
        EXPECT_NE(std::find(lines.begin(), lines.end(), v.shown), lines.end()) << v.shown;

    // A change of Wine's own makes its server write the whole hive again when it exits.
    ASSERT_EQ(s_prefix->wine({"reg", "add", "HKCU\\" + kKey + "\\ByWine", "/v", "W", "/d", "w", "/f"}).status, 0);
    s_prefix->stopServer();
    EXPECT_EQ(query(HKEY_CURRENT_USER, kKey + "\\ByWine", "W").data, sz(u"w"));
    for (const WineValue& v : values) {
        const Read read = query(HKEY_CURRENT_USER, kKey, v.name);
        EXPECT_EQ(read.status, ERROR_SUCCESS) << v.name;
        EXPECT_EQ(read.type, v.type) << v.name;
        EXPECT_EQ(read.data, v.data) << v.name;
    }
}

// Debian's Wine comes without its preloader: with a randomized layout a Wine program now and then finds its heap
// where Wine maps its shared user data and dies as it starts, which once left a new prefix without Windows. Every
// program run for a prefix gets the fixed layout.
TEST_F(WineRegistry, ProgramsRunForThePrefixHaveAFixedAddressLayout) {
    const ProcessResult seen = s_prefix->run({"cat", "/proc/self/personality"});
    ASSERT_EQ(seen.status, 0) << seen.err;
    EXPECT_EQ(std::stoul(seen.out, nullptr, 16) & ADDR_NO_RANDOMIZE, ADDR_NO_RANDOMIZE) << seen.out;
}

// How the prefix's wineserver comes to run.
enum class ServerStart {
    OnItsOwn,   // `wineserver -p`: a persistent server with no program
    ForProgram, // a Windows program started with `wine`
};

struct ServerCase {
    const char* name;
    ServerStart start;
};

class WineRunning : public WineRegistry, public ::testing::WithParamInterface<ServerCase> {};

TEST_P(WineRunning, ChangesAreRefusedWhileItRunsAndMadeAfterItStopped) {
    ASSERT_FALSE(wineServerRunning(prefix()));
    std::unique_ptr<RunningWineProgram> program;
    if (GetParam().start == ServerStart::OnItsOwn) {
        ASSERT_EQ(s_prefix->run({"wineserver", "-p"}).status, 0);
    } else {
        program = std::make_unique<RunningWineProgram>(*s_prefix);
        ASSERT_TRUE(program->started());
    }

    EXPECT_TRUE(wineServerRunning(prefix()));
    EXPECT_EQ(wineRunningProblem(), refusal());
    const std::string before = readFile(prefix() + "/user.reg");
    EXPECT_EQ(setValue(HKEY_CURRENT_USER, kKey, "V", REG_DWORD, le(7, 4)), ERROR_ACCESS_DENIED);
    EXPECT_EQ(registryProblem(), refusal());
    EXPECT_EQ(regReplaceKey(HKEY_CURRENT_USER, kKey, {{"V", REG_DWORD, le(7, 4)}}), ERROR_ACCESS_DENIED);
    EXPECT_EQ(readFile(prefix() + "/user.reg"), before);

    if (program) {
        EXPECT_EQ(program->stop(), 0);
    }
    s_prefix->stopServer();
    EXPECT_FALSE(wineServerRunning(prefix()));
    EXPECT_EQ(wineRunningProblem(), "");
    ASSERT_EQ(setValue(HKEY_CURRENT_USER, kKey, "V", REG_DWORD, le(7, 4)), ERROR_SUCCESS);
    const std::vector<std::string> lines = s_prefix->regQuery("HKCU\\" + kKey);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "    V    REG_DWORD    0x7"), lines.end());
    EXPECT_EQ(strayFiles(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Servers, WineRunning,
                         ::testing::Values(ServerCase{"OnItsOwn", ServerStart::OnItsOwn},
                                           ServerCase{"ForProgram", ServerStart::ForProgram}),
                         [](const auto& info) { return std::string(info.param.name); });

// A restore of a file and a key while Wine runs in the prefix would lose the key when the server exits: the real
// stowbox-cli refuses before it writes anything, says why and fails; once Wine is closed the same archive restores.
TEST_F(WineRegistry, RestoreIsRefusedWhileWineRunsAndWritesNothing) {
    TempDir scratch;
    const std::string saved = scratch.str("home/notes.txt");
    writeFile(saved, "notes");
    ASSERT_EQ(setValue(HKEY_CURRENT_USER, kKey, "V", REG_DWORD, le(7, 4)), ERROR_SUCCESS);
    const std::string archive = scratch.str("box.bk");
    {
        ArchiveWriter writer;
        ASSERT_TRUE(writer.create(archive));
        writer.begin();
        const std::int64_t app = writer.appId("App");
        writer.addFile(saved, app);
        writer.addRegItem(HKEY_CURRENT_USER, kKey, app);
        writer.commit();
    }
    std::filesystem::remove(saved);
    ASSERT_EQ(regDeleteTree(HKEY_CURRENT_USER, kKey), ERROR_SUCCESS);

    const std::map<std::string, std::optional<std::string>> env{{"HOME", scratch.str("home")},
                                                                {"USERPROFILE", std::nullopt}};
    const auto restore = [&] { return runProcess({STOWBOX_CLI, "restore", archive}, env, scratch.path()); };
    ASSERT_EQ(s_prefix->run({"wineserver", "-p"}).status, 0);
    const std::string before = readFile(prefix() + "/user.reg");
    ProcessResult refused = restore();
    EXPECT_EQ(refused.status, 1) << refused.err;
    EXPECT_EQ(refused.out, "[err] " + refusal() + "\nDone.\n");
    EXPECT_EQ(readFile(prefix() + "/user.reg"), before);
    EXPECT_FALSE(std::filesystem::exists(saved));
    EXPECT_EQ(strayFiles(), std::vector<std::string>{});

    s_prefix->stopServer();
    const ProcessResult restored = restore();
    EXPECT_EQ(restored.status, 0) << restored.out << restored.err;
    EXPECT_EQ(readFile(saved), "notes");
    const std::vector<std::string> lines = s_prefix->regQuery("HKCU\\" + kKey);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "    V    REG_DWORD    0x7"), lines.end());
    EXPECT_EQ(strayFiles(), std::vector<std::string>{});
}

} // namespace
} // namespace sb::test
