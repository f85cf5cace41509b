// SQLite databases that a program holds open while the backup runs, with real connections in WAL and rollback
// mode: what the archive keeps must open as the database the program last committed.
#include "archive/archive_reader.h"
#include "backup_fixture.h"
#include "common/fd_io.h"

#include <sqlite3.h>

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>

namespace sb::test {
namespace {

namespace fs = std::filesystem;

// A program's connection to its database, held open for as long as the test needs it.
class HeldConnection {
public:
    explicit HeldConnection(const fs::path& path) { EXPECT_EQ(sqlite3_open(path.c_str(), &m_db), SQLITE_OK); }
    ~HeldConnection() { sqlite3_close_v2(m_db); }
    HeldConnection(const HeldConnection&) = delete;
    HeldConnection& operator=(const HeldConnection&) = delete;

    void exec(const std::string& sql) {
        char* error = nullptr;
        const int rc = sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &error);
        EXPECT_EQ(rc, SQLITE_OK) << sql << ": " << (error ? error : "");
        sqlite3_free(error);
    }
    void addBookmarks(int from, int count) {
        exec("BEGIN");
        for (int i = from; i < from + count; ++i)
            exec("insert into bookmarks(title) values('bookmark " + std::to_string(i) + "')");
        exec("COMMIT");
    }

private:
    sqlite3* m_db = nullptr;
};

// The bookmarks a database file holds, opened the way the program would open it after a restore.
int bookmarksIn(const fs::path& path) {
    sqlite3* db = nullptr;
    int count = -1;
    if (sqlite3_open(path.c_str(), &db) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, "select count(*) from bookmarks", -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW)
            count = sqlite3_column_int(st, 0);
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return count;
}

std::vector<std::string> folderNames(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class LiveDatabase : public BackupTest {
protected:
    LiveDatabase() {
        fs::create_directories(dir.path() / "profile");
        fs::create_directories(dir.path() / "tmp");
    }

    fs::path database() const { return dir.path() / "profile/places.sqlite"; }

    // Backs up the profile folder; the job's log lines.
    RecordingHost backUp(bool incremental = false) {
        BackupRequest request;
        request.selected_profiles = {"1"};
        request.output_path = archive();
        request.incremental = incremental;
        RecordingHost host;
        runJob(request, {{1, makeProfile("Browser", {dir.str("profile")})}}, host);
        EXPECT_TRUE(request.success) << ::testing::PrintToString(host.texts());
        return host;
    }

    std::string archive() const { return dir.str("out.bk"); }

    // The stored names (below the profile folder) of the archive's files.
    std::vector<std::string> storedNames() const {
        std::vector<std::string> names;
        for (const std::string& path : query(archive(), "select path_name from files order by path_name"))
            names.push_back(fs::path(path).filename().string());
        return names;
    }

    // Writes every stored file into a fresh folder under its own name, as a restore would; returns the folder.
    fs::path restoreAll(const std::string& name) const {
        const fs::path folder = dir.path() / name;
        fs::create_directories(folder);
        ArchiveReader reader(archive());
        std::vector<x::archive_fileinfo> files;
        reader.listFiles(-1, [&](const x::archive_fileinfo& file) {
            files.push_back(file);
            return true;
        });
        for (const x::archive_fileinfo& file : files) {
            const fs::path target = folder / fs::path(file.path_name).filename();
            UniqueFd fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
            EXPECT_TRUE(fd.valid()) << target;
            reader.readFileContent(file.id, fd.get());
        }
        return folder;
    }

    // The snapshot goes to the temporary folder, never beside the database.
    ScopedEnv m_tmp{"TMPDIR", dir.str("tmp")};
};

struct HeldCase {
    const char* name;
    const char* setup;     // how the program opened its database
    bool holdsWrite;       // the program is in the middle of a write that has reached the file
    bool snapshot;         // whether a snapshot can be taken
    const char* companion; // the file stored beside a database that cannot be snapshotted
};

class HeldDatabase : public LiveDatabase, public ::testing::WithParamInterface<HeldCase> {};

TEST_P(HeldDatabase, ArchiveHoldsWhatTheProgramLastCommitted) {
    const HeldCase& c = GetParam();
    HeldConnection program(database());
    program.exec(c.setup);
    program.exec("create table bookmarks(id integer primary key, title text)");
    program.addBookmarks(0, 50);
    if (c.holdsWrite) {
        // Uncommitted rows spilled from a small cache into the file itself, the originals in the -journal.
        program.exec("PRAGMA cache_size=1; BEGIN");
        for (int i = 0; i < 400; ++i)
            program.exec("insert into bookmarks(title) values('" + std::string(200, 'u') + "')");
    }
    const std::vector<std::string> besideBefore = folderNames(dir.path() / "profile");

    const RecordingHost host = backUp();

    const std::vector<std::string> texts = host.texts();
    const auto asIs = std::count_if(texts.begin(), texts.end(), [](const std::string& t) {
        return t.starts_with("Database stored as it is on disk, with its -wal file: ");
    });
    if (c.snapshot) {
        EXPECT_EQ(asIs, 0) << ::testing::PrintToString(texts);
        EXPECT_EQ(storedNames(), std::vector<std::string>{"places.sqlite"});
        // The snapshot alone, with no -wal beside it, is the whole database.
        EXPECT_EQ(bookmarksIn(restoreAll("restored") / "places.sqlite"), 50);
    } else {
        EXPECT_EQ(asIs, 1) << ::testing::PrintToString(texts);
        EXPECT_EQ(storedNames(),
                  (std::vector<std::string>{"places.sqlite", std::string("places.sqlite") + c.companion}));
        EXPECT_EQ(bookmarksIn(restoreAll("restored") / "places.sqlite"), 50);
    }
    // Nothing was left beside the database or in the temporary folder.
    EXPECT_EQ(folderNames(dir.path() / "profile"), besideBefore);
    EXPECT_TRUE(folderNames(dir.path() / "tmp").empty());
}

INSTANTIATE_TEST_SUITE_P(
    Modes, HeldDatabase,
    ::testing::Values(
        HeldCase{"WalUncheckpointed", "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0", false, true, ""},
        HeldCase{"Rollback", "PRAGMA journal_mode=DELETE", false, true, ""},
        HeldCase{"WalExclusive", "PRAGMA locking_mode=EXCLUSIVE; PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0",
                 false, false, "-wal"},
        HeldCase{"RollbackMidWrite", "PRAGMA journal_mode=DELETE", true, false, "-journal"}),
    [](const ::testing::TestParamInfo<HeldCase>& info) { return std::string(info.param.name); });

// A program in WAL mode writes only the -wal file until a checkpoint: an update must see that the database has
// changed, store it again as a snapshot, and leave it alone when nothing changed.
TEST_F(LiveDatabase, UpdateStoresADatabaseAgainWhenOnlyItsWalFileChanged) {
    HeldConnection program(database());
    program.exec("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0");
    program.exec("create table bookmarks(id integer primary key, title text)");
    program.addBookmarks(0, 50);
    backUp(true);
    const std::vector<std::string> first = query(archive(), "select id, size, mod_time from files");
    ASSERT_EQ(first.size(), 1u);

    struct stat mainBefore {};
    ASSERT_EQ(::stat(database().c_str(), &mainBefore), 0);
    program.addBookmarks(50, 10);
    // A later second than the first run's, as real time would give it.
    const fs::path wal = database().string() + "-wal";
    fs::last_write_time(wal, fs::last_write_time(wal) + std::chrono::seconds(5));
    struct stat mainAfter {};
    ASSERT_EQ(::stat(database().c_str(), &mainAfter), 0);
    ASSERT_EQ(mainAfter.st_mtim.tv_sec, mainBefore.st_mtim.tv_sec) << "the database file itself was written";

    backUp(true);
    EXPECT_NE(query(archive(), "select id, size, mod_time from files"), first);
    EXPECT_EQ(storedNames(), std::vector<std::string>{"places.sqlite"});
    EXPECT_EQ(bookmarksIn(restoreAll("second") / "places.sqlite"), 60);

    const std::vector<std::string> second = query(archive(), "select id, size, mod_time from files");
    const RecordingHost unchanged = backUp(true);
    EXPECT_EQ(query(archive(), "select id, size, mod_time from files"), second);
    EXPECT_TRUE(unchanged.progress.empty());
}

// A database an earlier run had to store as it is (with its -wal file) is stored as a snapshot once it can be:
// the -wal file stored then must not stay, or a restore would lay it over the snapshot.
TEST_F(LiveDatabase, UpdateDropsTheWalFileOnceTheDatabaseIsASnapshot) {
    {
        HeldConnection program(database());
        program.exec("PRAGMA locking_mode=EXCLUSIVE; PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0");
        program.exec("create table bookmarks(id integer primary key, title text)");
        program.addBookmarks(0, 50);
        backUp(true);
        ASSERT_EQ(storedNames(), (std::vector<std::string>{"places.sqlite", "places.sqlite-wal"}));
    }
    HeldConnection program(database());
    program.exec("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0");
    program.addBookmarks(50, 5);
    const fs::path wal = database().string() + "-wal";
    if (fs::exists(wal))
        fs::last_write_time(wal, fs::last_write_time(wal) + std::chrono::seconds(5));
    else
        fs::last_write_time(database(), fs::last_write_time(database()) + std::chrono::seconds(5));

    backUp(true);
    EXPECT_EQ(storedNames(), std::vector<std::string>{"places.sqlite"});
    EXPECT_EQ(bookmarksIn(restoreAll("restored") / "places.sqlite"), 55);
}

// A database in WAL mode that no program has open is read as it is: opening it would leave an empty -wal and -shm
// file beside it.
TEST_F(LiveDatabase, AWalDatabaseNobodyHasOpenIsStoredWithoutAnythingLeftBesideIt) {
    {
        HeldConnection program(database());
        program.exec("PRAGMA journal_mode=WAL");
        program.exec("create table bookmarks(id integer primary key, title text)");
        program.addBookmarks(0, 50);
    }
    ASSERT_EQ(folderNames(dir.path() / "profile"), std::vector<std::string>{"places.sqlite"});
    backUp();
    EXPECT_EQ(folderNames(dir.path() / "profile"), std::vector<std::string>{"places.sqlite"});
    EXPECT_EQ(storedNames(), std::vector<std::string>{"places.sqlite"});
    EXPECT_EQ(bookmarksIn(restoreAll("restored") / "places.sqlite"), 50);
}

// Only a file whose header says so is taken for a database: another file with SQLite-like names beside it is
// stored as it is, its neighbours too.
TEST_F(LiveDatabase, OtherFilesNamedLikeDatabasesAreStoredAsTheyAre) {
    writeFile(dir.path() / "profile/notes", "SQLite format 2 is not a header");
    writeFile(dir.path() / "profile/notes-wal", "w");
    writeFile(dir.path() / "profile/notes-journal", "j");
    writeFile(dir.path() / "profile/notes-shm", "s");
    const RecordingHost host = backUp();
    EXPECT_EQ(storedNames(), (std::vector<std::string>{"notes", "notes-journal", "notes-shm", "notes-wal"}));
    EXPECT_EQ(readFile(restoreAll("restored") / "notes-wal"), "w");
}

// A database named on its own in a profile is complete either way: as a snapshot alone, or stored as it is with
// the -wal file it brings along.
TEST_F(LiveDatabase, ADatabaseNamedOnItsOwnIsCompleteEitherWay) {
    for (const bool exclusive : {false, true}) {
        fs::remove_all(dir.path() / "profile");
        fs::create_directories(dir.path() / "profile");
        HeldConnection program(database());
        program.exec(std::string(exclusive ? "PRAGMA locking_mode=EXCLUSIVE; " : "") +
                     "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0");
        program.exec("create table bookmarks(id integer primary key, title text)");
        program.addBookmarks(0, 50);
        BackupRequest request;
        request.selected_profiles = {"1"};
        request.output_path = archive();
        RecordingHost host;
        runJob(request, {{1, makeProfile("Browser", {database().string()})}}, host);
        EXPECT_TRUE(request.success);
        const std::vector<std::string> expected = exclusive
                                                      ? std::vector<std::string>{"places.sqlite", "places.sqlite-wal"}
                                                      : std::vector<std::string>{"places.sqlite"};
        EXPECT_EQ(storedNames(), expected) << "exclusive: " << exclusive;
        EXPECT_EQ(bookmarksIn(restoreAll(exclusive ? "exclusive" : "shared") / "places.sqlite"), 50);
    }
}

} // namespace
} // namespace sb::test
