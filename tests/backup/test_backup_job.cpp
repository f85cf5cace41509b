// The archive creation job, run on real folders into real archives.
#include "backup/custom_items.h"
#include "backup_fixture.h"
#include "common/util.h"
#include "support/scoped_mount.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

namespace sb::test {
namespace {

namespace fs = std::filesystem;

// Builds a request that selects the given profile ids and writes to output; every other field
// keeps its default, so each test sets only what it needs, such as incremental or
// include_custom_items.
BackupRequest requestFor(const std::string& output, std::vector<std::string> ids) {
    BackupRequest r;
    r.selected_profiles = std::move(ids);
    r.output_path = output;
    return r;
}

// A profile whose only folder is missing still yields a complete, successful run: the archive
// holds the profile's row but no files.
TEST_F(BackupTest, ProfileWithMissingFolderLogsTheCleanSequence) {
    const std::string out = dir.str("out.bk");
    BackupRequest request = requestFor(out, {"1"});
    RecordingHost host;
    runJob(request, {{1, makeProfile("Only", {dir.str("missing-folder")})}}, host);

    // The full log of a run with nothing to scan, in order; "Total 0 bytes" comes from the scan
    // step, and "Done." is the last line.
    EXPECT_EQ(host.texts(),
              (std::vector<std::string>{"Create archive", "Scanning ...", "Total 0 bytes",
                                        "Backing up registry items ...", "Backing up files ...", "Done."}));
    // No line of this run may carry an error mark, not even for the missing folder.
    for (const auto& line : host.lines)
        EXPECT_EQ(line.mark, LogMark::Info) << line.text;
    EXPECT_TRUE(request.success);
    // The host is told exactly once that the job finished.
    EXPECT_EQ(host.finished, 1);
    EXPECT_EQ(query(out, "select id, name from apps"), (std::vector<std::string>{"1|Only"}));
    EXPECT_TRUE(query(out, "select id from files").empty());
}

// Only the selected profiles are stored; profile 2 shares p1 with profile 1 but is not selected,
// so a.txt appears once.
TEST_F(BackupTest, StoresSelectedProfilesFilesRegistryAndCustomItems) {
    writeFile(dir.path() / "p1/a.txt", "alpha");
    writeFile(dir.path() / "p3/c.txt", "gamma");
    writeFile(dir.path() / "custom/desktop.ini", "kept when named directly");
    {
        RegKey key;
        ASSERT_EQ(regCreateKey(HKEY_CURRENT_USER, "Software\\App\\Sub", key.put()), ERROR_SUCCESS);
        ASSERT_EQ(regSetDword(key.get(), "A", 1), ERROR_SUCCESS);
        RegKey custom;
        ASSERT_EQ(regCreateKey(HKEY_CURRENT_USER, kCustomPathsKey, custom.put()), ERROR_SUCCESS);
        ASSERT_EQ(regSetString(custom.get(), "0", dir.str("custom/desktop.ini")), ERROR_SUCCESS);
    }
    const std::string out = dir.str("out.bk");
    // " 3" reads as 3 and "1x" as 1; "abc" reads as 0 and selects nothing.
    BackupRequest request = requestFor(out, {" 3", "abc", "1x"});
    // With custom items on, the path listed under kCustomPathsKey is stored under its own app,
    // even though it names a desktop.ini file.
    request.include_custom_items = true;
    RecordingHost host;
    runJob(request,
           {{3, makeProfile("Three", {dir.str("p3")})},
            {1, makeProfile("One", {dir.str("p1")}, {{HKEY_CURRENT_USER, "Software\\App"}})},
            {2, makeProfile("Two", {dir.str("p1")})}},
           host);

    ASSERT_TRUE(request.success);
    // The archive numbers its apps afresh: One gets 1, Three 2 and the custom items 3, so these
    // ids are not the profile keys 1 and 3.
    EXPECT_EQ(query(out, "select id, name from apps order by id"),
              (std::vector<std::string>{"1|One", "2|Three", "3|Custom items"}));
    EXPECT_EQ(query(out, "select app_id, path_name, size from files order by id"),
              (std::vector<std::string>{"1|" + dir.str("p1/a.txt") + "|5", "2|" + dir.str("p3/c.txt") + "|5",
                                        "3|" + dir.str("custom/desktop.ini") + "|24"}));
    // The registry item stores the key and each subkey under it as separate rows, both under app
    // 1.
    EXPECT_EQ(query(out, "select app_id, path_name from regs order by id"),
              (std::vector<std::string>{"1|Software\\App", "1|Software\\App\\Sub"}));
    EXPECT_EQ(query(out, "select count(*) from boxes where box_type = 1"), (std::vector<std::string>{"1"}));
    const auto texts = host.texts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Scanning custom items ..."), texts.end());
    // The total is the sum of the three stored sizes: 5 for a.txt, 5 for c.txt and 24 for
    // desktop.ini, giving 34.
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Total 34 bytes"), texts.end());
}

// A script that declares a way into the kernel's views (by mistake or to be thorough) must not make a backup read
// hundreds of thousands of live files: each such path is left out with one line, the rest is backed up.
TEST_F(BackupTest, DeclaredPathsInVirtualFileSystemsAreLeftOutWithOneLineEach) {
    writeFile(dir.path() / "data/a.txt", "alpha");
    // Mounts a real proc under a private folder; the test needs that folder to show that such a
    // mount is refused by where it lies, not by how its path is spelled.
    ScopedMount proc("proc", dir.path() / "chroot/proc");
    if (!proc.ready())
        GTEST_SKIP() << "mounting proc needs root";
    fs::create_directory_symlink("/proc/self", dir.path() / "self-link");
    // The last three entries do not begin with /proc, /sys or /dev as text. They reach those
    // systems only through "..", a link or a mount, and each is still expected to be refused.
    const std::vector<std::string> refused = {"/proc/self",         "/sys/kernel",        "/dev",
                                              "/proc/../proc/self", dir.str("self-link"), dir.str("chroot/proc"),
                                              "/proc/1/environ"};
    std::vector<std::string> paths = refused;
    paths.push_back(dir.str("data"));
    const std::string out = dir.str("out.bk");
    BackupRequest request = requestFor(out, {"1"});
    request.include_custom_items = true;
    {
        RegKey custom;
        ASSERT_EQ(regCreateKey(HKEY_CURRENT_USER, kCustomPathsKey, custom.put()), ERROR_SUCCESS);
        ASSERT_EQ(regSetString(custom.get(), "0", "/sys"), ERROR_SUCCESS);
    }
    RecordingHost host;
    // The profile declares every refused path and then data, so the run must go on past all of
    // them and store data/a.txt.
    runJob(request, {{1, makeProfile("Everything", paths)}}, host);

    EXPECT_TRUE(request.success);
    EXPECT_EQ(query(out, "select path_name from files"), (std::vector<std::string>{dir.str("data/a.txt")}));
    std::vector<std::string> skipped;
    for (const auto& line : host.lines) {
        // Skip lines are plain information, not errors, which is why request.success can stay
        // true.
        if (line.text.starts_with("Skipped ")) {
            EXPECT_EQ(line.mark, LogMark::Info) << line.text;
            skipped.push_back(line.text);
        }
    }
    std::vector<std::string> expected;
    for (const std::string& path : refused)
        expected.push_back("Skipped " + path +
                           ": it lies in a virtual file system of the system (/proc, /sys or /dev)");
    // The custom item "/sys" is checked after the profile's paths, so its line comes last among
    // the skips.
    expected.push_back("Skipped /sys: it lies in a virtual file system of the system (/proc, /sys or /dev)");
    EXPECT_EQ(skipped, expected);
    EXPECT_EQ(host.texts().back(), "Done.");
}

// No file has a name with a NUL character in it; the system would take the text before it for the path and back
// up another file than the one named. Such a path is left out, and the line shows it whole.
TEST_F(BackupTest, APathHoldingANulCharacterIsLeftOutAndShownWhole) {
    writeFile(dir.path() / "data/a.txt", "alpha");
    // A path with a NUL after "data": a call that stopped at the NUL would back up data itself
    // instead of refusing the path.
    const std::string cut = dir.str("data") + std::string(1, '\0') + "/../secret";
    const std::string out = dir.str("out.bk");
    BackupRequest request = requestFor(out, {"1"});
    RecordingHost host;
    runJob(request, {{1, makeProfile("P", {cut, dir.str("data/a.txt")})}}, host);

    EXPECT_TRUE(request.success);
    EXPECT_EQ(query(out, "select path_name from files"), (std::vector<std::string>{dir.str("data/a.txt")}));
    const std::vector<std::string> texts = host.texts();
    // In the log the NUL is written as the four characters \x00, so the rest of the path stays
    // visible.
    const std::string line = "Skipped " + dir.str("data") + "\\x00/../secret: a path cannot hold a NUL character";
    // Exactly one line is expected, so the path is refused once, not once per step.
    EXPECT_EQ(std::count(texts.begin(), texts.end(), line), 1) << ::testing::PrintToString(texts);
}

TEST_F(BackupTest, OutputFileInsideABackedUpFolderIsNotStoredInItself) {
    writeFile(dir.path() / "data/a.txt", "a");
    const std::string out = dir.str("data/out.bk");
    fs::create_directory_symlink(dir.path() / "data", dir.path() / "alias");
    // A new run and then two updates: each update starts with the archive already present inside
    // data, and it must still leave the archive out.
    for (bool incremental : {false, true, true}) {
        BackupRequest request = requestFor(out, {"1"});
        request.incremental = incremental;
        RecordingHost host;
        // The archive is reached through a link as well: it is recognised as the same file.
        runJob(request, {{1, makeProfile("P", {dir.str("data"), dir.str("alias/out.bk")})}}, host);
        ASSERT_TRUE(request.success);
        EXPECT_EQ(query(out, "select path_name from files"), (std::vector<std::string>{dir.str("data/a.txt")}));
    }
}

TEST_F(BackupTest, FileThatCannotBeReadIsReportedAndTheRunGoesOn) {
    writeFile(dir.path() / "data/gone.txt", "soon removed");
    writeFile(dir.path() / "data/kept.txt", "kept");
    const std::string out = dir.str("out.bk");
    BackupRequest request = requestFor(out, {"1"});
    RecordingHost host;
    // The file is removed after the scan has counted it but before it is read, so the run hits a
    // read failure mid-run.
    host.onLog = [&](const std::string& text) {
        if (text == "Backing up files ...")
            fs::remove(dir.path() / "data/gone.txt");
    };
    runJob(request, {{1, makeProfile("P", {dir.str("data")})}}, host);

    // One unreadable file makes the whole run report failure, yet the readable file is still
    // stored.
    EXPECT_FALSE(request.success);
    EXPECT_TRUE(
        host.hasError("Cannot read file: " + dir.str("data/gone.txt") + ", reason: Cannot open file for read!"));
    EXPECT_EQ(host.lines.back().text, "Failed! Backup program cannot read files or registry items!");
    EXPECT_EQ(host.lines.back().mark, LogMark::Error);
    EXPECT_EQ(query(out, "select path_name from files"), (std::vector<std::string>{dir.str("data/kept.txt")}));
}

TEST_F(BackupTest, FileEmptyAtScanTimeGivesFullPercentageNotADivisionByZero) {
    // Scanned at size 0 and grown to 5000 bytes before reading: processed 5000 over total 0 would
    // divide by zero, so the percentage is reported as 100.
    writeFile(dir.path() / "data/grows.txt", "");
    const std::string out = dir.str("out.bk");
    BackupRequest request = requestFor(out, {"1"});
    RecordingHost host;
    host.onLog = [&](const std::string& text) {
        if (text == "Backing up files ...")
            writeFile(dir.path() / "data/grows.txt", std::string(5000, 'g'));
    };
    runJob(request, {{1, makeProfile("P", {dir.str("data")})}}, host);
    ASSERT_TRUE(request.success);
    EXPECT_EQ(host.progress, (std::vector<int>{100}));
    EXPECT_EQ(host.statuses, (std::vector<std::string>{"5,000 bytes processed / 0 bytes total, 100% completed ..."}));
}

struct PercentCase {
    std::int64_t processed;
    std::int64_t total;
    int expected;
};

class Percentage : public ::testing::TestWithParam<PercentCase> {};

// Each case gives processed, total and the expected percentage.
TEST_P(Percentage, IsTruncatedAndStaysWithinTheBar) {
    EXPECT_EQ(BackupJob::percentage(GetParam().processed, GetParam().total), GetParam().expected);
}

// 1/3 truncates to 33 and 199/200 to 99. 300/200 is capped at 100. With a zero total, 0 processed
// gives 0 and anything more gives 100. The 5e12/1e13 case checks that large byte counts still give
// 50.
INSTANTIATE_TEST_SUITE_P(Cases, Percentage,
                         ::testing::Values(PercentCase{0, 0, 0}, PercentCase{1, 0, 100}, PercentCase{1, 3, 33},
                                           PercentCase{1024000, 5120000, 20}, PercentCase{199, 200, 99},
                                           PercentCase{300, 200, 100},
                                           PercentCase{5'000'000'000'000, 10'000'000'000'000, 50}));

TEST(BackupJobText, StatusTextGroupsDigits) {
    // Digits are grouped in threes with commas; the percentage is passed in and printed as given.
    EXPECT_EQ(BackupJob::statusText(1024000, 5120000, 20),
              "1,024,000 bytes processed / 5,120,000 bytes total, 20% completed ...");
    // A run with nothing to store still finishes at 100%.
    EXPECT_EQ(BackupJob::finishedStatusText(0), "0 bytes processed / 0 bytes total, 100% completed ...");
}

TEST_F(BackupTest, CancelDuringALargeFileCommitsWhatWasStoredAndDropsThePartialFile) {
    writeFile(dir.path() / "first.txt", "stored before the cancel");
    // Three chunks, so a stop during the first chunk leaves two chunks still to read.
    writeFile(dir.path() / "large.bin", randomBytes(3 * kChunkSize));
    writeFile(dir.path() / "after.txt", "never reached");
    const std::string out = dir.str("out.bk");
    BackupRequest request = requestFor(out, {"1"});
    RecordingHost host;
    std::stop_source stopper;
    // The first progress call is first.txt; the second is the large file's first chunk, where the
    // stop is requested.
    host.onProgress = [&](int) {
        if (host.progress.size() == 2) // the first chunk of the large file
            stopper.request_stop();
    };
    BackupJob job(request, {{1, makeProfile("P", {dir.str("first.txt"), dir.str("large.bin"), dir.str("after.txt")})}},
                  host);
    // The job runs on its own thread with the stop_source's token, as a front end would drive it.
    std::jthread worker([&](std::stop_token) { job.run(stopper.get_token()); });
    worker.join();

    EXPECT_EQ(host.finished, 1);
    // Progress count 2 shows the job checks the token after each chunk and reads no further chunk
    // or file.
    EXPECT_EQ(host.progress.size(), 2u); // nothing is stored after the chunk that saw the cancel
    EXPECT_TRUE(request.success);
    EXPECT_EQ(host.lines.back().text, "Done.");
    EXPECT_EQ(query(out, "select path_name from files"), (std::vector<std::string>{dir.str("first.txt")}));
    // A cancelled run still commits, keeping first.txt and dropping the half-read large file.
    EXPECT_EQ(query(out, "select count(*) from boxes"), (std::vector<std::string>{"1"}));
}

TEST_F(BackupTest, MissingOutputFolderEndsWithTheCreationFailure) {
    const std::string out = dir.str("no/such/folder/out.bk");
    BackupRequest request = requestFor(out, {"1"});
    // Set to true first, so the assertion below proves the job clears it on failure.
    request.success = true;
    RecordingHost host;
    BackupJob job(request, {{1, makeProfile("P", {})}}, host);
    job.run();
    EXPECT_FALSE(job.archiveReady());
    EXPECT_FALSE(request.success);
    EXPECT_EQ(host.finished, 1);
    // Three lines: the opening line, the creation-failure line at index 1 (marked Info), and the
    // reason, marked as an error.
    ASSERT_EQ(host.lines.size(), 3u);
    EXPECT_EQ(host.lines[1].text, kCreateFailedLine);
    EXPECT_EQ(host.lines[1].mark, LogMark::Info);
    EXPECT_TRUE(host.hasError("Reason: the folder \"" + dir.str("no/such/folder") + "\" does not exist"));
    // No archive file is left at the output path.
    EXPECT_FALSE(fs::exists(out));
}

TEST(JobLog, SavedFormMarksErrorsAndEndsWithCrLf) {
    // An error line gets the "[err]" prefix and an info line none; both join time and text with
    // ":" and end with CR LF.
    EXPECT_EQ(savedLogLine({LogMark::Error, "2012-Mar-05 14:03:27", "Cannot commit!"}),
              "[err]2012-Mar-05 14:03:27:Cannot commit!\r\n");
    EXPECT_EQ(savedLogLine({LogMark::Info, "2012-Mar-05 14:03:28", "Done."}), "2012-Mar-05 14:03:28:Done.\r\n");

    TempDir dir;
    const std::string path = dir.str("backup.log");
    ASSERT_TRUE(saveLog(path, {{LogMark::Info, "T1", "a"}, {LogMark::Error, "T2", "b"}}));
    EXPECT_EQ(readFile(path), "T1:a\r\n[err]T2:b\r\n");
    // saveLog returns false when the folder does not exist.
    EXPECT_FALSE(saveLog(dir.str("missing/backup.log"), {}));
}

// A file name may hold a line break or a terminal's escape sequence; the saved log keeps each line one line.
TEST(JobLog, SavedLinesEscapeControlCharacters) {
    // A newline and ESC become \x0a and \x1b, so a file name cannot start a new log line or send a
    // terminal command.
    EXPECT_EQ(savedLogLine({LogMark::Info, "T", "File a\necho INJECTED-LINE\x1b[2J"}),
              "T:File a\\x0aecho INJECTED-LINE\\x1b[2J\r\n");
}

} // namespace
} // namespace sb::test
