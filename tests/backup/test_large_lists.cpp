// The lists a run holds for every file it meets, at the size of real homes (mail stores, font caches and source
// trees hold millions of small files): what each listed file and each stored row costs in memory, measured as
// the heap in use before and after.
#include "backup_fixture.h"

#include "archive/archive_writer.h"
#include "backup/file_scanner.h"

#include "support/temp_dir.h"

#include <malloc.h>
#include <sqlite3.h>

#include <string>
#include <tuple>

namespace sb::test {
namespace {

std::size_t heapInUse() {
    return mallinfo2().uordblks;
}

std::string pathOf(const std::string& root, int i) {
    return root + "/.local/share/mail/folder" + std::to_string(i / 1000) + "/cur/" + std::to_string(1700000000 + i) +
           ".eml";
}

// A new archive at path with rows files rows of one profile: row i for path(i), of the given size and time.
template <typename Row> void makeArchive(const std::string& path, const std::string& profile, int rows, Row row) {
    ArchiveWriter writer;
    ASSERT_TRUE(writer.create(path));
    writer.begin();
    const std::int64_t app = writer.appId(profile);
    for (int i = 0; i < rows; ++i) {
        const auto [file, size, seconds] = row(i);
        writer.insertFileRow(file, app, size, seconds);
    }
    writer.commit();
}

// A listed file costs its name and a few bytes more, not a string of its own holding its whole path.
TEST(LargeLists, AListedFileCostsLittleMoreThanItsName) {
    if (sb::test::kUnderAddressSanitizer)
        GTEST_SKIP() << "the sanitizer's allocator pads every block, so heap sizes say nothing here";
    constexpr int kFiles = 100000;
    const std::size_t before = heapInUse();
    FileScanner scanner;
    for (int i = 0; i < kFiles; ++i)
        scanner.addFile(1, pathOf("/home/someone", i));
    const std::size_t perFile = (heapInUse() - before) / kFiles;
    EXPECT_LT(perFile, 40u) << perFile << " bytes a file";
    ASSERT_EQ(scanner.items.size(), static_cast<std::size_t>(kFiles));
    EXPECT_EQ(scanner.items[54321].path, pathOf("/home/someone", 54321));
    EXPECT_EQ(scanner.items[kFiles - 1].app_id, 1);
}

// An update holds every row of the archive it updates, with an index by path: each row costs a few dozen bytes,
// and the decisions are those the rows call for.
TEST_F(BackupTest, AnUpdateHoldsEachStoredRowInAFewDozenBytes) {
    if (sb::test::kUnderAddressSanitizer)
        GTEST_SKIP() << "the sanitizer's allocator pads every block, so heap sizes say nothing here";
    constexpr int kRows = 50000;
    const std::string archive = dir.str("many.bk");
    const std::string home = dir.str("home");
    makeArchive(archive, "Mail", kRows, [&](int i) {
        return std::tuple<std::string, std::int64_t, std::int64_t>(pathOf(home, i), 100 + i % 7, 1700000000 + i);
    });
    ArchiveWriter writer;
    writer.openExisting(archive);
    writer.begin();
    // SQLite's page cache, which reading the rows fills, is its own and bounded whatever the archive's size.
    const std::size_t before = heapInUse() - static_cast<std::size_t>(sqlite3_memory_used());
    writer.prepareIncremental();
    const std::int64_t app = writer.appId("Mail");
    EXPECT_FALSE(writer.wouldStore(pathOf(home, 777), app, {100 + 777 % 7, 1700000000 + 777}));
    const std::size_t perRow = (heapInUse() - static_cast<std::size_t>(sqlite3_memory_used()) - before) / kRows;
    EXPECT_LT(perRow, 100u) << perRow << " bytes a row";

    EXPECT_TRUE(writer.wouldStore(pathOf(home, 777), app, {100 + 777 % 7, 1700000001 + 777}));
    EXPECT_TRUE(writer.wouldStore(pathOf(home, 777), app, {99, 1700000000 + 777}));
    EXPECT_FALSE(writer.wouldStore(pathOf(home, kRows - 1), app, {100 + (kRows - 1) % 7, 1700000000 + kRows - 1}));
    EXPECT_TRUE(writer.wouldStore(pathOf(home, kRows), app, {100, 1700000000}));
    EXPECT_TRUE(writer.hasStoredRow(pathOf(home, 0)));
    EXPECT_FALSE(writer.hasStoredRow(pathOf(home, 0) + "x"));
}

// A stored time is compared as the text it is: one that is not in the form this program writes never matches a
// file's time, so that file is stored again rather than taken for unchanged.
TEST_F(BackupTest, AStoredTimeInAnotherFormMatchesNoFileTime) {
    const std::string archive = dir.str("times.bk");
    const std::string home = dir.str("home");
    makeArchive(archive, "P", 4, [&](int i) {
        return std::tuple<std::string, std::int64_t, std::int64_t>(home + "/f" + std::to_string(i), 5, 1700000000);
    });
    // 1700000000 is 2023-Nov-14 22:13:20 UTC.
    query(archive, "update files set mod_time = '2023-Nov-14 22:13:20 ' where path_name like '%f1'");
    query(archive, "update files set mod_time = '2023-11-14 22:13:20' where path_name like '%f2'");
    query(archive, "update files set mod_time = '2023-Nov-14 22:13:2' where path_name like '%f3'");
    ArchiveWriter writer;
    writer.openExisting(archive);
    writer.begin();
    writer.prepareIncremental();
    const std::int64_t app = writer.appId("P");
    EXPECT_FALSE(writer.wouldStore(home + "/f0", app, {5, 1700000000}));
    for (int i = 1; i < 4; ++i)
        EXPECT_TRUE(writer.wouldStore(home + "/f" + std::to_string(i), app, {5, 1700000000})) << i;
}

} // namespace
} // namespace sb::test
