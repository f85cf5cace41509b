// The split of the registry between Stowbox's own folder and a Wine prefix: which folder each key lives in,
// how the shared parent keys list both, and how the prefix is chosen.
#include "reg_test_util.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace sb::test {
namespace {

namespace fs = std::filesystem;

// Stowbox's own folder and a copy of a prefix written by Wine, in a fake home.
class RegistrySplit : public ::testing::Test {
protected:
    RegistrySplit() {
        fs::create_directories(dir.path() / "home");
        fs::copy(STOWBOX_FIXTURES_DIR "/wine-prefix", prefix(), fs::copy_options::recursive);
    }
    std::string own() const { return dir.str("own"); }
    std::string prefix() const { return dir.str("prefix"); }
    std::vector<std::string> sections(const std::string& file) const { return hiveSections(file); }

    TempDir dir;
    ScopedEnv home{"HOME", dir.str("home")};
    ScopedEnv ownEnv{"STOWBOX_REGISTRY", dir.str("own")};
    ScopedEnv prefixEnv{"WINEPREFIX", dir.str("prefix")};
};

TEST_F(RegistrySplit, EachKeyGoesToItsOwnFolder) {
    ASSERT_EQ(setValue(HKEY_CURRENT_USER, "Software\\Stowbox\\Stowbox\\Settings", "X", REG_DWORD, le(1, 4)),
              ERROR_SUCCESS);
    ASSERT_EQ(setValue(HKEY_CURRENT_USER, "software\\COFFERVIEW\\Options", "Y", REG_DWORD, le(2, 4)), ERROR_SUCCESS);
    ASSERT_EQ(setValue(HKEY_CURRENT_USER, "Software\\StowboxFixture", "Added", REG_DWORD, le(3, 4)), ERROR_SUCCESS);
    ASSERT_EQ(setValue(HKEY_CURRENT_USER, "Software\\StowboxOther", "Z", REG_DWORD, le(4, 4)), ERROR_SUCCESS);
    ASSERT_EQ(setValue(HKEY_LOCAL_MACHINE, "Software\\Machine", "M", REG_DWORD, le(5, 4)), ERROR_SUCCESS);

    EXPECT_EQ(sections(own() + "/user.reg"), (std::vector<std::string>{"Software\\\\COFFERVIEW\\\\Options",
                                                                       "Software\\\\Stowbox\\\\Stowbox\\\\Settings"}));
    const auto prefixKeys = sections(prefix() + "/user.reg");
    EXPECT_EQ(std::count(prefixKeys.begin(), prefixKeys.end(), "Software\\\\StowboxOther"), 1);
    for (const std::string& key : prefixKeys)
        EXPECT_TRUE(key.rfind("Software\\\\Stowbox\\\\", 0) != 0 && key.rfind("Software\\\\Cofferview", 0) != 0) << key;
    EXPECT_FALSE(fs::exists(own() + "/system.reg"));
    EXPECT_EQ(query(HKEY_LOCAL_MACHINE, "Software\\Machine", "M").data, le(5, 4));

    // A key opened above the split and then descended reaches the same values.
    RegKey software;
    ASSERT_EQ(regOpenKey(HKEY_CURRENT_USER, "Software", software.put()), ERROR_SUCCESS);
    EXPECT_EQ(query(software.get(), "Stowbox\\Stowbox\\Settings", "X").data, le(1, 4));
    EXPECT_EQ(query(software.get(), "StowboxFixture", "Added").data, le(3, 4));
    EXPECT_EQ(winePrefixFolder(), prefix());
    EXPECT_EQ(registryFolder(), own());
}

TEST_F(RegistrySplit, SharedParentsListBothAndIgnoreThePrefixCopy) {
    // A prefix that once held Stowbox's settings (pointed at by the old single-folder set-up).
    ScopedEnv same("STOWBOX_REGISTRY", prefix());
    ASSERT_EQ(setValue(HKEY_CURRENT_USER, "Software\\Stowbox\\Stale", "Old", REG_DWORD, le(9, 4)), ERROR_SUCCESS);
    {
        ScopedEnv split("STOWBOX_REGISTRY", own());
        EXPECT_EQ(query(HKEY_CURRENT_USER, "Software\\Stowbox\\Stale", "Old").status, ERROR_FILE_NOT_FOUND);
        EXPECT_EQ(subkeys(HKEY_CURRENT_USER, "Software"),
                  (std::vector<std::string>{"Microsoft", "StowboxFixture", "Wine"}));
        ASSERT_EQ(setValue(HKEY_CURRENT_USER, "Software\\Cofferview", "V", REG_DWORD, le(1, 4)), ERROR_SUCCESS);
        ASSERT_EQ(setValue(HKEY_CURRENT_USER, "Software\\Stowbox", "V", REG_DWORD, le(1, 4)), ERROR_SUCCESS);
        EXPECT_EQ(subkeys(HKEY_CURRENT_USER, "Software"),
                  (std::vector<std::string>{"Cofferview", "Microsoft", "Stowbox", "StowboxFixture", "Wine"}));
        EXPECT_EQ(subkeys(HKEY_CURRENT_USER, "")[0], "AppEvents");

        // Emptying Software empties it in both folders, but not the prefix's system hive.
        ASSERT_EQ(regDeleteTree(HKEY_CURRENT_USER, "Software"), ERROR_SUCCESS);
        EXPECT_TRUE(subkeys(HKEY_CURRENT_USER, "Software").empty());
        EXPECT_TRUE(sections(own() + "/user.reg").empty());
        EXPECT_FALSE(subkeys(HKEY_LOCAL_MACHINE, "Software").empty());
    }
}

TEST_F(RegistrySplit, ThePrefixIsTheSettingThenWineprefixThenDotWineThenOwn) {
    const std::string dotWine = dir.str("home/.wine");
    const std::string chosen = dir.str("chosen");
    EXPECT_EQ(winePrefixFolder(), prefix());
    {
        ScopedEnv unset("WINEPREFIX", "");
        EXPECT_EQ(winePrefixFolder(), own()); // ~/.wine without a user.reg is no prefix
        fs::create_directories(dotWine);
        writeFile(dotWine + "/user.reg", "WINE REGISTRY Version 2\n");
        EXPECT_EQ(winePrefixFolder(), dotWine);
    }
    ASSERT_EQ(
        setValue(HKEY_CURRENT_USER, "Software\\Stowbox\\Stowbox\\Settings", "WinePrefix", REG_SZ, sz(u"~/../chosen/")),
        ERROR_SUCCESS);
    EXPECT_EQ(winePrefixFolder(), chosen);
    ASSERT_EQ(setValue(HKEY_CURRENT_USER, "Software\\App", "V", REG_DWORD, le(7, 4)), ERROR_SUCCESS);
    EXPECT_EQ(sections(chosen + "/user.reg"), std::vector<std::string>{"Software\\\\App"});
    // The setting itself stays in the own folder, whatever the prefix.
    EXPECT_EQ(sections(own() + "/user.reg"), std::vector<std::string>{"Software\\\\Stowbox\\\\Stowbox\\\\Settings"});
}

} // namespace
} // namespace sb::test
