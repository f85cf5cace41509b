// Stowbox's own settings: profile values with defaults, and numbered lists rewritten whole.
#include "platform/settings.h"
#include "reg_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace sb::test {
namespace {

TEST(Settings, ProfileValuesFallBackToTheirDefaults) {
    RegistryFolder folder;
    // Before any write, each getter returns the default it is given.
    EXPECT_EQ(getProfileInt("Settings", "Associate", 1), 1);
    EXPECT_EQ(getProfileString("Settings", "Folder", "dflt"), "dflt");
    ASSERT_TRUE(writeProfileInt("Settings", "Associate", 0));
    ASSERT_TRUE(writeProfileInt("Settings", "Negative", -5));
    // A non-ASCII string goes through the registry and must come back unchanged.
    ASSERT_TRUE(writeProfileString("Settings", "Folder", "/home/u/B\u00fcro"));
    EXPECT_EQ(getProfileInt("Settings", "Associate", 1), 0);
    EXPECT_EQ(getProfileInt("Settings", "Negative", 1), -5);
    EXPECT_EQ(getProfileString("Settings", "Folder", ""), "/home/u/B\u00fcro");
    // A value of the wrong type reads as the default.
    EXPECT_EQ(getProfileInt("Settings", "Folder", 42), 42);
    // Integers are stored as REG_DWORD under the Stowbox application's Settings key.
    EXPECT_EQ(query(HKEY_CURRENT_USER, "Software\\Stowbox\\Stowbox\\Settings", "Associate").type, REG_DWORD);

    // Another application reads its own key, where Associate is absent. The application is set
    // back afterwards because the choice outlives this test.
    setProfileApplication("Cofferview");
    EXPECT_EQ(getProfileInt("Settings", "Associate", 7), 7);
    setProfileApplication("Stowbox");
}

// The one worker count of every program, read from the main program's key even in the browser.
TEST(Settings, WorkerThreadsFollowTheSettingOrTheCores) {
    RegistryFolder folder;
    // hardware_concurrency may return 0, so the expectation never drops below 1.
    const int cores = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
    EXPECT_EQ(workerThreadCount(), cores);
    // Positive counts are kept, 0 and negatives fall back to the cores, and 1000 is capped at 64.
    const std::pair<int, int> cases[] = {{3, 3}, {1, 1}, {0, cores}, {-2, cores}, {1000, 64}};
    for (const auto& [stored, expected] : cases) {
        ASSERT_TRUE(writeProfileInt("Settings", "Threads", stored));
        EXPECT_EQ(workerThreadCount(), expected) << stored;
    }
    ASSERT_TRUE(writeProfileInt("Settings", "Threads", 5));
    // Even under Cofferview, the Threads value written for Stowbox still decides the count.
    setProfileApplication("Cofferview");
    EXPECT_EQ(workerThreadCount(), 5);
    setProfileApplication("Stowbox");
}

TEST(Settings, NumberedListsAreRewrittenWholeAndReadInIndexOrder) {
    RegistryFolder folder;
    const std::string path = "Software\\Stowbox\\Custom\\Paths";
    EXPECT_TRUE(loadNumberedList(HKEY_CURRENT_USER, path).empty());
    ASSERT_EQ(saveNumberedList(HKEY_CURRENT_USER, path, {"a", "b", "c"}), ERROR_SUCCESS);
    // The second save must drop the "2" left by the first, since the list is rewritten whole.
    ASSERT_EQ(saveNumberedList(HKEY_CURRENT_USER, path, {"x", "y"}), ERROR_SUCCESS);
    EXPECT_EQ(loadNumberedList(HKEY_CURRENT_USER, path), (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(valueNames(HKEY_CURRENT_USER, path), (std::vector<std::string>{"0", "1"}));

    // Gaps are skipped, other names and types ignored, index order wins over creation order.
    ASSERT_EQ(saveNumberedList(HKEY_CURRENT_USER, path, {}), ERROR_SUCCESS);
    // Each value's data is "v" plus the first character of its name, so "01" stores "v0" and "x"
    // stores "vx".
    for (const char* name : {"3", "0", "x", "01"})
        ASSERT_EQ(setValue(HKEY_CURRENT_USER, path, name, REG_SZ, sz(std::u16string(u"v") + char16_t(name[0]))),
                  ERROR_SUCCESS);
    // A DWORD at index 1 is the wrong type, so index 1 becomes a gap.
    ASSERT_EQ(setValue(HKEY_CURRENT_USER, path, "1", REG_DWORD, le(1, 4)), ERROR_SUCCESS);
    // "x" and "01" are not read as indices, and index 1 is skipped. That leaves "0" and "3".
    EXPECT_EQ(loadNumberedList(HKEY_CURRENT_USER, path), (std::vector<std::string>{"v0", "v3"}));
    // The third argument bounds the indices read. With 3, index 3 and its v3 are left out.
    EXPECT_EQ(loadNumberedList(HKEY_CURRENT_USER, path, 3), (std::vector<std::string>{"v0"}));
}

} // namespace
} // namespace sb::test
