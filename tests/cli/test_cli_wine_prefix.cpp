// A Wine program's registry backed up from a Wine prefix and restored into it by real stowbox-cli processes,
// while Stowbox's own settings stay in Stowbox's own registry folder.
#include "platform/reg_test_util.h"
#include "support/archive_query.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>

namespace sb::test {
namespace {

namespace fs = std::filesystem;

// The text of one section with its values, without its time stamps.
std::string sectionBody(const fs::path& file, const std::string& name) {
    const std::string text = readFile(file);
    const std::size_t start = text.find("\n[" + name + "]");
    if (start == std::string::npos)
        return {};
    const std::size_t end = text.find("\n[", start + 1);
    std::string body;
    const std::string section = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    for (std::size_t pos = section.find('\n', 1); pos != std::string::npos;) {
        const std::size_t next = section.find('\n', pos + 1);
        const std::string line =
            section.substr(pos + 1, next == std::string::npos ? std::string::npos : next - pos - 1);
        if (line.rfind("#time=", 0) != 0)
            body += line + "\n";
        pos = next;
    }
    return body;
}

bool isOwnKey(const std::string& section) {
    return section.rfind("Software\\\\Stowbox\\\\", 0) == 0 || section == "Software\\\\Stowbox" ||
           section.rfind("Software\\\\Cofferview", 0) == 0;
}

// A copy of the fixture prefix and Stowbox's own folder, with stowbox-cli run for both.
class CliWinePrefix : public ::testing::Test {
protected:
    CliWinePrefix() { fs::copy(STOWBOX_FIXTURES_DIR "/wine-prefix", prefix, fs::copy_options::recursive); }

    ProcessResult cli(std::vector<std::string> args) const {
        args.insert(args.begin(), STOWBOX_CLI);
        return runProcess(args, env, dir.path() / "scratch");
    }
    void script(const std::string& text) const { writeFile(home / ".config/stowbox/scripts/test.lua", text); }

    TempDir dir;
    const fs::path home = dir.path() / "home";
    const fs::path prefix = dir.path() / "prefix";
    const fs::path own = dir.path() / "own";
    const std::map<std::string, std::optional<std::string>> env{
        {"HOME", home.string()},         {"XDG_CONFIG_HOME", std::nullopt},
        {"XDG_DATA_HOME", std::nullopt}, {"STOWBOX_REGISTRY", own.string()},
        {"WINEPREFIX", prefix.string()},
    };
};

TEST_F(CliWinePrefix, BackupAndRestoreKeepEachRegistryToItsOwnKeys) {
    script("local id = profile_add('Fixture', 'the fixture program', '')\n"
           "reg_add(id, 1, 'Software\\\\StowboxFixture')\n");
    const std::string fixtureKey = "Software\\\\StowboxFixture\\\\Sub Key\\\\Deeper";
    const std::string original = sectionBody(prefix / "user.reg", fixtureKey);
    ASSERT_NE(original, "");

    // Stowbox's own settings: the enabled list and a custom registry item naming a key of the prefix.
    ASSERT_EQ(cli({"profiles", "--enable", "Fixture"}).status, 0);
    ASSERT_EQ(cli({"reg", "set", "HKCU\\Software\\Stowbox\\Custom\\Regs", "0", "REG_SZ",
                   "HKEY_CURRENT_USER;Software\\Wine\\Fonts"})
                  .status,
              0);
    const auto details = cli({"profiles", "--details"});
    EXPECT_NE(details.out.find("Wine prefix " + prefix.string()), std::string::npos) << details.out;

    const std::string archive = (dir.path() / "wine.bk").string();
    const auto backup = cli({"backup", archive});
    ASSERT_EQ(backup.status, 0) << backup.out << backup.err;
    const auto listed = cli({"list", archive});
    EXPECT_NE(listed.out.find("HKEY_CURRENT_USER\\Software\\StowboxFixture\\Sub Key\\Deeper"), std::string::npos)
        << listed.out;
    EXPECT_NE(listed.out.find("HKEY_CURRENT_USER\\Software\\Wine\\Fonts"), std::string::npos) << listed.out;

    ASSERT_EQ(cli({"reg", "delete", "HKCU\\Software\\StowboxFixture"}).status, 0);
    ASSERT_EQ(sectionBody(prefix / "user.reg", fixtureKey), "");

    const auto restore = cli({"restore", archive});
    ASSERT_EQ(restore.status, 0) << restore.out << restore.err;
    EXPECT_NE(restore.out.find("registry keys into the Wine prefix " + prefix.string() + " (Stowbox's own keys into " +
                               own.string() + ")"),
              std::string::npos)
        << restore.out;
    EXPECT_EQ(sectionBody(prefix / "user.reg", fixtureKey), original);

    // Each folder ends with exactly its own keys.
    const auto ownKeys = hiveSections(own / "user.reg");
    EXPECT_EQ(ownKeys,
              (std::vector<std::string>{"Software\\\\Stowbox\\\\Custom\\\\Regs", "Software\\\\Stowbox\\\\Profiles"}));
    EXPECT_FALSE(fs::exists(own / "system.reg"));
    const auto prefixKeys = hiveSections(prefix / "user.reg");
    EXPECT_TRUE(std::none_of(prefixKeys.begin(), prefixKeys.end(), isOwnKey));
    EXPECT_EQ(std::count(prefixKeys.begin(), prefixKeys.end(), fixtureKey), 1);
}

// A program that keeps its settings in the very key a profile names (Notepad keeps all of them there) has those
// values stored, followed by the keys below, and a restore puts them back.
TEST_F(CliWinePrefix, ADeclaredKeyStoresItsOwnValuesThenItsSubkeys) {
    const std::string key = "HKCU\\Software\\Microsoft\\Notepad";
    const std::vector<std::vector<std::string>> values{
        {"lfFaceName", "REG_SZ", "Lucida Console"},
        {"iWindowPosX", "REG_DWORD", "120"},
        {"iPointSize", "REG_DWORD", "100"},
        {"szHeader", "REG_SZ", "&f"},
    };
    for (const auto& v : values)
        ASSERT_EQ(cli({"reg", "set", key, v[0], v[1], v[2]}).status, 0) << v[0];
    ASSERT_EQ(cli({"reg", "set", key + "\\Recent", "File1", "REG_SZ", "C:\\a.txt"}).status, 0);
    script("local id = profile_add('Notepad', 'Notepad under Wine', '')\n"
           "reg_add(id, 1, 'Software\\\\Microsoft\\\\Notepad')\n");
    const std::string before = cli({"reg", "list", key}).out;

    const std::string archive = (dir.path() / "notepad.bk").string();
    const auto backup = cli({"backup", "--profile", "Notepad", archive});
    ASSERT_EQ(backup.status, 0) << backup.out << backup.err;
    EXPECT_EQ(query(archive, "select path_name from regs order by id"),
              (std::vector<std::string>{"Software\\Microsoft\\Notepad", "Software\\Microsoft\\Notepad\\Recent"}));
    EXPECT_EQ(query(archive, "select count(*) from boxes join regs on boxes.parent_id = regs.id "
                             "where boxes.box_type = 1 and regs.path_name = 'Software\\Microsoft\\Notepad'"),
              std::vector<std::string>{std::to_string(values.size())});

    ASSERT_EQ(cli({"reg", "delete", key}).status, 0);
    const auto restore = cli({"restore", archive});
    ASSERT_EQ(restore.status, 0) << restore.out << restore.err;
    EXPECT_NE(restore.out.find("Registry created: HKEY_CURRENT_USER\\Software\\Microsoft\\Notepad\n"),
              std::string::npos)
        << restore.out;
    EXPECT_EQ(cli({"reg", "list", key}).out, before);
    EXPECT_EQ(cli({"reg", "get", key + "\\Recent", "File1"}).out, "File1\tREG_SZ\tC:\\a.txt\n");
}

// A prefix's files are stored relative to the prefix, so they come back into the prefix configured where they are
// restored (the WinePrefix setting here), next to its registry keys, and never into ~/.wine.
TEST_F(CliWinePrefix, PrefixFilesFollowTheConfiguredPrefix) {
    const std::string winIni = "[Desktop]\r\nWallpaper=C:\\waves.bmp\r\n";
    writeFile(prefix / "drive_c/windows/win.ini", winIni);
    const std::string archive = (dir.path() / "wine.bk").string();
    const auto backup = cli({"backup", "--profile", "Wine", archive});
    ASSERT_EQ(backup.status, 0) << backup.out << backup.err;
    const auto listed = cli({"list", "--raw", archive});
    EXPECT_NE(listed.out.find("\t%WINEPREFIX%/drive_c/windows/win.ini\n"), std::string::npos) << listed.out;
    // Without --raw the file reads as the place it goes to: inside the configured prefix.
    const auto shown = cli({"list", archive});
    EXPECT_NE(shown.out.find("\t" + (prefix / "drive_c/windows/win.ini").string() + "\n"), std::string::npos)
        << shown.out;
    EXPECT_NE(listed.out.find("HKEY_CURRENT_USER\\Software\\Wine\\Fonts"), std::string::npos) << listed.out;

    const fs::path elsewhere = dir.path() / "games" / "other prefix";
    fs::create_directories(elsewhere);
    ASSERT_EQ(
        cli({"reg", "set", "HKCU\\Software\\Stowbox\\Stowbox\\Settings", "WinePrefix", "REG_SZ", elsewhere.string()})
            .status,
        0);
    // The configured prefix lies outside the home folder here, which a restore writes to only when asked.
    const auto refused = cli({"restore", archive});
    EXPECT_EQ(refused.status, 2) << refused.out << refused.err;
    EXPECT_FALSE(fs::exists(elsewhere / "drive_c/windows/win.ini"));
    const auto restore = cli({"restore", "--outside-home", archive});
    ASSERT_EQ(restore.status, 0) << restore.out << restore.err;
    EXPECT_EQ(readFile(elsewhere / "drive_c/windows/win.ini"), winIni);
    EXPECT_NE(restore.out.find((elsewhere / "drive_c/windows/win.ini").string()), std::string::npos) << restore.out;
    EXPECT_EQ(sectionBody(elsewhere / "user.reg", "Software\\\\Wine\\\\Fonts"),
              sectionBody(prefix / "user.reg", "Software\\\\Wine\\\\Fonts"));
    EXPECT_NE(sectionBody(elsewhere / "user.reg", "Software\\\\Wine\\\\Fonts"), "");
    EXPECT_FALSE(fs::exists(home / ".wine"));
}

} // namespace
} // namespace sb::test
