// A Wine program's registry backed up from a Wine prefix and restored into it by real stowbox-cli processes,
// while Stowbox's own settings stay in Stowbox's own registry folder.
#include "platform/reg_test_util.h"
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

TEST(CliWinePrefix, BackupAndRestoreKeepEachRegistryToItsOwnKeys) {
    TempDir dir;
    const fs::path home = dir.path() / "home";
    const fs::path prefix = dir.path() / "prefix";
    const fs::path own = dir.path() / "own";
    fs::copy(STOWBOX_FIXTURES_DIR "/wine-prefix", prefix, fs::copy_options::recursive);
    writeFile(home / ".config/stowbox/scripts/fixture.lua",
              "local id = profile_add('Fixture', 'the fixture program', '')\n"
              "reg_add(id, 1, 'Software\\\\StowboxFixture')\n");
    const std::map<std::string, std::optional<std::string>> env{
        {"HOME", home.string()},         {"XDG_CONFIG_HOME", std::nullopt},
        {"XDG_DATA_HOME", std::nullopt}, {"STOWBOX_REGISTRY", own.string()},
        {"WINEPREFIX", prefix.string()},
    };
    const auto cli = [&](std::vector<std::string> args) {
        args.insert(args.begin(), STOWBOX_CLI);
        return runProcess(args, env, dir.path() / "scratch");
    };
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

} // namespace
} // namespace sb::test
