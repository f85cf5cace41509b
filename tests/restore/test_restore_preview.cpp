// What a restore would do before it does it: create, replace or keep per file and key, the home test, the space
// needed against the free space, path patterns, and honest counts after a stop.
#include "archive_fixture.h"
#include "page_host.h"
#include "platform/registry.h"
#include "restore/restore_engine.h"
#include "restore/restore_preview.h"
#include "support/small_disk.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <functional>
#include <optional>

namespace fs = std::filesystem;

namespace sb {
namespace {

using test::ScopedEnv;
using test::TempDir;

// Expects every one of texts among the host's lines.
void expectLines(const PageHost& host, const std::vector<std::string>& texts) {
    for (const std::string& text : texts)
        EXPECT_TRUE(host.has(text)) << text << "\n" << host.all();
}

std::string pattern(std::size_t n, char seed) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>(seed + static_cast<char>(i * 7 % 23));
    return s;
}

class Preview : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"USERPROFILE", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "APPDATA", "LOCALAPPDATA"})
            ::unsetenv(name);
        fs::create_directories(home());
        fs::create_directories(dir.path() / "reg");
    }

    fs::path home() const { return dir.path() / "home"; }

    // The archive with files given as (profile, stored path, content) and keys as (profile, key path), each key
    // holding the value v = "x".
    void build(const std::vector<std::array<std::string, 3>>& files,
               const std::vector<std::pair<std::string, std::string>>& keys = {}) {
        ArchiveWriter w;
        ASSERT_TRUE(w.create(archive()));
        w.begin();
        for (const auto& [profile, stored, content] : files)
            test::addRawFile(w, stored, w.appId(profile), content);
        for (const auto& [profile, key] : keys)
            test::addRawReg(w, HKEY_CURRENT_USER, key, w.appId(profile), {test::stringValue("v", "x")});
        w.commit();
    }
    std::string archive() const { return dir.str("p.bk"); }

    std::string query(const std::string& key, const std::string& name) {
        RegKey k;
        if (regOpenKey(HKEY_CURRENT_USER, key, k.put()) != ERROR_SUCCESS)
            return "<no key>";
        std::string text;
        return regGetString(k.get(), name, &text) == ERROR_SUCCESS ? text : "<no value>";
    }
    void setString(const std::string& key, const std::string& name, const std::string& text) {
        RegKey k;
        ASSERT_EQ(regCreateKey(HKEY_CURRENT_USER, key, k.put()), ERROR_SUCCESS);
        ASSERT_EQ(regSetString(k.get(), name, text), ERROR_SUCCESS);
    }

    TempDir dir;
    ScopedEnv homeEnv{"HOME", (dir.path() / "home").string()};
    ScopedEnv regEnv{"STOWBOX_REGISTRY", (dir.path() / "reg").string()};
};

// Sizes are compared first; a file of the stored size is compared chunk by chunk, so a difference in the last
// chunk of many counts as much as one in the first.
TEST_F(Preview, FileStateComparesSizeThenEveryChunk) {
    const std::string content = pattern(3500, 'a');
    std::string lastDiffers = content;
    lastDiffers[3400] ^= 1;
    std::string firstDiffers = content;
    firstDiffers[0] ^= 1;
    struct Case {
        const char* name;
        std::optional<std::string> onDisk; // nothing there when empty
        bool folder;
        RestoreState expected;
    };
    const std::vector<Case> cases = {
        {"missing", std::nullopt, false, RestoreState::Create},
        {"same", content, false, RestoreState::Keep},
        {"last chunk differs", lastDiffers, false, RestoreState::Replace},
        {"first chunk differs", firstDiffers, false, RestoreState::Replace},
        {"longer", content + "x", false, RestoreState::Replace},
        {"shorter", content.substr(1), false, RestoreState::Replace},
        {"folder in the way", std::nullopt, true, RestoreState::Replace},
    };
    std::int64_t id = 0;
    {
        ArchiveWriter w;
        ASSERT_TRUE(w.create(archive()));
        w.begin();
        id = test::addRawFile(w, "%USERPROFILE%/f", w.appId("A"), content, 1000);
        w.commit();
    }
    ArchiveReader reader(archive());
    x::archive_fileinfo record;
    reader.listFiles(-1, [&](const x::archive_fileinfo& f) {
        record = f;
        return true;
    });
    ASSERT_EQ(record.id, id);
    for (const Case& c : cases) {
        const fs::path target = home() / (std::string("t-") + c.name);
        if (c.onDisk)
            test::writeFile(target, *c.onDisk);
        if (c.folder)
            fs::create_directories(target);
        EXPECT_EQ(fileRestoreState(reader, record, target), c.expected) << c.name;
    }
    // A link to an identical file is kept: the restore writes through links.
    test::writeFile(home() / "real", content);
    fs::create_symlink(home() / "real", home() / "link");
    EXPECT_EQ(fileRestoreState(reader, record, home() / "link"), RestoreState::Keep);
    // A stop request ends the comparison of the same content before its end: a window that asked for it never
    // waits for a large file to be read through.
    std::stop_source stop;
    stop.request_stop();
    EXPECT_EQ(fileRestoreState(reader, record, home() / "real", stop.get_token()), RestoreState::Replace);
}

// The preview says per file and key what the restore would do and totals it; the run does exactly that, in the
// same words, and leaves what it keeps untouched.
TEST_F(Preview, DryRunAndRunTellCreateReplaceKeepAlike) {
    const std::string big = pattern(2500, 'k');
    {
        ArchiveWriter w;
        ASSERT_TRUE(w.create(archive()));
        w.begin();
        const auto a = w.appId("A");
        test::addRawFile(w, "%USERPROFILE%/new.txt", a, "new");
        test::addRawFile(w, "%USERPROFILE%/same.bin", a, big, 1000);
        test::addRawFile(w, "%USERPROFILE%/edited.txt", a, "abc");
        test::addRawFile(w, "%USERPROFILE%/grown.txt", a, "short");
        test::addRawReg(w, HKEY_CURRENT_USER, "Software\\New", a, {test::stringValue("v", "1")});
        test::addRawReg(w, HKEY_CURRENT_USER, "Software\\Same", a, {test::stringValue("v", "same")});
        test::addRawReg(w, HKEY_CURRENT_USER, "Software\\Changed", a, {test::stringValue("v", "stored")});
        w.commit();
    }
    test::writeFile(home() / "same.bin", big);
    test::writeFile(home() / "edited.txt", "xyz");
    test::writeFile(home() / "grown.txt", "a much longer text");
    setString("Software\\Same", "v", "same");
    setString("Software\\Same", "extra", "live only"); // not in the archive: does not make the key differ
    setString("Software\\Changed", "v", "live");
    struct stat before {};
    ASSERT_EQ(::stat((home() / "same.bin").c_str(), &before), 0);

    ArchiveReader reader(archive());
    RestoreOptions dry;
    dry.dryRun = true;
    PageHost preview;
    const RestoreSummary would = restoreByProfiles(reader, {1}, false, preview, {}, dry);
    const std::string h = "~"; // the log names places in the home folder as the user does
    expectLines(preview, {"Would create file: " + h + "/new.txt", "Would keep file: " + h + "/same.bin (same content)",
                          "Would replace file: " + h + "/edited.txt (content differs)",
                          "Would replace file: " + h + "/grown.txt (content differs)",
                          "Would create registry: HKEY_CURRENT_USER\\Software\\New",
                          "Would keep registry: HKEY_CURRENT_USER\\Software\\Same (same content)",
                          "Would replace registry: HKEY_CURRENT_USER\\Software\\Changed (content differs)",
                          "Preview: files: 1 to create, 2 to replace, 1 to keep; registry keys: 1 to create, 1 to "
                          "replace, 1 to keep"});
    EXPECT_EQ(would.filesCreated, 1);
    EXPECT_EQ(would.filesReplaced, 2);
    EXPECT_EQ(would.filesKept, 1);
    EXPECT_EQ(test::readFile(home() / "edited.txt"), "xyz");
    EXPECT_FALSE(fs::exists(home() / "new.txt"));
    EXPECT_EQ(query("Software\\New", "v"), "<no key>");
    EXPECT_EQ(query("Software\\Changed", "v"), "live");

    RestoreOptions run;
    run.trashReplaced = false;
    PageHost host;
    const RestoreSummary did = restoreByProfiles(reader, {1}, false, host, {}, run);
    expectLines(host, {"File created: " + h + "/new.txt", "File kept: " + h + "/same.bin (same content)",
                       "File replaced: " + h + "/edited.txt (content differs)",
                       "Registry created: HKEY_CURRENT_USER\\Software\\New",
                       "Registry kept: HKEY_CURRENT_USER\\Software\\Same (same content)",
                       "Registry replaced: HKEY_CURRENT_USER\\Software\\Changed (content differs)",
                       "Summary: files: 1 created, 2 replaced, 1 kept, 0 failed; registry keys: 1 created, 1 "
                       "replaced, 1 kept, 0 failed"});
    EXPECT_EQ(did.filesCreated, would.filesCreated);
    EXPECT_EQ(did.filesReplaced, would.filesReplaced);
    EXPECT_EQ(did.filesKept, would.filesKept);
    EXPECT_EQ(did.regsKept, 1);
    EXPECT_EQ(test::readFile(home() / "edited.txt"), "abc");
    EXPECT_EQ(test::readFile(home() / "grown.txt"), "short");
    EXPECT_EQ(query("Software\\Changed", "v"), "stored");
    EXPECT_EQ(query("Software\\Same", "extra"), "live only");
    struct stat after {};
    ASSERT_EQ(::stat((home() / "same.bin").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "a kept file is not rewritten";
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_TRUE(host.plans.empty()) << "nothing outside the home, room enough: nothing to ask";

    // A file changed between the plan and its turn is not taken as kept on the plan's word.
    PageHost again;
    again.onLine = [&](const std::string& text) {
        if (text.find("/new.txt") != std::string::npos)
            test::writeFile(home() / "same.bin", std::string(big.size(), 'z'));
    };
    restoreByProfiles(reader, {1}, false, again, {}, run);
    EXPECT_EQ(test::readFile(home() / "same.bin"), big);
    EXPECT_TRUE(again.has("File replaced: " + h + "/same.bin (content differs)")) << again.all();
}

TEST(OutsideHome, ComparesWholeFolderNames) {
    const std::vector<fs::path> homes = {"/home/ann", "/data/ann-config"};
    struct Case {
        const char* path;
        bool outside;
    };
    for (const Case& c : std::vector<Case>{{"/home/ann", false},
                                           {"/home/ann/.config/app/x", false},
                                           {"/data/ann-config/app", false},
                                           {"/home/anna/x", true},
                                           {"/home/ann/../bob/x", true},
                                           {"/etc/passwd", true},
                                           {"/home", true}})
        EXPECT_EQ(outsideHome(c.path, homes), c.outside) << c.path;
}

TEST(ShownPathPatterns, MatchFilesFoldersAndKeys) {
    struct Case {
        const char* pattern;
        const char* shown;
        bool matches;
    };
    for (const Case& c : std::vector<Case>{
             {"%APPDATA%/app/settings.ini", "%APPDATA%/app/settings.ini", true},
             {"%APPDATA%/app", "%APPDATA%/app/sub/settings.ini", true},
             {"%APPDATA%/app/", "%APPDATA%/app/settings.ini", true},
             {"%APPDATA%/ap", "%APPDATA%/app/settings.ini", false},
             {"*.ini", "%APPDATA%/app/settings.ini", true},
             {"*.ini", "%APPDATA%/app/settings.ini.bak", false},
             {"%APPDATA%/app/s?ttings.*", "%APPDATA%/app/settings.ini", true},
             {"HKEY_CURRENT_USER\\Software\\App", "HKEY_CURRENT_USER\\Software\\App\\Sub", true},
             {"HKEY_CURRENT_USER\\Software\\App", "HKEY_CURRENT_USER\\Software\\Apple", false},
             {"*\\App", "HKEY_CURRENT_USER\\Software\\App", true},
         })
        EXPECT_EQ(shownPathMatches({c.pattern}, c.shown), c.matches) << c.pattern << " ~ " << c.shown;
}

TEST_F(Preview, PathPatternsChooseSingleFilesAndFolders) {
    build({{"A", "%USERPROFILE%/app/one.txt", "1"},
           {"A", "%USERPROFILE%/app/sub/two.txt", "2"},
           {"A", "%USERPROFILE%/other/three.txt", "3"}},
          {{"A", "Software\\App"}});
    ArchiveReader reader(archive());
    RestoreOptions options;
    options.pathPatterns = {"%USERPROFILE%/app/sub", "*/three.txt"};
    PageHost host;
    const RestoreSummary summary = restoreByProfiles(reader, {1}, false, host, {}, options);
    EXPECT_FALSE(fs::exists(home() / "app/one.txt"));
    EXPECT_EQ(test::readFile(home() / "app/sub/two.txt"), "2");
    EXPECT_EQ(test::readFile(home() / "other/three.txt"), "3");
    EXPECT_EQ(query("Software\\App", "v"), "<no key>");
    EXPECT_EQ(summary.filesCreated, 2);
    EXPECT_EQ(summary.regsRestored(), 0);
}

// A stop that comes after the last chosen item leaves nothing undone, and the summary does not claim otherwise;
// one in the middle counts exactly what was left.
TEST_F(Preview, StopCountsOnlyChosenItemsLeftUndone) {
    build({{"A", "%USERPROFILE%/a1", "1"},
           {"A", "%USERPROFILE%/a2", "2"},
           {"B", "%USERPROFILE%/b1", "3"},
           {"B", "%USERPROFILE%/b2", "4"}},
          {{"B", "Software\\B"}});
    ArchiveReader reader(archive());
    struct Case {
        const char* stopAt;
        int notRestored;
    };
    for (const Case& c : std::vector<Case>{{"/a2", 0}, {"/a1", 1}}) {
        fs::remove_all(home());
        fs::create_directories(home());
        std::stop_source stop;
        PageHost host;
        host.onLine = [&](const std::string& text) {
            if (text.rfind("File created: ", 0) == 0 && text.size() >= 3 &&
                text.compare(text.size() - 3, 3, c.stopAt) == 0)
                stop.request_stop();
        };
        const RestoreSummary summary = restoreByProfiles(reader, {1}, false, host, stop.get_token());
        EXPECT_EQ(summary.notRestored, c.notRestored) << c.stopAt;
        EXPECT_EQ(summary.stopped, c.notRestored > 0) << c.stopAt;
        EXPECT_EQ(summary.filesCreated, 2 - c.notRestored) << c.stopAt;
        EXPECT_EQ(host.all().find("not restored") != std::string::npos, c.notRestored > 0) << host.all();
        EXPECT_FALSE(fs::exists(home() / "b1"));
    }
}

// Files outside the home are listed apart and written only when the host approves; refused paths are not
// counted, they fail on their own.
TEST_F(Preview, OutsideTheHomeIsListedAndNeedsApproval) {
    const fs::path outside = dir.path() / "elsewhere/o.txt";
    build({{"A", "%USERPROFILE%/in.txt", "in"}, {"A", outside.string(), "out"}, {"A", "/proc/self/fd/1", "refused"}});
    ArchiveReader reader(archive());
    for (const bool approve : {false, true}) {
        PageHost host;
        host.onPlan = [approve](const RestorePlan&) { return approve; };
        const RestoreSummary summary = restoreByProfiles(reader, {1}, false, host);
        EXPECT_EQ(host.plans.size(), 1u);
        EXPECT_TRUE(host.has("Outside the home folder: " + outside.string())) << host.all();
        EXPECT_EQ(host.all().find("Outside the home folder: /proc"), std::string::npos) << host.all();
        EXPECT_EQ(fs::exists(outside), approve);
        EXPECT_EQ(fs::exists(home() / "in.txt"), approve) << "a declined restore writes nothing at all";
        EXPECT_EQ(summary.declined, !approve);
        if (!approve)
            EXPECT_TRUE(host.has("Nothing was restored: writing outside the home folder was not allowed!"))
                << host.all();
    }
}

// A restore that needs more than a file system has free is refused before it writes, on a real small tmpfs.
TEST_F(Preview, MoreThanTheFreeSpaceIsRefusedBeforeWriting) {
    const fs::path small = home() / "small";
    const test::SmallDisk tmpfs(small, "size=256k");
    if (!tmpfs.mounted())
        GTEST_SKIP() << "needs root to mount a small tmpfs";
    build({{"A", "%USERPROFILE%/small/a.bin", pattern(200 * 1024, 'a')},
           {"A", "%USERPROFILE%/small/b.bin", pattern(200 * 1024, 'b')}});
    ArchiveReader reader(archive());
    PageHost dry;
    RestoreOptions preview;
    preview.dryRun = true;
    restoreByProfiles(reader, {1}, false, dry, {}, preview);
    bool told = false;
    for (const Line& l : dry.lines)
        told = told ||
               (l.image == kLineFailure &&
                l.text.rfind("Not enough free space: Would write 400.0 KiB (409,600 bytes) to the file system of " +
                                 small.string() + ", which has ",
                             0) == 0);
    EXPECT_TRUE(told) << dry.all();

    PageHost host;
    const RestoreSummary summary = restoreByProfiles(reader, {1}, false, host);
    EXPECT_EQ(host.plans.size(), 1u);
    EXPECT_TRUE(summary.declined);
    EXPECT_EQ(summary.notRestored, 2);
    EXPECT_FALSE(fs::exists(small / "a.bin"));
    EXPECT_TRUE(fs::is_empty(small)) << "not even a temporary file";
    EXPECT_TRUE(host.has("Nothing was restored: there is not enough free space!")) << host.all();
}

// A stored path with a NUL byte is refused with the whole path in the message, the NUL written as \x00.
TEST_F(Preview, NulInAStoredPathIsShownNotCut) {
    const std::string stored("%USERPROFILE%/a\0b/c.txt", 23);
    try {
        restoreTargetPath(stored);
        FAIL() << "not refused";
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()), "Refused path \"%USERPROFILE%/a\\x00b/c.txt\": it holds a NUL character!");
    }
}

} // namespace
} // namespace sb
