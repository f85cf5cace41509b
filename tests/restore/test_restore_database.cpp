// A database restored where a -wal, -shm or -journal of another content lies beside its target: with real SQLite
// files and a real leftover WAL, the restored database must open with the rows the archive holds.
#include "archive_fixture.h"
#include "page_host.h"
#include "restore/restore_engine.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace sb {
namespace {

using test::ScopedEnv;
using test::TempDir;

void exec(sqlite3* db, const std::string& sql) {
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
        << sql << ": " << (error ? error : "");
    sqlite3_free(error);
}

// A database at path with count rows of bookmarks, every change committed.
void makeDatabase(const fs::path& path, const std::string& setup, int count) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    exec(db, setup);
    exec(db, "create table bookmarks(title text); begin");
    for (int i = 0; i < count; ++i)
        exec(db, "insert into bookmarks values('bookmark " + std::to_string(i) + "')");
    exec(db, "commit");
    sqlite3_close(db);
}

// What the program sees when it opens its database after the restore: the row count and the integrity check.
std::string openedAsProgram(const fs::path& path) {
    sqlite3* db = nullptr;
    std::string out;
    if (sqlite3_open(path.c_str(), &db) == SQLITE_OK) {
        for (const char* sql : {"select count(*) from bookmarks", "pragma integrity_check"}) {
            sqlite3_stmt* st = nullptr;
            if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
                out += std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))) + " ";
            else
                out += std::string(sqlite3_errmsg(db)) + " ";
            sqlite3_finalize(st);
        }
    }
    sqlite3_close(db);
    return out;
}

struct Case {
    const char* name;
    bool targetThere; // a database of other content is at the target, else only its leftovers are
    bool trash;       // replaced files go to the trash
};

class DatabaseRestore : public ::testing::Test {
protected:
    fs::path home() const { return dir.path() / "home"; }

    TempDir dir;
    ScopedEnv homeEnv{"HOME", (dir.path() / "home").string()};
    ScopedEnv dataEnv{"XDG_DATA_HOME", (dir.path() / "home/.local/share").string()};
    ScopedEnv regEnv{"STOWBOX_REGISTRY", (dir.path() / "reg").string()};
};

class StaleCompanions : public DatabaseRestore, public ::testing::WithParamInterface<Case> {};

TEST_P(StaleCompanions, GoWhereTheReplacedFileGoesAndTheDatabaseOpensAsStored) {
    const Case c = GetParam();
    fs::create_directories(home());
    // The archived database: three bookmarks, as a backup stores it.
    const fs::path stored = dir.path() / "stored.sqlite";
    makeDatabase(stored, "pragma journal_mode=delete", 3);
    const std::string archive = dir.str("db.bk");
    test::writeArchive(archive, "Browser", {{"%USERPROFILE%/places.sqlite", test::readFile(stored)}});

    // Another content of the database, killed in WAL mode before a checkpoint: its -wal and -shm stay beside it.
    const fs::path target = home() / "places.sqlite";
    const fs::path other = dir.path() / "other/places.sqlite";
    fs::create_directories(other.parent_path());
    sqlite3* held = nullptr;
    ASSERT_EQ(sqlite3_open(other.c_str(), &held), SQLITE_OK);
    exec(held, "pragma journal_mode=wal; pragma wal_autocheckpoint=0; create table other(x); "
               "create table bookmarks(title text, url text)");
    for (int i = 0; i < 50; ++i)
        exec(held, "insert into bookmarks values('other', 'https://example.org/" + std::to_string(i) + "')");
    for (const char* suffix : {"", "-wal", "-shm"})
        if (c.targetThere || *suffix != '\0')
            fs::copy_file(other.string() + suffix, target.string() + suffix);
    sqlite3_close(held);

    PageHost host;
    RestoreOptions options;
    options.trashReplaced = c.trash;
    ArchiveReader reader(archive);
    const RestoreSummary summary = restoreByProfiles(reader, {1}, false, host, {}, options);
    EXPECT_EQ(summary.failed(), 0) << host.all();
    EXPECT_EQ(openedAsProgram(target), "3 ok ") << host.all();
    const fs::path trashFiles = home() / ".local/share/Trash/files";
    for (const char* suffix : {"-wal", "-shm"}) {
        const std::string companion = target.string() + suffix;
        EXPECT_TRUE(host.has((c.trash ? "Moved the stale " : "Removed the stale ") + companion + " of the database" +
                             (c.trash ? " to the trash" : "")))
            << host.all();
        EXPECT_EQ(fs::exists(trashFiles / ("places.sqlite" + std::string(suffix))), c.trash) << suffix;
    }
    EXPECT_EQ(fs::exists(trashFiles / "places.sqlite"), c.trash && c.targetThere);
}

INSTANTIATE_TEST_SUITE_P(Restore, StaleCompanions,
                         ::testing::Values(Case{"ReplacedToTheTrash", true, true},
                                           Case{"ReplacedWithoutTrash", true, false},
                                           Case{"CreatedBesideLeftovers", false, true},
                                           Case{"CreatedBesideLeftoversWithoutTrash", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A database whose content is already the stored one is kept, and so is its own log.
TEST_F(DatabaseRestore, AKeptDatabaseKeepsItsOwnLog) {
    fs::create_directories(home());
    const fs::path target = home() / "places.sqlite";
    makeDatabase(target, "pragma journal_mode=delete", 3);
    const std::string archive = dir.str("db.bk");
    test::writeArchive(archive, "Browser", {{"%USERPROFILE%/places.sqlite", test::readFile(target)}});
    test::writeFile(target.string() + "-journal", "");

    PageHost host;
    ArchiveReader reader(archive);
    const RestoreSummary summary = restoreByProfiles(reader, {1}, false, host);
    EXPECT_EQ(summary.filesKept, 1) << host.all();
    EXPECT_TRUE(fs::exists(target.string() + "-journal"));
}

} // namespace
} // namespace sb
