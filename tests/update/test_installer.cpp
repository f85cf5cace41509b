// The installer download and its signature check, end to end: a real HTTP server on loopback serves a stand-in
// installer (a shell script that records that it ran), signed with a key pair made for the test.
#include "update/installer_download.h"
#include "update/installer_launch.h"

#include "support/temp_dir.h"
#include "update/http_test_server.h"
#include "update/signing_key.h"

#include <gtest/gtest.h>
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
using test::SigningKey;
using test::standInInstaller;
using test::toBase64;

// The stand-in writes one whole line; wait for its end, not just for the file to appear.
bool waitForFile(const fs::path& file) {
    // Polls up to 500 times 20 ms apart, about ten seconds; after that it still reports true for a
    // file that exists without its line end.
    for (int i = 0; i < 500; ++i) {
        if (fs::exists(file)) {
            const std::string text = test::readFile(file);
            if (!text.empty() && text.back() == '\n')
                return true;
        }
        std::this_thread::sleep_for(20ms);
    }
    return fs::exists(file);
}

fs::perms permissionsOf(const fs::path& file) {
    return fs::status(file).permissions() & fs::perms::mask;
}

// Each test gets its own folder, server and key; target's folders do not exist yet, so a download
// has to make them. dir is declared first because target and marker are built from it.
class Installer : public ::testing::Test {
protected:
    test::TempDir dir;
    fs::path target = dir.path() / "config" / "stowbox" / "stowbox-installer";
    fs::path marker = dir.path() / "installer-ran";
    HttpTestServer server;
    SigningKey key;
};

TEST_F(Installer, SignedDownloadIsStartedDetached) {
    // 100000 bytes make the download long enough for progress reports before its end.
    const std::string installer = standInInstaller(marker, 100000);
    server.route("/setup", HttpRoute(installer));
    std::vector<int> percents;
    ASSERT_TRUE(downloadInstaller(server.url("/setup"), target, {}, [&](int p) { percents.push_back(p); }));
    EXPECT_EQ(test::readFile(target), installer);
    // The download alone is owner read and write only; launching it below gives the owner execute
    // as well.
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
    // Turns the fourth base64 character into one it is not, 'A' into 'B' and anything else into
    // 'A', so the signature text differs in that one character.
    flipped[3] = flipped[3] == 'A' ? 'B' : 'A';
    struct Case {
        const char* what;
        std::string signature;
        std::string publicKey;
    };
    // Each case writes the installer anew because a rejected one is deleted; the short signature
    // holds 32 bytes, half of an Ed25519 signature's 64.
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
    // None of the eight rejected cases ran the script.
    EXPECT_FALSE(fs::exists(marker));
}

TEST_F(Installer, DownloadWithoutContentLengthFailsAtOnce) {
    // The body is held back, so a client that waited for it instead of failing would not come back.
    server.route("/setup", HttpRoute(standInInstaller(marker, 50000)).withLength(false).holdingAfter(1000));
    // Run on another thread with a 30-second limit, so a client that waited for the held body
    // fails the test instead of hanging it; the server's destructor drops the held connection.
    auto result =
        std::async(std::launch::async, [&] { return downloadInstaller(server.url("/setup"), target, {}, nullptr); });
    ASSERT_EQ(result.wait_for(30s), std::future_status::ready);
    EXPECT_FALSE(result.get());
    EXPECT_FALSE(fs::exists(target));
    // A failed download still leaves the folders it made.
    EXPECT_TRUE(fs::is_directory(target.parent_path()));
}

TEST_F(Installer, FailedDownloadLeavesNoFile) {
    const std::string installer = standInInstaller(marker, 30000);
    // Announcing twice the body's length makes the connection end short of it.
    server.route("/cut", HttpRoute(installer).announcing(installer.size() * 2));
    server.route("/empty", HttpRoute(""));
    server.route("/status", HttpRoute(installer).withStatus(404));
    // Each path starts with an older file in place; only the cut-off download is checked for
    // removing it, and "/not-served" gets the server's 404.
    for (const std::string& path : std::vector<std::string>{"/cut", "/empty", "/status", "/not-served"}) {
        test::writeFile(target, "an earlier download");
        EXPECT_FALSE(downloadInstaller(server.url(path), target, {}, nullptr)) << path;
        if (path == "/cut") {
            EXPECT_FALSE(fs::exists(target)) << path;
        }
    }
    // A host under the reserved .example domain, so no server answers.
    EXPECT_FALSE(downloadInstaller("http://a.example/setup", target, {}, nullptr));
}

TEST_F(Installer, EachDownloadReplacesTheLastOne) {
    // A larger earlier file with every permission bit set: the new download must keep neither its
    // tail nor its permissions.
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
    // The server stops halfway through the body, so the download is still running when cancel()
    // comes.
    server.route("/setup", HttpRoute(installer).holdingAfter(installer.size() / 2));
    std::promise<void> halfWay;
    std::atomic<bool> signalled{false};
    std::atomic<int> doneCalls{0};
    std::atomic<bool> doneResult{true};
    InstallerDownload download(
        server.url("/setup"), target,
        [&](int percent) {
            // exchange lets only the first report at or past 50 percent fulfil the promise, which
            // may be set only once.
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
    // By the time cancel() returns, done has been reported exactly once, as incomplete, and the
    // partial file is gone.
    EXPECT_EQ(doneCalls.load(), 1);
    EXPECT_FALSE(doneResult.load());
    EXPECT_FALSE(fs::exists(target));
    // Letting the server send the rest afterwards must not start anything.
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
    // cancel() on a download that already finished still returns, and the file stays.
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
