// What a backup must never lose: the previous archive when the disk fills up, and files whose names look like
// environment references.
#include "archive/archive_reader.h"
#include "backup_fixture.h"
#include "restore/restore_engine.h"
#include "support/small_disk.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stop_token>
#include <unistd.h>
#include <utime.h>

namespace sb::test {
namespace {

namespace fs = std::filesystem;

struct DiskFullCase {
    bool incremental;
    std::vector<std::size_t> sizes; // of the files stored in order; the large one does not fit
};

class DiskFull : public BackupTest, public ::testing::WithParamInterface<DiskFullCase> {};

// The disk fills up at the first, a middle or the last file: the run stops with the reason, commits nothing,
// and the previous archive is left byte for byte as it was, with no temporary file or journal beside it.
TEST_P(DiskFull, StopsTheRunAndLeavesThePreviousArchiveAsItWas) {
    SmallDisk disk(dir.path() / "disk", "size=3m");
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

// A first run backs up folder under one profile into archive; returns the archive's bytes.
std::string firstArchive(BackupRequest& request, const std::string& archive, const std::string& folder) {
    request.selected_profiles = {"1"};
    request.output_path = archive;
    RecordingHost host;
    runJob(request, {{1, makeProfile("P", {folder})}}, host);
    EXPECT_TRUE(request.success);
    return readFile(request.output_path);
}

// Content that differs at every position of a chunk from the content at the same place of another seed.
std::string patterned(std::size_t size, unsigned seed) {
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        out[i] = static_cast<char>((i % 251) ^ (i / 4096) ^ seed);
    return out;
}

struct ChangeCase {
    const char* name;
    unsigned threads;        // 1 reads on the run's own thread; 2 reads ahead in the content pipeline
    std::size_t startSize;   // when the run opens the file
    std::size_t changedSize; // after the first chunk was stored
};

class ChangedWhileRead : public BackupTest, public ::testing::WithParamInterface<ChangeCase> {};

// The file grows or shrinks once its first chunk is stored (the reader is then at most a few chunks ahead, so
// the change lies in what it has still to read): the run stores the file as read, with the bytes stored as its
// size, says so in the log, and a restore brings back exactly the file as it now is.
TEST_P(ChangedWhileRead, IsStoredAsReadAndRestoresWhole) {
    const ChangeCase& c = GetParam();
    const fs::path file = dir.path() / "data/live.bin";
    writeFile(file, patterned(c.startSize, 1));
    BackupRequest request;
    request.selected_profiles = {"1"};
    request.output_path = dir.str("out.bk");
    request.threads = c.threads;
    RecordingHost host;
    bool changed = false;
    host.onProgress = [&](int) {
        if (changed)
            return;
        changed = true;
        if (c.changedSize > c.startSize) {
            std::ofstream out(file, std::ios::binary | std::ios::app);
            out << patterned(c.changedSize - c.startSize, 2);
        } else {
            fs::resize_file(file, c.changedSize);
        }
    };
    runJob(request, {{1, makeProfile("P", {dir.str("data")})}}, host);
    ASSERT_TRUE(changed);
    EXPECT_TRUE(request.success);
    const std::vector<std::string> texts = host.texts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), "File changed while it was read: " + file.string()), texts.end());
    EXPECT_EQ(query(request.output_path, "select size from files"),
              (std::vector<std::string>{std::to_string(c.changedSize)}));

    const std::string now = readFile(file);
    ASSERT_EQ(now.size(), c.changedSize);
    ArchiveReader archive(request.output_path);
    RestoreOptions options;
    options.targetRoot = dir.str("restored");
    int restored = 0;
    archive.listFiles(-1, [&](const x::archive_fileinfo& record) {
        const fs::path target = restoreTargetPath(record.path_name, options);
        fs::create_directories(target.parent_path());
        RestoreFileContent(archive, record, target.string(), options);
        EXPECT_TRUE(readFile(target) == now);
        ++restored;
        return true;
    });
    EXPECT_EQ(restored, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChangedWhileRead,
    ::testing::Values(ChangeCase{"GrowsOwnThread", 1, 3 * kChunkSize + 17, 5 * kChunkSize / 2 + 4 * kChunkSize},
                      ChangeCase{"ShrinksOwnThread", 1, 3 * kChunkSize + 17, 3 * kChunkSize / 2},
                      ChangeCase{"GrowsPipeline", 2, 10 * kChunkSize, 12 * kChunkSize + 333},
                      ChangeCase{"ShrinksPipeline", 2, 10 * kChunkSize, 7 * kChunkSize + kChunkSize / 2}),
    [](const ::testing::TestParamInfo<ChangeCase>& info) { return std::string(info.param.name); });

class ArchiveInUse : public BackupTest, public ::testing::WithParamInterface<bool> {};

// While another run holds the archive's lock, a run (new or update) waits a moment and then fails saying so,
// without touching the archive or anything beside it; once the lock is free the same run goes through.
TEST_P(ArchiveInUse, FailsSayingSoAndChangesNothing) {
    writeFile(dir.path() / "data/a.txt", "alpha");
    BackupRequest request;
    const std::string before = firstArchive(request, dir.str("out.bk"), dir.str("data"));
    const ProfileList profiles{{1, makeProfile("P", {dir.str("data")})}};
    writeFile(dir.path() / "data/b.txt", "beta");

    request.incremental = GetParam();
    ArchiveLock other;
    ASSERT_EQ(other.acquire(request.output_path, std::chrono::milliseconds(0)), ArchiveLock::Result::Locked);
    const std::vector<std::string> names = folderNames(dir.path());
    RecordingHost host;
    BackupJob job(request, profiles, host);
    job.run();
    EXPECT_FALSE(job.archiveReady());
    EXPECT_FALSE(request.success);
    ASSERT_EQ(host.lines.size(), 2u);
    EXPECT_EQ(host.lines[0].text, "Create archive");
    EXPECT_EQ(host.lines[1].mark, LogMark::Error);
    EXPECT_EQ(host.lines[1].text, "The archive is in use by another backup.");
    EXPECT_TRUE(readFile(request.output_path) == before);
    EXPECT_EQ(folderNames(dir.path()), names);

    other.release();
    RecordingHost again;
    runJob(request, profiles, again);
    EXPECT_TRUE(request.success);
    EXPECT_EQ(query(request.output_path, "select count(*) from files"), std::vector<std::string>{"2"});
    EXPECT_EQ(folderNames(dir.path()), (std::vector<std::string>{"data", "home", "out.bk", "registry"}))
        << "the lock file goes with the run";
}

INSTANTIATE_TEST_SUITE_P(Modes, ArchiveInUse, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Update" : "NewArchive");
                         });

struct CancelCase {
    const char* name;
    bool smallFirst;       // the small file is stored before the stop; else the stop cuts the large one short
    bool partialNameTaken; // someone's file already has the first name a kept run takes
};

class CancelOverArchive : public BackupTest, public ::testing::WithParamInterface<CancelCase> {};

// A new-mode run cancelled at the first chunk of the large file never replaces the archive at its path: what it
// stored is kept apart beside it under a name nobody's file has, with a line saying where, or, when it had stored
// nothing, nothing is kept.
TEST_P(CancelOverArchive, LeavesThePreviousArchiveByteForByte) {
    const CancelCase& c = GetParam();
    writeFile(dir.path() / "old/kept.txt", "the only copy");
    BackupRequest request;
    const std::string before = firstArchive(request, dir.str("out.bk"), dir.str("old"));

    writeFile(dir.path() / "new/small.txt", "small");
    writeFile(dir.path() / "new/large.bin", patterned(3 * kChunkSize, 3));
    std::vector<std::string> paths{dir.str("new/large.bin"), dir.str("new/small.txt")};
    if (c.smallFirst)
        std::swap(paths[0], paths[1]);
    request.threads = 1;
    if (c.partialNameTaken)
        writeFile(dir.path() / "out.partial.bk", "someone's file");
    std::stop_source stop;
    RecordingHost host;
    // The first chunk of the large file is stored after the whole small one, or first of all.
    int chunks = 0;
    host.onProgress = [&](int) {
        if (++chunks == (c.smallFirst ? 2 : 1))
            stop.request_stop();
    };
    BackupJob job(request, {{1, makeProfile("P", paths)}}, host);
    job.run(stop.get_token());
    ASSERT_TRUE(job.cancelled());

    EXPECT_TRUE(readFile(request.output_path) == before);
    const std::string keptAs = dir.str(c.partialNameTaken ? "out.partial-2.bk" : "out.partial.bk");
    std::vector<std::string> names{"home", "new", "old", "out.bk", "registry"};
    if (c.partialNameTaken) {
        EXPECT_EQ(readFile(dir.path() / "out.partial.bk"), "someone's file");
        names.push_back("out.partial.bk");
    }
    if (c.smallFirst)
        names.push_back(fs::path(keptAs).filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(folderNames(dir.path()), names);
    const std::vector<std::string> texts = host.texts();
    if (c.smallFirst) {
        EXPECT_EQ(job.keptAs(), keptAs);
        EXPECT_NE(std::find(texts.begin(), texts.end(),
                            "Cancelled: " + request.output_path +
                                " is left as it was; what this run stored is kept "
                                "in " +
                                keptAs),
                  texts.end())
            << ::testing::PrintToString(texts);
        EXPECT_EQ(query(keptAs, "select path_name from files"), std::vector<std::string>{dir.str("new/small.txt")});
    } else {
        EXPECT_TRUE(job.keptAs().empty());
        EXPECT_TRUE(job.discarded());
        EXPECT_NE(std::find(texts.begin(), texts.end(),
                            "Cancelled before anything was stored: " + request.output_path + " is left as it was"),
                  texts.end())
            << ::testing::PrintToString(texts);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, CancelOverArchive,
                         ::testing::Values(CancelCase{"SomethingStored", true, false},
                                           CancelCase{"PartialNameTaken", true, true},
                                           CancelCase{"NothingStored", false, false}),
                         [](const ::testing::TestParamInfo<CancelCase>& info) { return std::string(info.param.name); });

// The names a kept run tries: ".partial" before the extension, then numbered.
TEST(ApartName, MarksTheNameBeforeItsExtension) {
    EXPECT_EQ(apartName("/b/x.bk", 1), "/b/x.partial.bk");
    EXPECT_EQ(apartName("/b/x.bk", 3), "/b/x.partial-3.bk");
    EXPECT_EQ(apartName("/b/.hidden", 1), "/b/.hidden.partial");
    EXPECT_EQ(apartName("x.tar.bk", 2), "x.tar.partial-2.bk");
    EXPECT_EQ(apartName("noext", 1), "noext.partial");
}

// A selection that finds nothing (a mistyped profile, a missing folder) never replaces an archive with an empty
// one; where no archive exists, the empty one is written as before.
TEST_F(BackupTest, NothingFoundLeavesAnExistingArchiveAlone) {
    writeFile(dir.path() / "data/a.txt", "alpha");
    BackupRequest request;
    const std::string before = firstArchive(request, dir.str("out.bk"), dir.str("data"));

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
