// stowbox-cli reg, run as a real process against a registry folder of its own.
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs the reg subcommand of stowbox-cli as a separate process. runReg builds the argv from the
// binary, "reg" and the test's words, points STOWBOX_REGISTRY at the test's folder, and sends
// stdout and stderr to files that it reads back after the child exits. Each CliReg test gets a
// fresh temporary folder, so keys written by one test never reach another. The tests read a copied
// Wine prefix, set and read back several value types, delete keys, and check the exit codes 0, 1
// and 2 with their messages.
extern char** environ;

namespace sb::test {
namespace {

// status is the child's exit code, or -1 when the spawn failed or the child did not end by a
// normal exit, such as a kill by a signal.
struct CliResult {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs stowbox-cli with STOWBOX_REGISTRY pointing at folder; stdout and stderr are collected through files.
CliResult runReg(const std::string& folder, std::vector<std::string> args) {
    // A scratch folder of its own for the two capture files, so calls never share them.
    TempDir io;
    const std::string outPath = io.str("out"), errPath = io.str("err");
    // argv[0] is the binary's own path: posix_spawn, unlike posix_spawnp, uses it as given and
    // does no PATH search.
    args.insert(args.begin(), {STOWBOX_CLI, "reg"});
    std::vector<char*> argv;
    // The pointers are taken only after the insert, because inserting could move the strings'
    // storage; args lives until runReg returns, so they stay valid through the spawn.
    for (auto& a : args)
        argv.push_back(a.data());
    // posix_spawn needs an argv that ends with a null pointer.
    argv.push_back(nullptr);
    // The variable reaches the child only because environ, read by the spawn below, is passed on
    // as the child's environment.
    ScopedEnv env("STOWBOX_REGISTRY", folder);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's fd 1 and fd 2 are opened on these files with O_TRUNC, so every run starts from
    // empty captures and the parent's own streams stay untouched.
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    CliResult r;
    pid_t pid = 0;
    // If the spawn fails, r.status stays -1.
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        // WEXITSTATUS has meaning only when WIFEXITED is true; a child ended by a signal reports
        // -1.
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    // The files are read only after waitpid, so the child has finished writing both of them.
    r.out = readFile(outPath);
    r.err = readFile(errPath);
    return r;
}

// The source of the Wine prefix fixture; ReadsAWinePrefix copies it into its own folder before
// using it.
const std::string kPrefix = std::string(STOWBOX_FIXTURES_DIR) + "/wine-prefix";

class CliReg : public ::testing::Test {
protected:
    // dir is declared before folder, so it is constructed first; folder's initializer calls
    // dir.str.
    TempDir dir;
    std::string folder = dir.str("registry");
    // Each call starts a new process, and state passes from one call to the next only through the
    // registry folder.
    CliResult run(std::vector<std::string> args) { return runReg(folder, std::move(args)); }
};

TEST_F(CliReg, ReadsAWinePrefix) {
    // A copy, so nothing can ever change the fixture itself.
    std::filesystem::copy(kPrefix, folder);
    // With only a key named, get prints every value of that key in name order, one tab-separated
    // line of name, type and data for each.
    const CliResult r = run({"get", "HKEY_CURRENT_USER\\Software\\StowboxFixture"});
    EXPECT_EQ(r.status, 0) << r.err;
    // REG_BINARY prints as lower-case hex bytes split by spaces, REG_DWORD as an unsigned number
    // (4294967295 is 0xFFFFFFFF), and REG_MULTI_SZ with its strings joined by a literal \0; quotes
    // and backslashes in REG_SZ stay as stored.
    EXPECT_EQ(r.out, "(default)\tREG_SZ\tdefault value\n"
                     "Binary\tREG_BINARY\t00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10 11 12 13 14 15 16 17 18 "
                     "19 1a 1b 1c 1d 1e 1f 20 21 22 23 24 25 26 27 28 29 2a 2b 2c 2d 2e 2f 30 31 32 33 34 35 36 37 38 "
                     "39 3a 3b 3c 3d 3e 3f\n"
                     "Dword\tREG_DWORD\t4294967295\n"
                     "Empty\tREG_SZ\t\n"
                     "Expand\tREG_EXPAND_SZ\t%USERPROFILE%\\Documents\n"
                     "Multi\tREG_MULTI_SZ\tone\\0two\\0three\n"
                     "Quote\tREG_SZ\tsay \"hi\" \\ back\\slash\n"
                     "Qword\tREG_QWORD\t1234567890123\n"
                     "Text\tREG_SZ\tplain text\n"
                     "Unicode\tREG_SZ\tGr\u00fc\u00dfe \u2013 \u65e5\u672c\u8a9e \u2713\n");
    // list shows the same value lines, then the subkeys.
    EXPECT_EQ(run({"list", "HKEY_CURRENT_USER\\Software\\StowboxFixture"}).out, r.out + "[subkey] Sub Key\n");
    // The subkeys come after the values: Sub Key holds one REG_NONE value of two zero bytes and
    // one subkey.
    EXPECT_EQ(run({"list", "HKEY_CURRENT_USER\\Software\\StowboxFixture\\Sub Key"}).out,
              "None\tREG_NONE\t00 00\n[subkey] Deeper\n");
    // With a value name given, get prints only that value; HKEY_CLASSES_ROOT is read from the same
    // copied prefix.
    EXPECT_EQ(run({"get", "HKEY_CLASSES_ROOT\\.stowboxfixture", "(default)"}).out,
              "(default)\tREG_SZ\tStowboxFixtureFile\n");
}

// One row of the set/get table: the type and data given to set, and the data text that get must
// print back.
struct SetCase {
    const char* type;
    const char* data;
    const char* shown;
};

// Every instance gets CliReg's fresh folder and takes one SetCase as its parameter.
class CliRegSet : public CliReg, public ::testing::WithParamInterface<SetCase> {};

TEST_P(CliRegSet, SetThenGetShowsTheValue) {
    const auto& c = GetParam();
    const CliResult set = run({"set", "HKCU\\Software\\Cli Test", "V", c.type, c.data});
    ASSERT_EQ(set.status, 0) << set.err;
    // The value is read back through the long root name and with the value name in lower case; the
    // output still shows the name V as it was set.
    const CliResult get = run({"get", "HKEY_CURRENT_USER\\Software\\Cli Test", "v"});
    EXPECT_EQ(get.status, 0) << get.err;
    EXPECT_EQ(get.out, std::string("V\t") + c.type + "\t" + c.shown + "\n");
}

// How set parses data: 0x10 is read as hex and gives 16, the largest DWORD is accepted, and binary
// bytes may be split by commas or spaces (10ab gives 10 ab). The name generator appends the index
// because two cases share the type REG_DWORD.
INSTANTIATE_TEST_SUITE_P(
    Types, CliRegSet,
    ::testing::Values(SetCase{"REG_SZ", "hello world", "hello world"}, SetCase{"REG_EXPAND_SZ", "%HOME%/x", "%HOME%/x"},
                      SetCase{"REG_MULTI_SZ", "a\\0b\\0c", "a\\0b\\0c"}, SetCase{"REG_DWORD", "0x10", "16"},
                      SetCase{"REG_DWORD", "4294967295", "4294967295"},
                      SetCase{"REG_QWORD", "1234567890123", "1234567890123"},
                      SetCase{"REG_BINARY", "00,ff 10ab", "00 ff 10 ab"}, SetCase{"REG_NONE", "", ""}),
    [](const auto& info) { return std::string(info.param.type) + std::to_string(info.index); });

TEST_F(CliReg, DeleteAndErrors) {
    // An empty value name sets the key's default value, and set creates the missing keys Gone and
    // Sub on the way.
    ASSERT_EQ(run({"set", "HKEY_LOCAL_MACHINE\\Software\\Gone\\Sub", "", "REG_SZ", "d"}).status, 0);
    EXPECT_EQ(run({"list", "HKEY_LOCAL_MACHINE\\Software"}).out, "[subkey] Gone\n");
    // Deleting Gone also removes its subkey Sub, as the empty listing that follows shows.
    EXPECT_EQ(run({"delete", "HKEY_LOCAL_MACHINE\\Software\\Gone"}).status, 0);
    EXPECT_EQ(run({"list", "HKEY_LOCAL_MACHINE\\Software"}).out, "");

    const CliResult missing = run({"get", "HKEY_CURRENT_USER\\Software\\Nothing"});
    // Exit 1 marks a registry call that failed, and stderr prints the code that call returned.
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "Registry failed, err=2\n");
    EXPECT_EQ(run({"delete", "HKEY_CURRENT_USER\\Software\\Nothing"}).status, 1);
    // Exit 2 marks bad input: 4294967296 is one past the DWORD range, so set rejects it.
    EXPECT_EQ(run({"set", "HKCU\\X", "v", "REG_DWORD", "4294967296"}).status, 2);
    EXPECT_EQ(run({"set", "HKCU\\X", "v", "REG_WHATEVER", "1"}).status, 2);
    // An unknown root name is also a usage error, not a failed registry call.
    EXPECT_EQ(run({"get", "HKEY_NOWHERE\\X"}).status, 2);
    // A whole root is never deleted.
    EXPECT_EQ(run({"delete", "HKEY_CURRENT_USER"}).status, 2);

    // The command line's own errors: a missing argument, one too many, a mistyped subcommand.
    EXPECT_EQ(run({"set", "HKCU\\X", "v", "REG_SZ"}).status, 2);
    // get takes at most a key and one value name.
    EXPECT_EQ(run({"get", "HKCU\\X", "v", "w"}).status, 2);
    // A mistyped subcommand gets a suggestion on stderr and writes nothing on stdout.
    const CliResult typo = run({"lst", "HKCU\\X"});
    EXPECT_EQ(typo.status, 2);
    EXPECT_NE(typo.err.find("Did you mean 'list'"), std::string::npos) << typo.err;
    EXPECT_TRUE(typo.out.empty());
    // Data that begins with "-" follows "--".
    ASSERT_EQ(run({"set", "HKCU\\X", "v", "REG_SZ", "--", "-1"}).status, 0);
    // The stored data is -1 without the "--", which only ends option parsing.
    EXPECT_EQ(run({"get", "HKCU\\X", "v"}).out, "v\tREG_SZ\t-1\n");
}

// A hive that breaks partway still yields what comes before the break, with a warning that names
// the line.
TEST_F(CliReg, DamagedHiveIsReportedWithItsReason) {
    std::filesystem::create_directories(folder);
    writeFile(folder + "/user.reg", "WINE REGISTRY Version 2\n\n[K] 1\n\"a\"=\"1\"\n\"b\"=hex:00,\\\n");
    const CliResult get = run({"get", "HKCU\\K", "a"});
    EXPECT_EQ(get.out, "a\tREG_SZ\t1\n");
    EXPECT_NE(get.err.find("damaged at line 5"), std::string::npos) << get.err;
    // Writing is refused while the hive is damaged: exit 1, the error code, and the line once
    // more.
    const CliResult r = run({"set", "HKCU\\K", "c", "REG_SZ", "x"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Registry failed, err=1009"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("line 5"), std::string::npos) << r.err;
}

} // namespace
} // namespace sb::test
