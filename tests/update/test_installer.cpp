// The installer download and its signature check, end to end: a real HTTP server on loopback serves a stand-in
// installer (a shell script that records that it ran), signed with a key pair made for the test.
#include "update/installer_download.h"
#include "update/installer_launch.h"

#include "support/temp_dir.h"
#include "update/http_test_server.h"

#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

#include <array>
#include <chrono>
#include <future>
#include <thread>

namespace sb::update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::HttpRoute;
using test::HttpTestServer;

std::string toBase64(const unsigned char* data, std::size_t size) {
    std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);
    return out;
}

struct SigningKey {
    SigningKey() {
        EXPECT_GE(sodium_init(), 0);
        crypto_sign_keypair(publicKey.data(), secretKey.data());
    }
    std::string publicBase64() const { return toBase64(publicKey.data(), publicKey.size()); }
    std::string sign(const std::string& bytes) const {
        std::array<unsigned char, crypto_sign_BYTES> signature{};
        crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(bytes.data()),
                             bytes.size(), secretKey.data());
        return toBase64(signature.data(), signature.size());
    }
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> publicKey{};
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secretKey{};
};

// A script that writes its argument count and name into the marker file, padded to a given size so progress
// has room to move.
std::string standInInstaller(const fs::path& marker, std::size_t size = 0) {
    std::string script = "#!/bin/sh\necho \"$# $0\" > '" + marker.string() + "'\nexit 0\n";
    if (script.size() < size)
        script += "#" + std::string(size - script.size() - 1, 'p');
    return script;
}

bool waitForFile(const fs::path& file) {
    for (int i = 0; i < 500 && !fs::exists(file); ++i)
        std::this_thread::sleep_for(20ms);
    return fs::exists(file);
}

fs::perms permissionsOf(const fs::path& file) {
    return fs::status(file).permissions() & fs::perms::mask;
}

class Installer : public ::testing::Test {
protected:
    test::TempDir dir;
    fs::path target = dir.path() / "config" / "stowbox" / "stowbox-installer";
    fs::path marker = dir.path() / "installer-ran";
    HttpTestServer server;
    SigningKey key;
};

TEST_F(Installer, SignedDownloadIsStartedDetached) {
    const std::string installer = standInInstaller(marker, 100000);
    server.route("/setup", HttpRoute(installer));
    std::vector<int> percents;
    ASSERT_TRUE(downloadInstaller(server.url("/setup"), target, {}, [&](int p) { percents.push_back(p); }));
    EXPECT_EQ(test::readFile(target), installer);
    EXPECT_EQ(permissionsOf(target), fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_FALSE(percents.empty());
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
    EXPECT_EQ(percents.back(), 100);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_NE(requests[0].find("User-Agent: DownloaderFromLarkspurware\r\n"), std::string::npos);
    EXPECT_NE(requests[0].find("Cache-Control: no-cache\r\n"), std::string::npos);

    EXPECT_EQ(launchVerifiedInstaller(target, key.sign(installer), key.publicBase64()), LaunchResult::Started);
    ASSERT_TRUE(waitForFile(marker));
    // Started with its own path as argv[0] and no arguments.
    EXPECT_EQ(test::readFile(marker), "0 " + target.string() + "\n");
    EXPECT_EQ(permissionsOf(target), fs::perms::owner_all);
}

TEST_F(Installer, UnverifiedDownloadIsDeletedAndNotStarted) {
    const std::string installer = standInInstaller(marker);
    SigningKey otherKey;
    std::string flipped = key.sign(installer);
    flipped[3] = flipped[3] == 'A' ? 'B' : 'A';
    struct Case {
        const char* what;
        std::string signature;
        std::string publicKey;
    };
    for (const Case& c :
         {Case{"missing signature", "", key.publicBase64()},
          Case{"signature of other bytes", key.sign(installer + " "), key.publicBase64()},
          Case{"altered signature", flipped, key.publicBase64()},
          Case{"another key's signature", otherKey.sign(installer), key.publicBase64()},
          Case{"signature not base64", "not base64!", key.publicBase64()},
          Case{"short signature", toBase64(key.publicKey.data(), 32), key.publicBase64()},
          Case{"no key configured", key.sign(installer), ""}, Case{"malformed key", key.sign(installer), "AAAA"}}) {
        SCOPED_TRACE(c.what);
        test::writeFile(target, installer);
        EXPECT_EQ(launchVerifiedInstaller(target, c.signature, c.publicKey), LaunchResult::NotVerified);
        EXPECT_FALSE(fs::exists(target));
    }
    EXPECT_FALSE(fs::exists(marker));
}

TEST_F(Installer, DownloadWithoutContentLengthFailsAtOnce) {
    // The body is held back, so a client that waited for it instead of failing would not come back.
    server.route("/setup", HttpRoute(standInInstaller(marker, 50000)).withLength(false).holdingAfter(1000));
    auto result =
        std::async(std::launch::async, [&] { return downloadInstaller(server.url("/setup"), target, {}, nullptr); });
    ASSERT_EQ(result.wait_for(30s), std::future_status::ready);
    EXPECT_FALSE(result.get());
    EXPECT_FALSE(fs::exists(target));
    EXPECT_TRUE(fs::is_directory(target.parent_path()));
}

TEST_F(Installer, FailedDownloadLeavesNoFile) {
    const std::string installer = standInInstaller(marker, 30000);
    server.route("/cut", HttpRoute(installer).announcing(installer.size() * 2));
    server.route("/empty", HttpRoute(""));
    server.route("/status", HttpRoute(installer).withStatus(404));
    for (const std::string& path : std::vector<std::string>{"/cut", "/empty", "/status", "/not-served"}) {
        test::writeFile(target, "an earlier download");
        EXPECT_FALSE(downloadInstaller(server.url(path), target, {}, nullptr)) << path;
        if (path == "/cut") {
            EXPECT_FALSE(fs::exists(target)) << path;
        }
    }
    EXPECT_FALSE(downloadInstaller("http://a.example/setup", target, {}, nullptr));
}

TEST_F(Installer, EachDownloadReplacesTheLastOne) {
    test::writeFile(target, std::string(200000, 'o'));
    fs::permissions(target, fs::perms::owner_all | fs::perms::group_all | fs::perms::others_all);
    const std::string installer = standInInstaller(marker, 1000);
    server.route("/setup", HttpRoute(installer));
    ASSERT_TRUE(downloadInstaller(server.url("/setup"), target, {}, nullptr));
    EXPECT_EQ(test::readFile(target), installer);
    EXPECT_EQ(permissionsOf(target), fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(Installer, CancelHalfWayEndsTheThreadAndStartsNothing) {
    const std::string installer = standInInstaller(marker, 200000);
    server.route("/setup", HttpRoute(installer).holdingAfter(installer.size() / 2));
    std::promise<void> halfWay;
    std::atomic<bool> signalled{false};
    std::atomic<int> doneCalls{0};
    std::atomic<bool> doneResult{true};
    InstallerDownload download(
        server.url("/setup"), target,
        [&](int percent) {
            if (percent >= 50 && !signalled.exchange(true))
                halfWay.set_value();
        },
        [&](bool complete) {
            doneResult = complete;
            ++doneCalls;
        });
    download.start();
    ASSERT_EQ(halfWay.get_future().wait_for(30s), std::future_status::ready);
    download.cancel();
    EXPECT_EQ(doneCalls.load(), 1);
    EXPECT_FALSE(doneResult.load());
    EXPECT_FALSE(fs::exists(target));
    server.release();
    EXPECT_FALSE(fs::exists(marker));
}

TEST_F(Installer, ThreadReportsACompleteDownload) {
    const std::string installer = standInInstaller(marker, 50000);
    server.route("/setup", HttpRoute(installer));
    std::promise<bool> finished;
    InstallerDownload download(server.url("/setup"), target, nullptr, [&](bool ok) { finished.set_value(ok); });
    download.start();
    auto future = finished.get_future();
    ASSERT_EQ(future.wait_for(30s), std::future_status::ready);
    EXPECT_TRUE(future.get());
    download.cancel();
    EXPECT_EQ(test::readFile(target), installer);
}

TEST(InstallerPath, LiesInTheApplicationDataFolder) {
    test::TempDir dir;
    test::ScopedEnv appData("APPDATA", dir.str("appdata"));
    EXPECT_EQ(installerPath(), dir.path() / "appdata" / "stowbox" / "stowbox-installer");
}

TEST(StartDetached, ReportsAProgramThatCannotRun) {
    test::TempDir dir;
    EXPECT_FALSE(startDetached(dir.str("no-such-program")));
    test::writeFile(dir.path() / "not-executable", "#!/bin/sh\n");
    // Root may read anything but still cannot execute a file without any execute bit.
    EXPECT_FALSE(startDetached(dir.str("not-executable")));
}

} // namespace
} // namespace sb::update
