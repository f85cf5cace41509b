// Incremental updates of an existing archive.
#include "archive/archive_reader.h"
#include "backup_fixture.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utime.h>

namespace sb::test {
namespace {

namespace fs = std::filesystem;

void setModTime(const fs::path& path, std::time_t seconds) {
    const utimbuf times{seconds, seconds};
    ASSERT_EQ(::utime(path.c_str(), &times), 0);
}

// Every stored file as "file name|profile name", the profile as the archive browser shows it, sorted.
std::vector<std::string> fileProfiles(const std::string& archive) {
    ArchiveReader reader(archive);
    std::vector<std::string> rows;
    reader.listFiles(-1, [&](const x::archive_fileinfo& file) {
        rows.push_back(fs::path(file.path_name).filename().string() + "|" + reader.appName(file.app_id));
        return true;
    });
    std::sort(rows.begin(), rows.end());
    return rows;
}

class IncrementalTest : public BackupTest {
protected:
    IncrementalTest() {
        writeFile(dir.path() / "data/a.txt", "alpha");
        writeFile(dir.path() / "data/b.txt", "beta");
        setModTime(dir.path() / "data/a.txt", 1'600'000'000);
        setModTime(dir.path() / "data/b.txt", 1'600'000'000);
        RegKey key;
        EXPECT_EQ(regCreateKey(HKEY_CURRENT_USER, "Software\\App\\Sub", key.put()), ERROR_SUCCESS);
        EXPECT_EQ(regSetDword(key.get(), "A", 1), ERROR_SUCCESS);
        profiles = {{1, makeProfile("P", {dir.str("data")}, {{HKEY_CURRENT_USER, "Software\\App"}})}};
    }

    RecordingHost run(bool incremental = true) {
        RecordingHost host;
        run(host, incremental);
        return host;
    }
    // The same with the caller's host; returns whether the run succeeded.
    bool run(RecordingHost& host, bool incremental = true) {
        BackupRequest request;
        request.selected_profiles = {"1"};
        request.output_path = out;
        request.incremental = incremental;
        runJob(request, profiles, host);
        lastSuccess = request.success;
        return request.success;
    }

    std::vector<std::string> files() { return query(out, "select id, path_name from files order by id"); }

    const std::string out = dir.str("out.bk");
    ProfileList profiles;
    bool lastSuccess = false;
};

TEST_F(IncrementalTest, NothingThereCreatesANewArchive) {
    run();
    EXPECT_TRUE(lastSuccess);
    EXPECT_EQ(files().size(), 2u);
}

TEST_F(IncrementalTest, UnchangedRunStoresNoContentButRewritesAppsAndRegistry) {
    run(false);
    const auto before = files();
    const auto regBefore = query(out, "select id from regs");

    const RecordingHost host = run();
    EXPECT_TRUE(lastSuccess);
    EXPECT_TRUE(host.progress.empty());
    EXPECT_EQ(files(), before);
    EXPECT_EQ(query(out, "select id, name from apps"), (std::vector<std::string>{"1|P"}));
    EXPECT_EQ(query(out, "select count(*) from regs"), (std::vector<std::string>{"2"}));
    // Every registry value box belongs to a key of this run, and each key lists its values once.
    EXPECT_TRUE(
        query(out, "select id from boxes where box_type = 1 and parent_id not in (select id from regs)").empty());
    EXPECT_EQ(query(out, "select count(*) from boxes where box_type = 1"), (std::vector<std::string>{"1"}));
}

TEST_F(IncrementalTest, TouchedFileIsStoredAgainAndItsOldBoxesGo) {
    run();
    writeFile(dir.path() / "data/a.txt", std::string(3 * kChunkSize / 2, 'a'));
    setModTime(dir.path() / "data/a.txt", 1'700'000'000);
    const RecordingHost host = run();
    EXPECT_TRUE(lastSuccess);
    EXPECT_EQ(host.progress.size(), 2u);
    const auto rows = query(out, "select id, size from files where path_name like '%a.txt'");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].substr(rows[0].find('|') + 1), std::to_string(3 * kChunkSize / 2));
    // Two boxes for the new a.txt, one for b.txt: the old box of a.txt is gone.
    EXPECT_EQ(query(out, "select count(*) from boxes where box_type = 0"), (std::vector<std::string>{"3"}));
    EXPECT_TRUE(
        query(out, "select id from boxes where box_type = 0 and parent_id not in (select id from files)").empty());
}

TEST_F(IncrementalTest, ContentChangeWithTheSameModTimeIsNotStoredAndRemovedFilesStay) {
    run();
    const auto before = query(out, "select id, size, compressed_size from files order by id");
    writeFile(dir.path() / "data/a.txt", "ALPHA");
    setModTime(dir.path() / "data/a.txt", 1'600'000'000);
    fs::remove(dir.path() / "data/b.txt");
    run();
    EXPECT_TRUE(lastSuccess);
    EXPECT_EQ(query(out, "select id, size, compressed_size from files order by id"), before);
}

TEST_F(IncrementalTest, RewriteWithinTheSameSecondIsStoredAgainWhenTheSizeDiffers) {
    run();
    writeFile(dir.path() / "data/a.txt", "alpha, longer now");
    setModTime(dir.path() / "data/a.txt", 1'600'000'000);
    const RecordingHost host = run();
    EXPECT_TRUE(lastSuccess);
    EXPECT_EQ(host.progress.size(), 1u);
    EXPECT_EQ(query(out, "select size from files where path_name like '%a.txt'"), (std::vector<std::string>{"17"}));
}

TEST_F(IncrementalTest, FileListedTwiceIsDecidedAgainstTheListLoadedAtTheStart) {
    profiles.push_back({2, makeProfile("Q", {dir.str("data/a.txt")})});
    BackupRequest request;
    request.selected_profiles = {"1", "2"};
    request.output_path = out;
    request.incremental = true;
    RecordingHost host;
    const auto copies = [&] { return query(out, "select count(*) from files where path_name like '%a.txt'").at(0); };
    runJob(request, profiles, host); // a new archive stores it twice
    EXPECT_EQ(copies(), "2");
    // Unchanged: the first matching row decides both times and nothing is added.
    runJob(request, profiles, host);
    EXPECT_EQ(copies(), "2");
    // Changed: each profile's copy is replaced, so no stale copy is left for a restore to pick.
    setModTime(dir.path() / "data/a.txt", 1'700'000'000);
    runJob(request, profiles, host);
    EXPECT_EQ(copies(), "2");
    EXPECT_EQ(fileProfiles(out), (std::vector<std::string>{"a.txt|P", "a.txt|Q", "b.txt|P"}));
    EXPECT_EQ(query(out, "select distinct mod_time from files where path_name like '%a.txt'"),
              (std::vector<std::string>{"2023-Nov-14 22:13:20"}));
    EXPECT_TRUE(request.success);
}

// An update that stores most of a large tree again deletes the old row and boxes of every changed file: what is
// left is, path for path, row for row and box for box, what a new archive of the same tree holds, and the
// files that did not change keep their rows and boxes as they were.
TEST_F(IncrementalTest, UpdateReplacingManyFilesLeavesWhatANewArchiveHolds) {
    constexpr int kCount = 240;
    const auto name = [](int i) { return "data/many/" + std::to_string(1000 + i) + ".txt"; };
    for (int i = 0; i < kCount; ++i) {
        // Two files span several boxes; the last one listed gets the highest id.
        const std::size_t size = i == 7 || i == kCount - 1 ? kChunkSize + 1000 + i : 50 + i;
        writeFile(dir.path() / name(i), randomBytes(size, i));
        setModTime(dir.path() / name(i), 1'600'000'000);
    }
    run();
    ASSERT_TRUE(lastSuccess);
    const auto unchangedRows = [&] {
        return query(out, "select f.id, f.path_name, f.size, f.compressed_size, f.mod_time, b.id, b.box_index, "
                          "hex(b.box) from files f left join boxes b on b.box_type = 0 and b.parent_id = f.id "
                          "where f.mod_time = '2020-Sep-13 12:26:40' order by f.id, b.box_index");
    };
    for (int i = 0; i < kCount; ++i) {
        if (i % 4 == 0)
            continue;
        writeFile(dir.path() / name(i), randomBytes(i == 7 || i == kCount - 1 ? 2 * kChunkSize + i : 70 + i, i + 1));
        setModTime(dir.path() / name(i), 1'700'000'000);
    }
    const auto keptBefore = unchangedRows();
    run();
    EXPECT_TRUE(lastSuccess);

    BackupRequest request;
    request.selected_profiles = {"1"};
    request.output_path = dir.str("fresh.bk");
    RecordingHost host;
    runJob(request, profiles, host);
    ASSERT_TRUE(request.success);
    const auto byPath = [](const std::string& archive) {
        return query(archive, "select f.path_name, f.app_id, f.size, f.compressed_size, f.mod_time, b.box_index, "
                              "hex(b.box) from files f left join boxes b on b.box_type = 0 and b.parent_id = f.id "
                              "order by f.path_name, b.box_index");
    };
    const auto updated = byPath(out);
    EXPECT_EQ(updated.size(), static_cast<std::size_t>(kCount + 2 + 2 * 2)); // one box each, three for the two
    EXPECT_TRUE(updated == byPath(dir.str("fresh.bk")));
    // The files left alone (every fourth, a.txt and b.txt: one box each) keep their rows and boxes, ids included.
    const auto kept = unchangedRows();
    EXPECT_EQ(kept.size(), static_cast<std::size_t>(kCount / 4 + 2));
    for (const std::string& row : kept)
        EXPECT_NE(std::find(keptBefore.begin(), keptBefore.end(), row), keptBefore.end()) << row;
    EXPECT_EQ(query(out, "select count(*) from files"), (std::vector<std::string>{std::to_string(kCount + 2)}));
    EXPECT_EQ(query(out, "select count(*) from boxes where box_type = 0"),
              query(dir.str("fresh.bk"), "select count(*) from boxes where box_type = 0"));
    EXPECT_TRUE(
        query(out, "select id from boxes where box_type = 0 and parent_id not in (select id from files)").empty());
}

TEST_F(IncrementalTest, NonArchiveAtTheOutputPathIsLeftAsItWas) {
    writeFile(out, "my thesis, not an archive");
    const RecordingHost host = run();
    EXPECT_FALSE(lastSuccess);
    ASSERT_GE(host.lines.size(), 2u);
    EXPECT_EQ(host.lines[1].text, kCreateFailedLine);
    EXPECT_EQ(readFile(out), "my thesis, not an archive");
    EXPECT_EQ(host.finished, 1);
}

// After the scan, a.txt is replaced by a folder: it has a new time but no content to read. The run sees the change
// either because the file had changed before the run already, or because the scan's states have aged by the time
// of the decisions (a long run), so that they are read again.
TEST_F(IncrementalTest, ChangedFileThatCannotBeStoredAgainKeepsItsPreviousVersion) {
    for (const bool changedBefore : {true, false}) {
        SCOPED_TRACE(changedBefore ? "changed before the run" : "changed after the scan, states aged");
        fs::remove_all(dir.path() / "data/a.txt");
        writeFile(dir.path() / "data/a.txt", "alpha");
        setModTime(dir.path() / "data/a.txt", 1'600'000'000);
        fs::remove(out);
        run();
        const auto before = query(out, "select id, path_name, size from files order by id");
        if (changedBefore)
            setModTime(dir.path() / "data/a.txt", 1'650'000'000);
        RecordingHost host;
        host.onLog = [&](const std::string& text) {
            if (text == "Backing up files ...") {
                fs::remove(dir.path() / "data/a.txt");
                fs::create_directory(dir.path() / "data/a.txt");
                setModTime(dir.path() / "data/a.txt", 1'700'000'000);
                if (!changedBefore)
                    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
            }
        };
        EXPECT_FALSE(run(host));
        EXPECT_TRUE(
            host.hasError("Cannot read file: " + dir.str("data/a.txt") + ", reason: Cannot open file for read!"));
        EXPECT_EQ(query(out, "select id, path_name, size from files order by id"), before);
    }
}

// In a long run the states are read again just ahead of the decisions, by two threads taking blocks in turns
// when there are many files: every file changed after the scan is stored again, wherever it lies, and no other.
TEST_F(IncrementalTest, AgedStatesOfManyFilesAreReadAgain) {
    constexpr int kFiles = 5000;
    const auto name = [](int i) { return "data/many/f" + std::to_string(10000 + i); };
    for (int i = 0; i < kFiles; ++i) {
        writeFile(dir.path() / name(i), "old");
        setModTime(dir.path() / name(i), 1'600'000'000);
    }
    run();
    const std::string many = "select path_name, id, size from files where path_name like '%/many/%' order by path_name";
    const std::vector<std::string> before = query(out, many);
    // Files in the blocks of both readers, at the edges of blocks and the last one.
    const std::set<int> changed = {0, 63, 64, 127, 128, 1000, 2047, 4095, 4096, kFiles - 1};
    RecordingHost host;
    host.onLog = [&](const std::string& text) {
        if (text != "Backing up files ...")
            return;
        for (const int i : changed) {
            writeFile(dir.path() / name(i), "new, and longer");
            setModTime(dir.path() / name(i), 1'700'000'000);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    };
    EXPECT_TRUE(run(host));
    // A file stored again has a new row; the rows of the others are kept as they were.
    const std::vector<std::string> after = query(out, many);
    ASSERT_EQ(after.size(), before.size());
    std::set<int> stored;
    for (std::size_t i = 0; i < after.size(); ++i) {
        if (after[i] == before[i])
            continue;
        const int index = std::stoi(after[i].substr(after[i].find("/many/f") + 7, 5)) - 10000;
        stored.insert(index);
        EXPECT_NE(after[i].find("|15"), std::string::npos) << after[i];
    }
    EXPECT_EQ(stored, changed);
}

TEST_F(IncrementalTest, CancelWhileAChangedFileIsStoredAgainKeepsItsPreviousVersion) {
    run();
    const auto before = query(out, "select id, path_name, size from files order by id");
    writeFile(dir.path() / "data/a.txt", std::string(2 * kChunkSize, 'n'));
    setModTime(dir.path() / "data/a.txt", 1'700'000'000);
    BackupRequest request;
    request.selected_profiles = {"1"};
    request.output_path = out;
    request.incremental = true;
    RecordingHost host;
    std::stop_source stopper;
    host.onProgress = [&](int) { stopper.request_stop(); };
    BackupJob job(request, profiles, host);
    job.run(stopper.get_token());
    EXPECT_TRUE(request.success);
    EXPECT_EQ(host.lines.back().text, "Done.");
    EXPECT_EQ(query(out, "select id, path_name, size from files order by id"), before);
}

TEST_F(IncrementalTest, RunThatDiesBeforeItsCommitLosesNeitherProfilesNorRegistryItems) {
    run();
    const auto apps = query(out, "select id, name from apps");
    const auto regs = query(out, "select id, path_name from regs");
    const auto boxes = query(out, "select count(*) from boxes");
    ASSERT_EQ(regs.size(), 2u);

    // A second run is killed after its clean-up and registry items, while it stores files.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        setModTime(dir.path() / "data/a.txt", 1'700'000'000);
        RecordingHost host;
        host.onLog = [](const std::string& text) {
            if (text == "Backing up files ...")
                ::_exit(0);
        };
        BackupRequest request;
        request.selected_profiles = {"1"};
        request.output_path = out;
        request.incremental = true;
        runJob(request, profiles, host);
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);

    EXPECT_EQ(query(out, "select id, name from apps"), apps);
    EXPECT_EQ(query(out, "select id, path_name from regs"), regs);
    EXPECT_EQ(query(out, "select count(*) from boxes"), boxes);
}

// An update numbers its profiles afresh; the files it keeps must still list under the profile they belong to.
class IncrementalProfilesTest : public IncrementalTest {
protected:
    IncrementalProfilesTest() {
        writeFile(dir.path() / "other/c.txt", "gamma");
        writeFile(dir.path() / "other/d.txt", "delta");
        setModTime(dir.path() / "other/c.txt", 1'600'000'000);
        setModTime(dir.path() / "other/d.txt", 1'600'000'000);
        p = profiles[0].profile;
        // Q lists a.txt too, so a.txt is stored once for each profile.
        q = makeProfile("Q", {dir.str("other"), dir.str("data/a.txt")});
        profiles = {{1, p}, {2, q}};
    }

    void runSelecting(std::vector<std::string> ids) {
        BackupRequest request;
        request.selected_profiles = std::move(ids);
        request.output_path = out;
        request.incremental = true;
        RecordingHost host;
        runJob(request, profiles, host);
        EXPECT_TRUE(request.success);
    }

    ProfilePtr p;
    ProfilePtr q;
    const std::vector<std::string> expected{"a.txt|P", "a.txt|Q", "b.txt|P", "c.txt|Q", "d.txt|Q"};
};

TEST_F(IncrementalProfilesTest, ProfilesReachedInAnotherOrderKeepTheirFiles) {
    runSelecting({"1", "2"});
    ASSERT_EQ(fileProfiles(out), expected);

    // Q now comes first and takes id 1; c.txt changed and is stored anew, e.txt is new.
    profiles = {{1, q}, {2, p}};
    setModTime(dir.path() / "other/c.txt", 1'700'000'000);
    writeFile(dir.path() / "data/e.txt", "epsilon");
    runSelecting({"1", "2"});
    EXPECT_EQ(query(out, "select id, name from apps"), (std::vector<std::string>{"1|Q", "2|P"}));
    std::vector<std::string> now = expected;
    now.push_back("e.txt|P");
    std::sort(now.begin(), now.end());
    EXPECT_EQ(fileProfiles(out), now);
    // A restore of one profile finds exactly its files.
    EXPECT_EQ(query(out, "select count(*) from files where app_id = 2"), (std::vector<std::string>{"3"}));
}

TEST_F(IncrementalProfilesTest, ProfileLeftOutKeepsItsFilesUnderItsName) {
    runSelecting({"1", "2"});
    const auto ids = query(out, "select id, path_name from files order by id");

    // Only Q is backed up: it takes id 1, and P comes back as a profile of the files it stored.
    runSelecting({"2"});
    EXPECT_EQ(query(out, "select id, name from apps"), (std::vector<std::string>{"1|Q", "2|P"}));
    EXPECT_EQ(fileProfiles(out), expected);

    // The same update again changes nothing, and selecting P again brings its files back under it.
    const auto rows = query(out, "select id, app_id, path_name from files order by id");
    runSelecting({"2"});
    EXPECT_EQ(query(out, "select id, name from apps"), (std::vector<std::string>{"1|Q", "2|P"}));
    EXPECT_EQ(query(out, "select id, app_id, path_name from files order by id"), rows);
    runSelecting({"1", "2"});
    EXPECT_EQ(query(out, "select id, name from apps"), (std::vector<std::string>{"1|P", "2|Q"}));
    EXPECT_EQ(fileProfiles(out), expected);
    EXPECT_EQ(query(out, "select id, path_name from files order by id"), ids);
}

// The writer's own view: how many rows an update re-points, and ids that named no profile.
TEST_F(IncrementalProfilesTest, UpdateRepointsOnlyWhatMovedAndLeavesUnknownIdsUnnamed) {
    runSelecting({"1", "2"});
    const std::map<std::string, std::vector<std::string>> filesOf{
        {"P", {dir.str("data/a.txt"), dir.str("data/b.txt")}},
        {"Q", {dir.str("other/c.txt"), dir.str("other/d.txt"), dir.str("data/a.txt")}}};
    // One update run through the writer: the profiles in the given order, then each one's files.
    const auto update = [&](const std::vector<std::string>& names) {
        ArchiveWriter writer;
        writer.openExisting(out);
        writer.begin();
        writer.prepareIncremental();
        std::vector<std::int64_t> apps;
        for (const auto& name : names)
            apps.push_back(writer.appId(name));
        for (std::size_t i = 0; i < names.size(); ++i) {
            const auto found = filesOf.find(names[i]);
            for (const std::string& path : found == filesOf.end() ? std::vector<std::string>{} : found->second)
                EXPECT_EQ(writer.addFileIfChanged(path, apps[i]), ArchiveWriter::FileOutcome::Unchanged);
        }
        const std::size_t moved = writer.finishIncremental();
        EXPECT_EQ(writer.finishIncremental(), 0u); // once per run
        writer.commit();
        return moved;
    };
    EXPECT_EQ(update({"P", "Q"}), 0u);
    EXPECT_EQ(fileProfiles(out), expected);
    EXPECT_EQ(update({"Q", "P"}), 5u);
    EXPECT_EQ(fileProfiles(out), expected);
    EXPECT_EQ(update({"Q", "P"}), 0u);

    // d.txt points at 9, which no row has, and keeps it; c.txt points at 3, which named no profile before the
    // run but names one after it, so it gets 0. The other files keep their profiles, added back by name.
    query(out, "update files set app_id = 9 where path_name like '%d.txt'");
    query(out, "update files set app_id = 3 where path_name like '%c.txt'");
    EXPECT_EQ(update({"X", "Y", "Z"}), 4u);
    EXPECT_EQ(query(out, "select id, name from apps"), (std::vector<std::string>{"1|X", "2|Y", "3|Z", "4|P", "5|Q"}));
    EXPECT_EQ(fileProfiles(out),
              (std::vector<std::string>{"a.txt|P", "a.txt|Q", "b.txt|P", "c.txt|(none)", "d.txt|(none)"}));
    EXPECT_EQ(query(out, "select app_id from files where path_name like '%c.txt'"), (std::vector<std::string>{"0"}));
    EXPECT_EQ(query(out, "select app_id from files where path_name like '%d.txt'"), (std::vector<std::string>{"9"}));
}

} // namespace
} // namespace sb::test
