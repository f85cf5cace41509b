// Running a folder of scripts: order, shared globals, failing scripts, and the protection against runaway and
// memory-hungry scripts.
#include "profile_test_support.h"
#include "support/temp_dir.h"

#include "platform/settings.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

namespace sb::test {
namespace {

std::vector<std::string> names(const ProfileCatalogue& catalogue) {
    std::vector<std::string> out;
    catalogue.for_each([&](int, const Profile& p) {
        out.push_back(p.name);
        return true;
    });
    return out;
}

TEST(ScriptHost, RunsEveryFileInNameOrderSkippingDotFolders) {
    ProfileSandbox box;
    box.script("b.txt", R"(profile_add("b", "", ""))");
    box.script("A.lua", R"(profile_add("A", "", ""))");
    box.script("c/inner.lua", R"(profile_add("c/inner", "", ""))");
    box.script("d", R"(profile_add("d", "", ""))");
    box.script(".hidden/x.lua", R"(profile_add("hidden folder", "", ""))");
    box.script(".dotfile.lua", R"(profile_add(".dotfile", "", ""))");
    std::filesystem::create_directory_symlink(box.scripts(), box.scripts() / "c/loop"); // must not run twice
    ProfileCatalogue catalogue;
    EXPECT_EQ(runScripts(box, catalogue), 0);
    EXPECT_EQ(names(catalogue), (std::vector<std::string>{".dotfile", "A", "b", "c/inner", "d"}));
}

TEST(ScriptHost, MissingOrEmptyFolderLeavesCatalogueEmpty) {
    ProfileSandbox box;
    ProfileCatalogue catalogue;
    catalogue.add("stale", "", "");
    EXPECT_EQ(runScripts(box, catalogue), 0);
    EXPECT_TRUE(catalogue.empty());
    std::filesystem::create_directories(box.scripts());
    EXPECT_EQ(runScripts(box, catalogue), 0);
    EXPECT_TRUE(catalogue.empty());
}

TEST(ScriptHost, LaterFilesSeeGlobalsOfEarlierFiles) {
    ProfileSandbox box;
    box.script("1_lib.lua", R"(function declare(n) return profile_add(n, "from lib", "") end COUNT = 41)");
    box.script("2_use.lua", R"(declare("used " .. (COUNT + 1)))");
    ProfileCatalogue catalogue;
    EXPECT_EQ(runScripts(box, catalogue), 0);
    ASSERT_NE(catalogue.find(1), nullptr);
    EXPECT_EQ(catalogue.find(1)->name, "used 42");
    EXPECT_EQ(catalogue.find(1)->description, "from lib");
}

// A failed file is skipped as a whole: what it declared goes, also what it added to earlier files' profiles and
// the ids it took, and the files after it run as if it had not been there.
TEST(ScriptHost, FailingFilesAreSkippedAndLoggedLeavingNothingBehind) {
    ProfileSandbox box;
    box.script("1.lua", R"(FIRST = profile_add("first", "", "") path_add(FIRST, "/first"))");
    box.script("2_syntax.lua", "profile_add(\"never\", \"\", \"\")\nthis is not lua\n");
    box.script("3_runtime.lua", R"(local id = profile_add("partial", "", "") path_add(id, "/partial")
                                   path_add(FIRST, "/smuggled") reg_add(FIRST, 1, "Software\\Smuggled")
                                   profile_off_by_default(FIRST) path_add(40, "/ahead")
                                   path_exclude(FIRST, "/first", "cache")
                                   undefined_function() path_add(id, "/lost"))");
    box.script("4.lua", R"(profile_add("last", "", ""))");
    ProfileCatalogue catalogue;
    EXPECT_EQ(runScripts(box, catalogue), 2);
    EXPECT_EQ(names(catalogue), (std::vector<std::string>{"first", "last"}));
    const Profile* first = catalogue.find(1);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->paths, std::vector<std::string>{"/first"});
    EXPECT_TRUE(first->registry_keys.empty());
    EXPECT_TRUE(first->excludes.empty());
    EXPECT_FALSE(catalogue.offByDefault(1));
    ASSERT_NE(catalogue.find(2), nullptr);
    EXPECT_EQ(catalogue.find(2)->name, "last"); // the failed file's id is free again
    EXPECT_EQ(catalogue.last_id(), 2);
    const std::string log = box.logText();
    EXPECT_NE(log.find("2_syntax.lua"), std::string::npos) << log;
    EXPECT_NE(log.find("3_runtime.lua"), std::string::npos) << log;
    EXPECT_NE(log.find("undefined_function"), std::string::npos) << log;
    EXPECT_NE(log.find("nothing it declared is kept"), std::string::npos) << log;
    EXPECT_EQ(log.find("4.lua"), std::string::npos) << log;
}

// A failed file that replaced an earlier profile (path_add made one ahead of profile_add's count) gives the
// earlier one back as it was.
TEST(ScriptHost, AFailedFileGivesBackTheProfileItReplaced) {
    ProfileSandbox box;
    box.script("1.lua", R"(path_add(2, "/made ahead") profile_add("first", "", ""))");
    box.script("2.lua", R"(local id = profile_add("replacing", "", "") path_add(id, "/new") error("stop"))");
    ProfileCatalogue catalogue;
    EXPECT_EQ(runScripts(box, catalogue), 1);
    ASSERT_NE(catalogue.find(2), nullptr);
    EXPECT_EQ(catalogue.find(2)->name, "");
    EXPECT_EQ(catalogue.find(2)->paths, std::vector<std::string>{"/made ahead"});
    EXPECT_EQ(names(catalogue), (std::vector<std::string>{"first", ""}));
}

struct RunawayCase {
    const char* name;
    const char* script;
    const char* logged;
};

class ScriptLimitsTest : public ::testing::TestWithParam<RunawayCase> {};

TEST_P(ScriptLimitsTest, RunawayScriptIsStoppedAndTheNextRuns) {
    ProfileSandbox box;
    std::string big;
    for (int i = 0; i < 20000; ++i)
        big += "line\n";
    writeFile(box.home() / "big.txt", big);
    box.script("1_before.lua", R"(BIG = "kept" profile_add("before", "", ""))");
    box.script("2_runaway.lua", std::string(R"(profile_add("runaway", "", "") )") + GetParam().script);
    // The next script still has memory to work with, and the globals of the first.
    box.script("3_after.lua", R"(local t = {} for i = 1, 10000 do t[i] = "entry " .. i end
                                 profile_add("after " .. BIG .. " " .. #t, "", ""))");
    ScriptLimits limits;
    // A memory hog gets time enough to reach the memory limit first, even on a busy machine.
    const bool memoryCase = std::string(GetParam().logged) == "memory";
    limits.timeout = memoryCase ? std::chrono::milliseconds(30000) : std::chrono::milliseconds(500);
    limits.memoryBytes = 8u * 1024 * 1024;
    ProfileCatalogue catalogue;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(runScripts(box, catalogue, limits), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
    // The stopped file's profile is gone with it.
    EXPECT_EQ(names(catalogue), (std::vector<std::string>{"before", "after kept 10000"}));
    const std::string log = box.logText();
    EXPECT_NE(log.find("2_runaway.lua"), std::string::npos) << log;
    EXPECT_NE(log.find(GetParam().logged), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScriptLimitsTest,
    ::testing::Values(RunawayCase{"EndlessLoop", "while true do end", "ran longer than 500 ms"},
                      RunawayCase{"EndlessLoopCallingTheApi", R"(while true do re_match("a", "a") end)",
                                  "ran longer than 500 ms"},
                      RunawayCase{"EndlessRecursion", "local function f() return 1 + f() end f()", "stack overflow"},
                      RunawayCase{"GrowingTable",
                                  R"(local t = {} local i = 1 while true do t[i] = "x" .. i i = i + 1 end)", "memory"},
                      RunawayCase{"HoardInAGlobal", R"(HOARD = {} while true do HOARD = {HOARD, 1} end)", "memory"},
                      RunawayCase{"DoublingString", R"(local s = "x" while true do s = s .. s end)", "memory"},
                      RunawayCase{"HugeApiResult",
                                  R"(local t = {} local i = 1
                                     while true do t[i] = file_read_lines("%USERPROFILE%/big.txt") i = i + 1 end)",
                                  "memory"}),
    [](const ::testing::TestParamInfo<RunawayCase>& info) { return std::string(info.param.name); });

// The address space the process has now, in bytes.
std::size_t currentAddressSpace() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmSize:", 0) == 0)
            return static_cast<std::size_t>(std::stoull(line.substr(7))) * 1024;
    return 0;
}

class CatalogueLimitsTest : public ::testing::TestWithParam<RunawayCase> {};

// What scripts put into the catalogue counts against the memory limit: a script that declares without end is
// stopped like any memory hog, leaves none of its declarations, and the next script has the whole limit again
// (it declares 6 MiB of the 16). It runs in a child whose address space is capped a little above what the test
// process holds, so a script that escaped the limit would make the child fail instead of the machine swap.
TEST_P(CatalogueLimitsTest, DeclaringWithoutEndIsStoppedAtTheMemoryLimit) {
    if (sb::test::kUnderAddressSanitizer)
        GTEST_SKIP() << "memory bounds are not measurable under AddressSanitizer";
    ProfileSandbox box;
    box.script("1_before.lua", R"(profile_add("before", "", ""))");
    box.script("2_runaway.lua", GetParam().script);
    box.script("3_after.lua", R"(local s = "x" for i = 1, 20 do s = s .. s end local id = profile_add("after", "", "")
                                 for i = 1, 6 do path_add(id, s .. i) end)");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const rlimit cap{currentAddressSpace() + (512u << 20), currentAddressSpace() + (512u << 20)};
        if (::setrlimit(RLIMIT_AS, &cap) != 0)
            ::_exit(10);
        ScriptLimits limits;
        limits.timeout = std::chrono::milliseconds(60000);
        limits.memoryBytes = 16u * 1024 * 1024;
        ProfileCatalogue catalogue;
        if (runScripts(box, catalogue, limits) != 1)
            ::_exit(11);
        if (names(catalogue) != std::vector<std::string>{"before", "after"} || catalogue.last_id() != 2 ||
            catalogue.find(2)->paths.size() != 6)
            ::_exit(12);
        if (box.logText().find("needed more than 16384 KiB") == std::string::npos)
            ::_exit(13);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child died of signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "11: not one failure, 12: the catalogue kept the hog's work or the next "
                                         "script could not declare\n"
                                      << box.logText();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CatalogueLimitsTest,
    ::testing::Values(RunawayCase{"PathAdd",
                                  R"(local s = "x" for i = 1, 20 do s = s .. s end local id = profile_add("hog", "", "")
                       local i = 0 while true do i = i + 1 path_add(id, s .. i) end)",
                                  ""},
                      RunawayCase{"RegAdd",
                                  R"(local s = "x" for i = 1, 20 do s = s .. s end local id = profile_add("hog", "", "")
                       local i = 0 while true do i = i + 1 reg_add(id, 1, s .. i) end)",
                                  ""},
                      RunawayCase{"ProfileAdd",
                                  R"(local s = "x" for i = 1, 20 do s = s .. s end
                       local i = 0 while true do i = i + 1 profile_add(s .. i, s, s) end)",
                                  ""},
                      RunawayCase{"PathAddToEverNewIds", R"(local i = 1 while true do i = i + 1 path_add(i, "/p") end)",
                                  ""}),
    [](const ::testing::TestParamInfo<RunawayCase>& info) { return std::string(info.param.name); });

int writeChunk(lua_State*, const void* data, std::size_t size, void* out) {
    static_cast<std::string*>(out)->append(static_cast<const char*>(data), size);
    return 0;
}

// Lua 5.1 runs bytecode without checking it, so only source text may run; a first "#" line changes nothing.
TEST(ScriptHost, PrecompiledChunksAreRefused) {
    std::string bytecode;
    {
        lua_State* L = luaL_newstate();
        const std::string source = R"(profile_add("compiled", "", ""))";
        ASSERT_EQ(luaL_loadbuffer(L, source.data(), source.size(), "compiled"), 0);
        lua_dump(L, writeChunk, &bytecode);
        lua_close(L);
    }
    ASSERT_EQ(bytecode.compare(0, 4, "\x1bLua"), 0);
    ProfileSandbox box;
    box.script("1.lua", bytecode);
    box.script("2.lua", "#!/usr/bin/lua\n" + bytecode);
    box.script("3.lua", "#!/usr/bin/lua\nprofile_add(\"text\", \"\", \"\")");
    ProfileCatalogue catalogue;
    EXPECT_EQ(runScripts(box, catalogue), 2);
    EXPECT_EQ(names(catalogue), std::vector<std::string>{"text"});
    EXPECT_NE(box.logText().find("precompiled chunks are not run"), std::string::npos) << box.logText();
}

TEST(ScriptLimitsDefaults, AreTenSecondsAndBoundedMemory) {
    const ScriptLimits limits;
    EXPECT_EQ(limits.timeout, std::chrono::seconds(10));
    EXPECT_GT(limits.memoryBytes, 0u);
}

} // namespace
} // namespace sb::test

namespace sb::test {
namespace {

TEST(ScriptLimitsSettings, AreReadFromTheSettingsKey) {
    ProfileSandbox box;
    EXPECT_EQ(ScriptLimits::fromSettings().timeout, std::chrono::seconds(10));
    ASSERT_TRUE(writeProfileInt("Settings", "ScriptTimeout", 3));
    ASSERT_TRUE(writeProfileInt("Settings", "ScriptMemoryLimit", 1)); // raised to the 8 MiB floor
    EXPECT_EQ(ScriptLimits::fromSettings().timeout, std::chrono::seconds(3));
    EXPECT_EQ(ScriptLimits::fromSettings().memoryBytes, 8u * 1024 * 1024);
    ASSERT_TRUE(writeProfileInt("Settings", "ScriptTimeout", 0));
    EXPECT_EQ(ScriptLimits::fromSettings().timeout, std::chrono::seconds(10));
}

} // namespace
} // namespace sb::test
