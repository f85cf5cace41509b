// What a backup must never lose: the previous archive when the disk fills up, and files whose names look like
// environment references.
#include "archive/archive_reader.h"
#include "backup_fixture.h"

#include <algorithm>
#include <filesystem>
#include <sys/mount.h>
#include <unistd.h>
#include <utime.h>

namespace sb::test {
namespace {

namespace fs = std::filesystem;

// A small tmpfs mounted for the test's lifetime; unavailable without the right to mount.
class SmallDisk {
public:
    SmallDisk(const fs::path& where, const std::string& size)
        : m_where(where) {
        fs::create_directories(where);
        m_mounted = ::mount("tmpfs", where.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
    }
    ~SmallDisk() {
        if (m_mounted)
            ::umount2(m_where.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool mounted() const { return m_mounted; }

private:
    fs::path m_where;
    bool m_mounted = false;
};

struct DiskFullCase {
    bool incremental;
    std::vector<std::size_t> sizes; // of the files stored in order; the large one does not fit
};

class DiskFull : public BackupTest, public ::testing::WithParamInterface<DiskFullCase> {};

// The disk fills up at the first, a middle or the last file: the run stops with the reason, commits nothing,
// and the previous archive is left byte for byte as it was, with no temporary file or journal beside it.
TEST_P(DiskFull, StopsTheRunAndLeavesThePreviousArchiveAsItWas) {
    SmallDisk disk(dir.path() / "disk", "3m");
    if (!disk.mounted())
        GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
    const DiskFullCase& c = GetParam();
    writeFile(dir.path() / "data/old.txt", "the previous backup");
    const std::string archive = dir.str("disk/backup.bk");
    const ProfileList profiles{{1, makeProfile("P", {dir.str("data")})}};
    BackupRequest request;
    request.selected_profiles = {"1"};
    request.output_path = archive;
    RecordingHost first;
    runJob(request, profiles, first);
    ASSERT_TRUE(request.success);
    const std::string before = readFile(archive);

    for (std::size_t i = 0; i < c.sizes.size(); ++i)
        writeFile(dir.path() / ("data/f" + std::to_string(i) + ".bin"),
                  randomBytes(c.sizes[i], static_cast<unsigned>(i)));
    request.incremental = c.incremental;
    RecordingHost host;
    runJob(request, profiles, host);

    EXPECT_FALSE(request.success);
    const auto texts = host.texts();
    EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [](const std::string& t) {
        return t.find("database or disk is full") != std::string::npos;
    })) << ::testing::PrintToString(texts);
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "Done."), 0);
    EXPECT_EQ(texts.back(), "Failed! Backup program cannot read files or registry items!");
    EXPECT_EQ(host.finished, 1);
    EXPECT_TRUE(readFile(archive) == before) << "the previous archive changed";
    EXPECT_EQ(folderNames(dir.path() / "disk"), std::vector<std::string>{"backup.bk"});
    EXPECT_EQ(query(archive, "select path_name from files"), std::vector<std::string>{dir.str("data/old.txt")});
}

constexpr std::size_t kSmall = 200 * 1024;
constexpr std::size_t kLarge = 6 * 1024 * 1024;

INSTANTIATE_TEST_SUITE_P(
    Cases, DiskFull,
    ::testing::Values(DiskFullCase{false, {kLarge, kSmall, kSmall}}, DiskFullCase{false, {kSmall, kLarge, kSmall}},
                      DiskFullCase{false, {kSmall, kSmall, kLarge}}, DiskFullCase{true, {kLarge, kSmall, kSmall}},
                      DiskFullCase{true, {kSmall, kLarge, kSmall}}, DiskFullCase{true, {kSmall, kSmall, kLarge}}));

class FileNames : public BackupTest, public ::testing::WithParamInterface<std::string> {};

// A file name is data: whatever "%" it holds, the file is stored under its own name (only the home folder is
// folded into %USERPROFILE%), and an update finds it again instead of storing it anew.
TEST_P(FileNames, AreStoredAsTheyAreAndFoundAgainByAnUpdate) {
    const std::string name = GetParam();
    ScopedEnv user("USER", "someone");
    writeFile(dir.path() / "home/names" / name, "content of " + name);
    const ProfileList profiles{{1, makeProfile("P", {"%USERPROFILE%/names"})}};
    BackupRequest request;
    request.selected_profiles = {"1"};
    request.output_path = dir.str("names.bk");
    RecordingHost host;
    runJob(request, profiles, host);
    ASSERT_TRUE(request.success) << ::testing::PrintToString(host.texts());
    EXPECT_EQ(query(request.output_path, "select path_name, size from files"),
              std::vector<std::string>{"%USERPROFILE%/names/" + name + "|" + std::to_string(11 + name.size())});

    request.incremental = true;
    RecordingHost update;
    runJob(request, profiles, update);
    EXPECT_TRUE(request.success);
    EXPECT_TRUE(update.progress.empty()) << "an unchanged file was stored again";
    EXPECT_EQ(query(request.output_path, "select count(*) from files"), std::vector<std::string>{"1"});
}

INSTANTIATE_TEST_SUITE_P(Cases, FileNames,
                         ::testing::Values("50%HOME%off.txt", "x%HOME%y", "a%USER%b", "%UNDEFINED%", "100%", "%%",
                                           "%USERPROFILE%x"));

// A selection that finds nothing (a mistyped profile, a missing folder) never replaces an archive with an empty
// one; where no archive exists, the empty one is written as before.
TEST_F(BackupTest, NothingFoundLeavesAnExistingArchiveAlone) {
    writeFile(dir.path() / "data/a.txt", "alpha");
    BackupRequest request;
    request.selected_profiles = {"1"};
    request.output_path = dir.str("out.bk");
    RecordingHost first;
    runJob(request, {{1, makeProfile("P", {dir.str("data")})}}, first);
    ASSERT_TRUE(request.success);
    const std::string before = readFile(request.output_path);

    RecordingHost host;
    BackupJob job(request, {{1, makeProfile("P", {dir.str("missing")})}}, host);
    job.run();
    EXPECT_TRUE(job.nothingFound());
    EXPECT_FALSE(request.success);
    EXPECT_TRUE(host.hasError("Nothing to back up: the archive at the output path is left as it was."));
    EXPECT_TRUE(readFile(request.output_path) == before);
    EXPECT_EQ(folderNames(dir.path()), (std::vector<std::string>{"data", "home", "out.bk", "registry"}));
}

} // namespace
} // namespace sb::test
