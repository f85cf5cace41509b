// The folder walk, registry expansion, custom item lists and size total.
#include "backup/custom_items.h"
#include "backup/file_scanner.h"
#include "backup_fixture.h"
#include "common/text.h"
#include "support/scoped_mount.h"

#include <algorithm>
#include <filesystem>
#include <sys/stat.h>

namespace sb::test {
namespace {

namespace fs = std::filesystem;

// Gathers each item's path and sorts them, so the checks that compare against a list do not depend
// on the order the walk visits entries.
std::vector<std::string> sortedPaths(const FileScanner& scanner) {
    std::vector<std::string> out;
    for (const FileItem& item : scanner.items)
        out.push_back(item.path);
    std::sort(out.begin(), out.end());
    return out;
}

// Runs each test once with the bool set to false and once with it set to true; the bool says
// whether the scanner is told to skip desktop.ini.
class DesktopIniWalk : public BackupTest, public ::testing::WithParamInterface<bool> {};

TEST_P(DesktopIniWalk, SkipsDesktopIniOnlyWhenAskedAndNeverEntersDotFolders) {
    const bool ignore = GetParam();
    const fs::path root = dir.path() / "data";
    writeFile(root / "Desktop.ini", "x");
    writeFile(root / ".hidden", "h");
    writeFile(root / ".git/config", "g");
    writeFile(root / "sub/DESKTOP.INI", "y");
    writeFile(root / "sub/notes.txt", "n");

    FileScanner scanner;
    // The skip name is given in lower case, yet both Desktop.ini and sub/DESKTOP.INI are expected
    // to drop out, so the name match must ignore case.
    if (ignore)
        scanner.skip_names.push_back("desktop.ini");
    // Every item found is tagged with app id 7. The file .hidden is still expected while
    // .git/config is not: dot-named files are listed, but dot-named folders are not entered.
    scanner.scanFolder(7, root.string(), "*.*");

    std::vector<std::string> expected = {(root / ".hidden").string(), (root / "sub/notes.txt").string()};
    if (!ignore) {
        expected.push_back((root / "Desktop.ini").string());
        expected.push_back((root / "sub/DESKTOP.INI").string());
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(sortedPaths(scanner), expected);
    for (const FileItem& item : scanner.items)
        EXPECT_EQ(item.app_id, 7);
}

INSTANTIATE_TEST_SUITE_P(Option, DesktopIniWalk, ::testing::Bool());

// Four links: loop leads back to the top, up is relative and also resolves to the top, and ext and
// ext2 both lead to the same outside folder. Only two files exist, so any path that is listed
// twice or followed endlessly would break the count.
TEST_F(BackupTest, WalkEndsOnLinkCyclesAndEntersEachFolderOnce) {
    const fs::path root = dir.path() / "data";
    writeFile(root / "a/file.txt", "f");
    writeFile(dir.path() / "outside/far.txt", "o");
    fs::create_directory_symlink(root, root / "a/loop");                 // back to the top
    fs::create_directory_symlink("..", root / "a/up");                   // relative, to the parent
    fs::create_directory_symlink(dir.path() / "outside", root / "ext");  // a folder elsewhere
    fs::create_directory_symlink(dir.path() / "outside", root / "ext2"); // the same folder again

    FileScanner scanner;
    scanner.scanFolder(1, root.string());

    const auto paths = sortedPaths(scanner);
    // Exactly two items means the top folder and the outside folder were each walked only once,
    // however many links reach them.
    ASSERT_EQ(paths.size(), 2u);
    // Only the file name ending is checked, so either link may be the route by which the outside
    // folder was reached.
    EXPECT_EQ(std::count_if(paths.begin(), paths.end(), [](const std::string& p) { return p.ends_with("/file.txt"); }),
              1);
    EXPECT_EQ(std::count_if(paths.begin(), paths.end(), [](const std::string& p) { return p.ends_with("/far.txt"); }),
              1);
}

// Expected: the named pipe and the link to a missing target are left out. The link to a real file
// is listed under its own name, next to its target.
TEST_F(BackupTest, WalkLeavesOutPipesAndDanglingLinksButFollowsFileLinks) {
    const fs::path root = dir.path() / "data";
    writeFile(root / "real.txt", "r");
    ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);
    fs::create_symlink(root / "missing", root / "dangling");
    fs::create_symlink(root / "real.txt", root / "alias.txt");

    FileScanner scanner;
    scanner.scanFolder(1, root.string());
    EXPECT_EQ(sortedPaths(scanner),
              (std::vector<std::string>{(root / "alias.txt").string(), (root / "real.txt").string()}));
}

// A backed-up folder may hold a way into the kernel's views: a container's root with proc and sysfs mounted in
// it, or a link to /proc/self. The walk lists the real files and nothing of those.
TEST_F(BackupTest, WalkNeverEntersVirtualFileSystemsThroughMountsOrLinks) {
    const fs::path root = dir.path() / "data";
    writeFile(root / "real.txt", "r");
    writeFile(root / "rootfs/etc/hosts", "h");
    ScopedMount proc("proc", root / "rootfs/proc");
    ScopedMount sys("sysfs", root / "rootfs/sys");
    // Without the privilege to mount, the mounts are not in place and the test has nothing to
    // check.
    if (!proc.ready() || !sys.ready())
        GTEST_SKIP() << "mounting proc and sysfs needs root";
    // These links lead straight into /proc and /sys, next to the mounted copies inside rootfs;
    // none of them may add items.
    fs::create_directory_symlink("/proc/self", root / "self");
    fs::create_directory_symlink("/sys/kernel", root / "kernel");
    fs::create_symlink("/proc/self/environ", root / "environ");

    FileScanner scanner;
    scanner.scanFolder(1, root.string());
    EXPECT_EQ(sortedPaths(scanner),
              (std::vector<std::string>{(root / "real.txt").string(), (root / "rootfs/etc/hosts").string()}));
}

TEST_F(BackupTest, UnreadableOrMissingFolderContributesNothing) {
    FileScanner scanner;
    scanner.scanFolder(1, dir.str("nowhere"));
    EXPECT_TRUE(scanner.items.empty());
}

// Both Example forms, with a backslash and with a forward slash, name a folder that does not exist
// and add nothing. Present expands to the one file inside it, and a plain file path adds itself.
// Items keep the order of the profile's list.
TEST_F(BackupTest, ProfilePathsExpandReferencesAndSkipMissingOnes) {
    ScopedEnv appdata("APPDATA", dir.str("appdata"));
    writeFile(dir.path() / "appdata/Present/settings.ini", "s");
    writeFile(dir.path() / "single.cfg", "c");
    const ProfilePtr profile =
        makeProfile("P", {"%APPDATA%\\Example", "%APPDATA%/Example", "%APPDATA%/Present", dir.str("single.cfg")});

    FileScanner scanner;
    std::vector<RegItem> regs;
    expandProfile(*profile, 3, scanner, regs);
    ASSERT_EQ(scanner.items.size(), 2u);
    EXPECT_EQ(scanner.items[0].path, dir.str("appdata") + "/Present/settings.ini");
    EXPECT_EQ(scanner.items[1].path, dir.str("single.cfg"));
    EXPECT_TRUE(regs.empty());
}

TEST_F(BackupTest, StopTestEndsProfileExpansionBetweenPaths) {
    writeFile(dir.path() / "a.txt", "a");
    writeFile(dir.path() / "b.txt", "b");
    const ProfilePtr profile = makeProfile("P", {dir.str("a.txt"), dir.str("b.txt")});
    FileScanner scanner;
    std::vector<RegItem> regs;
    int asked = 0;
    // The stop test answers false on its first call and true on its second. Only a.txt is stored,
    // so a call must come between the two paths and end the expansion before b.txt.
    expandProfile(*profile, 1, scanner, regs, [&asked] { return ++asked > 1; });
    ASSERT_EQ(scanner.items.size(), 1u);
    EXPECT_EQ(scanner.items[0].path, dir.str("a.txt"));
}

// A path named directly in the custom list is kept even though skip_names holds its name.
TEST_F(BackupTest, CustomPathNamingDesktopIniIsKept) {
    writeFile(dir.path() / "desktop.ini", "d");
    CustomItems custom;
    custom.paths = {dir.str("desktop.ini")};
    FileScanner scanner;
    scanner.skip_names.push_back("desktop.ini");
    std::vector<RegItem> regs;
    expandCustomItems(custom, 9, scanner, regs);
    ASSERT_EQ(scanner.items.size(), 1u);
    EXPECT_EQ(scanner.items[0].app_id, 9);
}

// ASSERT inside a void helper returns only from the helper; the calling test carries on but is
// marked failed.
void createKey(const std::string& path) {
    RegKey key;
    ASSERT_EQ(regCreateKey(HKEY_CURRENT_USER, path, key.put()), ERROR_SUCCESS) << path;
}

TEST_F(BackupTest, RegistryEntryExpandsToItselfThenDescendantsInPreOrder) {
    createKey("Software\\A\\B\\C");
    createKey("Software\\A\\D");
    {
        RegKey a;
        ASSERT_EQ(regOpenKey(HKEY_CURRENT_USER, "Software\\A", a.put()), ERROR_SUCCESS);
        ASSERT_EQ(regSetDword(a.get(), "own", 1), ERROR_SUCCESS);
    }
    std::vector<RegItem> regs;
    expandRegKey(4, RegKeyRef{HKEY_CURRENT_USER, "Software\\A"}, regs);
    // A key that does not exist adds no items, so the expected list holds only the descendants of
    // Software\A.
    expandRegKey(4, RegKeyRef{HKEY_CURRENT_USER, "Software\\Missing"}, regs);
    std::vector<std::string> paths;
    for (const RegItem& r : regs) {
        EXPECT_EQ(r.root, HKEY_CURRENT_USER);
        EXPECT_EQ(r.app_id, 4);
        paths.push_back(r.key_path);
    }
    // The named key comes first (its own value is stored with it); a missing key gives nothing.
    EXPECT_EQ(paths,
              (std::vector<std::string>{"Software\\A", "Software\\A\\B", "Software\\A\\B\\C", "Software\\A\\D"}));
}

// Writes the texts as string values named "0", "1", ... in list order, which is how the custom
// lists are stored.
void setStrings(const std::string& keyPath, const std::vector<std::string>& texts) {
    RegKey key;
    ASSERT_EQ(regCreateKey(HKEY_CURRENT_USER, keyPath, key.put()), ERROR_SUCCESS);
    for (std::size_t i = 0; i < texts.size(); ++i)
        ASSERT_EQ(regSetString(key.get(), std::to_string(i), texts[i]), ERROR_SUCCESS);
}

// The registry list stops at "no semicolon", so the third entry is lost even though it parses.
// Path entries are not split at semicolons, so all three are kept.
TEST_F(BackupTest, CustomRegistryListEndsAtFirstEntryThatDoesNotParse) {
    setStrings(kCustomRegsKey,
               {"HKEY_LOCAL_MACHINE;Software\\One", "no semicolon", "HKEY_CURRENT_USER;Software\\Three"});
    setStrings(kCustomPathsKey, {"/first/path", "no;parsing;here", "/third"});
    CustomItems custom;
    // The stale entry shows that load replaces whatever the list held before.
    custom.regs.push_back({HKEY_USERS, "stale"});
    custom.load();
    ASSERT_EQ(custom.regs.size(), 1u);
    EXPECT_EQ(custom.regs[0], (RegKeyRef{HKEY_LOCAL_MACHINE, "Software\\One"}));
    EXPECT_EQ(custom.paths, (std::vector<std::string>{"/first/path", "no;parsing;here", "/third"}));
}

TEST_F(BackupTest, CustomValueWhoseNameIsNotValidUnicodeIsStillRead) {
    // A lone surrogate as a value name, as a Wine registry file can hold it: the value and the ones after it
    // are read all the same.
    writeFile(dir.path() / "registry/user.reg", "WINE REGISTRY Version 2\n"
                                                ";; All keys relative to \\\\User\\\\S-1-5-21-0-0-0-1000\n"
                                                "\n"
                                                "[Software\\\\Stowbox\\\\Custom\\\\Paths] 1700000000\n"
                                                "\"0\"=\"/first\"\n"
                                                "\"\\xd800\"=\"/second\"\n"
                                                "\"2\"=\"/third\"\n");
    CustomItems custom;
    custom.load();
    EXPECT_EQ(custom.paths, (std::vector<std::string>{"/first", "/second", "/third"}));
}

// With neither custom key present, load leaves both lists empty and reports no error.
TEST_F(BackupTest, MissingCustomKeysGiveEmptyLists) {
    CustomItems custom;
    custom.load();
    EXPECT_TRUE(custom.regs.empty());
    EXPECT_TRUE(custom.paths.empty());
}

TEST_F(BackupTest, TotalSizeReportsUnreadableSizesWithDoubledQuotesAndAmpersands) {
    writeFile(dir.path() / "ten.bin", std::string(10, 'x'));
    writeFile(dir.path() / "five.bin", std::string(5, 'x'));
    const std::string missing = dir.str("A&B \"q\".txt");
    const std::vector<FileItem> items = {{1, dir.str("ten.bin")}, {1, missing}, {1, dir.str("five.bin")}};
    std::vector<std::string> reports;
    // The file facts are gathered once and reused by both totals below.
    const std::vector<FileFacts> facts = statItems(items);
    // An empty stop function means no stop. The total is 10 + 5 = 15, and the missing file is
    // passed to the report callback instead of being counted.
    EXPECT_EQ(totalSize(items, facts, {}, [&](const std::string& path) { reports.push_back(path); }), 15);
    ASSERT_EQ(reports, std::vector<std::string>{missing});
    // In the report line each & becomes && and each quote gets a leading &.
    EXPECT_EQ(fileSizeFailureLine(reports[0]),
              "Cannot retrieve file size, file=\"" + dir.str("A&&B &\"q&\".txt") + "\"");

    int asked = 0;
    // The stop test answers false for ten.bin and true at the next item, so only its 10 bytes
    // count and the walk ends before the missing file is reached.
    EXPECT_EQ(totalSize(items, facts, [&asked] { return ++asked > 1; }, {}), 10);
}

} // namespace
} // namespace sb::test
