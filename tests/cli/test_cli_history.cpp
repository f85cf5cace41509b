// stowbox-cli history and prune, run as real processes against a folder of real archives.
#include "restore/archive_fixture.h"
#include "support/rclone_server.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace {

namespace fs = std::filesystem;

// Three separate temporary folders: the home, which also holds the registry; a scratch folder used
// as the working folder; and the folder the archives are written to.
class CliHistory : public ::testing::Test {
protected:
    // env is taken by value; emplace leaves alone any HOME or STOWBOX_REGISTRY that the caller
    // gave already.
    sb::test::ProcessResult cli(std::vector<std::string> args,
                                std::map<std::string, std::optional<std::string>> env = {}) {
        args.insert(args.begin(), STOWBOX_CLI);
        env.emplace("HOME", m_home.str());
        env.emplace("STOWBOX_REGISTRY", m_home.str("registry"));
        return sb::test::runProcess(args, env, m_scratch.path());
    }
    // Writes an archive with files entries f0, f1, and so on under %USERPROFILE%, each holding a
    // text that names the archive.
    void archive(const std::string& name, const std::string& profile, int files) {
        std::vector<std::pair<std::string, std::string>> content;
        for (int i = 0; i < files; ++i)
            content.push_back({"%USERPROFILE%/f" + std::to_string(i), "content of " + name});
        sb::test::writeArchive(m_dir.str(name), profile, content);
    }

    sb::test::TempDir m_home, m_scratch, m_dir;
};

TEST_F(CliHistory, ListsByTimeWithSizeProfilesAndCounts) {
    // The names are written out of time order and with unpadded fields. As text, "2013-1-10" sorts
    // before "2013-1-9", so the expected order shows that history sorts by the time it reads from
    // the name.
    archive("2013-1-10_9-0-0.bk", "Mail", 1);
    archive("2013-1-9_10-0-0.bk", "Docs", 2);
    archive("2013-1-9_9-0-0.bk", "Docs", 3);
    // A file with an archive's name but no archive inside is reported on stderr and left out;
    // notes.txt does not appear in the listing.
    sb::test::writeFile(m_dir.path() / "2013-1-11_9-0-0.bk", "no archive");
    sb::test::writeFile(m_dir.path() / "notes.txt", "mine");

    const auto r = cli({"history", m_dir.str()});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto size = [&](const char* name) { return std::to_string(fs::file_size(m_dir.path() / name)); };
    // Each row, tab-separated and oldest first: the padded time, the size in bytes, the file
    // count, a column that is 0 for these archives, the profile and the full path.
    EXPECT_EQ(r.out, "2013-01-09 09:00:00\t" + size("2013-1-9_9-0-0.bk") + "\t3\t0\tDocs\t" +
                         m_dir.str("2013-1-9_9-0-0.bk") + "\n2013-01-09 10:00:00\t" + size("2013-1-9_10-0-0.bk") +
                         "\t2\t0\tDocs\t" + m_dir.str("2013-1-9_10-0-0.bk") + "\n2013-01-10 09:00:00\t" +
                         size("2013-1-10_9-0-0.bk") + "\t1\t0\tMail\t" + m_dir.str("2013-1-10_9-0-0.bk") + "\n");
    EXPECT_NE(r.err.find("2013-1-11_9-0-0.bk holds no archive"), std::string::npos) << r.err;

    const auto j = cli({"history", "--json", m_dir.str()});
    ASSERT_EQ(j.status, 0) << j.err;
    const auto doc = nlohmann::json::parse(j.out);
    // The JSON form holds the same three archives in the same order, so doc[0] is the oldest.
    ASSERT_EQ(doc.size(), 3u);
    EXPECT_EQ(doc[0]["name"], "2013-1-9_9-0-0.bk");
    EXPECT_EQ(doc[0]["files"], 3);
    // profiles is an array even when it has only one name.
    EXPECT_EQ(doc[2]["profiles"], nlohmann::json::array({"Mail"}));
    EXPECT_EQ(doc[2]["time"], "2013-01-10 09:00:00");
}

TEST_F(CliHistory, AMissingFolderIsAnError) {
    const auto r = cli({"history", m_dir.str("missing")});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("cannot read the folder"), std::string::npos) << r.err;
}

// Five archives, one per day from Jan 1 to Jan 5, each with a .log file of the same stem.
TEST_F(CliHistory, PruneKeepsWhatTheRuleNamesAndDryRunChangesNothing) {
    for (int d = 1; d <= 5; ++d) {
        archive("2013-1-" + std::to_string(d) + "_3-0-0.bk", "Docs", 1);
        sb::test::writeFile(m_dir.path() / ("2013-1-" + std::to_string(d) + "_3-0-0.log"), "log");
    }
    sb::test::writeFile(m_dir.path() / "notes.txt", "mine");
    const auto before = sb::test::folderNames(m_dir.path());

    // A dry run prints each archive with its fate; the last column names the rule that keeps it
    // and is empty for a removal. Keeping 2 daily archives keeps Jan 4 and Jan 5.
    const auto dry = cli({"prune", "--keep-daily", "2", "--dry-run", m_dir.str()});
    ASSERT_EQ(dry.status, 0) << dry.err;
    EXPECT_EQ(dry.out, "remove\t2013-01-01 03:00:00\t2013-1-1_3-0-0.bk\t\n"
                       "remove\t2013-01-02 03:00:00\t2013-1-2_3-0-0.bk\t\n"
                       "remove\t2013-01-03 03:00:00\t2013-1-3_3-0-0.bk\t\n"
                       "keep\t2013-01-04 03:00:00\t2013-1-4_3-0-0.bk\tdaily\n"
                       "keep\t2013-01-05 03:00:00\t2013-1-5_3-0-0.bk\tdaily\n");
    EXPECT_EQ(sb::test::folderNames(m_dir.path()), before);

    // The --keep-daily=2 form acts like the spaced one; the .log files of removed archives go with
    // them, while notes.txt stays.
    const auto r = cli({"prune", "--keep-daily=2", m_dir.str()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(sb::test::folderNames(m_dir.path()),
              (std::vector<std::string>{"2013-1-4_3-0-0.bk", "2013-1-4_3-0-0.log", "2013-1-5_3-0-0.bk",
                                        "2013-1-5_3-0-0.log", "notes.txt"}));
}

// One name in the scheduler's form, two in other name layouts with the Docs prefix, and one with a
// Mail prefix.
TEST_F(CliHistory, TheWizardsNamesWithTheConfiguredPrefixJoinTheHistory) {
    archive("2013-1-9_9-0-0.bk", "Sched", 1);
    archive("Docs_2013-01-09_10-00-00.bk", "Docs", 2);
    archive("20130108_120000_Docs.bk", "Docs", 3);
    archive("Mail_2013-01-10_00-00-00.bk", "Mail", 1);
    // Before the prefix is set, only the scheduled name is ours.
    const auto before = cli({"history", m_dir.str()});
    ASSERT_EQ(before.status, 0) << before.err;
    EXPECT_EQ(before.out.find("Docs"), std::string::npos) << before.out;

    // Runs with the same HOME and registry, so the history run below sees the prefix.
    ASSERT_EQ(cli({"config", "set", "auto-name-prefix", "Docs"}).status, 0);
    const auto r = cli({"history", "--json", m_dir.str()});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> names;
    for (const auto& entry : nlohmann::json::parse(r.out))
        names.push_back(entry["name"].get<std::string>() + " " + entry["time"].get<std::string>());
    // With the prefix set to Docs, both Docs layouts are read along with their times, but the Mail
    // one is not. Sorted by time: Jan 8 12:00, Jan 9 09:00, Jan 9 10:00.
    EXPECT_EQ(names, (std::vector<std::string>{"20130108_120000_Docs.bk 2013-01-08 12:00:00",
                                               "2013-1-9_9-0-0.bk 2013-01-09 09:00:00",
                                               "Docs_2013-01-09_10-00-00.bk 2013-01-09 10:00:00"}));

    // Keeping the newest one leaves only the Jan 9 10:00 Docs archive; the Mail archive is no part
    // of the history, so prune does not touch it.
    const auto p = cli({"prune", "--keep-last", "1", m_dir.str()});
    ASSERT_EQ(p.status, 0) << p.err;
    EXPECT_EQ(sb::test::folderNames(m_dir.path()),
              (std::vector<std::string>{"Docs_2013-01-09_10-00-00.bk", "Mail_2013-01-10_00-00-00.bk"}));
}

// Giving no rule and giving --keep-last 0 are the same usage error: exit 2, and both archives
// stay.
TEST_F(CliHistory, PruneWithoutAKeepRuleRemovesNothing) {
    archive("2013-1-1_3-0-0.bk", "Docs", 1);
    archive("2013-1-2_3-0-0.bk", "Docs", 1);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"prune", m_dir.str()}, {"prune", "--keep-last", "0", m_dir.str()}}) {
        const auto r = cli(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("give at least one of --keep-last"), std::string::npos) << r.err;
    }
    EXPECT_EQ(sb::test::folderNames(m_dir.path()).size(), 2u);
}

} // namespace

namespace {

// Finds the one regular file called name below folder.
fs::path findFile(const fs::path& folder, const std::string& name) {
    // Returns the first match of the recursive walk, or an empty path if there is none, which the
    // caller checks.
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file() && e.path().filename() == name)
            return e.path();
    return {};
}

TEST_F(CliHistory, HistoryPruneAndRestoreReachAWebDavRemote) {
    const fs::path served = m_dir.path() / "served";
    fs::create_directories(served);
    // A 300000-byte payload with a varying byte pattern, so that a short or garbled fetch fails
    // the comparison after the restore.
    std::string big(300000, '\0');
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>((i * 7919) >> 3);
    sb::test::writeArchive((served / "2013-1-2_3-0-0.bk").string(), "Docs", {{"%USERPROFILE%/doc.bin", big}});
    sb::test::writeArchive((served / "2013-1-10_3-0-0.bk").string(), "Mail", {{"%USERPROFILE%/mail.txt", "m"}});
    sb::test::writeFile(served / "2013-1-10_3-0-0.log", "log");
    sb::test::writeFile(served / "2013-1-11_3-0-0.bk", "no archive");
    // The config file is made first because the server takes its path; its contents are written
    // only after the server has started, when its URL is known.
    sb::test::RcloneConfig config(m_scratch.path(), "");
    sb::test::WebDavServer server(served.string(), config.path());
    sb::test::writeFile(config.path(), "[dav]\ntype = webdav\nurl = " + server.url() + "\nvendor = other\n");
    // TMPDIR points at a folder of the test's own, so the test can check that fetched copies are
    // deleted afterwards.
    const fs::path tmp = m_scratch.path() / "tmp";
    fs::create_directories(tmp);
    std::map<std::string, std::optional<std::string>> env = {{"RCLONE_CONFIG", config.path()},
                                                             {"TMPDIR", tmp.string()}};

    // A remote name such as "dav:" works as the folder, and paths in the listing are shown as
    // dav:name.
    const auto h = cli({"history", "dav:"}, env);
    ASSERT_EQ(h.status, 0) << h.err;
    // The first row is the Jan 2 archive, the oldest, and its size is that of the served file.
    EXPECT_EQ(h.out.substr(0, h.out.find('\n')), "2013-01-02 03:00:00\t" +
                                                     std::to_string(fs::file_size(served / "2013-1-2_3-0-0.bk")) +
                                                     "\t1\t0\tDocs\tdav:2013-1-2_3-0-0.bk");
    EXPECT_NE(h.out.find("\tMail\tdav:2013-1-10_3-0-0.bk\n"), std::string::npos) << h.out;
    EXPECT_NE(h.err.find("2013-1-11_3-0-0.bk holds no archive"), std::string::npos) << h.err;

    const fs::path target = m_scratch.path() / "target";
    // The restored payload is searched for below the target root, because the exact folder layout
    // under it is not fixed here.
    const auto r = cli({"restore", "--target-root", target.string(), "--outside-home", "dav:2013-1-2_3-0-0.bk"}, env);
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    const fs::path restored = findFile(target, "doc.bin");
    ASSERT_FALSE(restored.empty()) << r.out;
    EXPECT_EQ(sb::test::readFile(restored), big);
    // The fetched copies are gone again.
    EXPECT_TRUE(fs::is_empty(tmp));

    // Keeping the newest one removes the Jan 2 archive from the server; the Jan 10 archive, its
    // log and the file that holds no archive all stay.
    const auto p = cli({"prune", "--keep-last", "1", "dav:"}, env);
    ASSERT_EQ(p.status, 0) << p.err;
    EXPECT_EQ(sb::test::folderNames(served),
              (std::vector<std::string>{"2013-1-10_3-0-0.bk", "2013-1-10_3-0-0.log", "2013-1-11_3-0-0.bk"}));

    // A name that is not on the remote fails with exit 2 and names what could not be fetched.
    const auto missing = cli({"restore", "dav:2013-1-9_3-0-0.bk"}, env);
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.err.find("cannot fetch dav:2013-1-9_3-0-0.bk"), std::string::npos) << missing.err;
}

} // namespace
