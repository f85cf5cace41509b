/*
 * Exercises ArchiveWriter and ArchiveReader on real files in a temporary folder, reading stored
 * rows back through the sqlite3 command-line tool so the checks see the file as any other reader
 * would. The writer tests follow its order of calls: create() a target, begin(), add apps, files
 * and registry rows, then commit(), the point at which the target appears or is replaced. Path
 * tests point USERPROFILE, APPDATA and LOCALAPPDATA into the temporary folder so stored paths fold
 * into those variables. The reader tests cover counting, listing with an app filter, stopping
 * early from a callback, and the error text for files that are not archives.
 */
#include "archive/archive_reader.h"
#include "archive/archive_writer.h"
#include "common/env_path.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

using sb::test::ScopedEnv;
using sb::test::TempDir;

namespace {

// Returns everything the command writes to standard output; when the pipe cannot be started the
// result is empty, and the command's exit status is never looked at.
std::string runShell(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return out;
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe))
        out.append(buf, n);
    ::pclose(pipe);
    return out;
}

std::string sql(const std::string& archive, const std::string& query) {
    // The archive path sits in single quotes and the query in double quotes, so neither may
    // contain its own quote character; sqlite3 prints one row per line with columns joined by '|',
    // the form the expectations use.
    return runShell("sqlite3 '" + archive + "' \"" + query + "\"");
}

} // namespace

// The five tables of the format exactly as they are, and the attributes table other readers ignore.
TEST(ArchiveWriter, NewArchiveHoldsExactlyTheFiveTablesAndTheAttributes) {
    TempDir dir;
    const std::string path = dir.str("a.bk");
    {
        // Scoped so the writer is gone before sqlite3 opens the file.
        sb::ArchiveWriter writer;
        ASSERT_TRUE(writer.create(path));
        writer.commit();
    }
    // Rows of sqlite_master in rowid order give the tables in creation order, each with its stored
    // CREATE text.
    EXPECT_EQ(sql(path, "select sql from sqlite_master order by rowid"),
              "CREATE TABLE info(name, value)\n"
              "CREATE TABLE apps(id integer primary key, name)\n"
              "CREATE TABLE files(id integer primary key, app_id, path_name, size, compressed_size, mod_time)\n"
              "CREATE TABLE regs(id integer primary key, app_id, root_key, path_name)\n"
              "CREATE TABLE boxes(id integer primary key, box_type, parent_id, box_index, box)\n"
              "CREATE TABLE file_attrs(file_id integer primary key, mode, link_target, mod_time_ns)\n");
    // A new archive has no rows in info.
    EXPECT_EQ(sql(path, "select count(*) from info"), "0\n");
}

// The old file stays whole until the new archive is complete; a run that never commits leaves no trace.
TEST(ArchiveWriter, CreateReplacesAnOldFileOnlyAtCommitAndRefusesAFolder) {
    TempDir dir;
    const std::string old = dir.str("old.bk");
    sb::test::writeFile(old, "previous archive");
    {
        // This writer never commits; its destruction must leave the old content as it was.
        sb::ArchiveWriter abandoned;
        ASSERT_TRUE(abandoned.create(old));
        abandoned.begin();
        abandoned.appId("A");
        EXPECT_EQ(sb::test::readFile(old), "previous archive");
    }
    EXPECT_EQ(sb::test::readFile(old), "previous archive");
    {
        sb::ArchiveWriter writer;
        ASSERT_TRUE(writer.create(old));
        // Before commit the writer works on a different file; at commit that file takes the
        // target's place and workingPath() names the target.
        EXPECT_NE(writer.workingPath(), old);
        writer.begin();
        writer.appId("A");
        writer.commit();
        EXPECT_EQ(writer.workingPath(), old);
    }
    EXPECT_EQ(sql(old, "select name from apps"), "A\n");
    // The replaced archive is readable and writable by its owner alone.
    EXPECT_EQ(std::filesystem::status(old).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // Nothing but the archive is left in the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);

    // A folder named like the archive, holding a file: create() refuses it and the file inside
    // survives.
    sb::test::writeFile(dir.path() / "full" / "x", "x");
    sb::ArchiveWriter second;
    EXPECT_FALSE(second.create(dir.str("full")));
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "full" / "x"));

    sb::ArchiveWriter third;
    // Missing parent folders are not created.
    EXPECT_FALSE(third.create(dir.str("no/such/folder/a.bk")));
}

TEST(ArchiveWriter, AppIdReusesTheFirstRowAndComparesExactly) {
    TempDir dir;
    sb::ArchiveWriter writer;
    ASSERT_TRUE(writer.create(dir.str("a.bk")));
    writer.begin();
    const auto first = writer.appId("Git");
    EXPECT_EQ(writer.appId("Git"), first);
    // Names compare case-sensitively, so "git" gets a row of its own.
    EXPECT_NE(writer.appId("git"), first);
    writer.commit();

    sb::ArchiveReader reader(dir.str("a.bk"));
    EXPECT_EQ(reader.appName(first), "Git");
    // An id with no row reads as "(none)".
    EXPECT_EQ(reader.appName(999), "(none)");
}

TEST(ArchiveWriter, FileRowStoresFoldedPathSizeAndUtcTime) {
    TempDir dir;
    ScopedEnv home("USERPROFILE", dir.str("home"));
    ScopedEnv app("APPDATA", dir.str("home/.config"));
    ScopedEnv local("LOCALAPPDATA", dir.str("home/.local/share"));
    const auto file = dir.path() / "home" / "notes.txt";
    sb::test::writeFile(file, "hello");
    // 1330956207 seconds after the epoch is 2012-03-05 14:03:27 UTC, the text expected in
    // mod_time.
    const std::filesystem::file_time_type when =
        std::filesystem::file_time_type::clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(1330956207)));
    std::filesystem::last_write_time(file, when);

    sb::ArchiveWriter writer;
    ASSERT_TRUE(writer.create(dir.str("a.bk")));
    writer.begin();
    writer.addFile(file.string(), writer.appId("Notes"));
    writer.commit();

    // typeof(size) shows the size is stored as an integer, not as text.
    EXPECT_EQ(sql(dir.str("a.bk"), "select path_name, size, mod_time, typeof(size) from files"),
              "%USERPROFILE%/notes.txt|5|2012-Mar-05 14:03:27|integer\n");
}

// A run folds every path alike, with the folders (and the configured Wine prefix) it looked up once, not for each
// file: reading the prefix setting costs a small file more than storing it.
TEST(ArchiveWriter, FoldsEveryPathOfARunWithFoldersLookedUpOnce) {
    TempDir dir;
    ScopedEnv home("USERPROFILE", dir.str("home"));
    ScopedEnv app("APPDATA", dir.str("home/.config"));
    ScopedEnv local("LOCALAPPDATA", dir.str("home/.local/share"));
    // Static so the lambda passed to setWinePrefixSource captures nothing; lookups counts how
    // often the prefix is asked for.
    static int lookups = 0;
    static std::string prefix;
    prefix = dir.str("home/games/office");
    sb::setWinePrefixSource([] {
        ++lookups;
        return prefix;
    });
    // Each pair is a file relative to the temporary folder and the path expected in the archive:
    // the Wine prefix inside home folds to %WINEPREFIX%, its sibling games/other.txt stays under
    // %USERPROFILE%, and a file outside every folder keeps its absolute path.
    const std::vector<std::pair<std::string, std::string>> files = {
        {"home/notes.txt", "%USERPROFILE%/notes.txt"},
        {"home/.config/app.ini", "%APPDATA%/app.ini"},
        {"home/games/office/drive_c/win.ini", "%WINEPREFIX%/drive_c/win.ini"},
        {"home/games/other.txt", "%USERPROFILE%/games/other.txt"},
        {"elsewhere.txt", dir.str("elsewhere.txt")},
    };
    sb::ArchiveWriter writer;
    ASSERT_TRUE(writer.create(dir.str("a.bk")));
    writer.begin();
    // 20 rounds of 5 files make 100 addFile calls, each after rewriting its file.
    for (int round = 0; round < 20; ++round)
        for (const auto& [file, stored] : files) {
            sb::test::writeFile(dir.path() / file, "x");
            writer.addFile(dir.str(file), writer.appId("Notes"));
        }
    writer.commit();
    // Reset so later tests do not reach this test's source.
    sb::setWinePrefixSource(nullptr);
    // One lookup served all 100 files.
    EXPECT_EQ(lookups, 1);
    std::string expected;
    for (int round = 0; round < 20; ++round)
        for (const auto& [file, stored] : files)
            expected += stored + "\n";
    EXPECT_EQ(sql(dir.str("a.bk"), "select path_name from files order by id"), expected);
}

TEST(ArchiveWriter, RegsRowStoresSignedRootAndIdsRestartAfterClearing) {
    TempDir dir;
    sb::ArchiveWriter writer;
    ASSERT_TRUE(writer.create(dir.str("a.bk")));
    writer.begin();
    const auto app = writer.appId("Reg");
    writer.insertRegRow(sb::HKEY_CURRENT_USER, "Software\\A", app);
    writer.insertRegRow(sb::HKEY_CURRENT_CONFIG, "Software\\B", app);
    // Attaches a box to the second registry row, id 2.
    writer.insertRegBox(2, 0, sb::SharedBytes("abc", 3));
    writer.commit();
    // HKEY_CURRENT_USER and HKEY_CURRENT_CONFIG are 0x80000001 and 0x80000005; read as signed
    // 32-bit values they become -2147483647 and -2147483643.
    EXPECT_EQ(sql(dir.str("a.bk"), "select root_key from regs order by id"), "-2147483647\n-2147483643\n");

    // Clearing registry rows also empties boxes, and the next registry row gets id 1 again.
    writer.clearRegs();
    EXPECT_EQ(sql(dir.str("a.bk"), "select count(*) from boxes"), "0\n");
    EXPECT_EQ(writer.insertRegRow(sb::HKEY_LOCAL_MACHINE, "X", app), 1);
}

TEST(ArchiveReader, ListsRowsFilteredByProfileWithRegistrySizes) {
    TempDir dir;
    sb::test::writeFile(dir.path() / "a.txt", "aaaa");
    sb::test::writeFile(dir.path() / "b.txt", "bb");
    {
        sb::ArchiveWriter writer;
        ASSERT_TRUE(writer.create(dir.str("a.bk")));
        writer.begin();
        const auto one = writer.appId("One");
        const auto two = writer.appId("Two");
        writer.addFile(dir.str("a.txt"), one);
        writer.addFile(dir.str("b.txt"), two);
        const auto reg = writer.insertRegRow(sb::HKEY_CURRENT_USER, "Software\\A", two);
        writer.insertRegBox(reg, 0, sb::SharedBytes("12345", 5));
        // Boxes of 5 and 3 bytes make this row's listed size 8; the row without boxes lists 0.
        writer.insertRegBox(reg, 1, sb::SharedBytes("678", 3));
        writer.insertRegRow(sb::HKEY_LOCAL_MACHINE, "Software\\B", one);
        writer.commit();
    }
    sb::ArchiveReader reader(dir.str("a.bk"));
    // Counts cover every row, whatever app it belongs to.
    EXPECT_EQ(reader.countFiles(), 2);
    EXPECT_EQ(reader.countRegs(), 2);

    std::vector<std::pair<std::int64_t, std::string>> apps;
    reader.listApps([&](std::int64_t id, const std::string& name) { apps.emplace_back(id, name); });
    ASSERT_EQ(apps.size(), 2u);
    EXPECT_EQ(apps[1].second, "Two");

    std::vector<std::int64_t> sizes;
    // The filter takes the id of "Two", so only b.txt (2 bytes) is listed; this relies on listApps
    // giving the apps in the order they were added.
    reader.listFiles(static_cast<std::int32_t>(apps[1].first), [&](const x::archive_fileinfo& f) {
        sizes.push_back(f.size);
        return true;
    });
    EXPECT_EQ(sizes, std::vector<std::int64_t>{2});

    std::vector<x::archive_reginfo> regs;
    // -1 applies no app filter.
    reader.listRegs(-1, [&](const x::archive_reginfo& r) {
        regs.push_back(r);
        return true;
    });
    ASSERT_EQ(regs.size(), 2u);
    EXPECT_EQ(regs[0].root_key, sb::HKEY_CURRENT_USER);
    EXPECT_EQ(regs[0].size, 8u);
    EXPECT_EQ(regs[1].size, 0u);

    int visited = 0;
    // A callback returning false ends the listing: ++visited < 1 is false on the first row, so
    // only one of the two files is visited.
    reader.listFiles(-1, [&](const x::archive_fileinfo&) { return ++visited < 1; });
    EXPECT_EQ(visited, 1);
}

TEST(ArchiveReader, FailsClearlyOnNonArchivesAndNeverCreatesMissingFiles) {
    TempDir dir;
    sb::test::writeFile(dir.path() / "empty.bk", "");
    // An empty file opens as a database without tables; the failure comes at the first query, as
    // SQLite's message with its result code 1.
    sb::ArchiveReader reader(dir.str("empty.bk"));
    try {
        reader.countFiles();
        FAIL() << "expected a failure";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "no such table: files, ret=1");
    }

    // A missing file makes the constructor throw and is not created by the attempt.
    EXPECT_THROW(sb::ArchiveReader(dir.str("missing.bk")), std::runtime_error);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "missing.bk"));
}

TEST(ArchiveWriter, OpenExistingOnANonArchiveFailsAtTheFirstStatement) {
    TempDir dir;
    // 4096 bytes of 'x': openExisting() does not fail, the first statement does, with SQLite's
    // result code 26.
    sb::test::writeFile(dir.path() / "text.bk", std::string(4096, 'x'));
    sb::ArchiveWriter writer;
    writer.openExisting(dir.str("text.bk"));
    try {
        writer.loadExistingFiles();
        FAIL() << "expected a failure";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "file is not a database, ret=26");
    }
}
