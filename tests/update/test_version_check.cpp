// The version check against a real HTTP server on loopback, and the rules for update addresses and settings.
#include "update/update_settings.h"
#include "update/version_check.h"

#include "platform/settings.h"
#include "support/temp_dir.h"
#include "update/http_test_server.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace sb::update {
namespace {

using test::HttpRoute;
using test::HttpTestServer;

struct InfoCase {
    std::string body;
    bool contentLength;
    bool newer;
    std::string offered;
};

class VersionCheckCases : public ::testing::TestWithParam<InfoCase> {};

TEST_P(VersionCheckCases, ReadsTheOfferedVersionFromTheWholeText) {
    const InfoCase& c = GetParam();
    HttpTestServer server;
    server.route("/version.txt", HttpRoute(c.body).withLength(c.contentLength));
    VersionCheck check(server.url("/version.txt"));
    EXPECT_EQ(check.check(), c.newer);
    EXPECT_EQ(check.offeredVersion(), c.offered);
    ASSERT_EQ(server.requests().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    UpdateInformation, VersionCheckCases,
    ::testing::Values(InfoCase{"version=1.251\nmore text", true, false, "1.251"},
                      InfoCase{"version=1.251", true, false, "1.251"}, InfoCase{"version=1.3", true, true, "1.3"},
                      InfoCase{"version=1.250", true, true, "1.250"},
                      InfoCase{"version=1.250\r\ned25519=abc\r\n", false, true, "1.250"},
                      // Text comparison: an older or differently written number is still "different".
                      InfoCase{"version=0.9", true, true, "0.9"}, InfoCase{"version=01.251", true, true, "01.251"},
                      InfoCase{"\nversion=1.3", true, false, ""}, InfoCase{" version=1.3", true, false, ""},
                      InfoCase{"version=1", true, false, ""}, InfoCase{"version=1.x", true, false, ""},
                      InfoCase{"Version=1.3", true, false, ""}, InfoCase{"", true, false, ""},
                      // Far more than the 10,240 bytes read: what was read still matches as a whole.
                      InfoCase{"version=1.3\n" + std::string(50000, 'x'), true, true, "1.3"}));

TEST(VersionCheck, SendsItsUserAgentAndRefusesCachedCopies) {
    HttpTestServer server;
    server.route("/v", HttpRoute("version=1.3"));
    VersionCheck check(server.url("/v"));
    ASSERT_TRUE(check.check());
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_NE(requests[0].find("User-Agent: LarkspurAutoUpdate\r\n"), std::string::npos) << requests[0];
    EXPECT_NE(requests[0].find("Cache-Control: no-cache\r\n"), std::string::npos);
    EXPECT_NE(requests[0].find("Pragma: no-cache\r\n"), std::string::npos);
}

TEST(VersionCheck, FailuresReadAsNoNewerVersion) {
    HttpTestServer server;
    server.route("/missing-status", HttpRoute("version=1.3").withStatus(404));
    // Cut off: the server announces more than it sends, so the text that arrived is not trusted.
    server.route("/cut", HttpRoute("version=1.3").announcing(100));
    for (const char* path : {"/missing-status", "/cut", "/not-served"}) {
        VersionCheck check(server.url(path));
        EXPECT_FALSE(check.check()) << path;
    }
    // Nothing listens on a port the closed server held.
    unsigned short closedPort = 0;
    {
        HttpTestServer closed;
        closedPort = closed.port();
    }
    EXPECT_FALSE(VersionCheck("http://127.0.0.1:" + std::to_string(closedPort) + "/v").check());
}

TEST(VersionCheck, NoAddressOrAForbiddenOneTouchesNoNetwork) {
    HttpTestServer server;
    server.route("/v", HttpRoute("version=1.3"));
    const std::string port = std::to_string(server.port());
    for (const std::string& url : {std::string(), "http://localhost:" + port + "/v", "ftp://127.0.0.1:" + port + "/v",
                                   "HTTP://127.0.0.2:" + port + "/v"}) {
        VersionCheck check(url);
        EXPECT_FALSE(check.check()) << url;
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST(VersionCheck, FollowsRedirectionsOnlyToHttps) {
    HttpTestServer server;
    server.route("/v", HttpRoute("version=1.3"));
    server.route("/moved", HttpRoute().redirectingTo(server.url("/v")));
    EXPECT_FALSE(VersionCheck(server.url("/moved")).check());
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST(VersionCheck, LoopbackBypassesTheProxy) {
    HttpTestServer server;
    server.route("/v", HttpRoute("version=1.3"));
    unsigned short closedPort = 0;
    {
        HttpTestServer closed;
        closedPort = closed.port();
    }
    const std::string proxy = "http://127.0.0.1:" + std::to_string(closedPort);
    test::ScopedEnv httpProxy("http_proxy", proxy);
    test::ScopedEnv allProxy("ALL_PROXY", proxy);
    test::ScopedEnv noProxy("no_proxy", "");
    EXPECT_TRUE(VersionCheck(server.url("/v")).check());
}

TEST(UpdateInfo, SignatureLineFollowsTheVersionLine) {
    std::string version;
    std::string signature;
    ASSERT_TRUE(parseUpdateInfo("version=1.3\r\ned25519=QUJD+/==\r\nnotes", &version, &signature));
    EXPECT_EQ(version, "1.3");
    EXPECT_EQ(signature, "QUJD+/==");
    ASSERT_TRUE(parseUpdateInfo("version=1.3\nnotes\ned25519=xyz", &version, &signature));
    EXPECT_EQ(signature, "xyz");
    // On the version line itself it is not a signature line.
    ASSERT_TRUE(parseUpdateInfo("version=1.3 ed25519=xyz", &version, &signature));
    EXPECT_EQ(signature, "");
}

TEST(VersionCheck, SignatureBeyondTheFirstChunkIsNotSeen) {
    HttpTestServer server;
    server.route("/near", HttpRoute("version=1.3\ned25519=near\n" + std::string(20000, '#')));
    server.route("/far", HttpRoute("version=1.3\n" + std::string(20000, '#') + "\ned25519=far"));
    VersionCheck near(server.url("/near"));
    ASSERT_TRUE(near.check());
    EXPECT_EQ(near.signature(), "near");
    VersionCheck far(server.url("/far"));
    ASSERT_TRUE(far.check());
    EXPECT_EQ(far.signature(), "");
}

TEST(UpdateAddress, OnlyHttpsOrLoopbackHttpWithAPort) {
    struct Case {
        const char* url;
        bool allowed;
    };
    for (const Case& c :
         {Case{"https://updates.example.org/stowbox/version.txt", true}, Case{"HTTPS://updates.example.org/v", true},
          Case{"http://127.0.0.1:8080/v", true}, Case{"http://127.0.0.1:8080/", true},
          Case{"http://updates.example.org/v", false}, Case{"http://127.0.0.1/v", false},
          Case{"http://127.0.0.1:8080", false}, Case{"http://127.0.0.1:80a/v", false},
          Case{"http://127.0.0.1:8080@evil.example/v", false}, Case{"http://localhost:8080/v", false},
          Case{"https:///v", false}, Case{"https://a.example/v w", false}, Case{"https://a.example/v\n", false},
          Case{"file:///etc/passwd", false}, Case{"", false}}) {
        EXPECT_EQ(isAllowedUpdateAddress(c.url), c.allowed) << c.url;
    }
}

TEST(UpdateSettings, AddressesFromTheSettingsKeyAndTheKeyNeverFromIt) {
    test::TempDir dir;
    test::ScopedEnv registry("STOWBOX_REGISTRY", dir.str("registry"));
    test::ScopedEnv keyFile("STOWBOX_UPDATE_KEY_FILE", dir.str("update-key"));
    ASSERT_TRUE(writeProfileString("Settings", "UpdateInfoUrl", "https://a.example/version.txt"));
    ASSERT_TRUE(writeProfileString("Settings", "InstallerUrl", "https://a.example/setup"));
    ASSERT_TRUE(writeProfileString("Settings", "UpdateKey", "S0VZ"));
    const UpdateSettings settings = loadUpdateSettings();
    EXPECT_EQ(settings.infoUrl, "https://a.example/version.txt");
    EXPECT_EQ(settings.installerUrl, "https://a.example/setup");
    EXPECT_NE(settings.publicKey, "S0VZ") << "a setting anyone can write must not choose whom the updater trusts";
    // An empty value is a setting too: the update check is switched off that way.
    ASSERT_TRUE(writeProfileString("Settings", "UpdateInfoUrl", ""));
    EXPECT_EQ(loadUpdateSettings().infoUrl, "");

    // The administrator's key file replaces the built-in key.
    test::writeFile(dir.path() / "update-key", "  QURNSU5LRVk=\n");
    ASSERT_EQ(::chmod(dir.str("update-key").c_str(), 0644), 0);
    if (::geteuid() == 0)
        EXPECT_EQ(loadUpdateSettings().publicKey, "QURNSU5LRVk=");
}

struct KeyFileCase {
    const char* name;
    mode_t mode;
    uid_t owner;
    gid_t group;
    bool trusted;
};

class UpdateKeyFile : public ::testing::TestWithParam<KeyFileCase> {};

// Only a file that no user but root can have written decides whom the updater trusts.
TEST_P(UpdateKeyFile, TrustedOnlyWhenOnlyRootCanWriteIt) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give the file away";
    const KeyFileCase& c = GetParam();
    test::TempDir dir;
    const std::string path = dir.str("update-key");
    test::writeFile(path, "QURNSU5LRVk=\n");
    ASSERT_EQ(::chown(path.c_str(), c.owner, c.group), 0);
    ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    EXPECT_EQ(trustedUpdateKey(path), c.trusted ? "QURNSU5LRVk=" : "");
}

INSTANTIATE_TEST_SUITE_P(OwnersAndModes, UpdateKeyFile,
                         ::testing::Values(KeyFileCase{"RootReadable", 0644, 0, 0, true},
                                           KeyFileCase{"RootPrivate", 0600, 0, 0, true},
                                           KeyFileCase{"RootGroupWritable", 0664, 0, 0, true},
                                           KeyFileCase{"OwnedByAUser", 0644, 65534, 65534, false},
                                           KeyFileCase{"WritableByOthers", 0646, 0, 0, false},
                                           KeyFileCase{"WritableByAUsersGroup", 0664, 0, 65534, false}),
                         [](const ::testing::TestParamInfo<KeyFileCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(UpdateKeyFile, MissingFileOrNoRegularFileGivesNoKey) {
    test::TempDir dir;
    EXPECT_EQ(trustedUpdateKey(dir.str("missing")), "");
    EXPECT_EQ(trustedUpdateKey(dir.str()), "");
    test::writeFile(dir.path() / "blank", " \n");
    EXPECT_EQ(trustedUpdateKey(dir.str("blank")), "");
}

} // namespace
} // namespace sb::update
