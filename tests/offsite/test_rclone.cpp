// Copies, listings, pruning and fetches through a real rclone: a local remote, and a WebDAV server that rclone
// serves on 127.0.0.1, both configured in a file of the test's own.
#include "offsite/remote_history.h"
#include "restore/archive_fixture.h"
#include "support/rclone_server.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;
using sb::test::folderNames;
using sb::test::readFile;
using sb::test::writeFile;

// Runs each test against a local remote ("loc:<folder>") and a WebDAV one ("dav:"), both over the same folder.
class Remote : public ::testing::TestWithParam<bool> {
protected:
    // The remote folder must exist before either remote uses it. The WebDAV config is written only
    // after the server starts, since only then is its URL known, and it repeats the local remote
    // so both names stay configured.
    void SetUp() override {
        fs::create_directories(m_remoteDir);
        if (GetParam()) {
            m_server = std::make_unique<sb::test::WebDavServer>(m_remoteDir.string(), m_config.path());
            sb::test::writeFile(m_config.path(), "[loc]\ntype = local\n\n[dav]\ntype = webdav\nurl = " +
                                                     m_server->url() + "\nvendor = other\n");
            m_remote = "dav:";
        } else {
            m_remote = "loc:" + m_remoteDir.string();
        }
    }

    // Each archive holds one profile, Docs, with one file, which is what the listing checks later.
    void archive(const fs::path& path, const std::string& content) {
        sb::test::writeArchive(path.string(), "Docs", {{"%USERPROFILE%/doc.txt", content}});
    }

    sb::test::TempDir m_dir;
    // Built from m_dir, so it must stay declared after it: members are initialised in declaration
    // order.
    sb::test::RcloneConfig m_config{m_dir.path(), "[loc]\ntype = local\n"};
    fs::path m_remoteDir = m_dir.path() / "remote";
    // Declared after m_config and m_dir, so it is destroyed before its config file and served
    // folder.
    std::unique_ptr<sb::test::WebDavServer> m_server;
    std::string m_remote;
    // Kept past the fetched file's scope so the test can check that its folder was removed.
    fs::path m_fetchedFolder;
};

// Four days of archives with logs go out through rclone. Then a file with an archive's name but
// other content, and an unrelated file, are put straight into the remote folder. Pruning must
// remove only days 1 and 2 and their logs, leaving both foreign files.
TEST_P(Remote, CopiesListsFetchesByteExactAndPrunes) {
    fs::create_directories(m_dir.path() / "out");
    for (int d = 1; d <= 4; ++d) {
        const std::string stamp = "2013-1-" + std::to_string(d) + "_3-0-0";
        archive(m_dir.path() / "out" / (stamp + ".bk"), "day " + std::to_string(d));
        writeFile(m_dir.path() / "out" / (stamp + ".log"), "log of day " + std::to_string(d));
        const std::string copy =
            sb::copyArchiveOffsite(m_dir.str("out/" + stamp + ".bk"), m_dir.str("out/" + stamp + ".log"), m_remote);
        EXPECT_EQ(copy, sb::remoteChild(m_remote, stamp + ".bk"));
    }
    writeFile(m_remoteDir / "2013-1-5_3-0-0.bk", "not an archive, whatever its name");
    writeFile(m_remoteDir / "notes.txt", "mine");

    const auto entries = sb::listRemoteHistory(m_remote, true);
    // Four archives plus the fake .bk make five. notes.txt is not listed, and the logs show only
    // as hasLog.
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_EQ(entries[0].name, "2013-1-1_3-0-0.bk");
    // Files and profiles come from the archive's content, so the listing reads each archive and
    // not just its name.
    EXPECT_EQ(entries[0].files, 1);
    EXPECT_EQ(entries[0].profiles, std::vector<std::string>{"Docs"});
    EXPECT_TRUE(entries[0].hasLog);
    EXPECT_FALSE(entries[4].archive);

    {
        // The inner block ends the FetchedFile's life, after which its download folder must be
        // gone.
        sb::FetchedFile fetched(sb::remoteChild(m_remote, "2013-1-2_3-0-0.bk"));
        EXPECT_EQ(readFile(fetched.path()), readFile(m_dir.path() / "out/2013-1-2_3-0-0.bk"));
        // Only the owner may read, write or enter the download's folder.
        EXPECT_EQ(fs::status(fs::path(fetched.path()).parent_path()).permissions() & fs::perms::all,
                  fs::perms::owner_all);
        m_fetchedFolder = fs::path(fetched.path()).parent_path();
    }
    EXPECT_FALSE(fs::exists(m_fetchedFolder));

    const auto result = sb::pruneRemoteFolder(m_remote, {2, 0, 0, 0}, false);
    EXPECT_TRUE(result.failures.empty());
    EXPECT_EQ(folderNames(m_remoteDir),
              (std::vector<std::string>{"2013-1-3_3-0-0.bk", "2013-1-3_3-0-0.log", "2013-1-4_3-0-0.bk",
                                        "2013-1-4_3-0-0.log", "2013-1-5_3-0-0.bk", "notes.txt"}));
}

INSTANTIATE_TEST_SUITE_P(LocalAndWebDav, Remote, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "WebDav" : "Local"; });

// Two failures are checked. The first is a remote name absent from the config, whose error must
// name it. The second is a WebDAV server killed before the copy, so its URL leads nowhere.
TEST(RemoteFailure, AnUnknownRemoteOrAStoppedServerIsReported) {
    sb::test::TempDir dir;
    sb::test::RcloneConfig config(dir.path(), "[loc]\ntype = local\n");
    // rclone tries a refused connection again and again by default; once is enough to know.
    const sb::test::ScopedEnv retries("RCLONE_RETRIES", "1"), lowLevel("RCLONE_LOW_LEVEL_RETRIES", "1");
    sb::test::writeArchive(dir.str("a.bk"), "Docs", {{"%USERPROFILE%/doc.txt", "x"}});
    try {
        sb::copyArchiveOffsite(dir.str("a.bk"), "", "nowhere:stowbox");
        FAIL() << "no failure";
    } catch (const sb::RcloneError& e) {
        EXPECT_NE(std::string(e.what()).find("nowhere"), std::string::npos) << e.what();
    }
    fs::create_directories(dir.path() / "served");
    std::string url;
    {
        sb::test::WebDavServer server(dir.str("served"), config.path());
        url = server.url();
        // Killed inside the block, so the URL is kept while nothing answers on it any more.
        server.kill9();
    }
    sb::test::writeFile(config.path(), "[dav]\ntype = webdav\nurl = " + url + "\nvendor = other\n");
    EXPECT_THROW(sb::copyArchiveOffsite(dir.str("a.bk"), "", "dav:", {}), sb::RcloneError);
    EXPECT_TRUE(fs::is_regular_file(dir.path() / "a.bk"));
}

TEST(RemoteFailure, AMissingRcloneIsNamed) {
    sb::test::TempDir dir;
    // Points the program path at a file that does not exist, so starting rclone fails.
    const sb::test::ScopedEnv program("STOWBOX_RCLONE", dir.str("no-rclone"));
    try {
        sb::rcloneListFiles("loc:" + dir.str());
        FAIL() << "no failure";
    } catch (const sb::RcloneError& e) {
        EXPECT_NE(std::string(e.what()).find("cannot start " + dir.str("no-rclone") + " (is rclone installed?)"),
                  std::string::npos)
            << e.what();
    }
}

TEST(RemoteLocation, IsToldFromALocalPathAndNeverBecomesAnOption) {
    // A name followed by a colon, with or without a path after it, is remote. Text starting with a
    // slash, a dot or a colon, or with no colon at all, is local.
    EXPECT_TRUE(sb::isRemoteLocation("offsite:stowbox"));
    EXPECT_TRUE(sb::isRemoteLocation("offsite:"));
    EXPECT_TRUE(sb::isRemoteLocation("offsite:/abs/path"));
    EXPECT_FALSE(sb::isRemoteLocation("/backups/a:b"));
    EXPECT_FALSE(sb::isRemoteLocation("./a:b"));
    EXPECT_FALSE(sb::isRemoteLocation(":local:"));
    EXPECT_FALSE(sb::isRemoteLocation("plain"));
    // checkRemoteLocation throws instead of answering false, both for option-like text and for a
    // local path.
    EXPECT_THROW(sb::checkRemoteLocation("--config=/x:y"), std::invalid_argument);
    EXPECT_THROW(sb::checkRemoteLocation("/local/path"), std::invalid_argument);

    // A file whose name looks like an option, named relative to the working folder, is copied as a file.
    sb::test::TempDir dir;
    sb::test::RcloneConfig config(dir.path(), "[loc]\ntype = local\n");
    sb::test::writeArchive(dir.str("--dry-run"), "Docs", {{"%USERPROFILE%/doc.txt", "x"}});
    const fs::path before = fs::current_path();
    // The relative name --dry-run resolves only inside the temporary folder. EXPECT_NO_THROW does
    // not return early, so the old working folder is restored either way.
    fs::current_path(dir.path());
    EXPECT_NO_THROW(sb::rcloneCopyTo("--dry-run", "loc:" + dir.str("remote/copy.bk")));
    fs::current_path(before);
    // Equal bytes show the file was copied rather than taken as rclone's dry-run option.
    EXPECT_EQ(readFile(dir.path() / "remote/copy.bk"), readFile(dir.path() / "--dry-run"));
}

} // namespace
