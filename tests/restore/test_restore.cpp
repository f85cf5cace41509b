// The restore engine: real archives made by the backup job or written row by row, restored into a temporary
// home folder and a temporary registry folder.
#include "archive_fixture.h"
#include "backup/backup_job.h"
#include "common/temp_names.h"
#include "page_host.h"
#include "platform/registry.h"
#include "platform/settings.h"
#include "restore/erase_pass.h"
#include "restore/restore_engine.h"
#include "restore/trash.h"
#include "support/other_user.h"
#include "support/run_process.h"
#include "support/small_disk.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <future>
#include <random>

namespace fs = std::filesystem;

namespace sb {
namespace {

using test::ScopedEnv;
using test::TempDir;

// Records each callback of a Restore Selected run so a test can compare the exact lines, the
// percentages in the order they came and the number of done calls; the worker tests derive from it
// and add their own reaction to a line or to done.
class SelectionHost : public RestoreSelectionHost {
public:
    // Each line keeps its image beside its text, because the tests tell failures from successes by
    // kLineFailure and kLineSuccess rather than by wording.
    void restoreLine(int image, const std::string& text) override { lines.push_back({image, text}); }
    void restorePercent(int percent) override { percents.push_back(percent); }
    // Counted rather than flagged, so a second done notification would show as 2 and fail every
    // test that expects exactly 1.
    void restoreDone() override { ++done; }

    std::vector<Line> lines;
    std::vector<int> percents;
    int done = 0;
};

// Drops status, progress and finish calls and keeps only the texts logged as errors, which the
// backup steps print when request.success comes back false.
class NullBackupHost : public BackupHost {
public:
    void jobLog(LogMark mark, const std::string& text) override {
        if (mark == LogMark::Error)
            errors.push_back(text);
    }
    void jobStatus(const std::string&) override {}
    void jobProgress(int) override {}
    void jobFinished() override {}
    std::vector<std::string> errors;
};

// Seeding the Mersenne Twister makes the content repeatable for a seed, so a test can rebuild the
// expected file from the same call; every byte is one of 0 to 6.
std::string randomBytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s)
        c = static_cast<char>(gen() % 7); // compressible but not trivial
    return s;
}

// Returns one of two markers instead of failing, so a single comparison tells a missing key ("<no
// key>") from a key that lacks the value ("<no value>"); tests use "<no key>" to show a refused
// key was never created.
std::string queryString(const std::string& key, const std::string& name) {
    RegKey k;
    if (regOpenKey(HKEY_CURRENT_USER, key, k.put()) != ERROR_SUCCESS)
        return "<no key>";
    std::string text;
    if (regGetString(k.get(), name, &text) != ERROR_SUCCESS)
        return "<no value>";
    return text;
}

// Every file and registry record of the archive, as Restore Selected gets them with every row checked.
std::pair<FileRecordList, RegRecordList> everyRecord(ArchiveReader& archive) {
    FileRecordList files;
    RegRecordList regs;
    // Both callbacks return true to go on listing; the tests that want only the first record
    // return false instead. Each record is copied into its own shared_ptr because the lists
    // restoreBySelection takes hold pointers.
    archive.listFiles(-1, [&](const x::archive_fileinfo& f) {
        files.push_back(std::make_shared<x::archive_fileinfo>(f));
        return true;
    });
    archive.listRegs(-1, [&](const x::archive_reginfo& r) {
        regs.push_back(std::make_shared<x::archive_reginfo>(r));
        return true;
    });
    return {files, regs};
}

// One home folder and registry folder to back up from, another to restore into.
class RestoreFixture : public ::testing::Test {
protected:
    // home1 is where a backup reads from and home2 where most restores write; both lie in the
    // temporary folder, so each test starts without files or keys.
    fs::path home1() const { return dir.path() / "home1"; }
    fs::path home2() const { return dir.path() / "home2"; }

    // Emplacing into an engaged optional destroys the previous ScopedEnv first, so a test can
    // switch from the backup home to the restore home partway. Both folders are created at once so
    // a test can write live files or keys there before any restore runs.
    void useHome(const fs::path& home, const fs::path& registry) {
        homeEnv.emplace("HOME", home.string());
        regEnv.emplace("STOWBOX_REGISTRY", registry.string());
        fs::create_directories(home);
        fs::create_directories(registry);
    }

    TempDir dir;
    // Folder references such as %USERPROFILE% and %APPDATA% are meant to follow the HOME that
    // useHome sets, so these variables of the machine running the tests are taken out of play for
    // every test of the fixture.
    ScopedEnv userProfile{"USERPROFILE", ""};
    ScopedEnv xdgData{"XDG_DATA_HOME", ""};
    ScopedEnv xdgConfig{"XDG_CONFIG_HOME", ""};
    ScopedEnv appData{"APPDATA", ""};
    ScopedEnv localAppData{"LOCALAPPDATA", ""};
    std::optional<ScopedEnv> homeEnv;
    std::optional<ScopedEnv> regEnv;

    // Runs after the member initialisers, so the variables are gone before any test body or
    // useHome call.
    void SetUp() override {
        ::unsetenv("USERPROFILE");
        ::unsetenv("XDG_DATA_HOME");
        ::unsetenv("XDG_CONFIG_HOME");
        ::unsetenv("APPDATA");
        ::unsetenv("LOCALAPPDATA");
    }
};

// A real backup job followed by a restore into a second home and registry. The big file of 2 ×
// kChunkSize + 12345 bytes spans three chunks, so content is put back together across boxes.
TEST_F(RestoreFixture, BackupThenRestoreIntoAnotherHomeAndRegistry) {
    useHome(home1(), dir.path() / "reg1");
    const std::string big = randomBytes(2 * kChunkSize + 12345, 1);
    test::writeFile(home1() / "data/big.bin", big);
    test::writeFile(home1() / "data/empty.txt", "");
    test::writeFile(home1() / "data/sub/deeper/note.txt", "hello");
    // The archived copy gets mode 0604 and the live copy in home2 gets 0640, so the stat after the
    // restore shows which mode is applied.
    test::writeFile(home1() / "data/keep.txt", "archived version");
    ::chmod((home1() / "data/keep.txt").c_str(), 0604);
    {
        RegKey k;
        ASSERT_EQ(regCreateKey(HKEY_CURRENT_USER, "Software\\T\\App\\Sub", k.put()), ERROR_SUCCESS);
        ASSERT_EQ(regSetString(k.get(), "Name", "stored"), ERROR_SUCCESS);
        ASSERT_EQ(regSetDword(k.get(), "Count", 7), ERROR_SUCCESS);
        RegKey app;
        ASSERT_EQ(regOpenKey(HKEY_CURRENT_USER, "Software\\T\\App", app.put()), ERROR_SUCCESS);
        // An empty value name writes the key's default value, which must come back too.
        ASSERT_EQ(regSetString(app.get(), "", "default text"), ERROR_SUCCESS);
        ASSERT_EQ(regSetString(app.get(), "Shared", "from archive"), ERROR_SUCCESS);
    }

    auto profile = std::make_shared<Profile>();
    profile->name = "Test";
    // The stored path keeps its %USERPROFILE% reference, which is why the same archive lands in
    // home2 once useHome points HOME there.
    profile->paths = {"%USERPROFILE%/data"};
    profile->registry_keys = {RegKeyRef{HKEY_CURRENT_USER, "Software\\T"}};
    BackupRequest request;
    // The number "1" picks the NumberedProfile with number 1 below; the restore later passes the
    // matching {1}.
    request.selected_profiles = {"1"};
    request.output_path = dir.str("backup.bk");
    NullBackupHost backupHost;
    BackupJob job(request, ProfileList{NumberedProfile{1, profile}}, backupHost);
    job.run();
    ASSERT_TRUE(request.success) << (backupHost.errors.empty() ? "" : backupHost.errors.front());

    // The new user already has an older file and a value the archive does not know.
    useHome(home2(), dir.path() / "reg2");
    // The live text is longer than the archived one, so a restore that wrote over it without
    // cutting it to length would leave a tail and fail the readFile check.
    test::writeFile(home2() / "data/keep.txt", "the live version, longer than the archived one");
    ::chmod((home2() / "data/keep.txt").c_str(), 0640);
    {
        RegKey app;
        ASSERT_EQ(regCreateKey(HKEY_CURRENT_USER, "Software\\T\\App", app.put()), ERROR_SUCCESS);
        ASSERT_EQ(regSetString(app.get(), "OnlyLive", "survives"), ERROR_SUCCESS);
        ASSERT_EQ(regSetString(app.get(), "Shared", "live"), ERROR_SUCCESS);
    }

    ArchiveReader archive(request.output_path);
    PageHost host;
    // The false leaves the erase pass out; the tests of that pass give true together with declared
    // folders.
    restoreByProfiles(archive, {1}, false, host);
    EXPECT_TRUE(host.texts(kLineFailure).empty()) << host.texts(kLineFailure).front();

    EXPECT_EQ(test::readFile(home2() / "data/big.bin"), big);
    EXPECT_EQ(test::readFile(home2() / "data/empty.txt"), "");
    EXPECT_EQ(test::readFile(home2() / "data/sub/deeper/note.txt"), "hello");
    EXPECT_EQ(test::readFile(home2() / "data/keep.txt"), "archived version");
    struct stat st {};
    ASSERT_EQ(::stat((home2() / "data/keep.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0604u) << "the mode it was backed up with";
    // The live file that was replaced keeps its own name under files/ in the trash below
    // ~/.local/share/Trash.
    EXPECT_EQ(test::readFile(home2() / ".local/share/Trash/files/keep.txt"),
              "the live version, longer than the archived one");

    EXPECT_EQ(queryString("Software\\T\\App\\Sub", "Name"), "stored");
    EXPECT_EQ(queryString("Software\\T\\App", ""), "default text");
    EXPECT_EQ(queryString("Software\\T\\App", "Shared"), "from archive");
    // OnlyLive is still there, so a restored key adds its values to the live key instead of
    // replacing the key whole; Shared shows that the archived value wins where both have one.
    EXPECT_EQ(queryString("Software\\T\\App", "OnlyLive"), "survives");
    {
        RegKey sub;
        ASSERT_EQ(regOpenKey(HKEY_CURRENT_USER, "Software\\T\\App\\Sub", sub.put()), ERROR_SUCCESS);
        std::uint32_t count = 0;
        EXPECT_EQ(regGetDword(sub.get(), "Count", &count), ERROR_SUCCESS);
        EXPECT_EQ(count, 7u);
    }

    // Log lines write the home folder as "~" rather than the full path of home2.
    const std::string created = "Directory ~/data/sub/deeper has been created.";
    EXPECT_NE(std::find(host.texts(kLineSuccess).begin(), host.texts(kLineSuccess).end(), created),
              host.texts(kLineSuccess).end());
    const auto ok = host.texts(kLineSuccess);
    EXPECT_NE(std::find(ok.begin(), ok.end(), std::string("File created: ~/data/big.bin")), ok.end());
    EXPECT_NE(std::find(ok.begin(), ok.end(), "Registry created: HKEY_CURRENT_USER\\Software\\T\\App\\Sub"), ok.end());
    // The run is framed by "Restoring ..." first and "Done." last, whatever happens in between.
    EXPECT_EQ(host.lines.front().text, "Restoring ...");
    EXPECT_EQ(host.lines.back().text, "Done.");
    EXPECT_EQ(host.done, 1);
    // No temporary files are left beside the restored ones.
    for (const auto& e : fs::recursive_directory_iterator(home2()))
        EXPECT_EQ(e.path().filename().string().find(".stowbox-"), std::string::npos) << e.path();
}

// One chosen profile of two: every record still counts, so each phase ends at 100.
TEST_F(RestoreFixture, ByProfilesPercentagesCountTheWholeArchive) {
    // Three file rows and one key row; only f0 and the key belong to the restored profile, yet
    // each phase counts every row of its kind.
    useHome(home2(), dir.path() / "reg2");
    const std::string path = dir.str("p.bk");
    {
        ArchiveWriter w;
        ASSERT_TRUE(w.create(path));
        w.begin();
        const auto a = w.appId("A");
        const auto b = w.appId("B");
        // f0 goes to A and f1 and f2 to B, so two of the three file rows are counted but never
        // written.
        for (int i = 0; i < 3; ++i)
            test::addRawFile(w, "%USERPROFILE%/f" + std::to_string(i), i == 0 ? a : b, "x");
        test::addRawReg(w, HKEY_CURRENT_USER, "Software\\One", a, {test::dwordValue("v", 1)});
        w.commit();
    }
    ArchiveReader archive(path);
    PageHost host;
    // Profile number 1 is A, the first application id asked for, as the exists checks below
    // confirm.
    restoreByProfiles(archive, {1}, false, host);
    // The page bar runs per phase: files 1/3 → 33, 2/3 → 66, 3/3 → 100, then the single key → 100.
    // The main bar gives the file phase its first half, 16, 33 and 50, and the key phase the rest,
    // reaching 100.
    EXPECT_EQ(host.page, (std::vector<int>{33, 66, 100, 100}));
    EXPECT_EQ(host.main, (std::vector<int>{16, 33, 50, 100}));
    EXPECT_EQ(host.steps, (std::vector<std::string>{
                              "Restoring files 33% completed ...", "Restoring files 66% completed ...",
                              "Restoring files 100% completed ...", "Restoring registry items 100% completed ..."}));
    EXPECT_TRUE(fs::exists(home2() / "f0"));
    EXPECT_FALSE(fs::exists(home2() / "f1"));
    EXPECT_EQ(host.lines.size(), 6u); // Restoring, one file, where keys go, one key, the summary, Done.
}

TEST_F(RestoreFixture, StopDuringTheFilePhaseSkipsTheRestAndStillEndsWithDone) {
    useHome(home2(), dir.path() / "reg2");
    const std::string path = dir.str("s.bk");
    {
        ArchiveWriter w;
        ASSERT_TRUE(w.create(path));
        w.begin();
        const auto a = w.appId("A");
        for (int i = 0; i < 5; ++i)
            test::addRawFile(w, "%USERPROFILE%/f" + std::to_string(i), a, "x");
        test::addRawReg(w, HKEY_CURRENT_USER, "Software\\Stop", a, {test::dwordValue("v", 1)});
        w.commit();
    }
    ArchiveReader archive(path);
    // The token of this source is handed to the restore, so a request_stop from the line callback
    // is seen by the running restore.
    std::stop_source stop;
    PageHost host;
    // The callback runs as the line is logged, so the stop lands right after f0 and before f1 is
    // started.
    host.onLine = [&](const std::string& text) {
        if (text.rfind("File created:", 0) == 0)
            stop.request_stop();
    };
    restoreByProfiles(archive, {1}, false, host, stop.get_token());
    EXPECT_TRUE(fs::exists(home2() / "f0"));
    EXPECT_FALSE(fs::exists(home2() / "f1"));
    // The key phase never starts, so the key is not created at all.
    EXPECT_EQ(queryString("Software\\Stop", "v"), "<no key>");
    // Four lines: "Restoring ...", the one file created, the summary and "Done."; there is no line
    // for the key phase because it was skipped.
    ASSERT_EQ(host.lines.size(), 4u);
    // Six rows in all, five files and one key; with one file created, five items are counted as
    // not restored.
    EXPECT_EQ(host.lines[2].text, "Summary: files: 1 created, 0 replaced, 0 kept, 0 failed; registry keys: 0 created, "
                                  "0 replaced, 0 kept, 0 failed; 5 items were not restored");
    EXPECT_EQ(host.lines.back().text, "Done.");
    EXPECT_EQ(host.done, 1);
}

TEST_F(RestoreFixture, BySelectionPercentagesAndADamagedBoxFailsOnlyItsFile) {
    useHome(home2(), dir.path() / "reg2");
    const std::string path = dir.str("d.bk");
    // Holds the row id that addRawFile returns, which replaceBox needs to find that file's boxes.
    std::int64_t damaged = 0;
    {
        ArchiveWriter w;
        ASSERT_TRUE(w.create(path));
        w.begin();
        const auto a = w.appId("A");
        // The fifth argument is the box size: 5000 bytes in boxes of 1000 make five boxes, one of
        // which is swapped below, so the file fails partway through.
        damaged = test::addRawFile(w, "%USERPROFILE%/damaged.txt", a, randomBytes(5000, 2), 1000);
        test::addRawFile(w, "%USERPROFILE%/fine/good.txt", a, "good");
        test::addRawReg(w, HKEY_CURRENT_USER, "Software\\Sel", a, {test::stringValue("S", "text")});
        // A box encoded from 20 real bytes is the starting point, so only the three changes below
        // make it wrong.
        std::vector<std::uint8_t> box =
            ArchiveWriter::encodeChunk(reinterpret_cast<const std::uint8_t*>("xxxxxxxxxxxxxxxxxxxx"), 20).vector();
        box[box.size() - 3] ^= 0x55; // the stream no longer decodes to its raw size
        box[0] = 0xE8;               // and claims 1000 bytes
        box[1] = 0x03;
        test::replaceBox(w.connection(), damaged, 0, 2, box);
        w.commit();
    }
    // A live file at the target shows that a file that fails leaves what was there before.
    test::writeFile(home2() / "damaged.txt", "live content");

    // The listing uses a reader of its own, because restoreBySelection is handed the path and
    // opens the archive itself.
    ArchiveReader listing(path);
    const auto [files, regs] = everyRecord(listing);
    SelectionHost host;
    restoreBySelection(path, files, regs, host);
    // Three checked records, two files and one key, give 33, 66 and 100; the failed file still
    // counts as handled.
    EXPECT_EQ(host.percents, (std::vector<int>{33, 66, 100}));
    // The failure comes first, then the created file and the created key, then one closing line.
    ASSERT_EQ(host.lines.size(), 4u);
    EXPECT_EQ(host.lines[0].image, kLineFailure);
    EXPECT_NE(host.lines[0].text.find("Damaged box"), std::string::npos) << host.lines[0].text;
    EXPECT_EQ(test::readFile(home2() / "damaged.txt"), "live content") << "a failed file leaves the old one";
    EXPECT_EQ(host.lines[1].image, kLineSuccess);
    EXPECT_EQ(host.lines[1].text, "File ~/fine/good.txt has been created");
    EXPECT_EQ(test::readFile(home2() / "fine/good.txt"), "good");
    EXPECT_EQ(host.lines[2].text, "Registry HKEY_CURRENT_USER\\Software\\Sel has been created");
    EXPECT_EQ(queryString("Software\\Sel", "S"), "text");
    EXPECT_EQ(host.done, 1);
}

// The worker thread honours a stop between items and still reports its end.
TEST_F(RestoreFixture, WorkerStopsBetweenSelectedItems) {
    useHome(home2(), dir.path() / "reg2");
    const std::string path = dir.str("w.bk");
    FileRecordList files;
    {
        ArchiveWriter w;
        ASSERT_TRUE(w.create(path));
        w.begin();
        const auto a = w.appId("A");
        for (int i = 0; i < 4; ++i) {
            // Records are built by hand with id, stored path and size, as restoreBySelection would
            // get them for checked rows, instead of being read back from the archive.
            auto f = std::make_shared<x::archive_fileinfo>();
            f->id = test::addRawFile(w, "%USERPROFILE%/w" + std::to_string(i), a, "w");
            f->path_name = "%USERPROFILE%/w" + std::to_string(i);
            f->size = 1;
            files.push_back(f);
        }
        w.commit();
    }
    RestoreWorker worker;
    std::promise<void> finished;
    // Asks the worker to stop from inside the first line it gets, which runs on the worker's own
    // thread, and sets the promise on done so the test thread can wait without polling.
    struct StoppingHost : SelectionHost {
        RestoreWorker* worker = nullptr;
        std::promise<void>* finished = nullptr;
        void restoreLine(int image, const std::string& text) override {
            SelectionHost::restoreLine(image, text);
            worker->requestStop();
        }
        void restoreDone() override {
            SelectionHost::restoreDone();
            finished->set_value();
        }
    } host;
    host.worker = &worker;
    host.finished = &finished;
    // startBySelection returns while the restore runs on the worker's thread; the 20 second limit
    // below keeps a worker that never reports done from hanging the suite.
    worker.startBySelection(path, files, {}, host);
    ASSERT_EQ(finished.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    // The promise is set inside restoreDone, so the thread may still be returning from it; join
    // waits for that before the worker and the host go out of scope.
    worker.join();
    ASSERT_EQ(host.lines.size(), 2u);
    EXPECT_NE(host.lines[1].text.find("; 3 items were not restored"), std::string::npos) << host.lines[1].text;
    // One of four items finished gives 25, and nothing after it is reported.
    EXPECT_EQ(host.percents, std::vector<int>{25});
    EXPECT_TRUE(fs::exists(home2() / "w0"));
    EXPECT_FALSE(fs::exists(home2() / "w1"));
    EXPECT_EQ(host.done, 1);
}

// A host may drop the worker from inside its done notification (a dialog closing itself) without waiting for
// itself.
TEST_F(RestoreFixture, HostMayDropTheWorkerFromItsDoneCall) {
    // The worker thread cannot be joined once it has been dropped, so the test watches a flag set as the very
    // last touch of the host; a promise here could be destroyed while set_value still runs on that thread.
    struct DroppingHost : SelectionHost {
        // The host owns the worker, so the reset in restoreDone destroys the worker from the very
        // thread that worker runs.
        std::unique_ptr<RestoreWorker> worker;
        std::atomic<bool> released{false};
        void restoreDone() override {
            SelectionHost::restoreDone();
            worker.reset();
            released.store(true);
        }
    } host;
    host.worker = std::make_unique<RestoreWorker>();
    // A missing archive ends the run at once with a failure line and the done notification.
    host.worker->startBySelection(dir.str("missing.bk"), {}, {}, host);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Polls every 5 ms up to 20 seconds, since the thread that was dropped cannot be joined.
    while (!host.released.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(host.released.load());
    EXPECT_EQ(host.done, 1);
    // A null pointer shows the reset inside restoreDone ran.
    EXPECT_EQ(host.worker, nullptr);
}

// A name at the length limit leaves no room for a temporary name beside it; the file is written in place.
TEST_F(RestoreFixture, FileWithTheLongestNameIsStillRestored) {
    useHome(home2(), dir.path() / "reg2");
    // With the "2" added the second name has 251 characters; under the 255-byte name limit common
    // to Linux file systems, a temporary name built from it with any prefix would no longer fit.
    const std::string name(250, 'n');
    const std::string path = dir.str("long.bk");
    {
        ArchiveWriter w;
        ASSERT_TRUE(w.create(path));
        w.begin();
        test::addRawFile(w, "%USERPROFILE%/long/" + name, w.appId("A"), "long");
        // The second path exists beforehand, so replacing a file also works without a temporary
        // file beside it.
        test::addRawFile(w, "%USERPROFILE%/long/" + name + "2", 1, "replaced");
        w.commit();
    }
    test::writeFile(home2() / "long" / (name + "2"), "old");
    ArchiveReader archive(path);
    PageHost host;
    restoreByProfiles(archive, {1}, false, host);
    EXPECT_TRUE(host.texts(kLineFailure).empty()) << host.texts(kLineFailure).front();
    EXPECT_EQ(test::readFile(home2() / "long" / name), "long");
    EXPECT_EQ(test::readFile(home2() / "long" / (name + "2")), "replaced");
}

TEST_F(RestoreFixture, BySelectionReportsAnArchiveThatCannotBeOpenedAndStillFinishes) {
    SelectionHost host;
    auto f = std::make_shared<x::archive_fileinfo>();
    f->path_name = "/nowhere";
    // The record only needs a path; the archive cannot be opened, so nothing is ever read for it.
    restoreBySelection(dir.str("missing.bk"), {f}, {}, host);
    ASSERT_EQ(host.lines.size(), 1u);
    EXPECT_EQ(host.lines[0].image, kLineFailure);
    EXPECT_EQ(host.lines[0].text.rfind("Failed to open archive " + dir.str("missing.bk"), 0), 0u);
    EXPECT_EQ(host.done, 1);
    // Trying to open the archive must not create the file as a side effect.
    EXPECT_FALSE(fs::exists(dir.path() / "missing.bk"));
}

// Paths an archive could carry to write elsewhere, and sizes meant to exhaust memory.
TEST_F(RestoreFixture, HostileArchiveWritesNothingOutsideItsTargets) {
    useHome(home2(), dir.path() / "reg2");
    // A defined variable that names a folder: stored paths are not templates, so it stays a relative name.
    ScopedEnv evil("EVIL", dir.str("outside"));
    const std::string path = dir.str("hostile.bk");
    {
        ArchiveWriter w;
        ASSERT_TRUE(w.create(path));
        w.begin();
        const auto a = w.appId("A");
        // Each row below tries one way out of the home: a ".." step, a folder reference other than
        // the leading one, a relative path, an undefined reference and a NUL.
        test::addRawFile(w, "%USERPROFILE%/../escaped.txt", a, "x");
        test::addRawFile(w, "%EVIL%/escaped2.txt", a, "x");
        test::addRawFile(w, "relative/escaped3.txt", a, "x");
        test::addRawFile(w, "%NOT_DEFINED_ANYWHERE%/escaped4.txt", a, "x");
        // The explicit length of 37 keeps the NUL and everything after it in the string; without
        // it the literal would end right after "nul".
        test::addRawFile(w, std::string("%USERPROFILE%/nul\0/../../escaped5.txt", 37), a, "x");
        // The recorded size is 1LL << 62 bytes, and the first box is then rewritten to claim a raw
        // size of almost 4 GiB, so both the plan and the decoder meet sizes no memory could hold.
        const auto huge = test::addRawFile(w, "%USERPROFILE%/huge.bin", a, "abc", kChunkSize, 1LL << 62);
        std::vector<std::uint8_t> box =
            ArchiveWriter::encodeChunk(reinterpret_cast<const std::uint8_t*>("abc"), 3).vector();
        box[0] = box[1] = box[2] = box[3] = 0xFF; // raw size 4 GiB - 1
        test::replaceBox(w.connection(), huge, 0, 0, box);
        test::addRawFile(w, "%USERPROFILE%/ok.txt", a, "fine");
        // A value record whose name length runs far past its blob.
        std::vector<std::uint8_t> record = test::dwordValue("A", 1).vector();
        // The first four bytes of the value record are overwritten so its name length is far
        // larger than the blob that follows.
        record[0] = 0xFF;
        record[1] = 0xFF;
        record[2] = 0xFF;
        record[3] = 0x7F;
        test::addRawReg(w, HKEY_CURRENT_USER, "Software\\Hostile", a, {SharedBytes(record)});
        w.commit();
    }
    ArchiveReader archive(path);
    PageHost host;
    // The row of 4 EiB makes the plan ask; a user who says yes still gets each record handled on its own.
    host.onPlan = [](const RestorePlan&) { return true; };
    // onPlan returning true answers yes to the question the plan asks, so the restore goes on past
    // the failed space check.
    restoreByProfiles(archive, {1}, false, host);
    ASSERT_EQ(host.plans.size(), 1u);
    // The recorded 4 EiB row makes the space check fail, which adds the first failure line below.
    EXPECT_FALSE(host.plans[0].space.fits());

    // Walks the whole temporary folder and not only home2, because each row aims at a different
    // place outside the targets.
    for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
        const std::string name = e.path().filename().string();
        EXPECT_EQ(name.find("escaped"), std::string::npos) << e.path();
    }
    EXPECT_FALSE(fs::exists(home2() / "huge.bin"));
    EXPECT_EQ(test::readFile(home2() / "ok.txt"), "fine");
    auto failures = host.texts(kLineFailure);
    // Eight failures: the space warning, then one for each of the seven bad rows, files in the
    // order written and the key last, while ok.txt still comes through.
    ASSERT_EQ(failures.size(), 8u);
    EXPECT_EQ(failures[0].rfind("Not enough free space: ", 0), 0u) << failures[0];
    failures.erase(failures.begin());
    EXPECT_NE(failures[0].find("\"..\""), std::string::npos) << failures[0];
    EXPECT_NE(failures[2].find("not absolute"), std::string::npos) << failures[2];
    EXPECT_NE(failures[6].find("Registry has not been restored: HKEY_CURRENT_USER\\Software\\Hostile"),
              std::string::npos)
        << failures[6];
    EXPECT_EQ(host.lines.back().text, "Done.");
}

// A failure line names the stored path whole, its control characters escaped: a NUL does not cut it short.
TEST_F(RestoreFixture, FailureLinesNameTheWholeStoredPath) {
    useHome(home2(), dir.path() / "reg2");
    const std::string path = dir.str("nul.bk");
    // The explicit length of 28 keeps both the NUL and the newline in the stored path.
    test::writeArchive(path, "A", {{std::string("%USERPROFILE%/nul\0/../x\n.txt", 28), "x"}});
    ArchiveReader archive(path);
    PageHost host;
    restoreByProfiles(archive, {1}, false, host);
    ASSERT_EQ(host.texts(kLineFailure).size(), 1u);
    // Each control character shows as \x and two hex digits, so the NUL appears as \x00 and the
    // newline as \x0a, and nothing after the NUL is lost.
    EXPECT_NE(host.texts(kLineFailure)[0].find(
                  "Refused path \"%USERPROFILE%/nul\\x00/../x\\x0a.txt\": it holds a NUL character!"),
              std::string::npos)
        << host.texts(kLineFailure)[0];
}

TEST_F(RestoreFixture, TargetRootKeepsFilesBelowItAndTheRegistryUntouched) {
    useHome(home2(), dir.path() / "reg2");
    const std::string path = dir.str("t.bk");
    {
        ArchiveWriter w;
        ASSERT_TRUE(w.create(path));
        w.begin();
        const auto a = w.appId("A");
        test::addRawFile(w, "%USERPROFILE%/docs/a.txt", a, "A");
        test::addRawReg(w, HKEY_CURRENT_USER, "Software\\Root", a, {test::dwordValue("v", 1)});
        w.commit();
    }
    ArchiveReader archive(path);
    RestoreOptions options;
    // With a target root the files go below that folder instead of their own places.
    options.targetRoot = dir.str("inspect");
    PageHost host;
    restoreByProfiles(archive, {1}, false, host, {}, options);
    // The target root is joined with the whole absolute path of the home, so the file lands at
    // inspect followed by home2's full path and docs/a.txt.
    EXPECT_EQ(test::readFile(dir.path() / ("inspect" + (home2() / "docs/a.txt").string())), "A");
    EXPECT_FALSE(fs::exists(home2() / "docs"));
    // Under a target root the key row is not written to the registry at all.
    EXPECT_EQ(queryString("Software\\Root", "v"), "<no key>");

    options.targetRoot.clear();
    options.dryRun = true;
    // The same archive is run again as a dry run with the erase pass on and the docs folder
    // declared for A, so a dry run of the erase pass is covered too.
    options.declaredPaths = DeclaredPaths{{"A", {"%USERPROFILE%/docs"}}};
    PageHost dry;
    // Neither the file nor the key is written, and nothing under docs is created.
    restoreByProfiles(archive, {1}, true, dry, {}, options);
    EXPECT_FALSE(fs::exists(home2() / "docs"));
    EXPECT_EQ(queryString("Software\\Root", "v"), "<no key>");
    const auto ok = dry.texts(kLineSuccess);
    // A dry run logs "Would create" where a real run logs what it did.
    EXPECT_NE(std::find(ok.begin(), ok.end(), std::string("Would create file: ~/docs/a.txt")), ok.end());
}

TEST_F(RestoreFixture, TheArchiveBeingReadIsNeverOverwritten) {
    useHome(home2(), dir.path() / "reg2");
    // The archive lies in the home and one of its rows names the very path of the archive.
    const fs::path path = home2() / "backup.bk";
    {
        ArchiveWriter w;
        ASSERT_TRUE(w.create(path.string()));
        w.begin();
        test::addRawFile(w, "%USERPROFILE%/backup.bk", w.appId("A"), "old archive content");
        w.commit();
    }
    const std::string before = test::readFile(path);
    ArchiveReader archive(path.string());
    PageHost host;
    restoreByProfiles(archive, {1}, false, host);
    EXPECT_EQ(test::readFile(path), before);
    // Exactly one failure, for that row; the file on disk stays byte for byte the same.
    ASSERT_EQ(host.texts(kLineFailure).size(), 1u);
    EXPECT_NE(host.texts(kLineFailure)[0].find("Refused to overwrite the archive"), std::string::npos);
}

TEST_F(RestoreFixture, ErasePassMovesOnlyUnprotectedFoldersToTheTrash) {
    useHome(home2(), dir.path() / "reg2");
    test::writeFile(home2() / "app/settings/stale.txt", "stale");
    test::writeFile(home2() / "app/settings/old/deep.txt", "deep");
    test::writeFile(home2() / "Documents/mine.txt", "mine");
    test::writeFile(home2() / "top.txt", "top");
    test::writeFile(dir.path() / "outside/victim.txt", "victim");
    test::writeFile(home2() / "other/untouched.txt", "untouched");
    // The archive lies inside the folder the pass empties; it is checked below to still be there.
    const fs::path archivePath = home2() / "app/settings/archive.bk";
    {
        ArchiveWriter w;
        ASSERT_TRUE(w.create(archivePath.string()));
        w.begin();
        const auto a = w.appId("A");
        const auto b = w.appId("B");
        test::addRawFile(w, "%USERPROFILE%/app/settings/a.txt", a, "A");
        test::addRawFile(w, "%USERPROFILE%/Documents/d.txt", a, "D");
        test::addRawFile(w, "%USERPROFILE%/h.txt", a, "H");
        test::addRawFile(w, (dir.path() / "outside/o.txt").string(), a, "O");
        test::addRawFile(w, "%USERPROFILE%/other/b.txt", b, "B"); // not chosen
        w.commit();
    }
    ArchiveReader archive(archivePath.string());
    // Every folder is declared: what keeps one from being emptied here is the protection of special folders.
    const DeclaredPaths catalogue = {
        {"A", {"%USERPROFILE%/app", "%USERPROFILE%/Documents", "%USERPROFILE%", (dir.path() / "outside").string()}},
        {"B", {"%USERPROFILE%/other"}}};

    RestoreOptions dryRun;
    dryRun.dryRun = true;
    dryRun.declaredPaths = catalogue;
    // A dry run reports what it would empty without moving anything: of all declared folders only
    // app/settings, and stale.txt is still in place.
    EXPECT_EQ(ErasePass(archive, {1}, dryRun).emptied, std::vector<fs::path>{home2() / "app/settings"});
    EXPECT_TRUE(fs::exists(home2() / "app/settings/stale.txt"));
    {
        // An account whose home is the root folder has no folder the pass may empty.
        ScopedEnv rootHome("HOME", "/");
        // With HOME at "/" the list comes back empty, and again with a target root of "/".
        EXPECT_TRUE(ErasePass(archive, {1}, dryRun).emptied.empty());
        dryRun.targetRoot = "/";
        EXPECT_TRUE(ErasePass(archive, {1}, dryRun).emptied.empty());
        dryRun.targetRoot.clear();
    }

    RestoreOptions options;
    options.declaredPaths = catalogue;
    PageHost host;
    // The plan lists the row outside the home and asks; answering yes lets the restore and erase
    // pass go ahead.
    host.onPlan = [](const RestorePlan&) { return true; }; // o.txt lies outside the home
    restoreByProfiles(archive, {1}, true, host, {}, options);
    ASSERT_EQ(host.plans.size(), 1u);
    EXPECT_EQ(host.plans[0].outsideHome, std::vector<std::string>{(dir.path() / "outside/o.txt").string()});
    // The erase pass logs before "Restoring ...", so the folder is emptied before any file is
    // written into it.
    EXPECT_EQ(host.lines.front().text,
              "Moved the contents of " + (home2() / "app/settings").string() + " to the trash");
    EXPECT_EQ(host.lines[1].text, "Restoring ...");
    EXPECT_FALSE(fs::exists(home2() / "app/settings/stale.txt"));
    // A whole subfolder goes to the trash with its content, as the files/old/deep.txt check shows.
    EXPECT_FALSE(fs::exists(home2() / "app/settings/old"));
    EXPECT_TRUE(fs::exists(archivePath));
    EXPECT_EQ(test::readFile(home2() / "app/settings/a.txt"), "A");
    EXPECT_EQ(test::readFile(home2() / "Documents/mine.txt"), "mine");
    EXPECT_EQ(test::readFile(home2() / "top.txt"), "top");
    EXPECT_EQ(test::readFile(dir.path() / "outside/victim.txt"), "victim");
    EXPECT_EQ(test::readFile(home2() / "other/untouched.txt"), "untouched");

    const fs::path trash = home2() / ".local/share/Trash";
    EXPECT_EQ(test::readFile(trash / "files/stale.txt"), "stale");
    EXPECT_EQ(test::readFile(trash / "files/old/deep.txt"), "deep");
    const std::string info = test::readFile(trash / "info/stale.txt.trashinfo");
    // The info file follows the freedesktop.org trash format: a header, the original absolute
    // Path, then a DeletionDate line whose value is not pinned down.
    EXPECT_EQ(info.rfind("[Trash Info]\nPath=" + (home2() / "app/settings/stale.txt").string() + "\nDeletionDate=", 0),
              0u)
        << info;
}

// A stored path is data: only its leading folder reference is expanded, so names with "%" come back as they are,
// and a path that starts with any other reference stays relative and is refused.
TEST_F(RestoreFixture, FileNamesWithPercentSignsComeBackUnderTheirOwnNames) {
    useHome(home2(), dir.path() / "reg2");
    // PWD points at a real folder, so the refusal of %PWD%/x comes from the rule about leading
    // references and not from an undefined variable.
    ScopedEnv pwd("PWD", dir.str());
    // Each name holds "%" in a form that expanding references anywhere but at the start would
    // change: an embedded reference, an undefined one, a lone "%", a doubled one and a reference
    // glued to more text.
    const std::vector<std::string> names = {"x%HOME%y", "a%USER%b",       "%UNDEFINED%",    "100%",
                                            "%%",       "%USERPROFILE%x", "50%HOME%off.txt"};
    const std::string path = dir.str("names.bk");
    std::vector<std::pair<std::string, std::string>> files;
    for (const std::string& name : names)
        files.emplace_back("%USERPROFILE%/names/" + name, "content of " + name);
    // Neither of these two starts with %USERPROFILE%, so after expansion neither is absolute, and
    // both must be refused.
    files.emplace_back("%PWD%/x", "x");
    files.emplace_back("a%TMP%b", "x");
    test::writeArchive(path, "A", files);
    ArchiveReader archive(path);
    PageHost host;
    restoreByProfiles(archive, {1}, false, host);
    for (const std::string& name : names)
        EXPECT_EQ(test::readFile(home2() / "names" / name), "content of " + name) << name;
    // The folder holds exactly one entry per name, so no name was turned into another and no
    // temporary file is left.
    EXPECT_EQ(std::distance(fs::directory_iterator(home2() / "names"), fs::directory_iterator()),
              static_cast<std::ptrdiff_t>(names.size()));
    const auto failures = host.texts(kLineFailure);
    ASSERT_EQ(failures.size(), 2u);
    // A failure line has the form "Err: <reason>!, file=<stored path>".
    EXPECT_EQ(failures[0], "Err: Refused path \"%PWD%/x\": it is not absolute after expansion!, file=%PWD%/x");
    EXPECT_EQ(failures[1], "Err: Refused path \"a%TMP%b\": it is not absolute after expansion!, file=a%TMP%b");
    // %PWD% was not expanded, so nothing landed in the folder it names.
    EXPECT_FALSE(fs::exists(dir.path() / "x"));
}

// The system's virtual file systems are never written, by their own path or through a link.
TEST_F(RestoreFixture, PathsInVirtualFileSystemsAreRefused) {
    useHome(home2(), dir.path() / "reg2");
    fs::create_directories(home2());
    // Points into /proc through a link in the home, so the refusal must also catch a virtual file
    // system reached through a link.
    fs::create_symlink("/proc/self", home2() / "proclink");
    // Two files behind the same link: a folder once refused is refused again.
    const std::vector<std::string> stored = {"/proc/self/fd/1", "/sys/kernel/stowbox-test", "/dev/stowbox-test",
                                             "%USERPROFILE%/proclink/comm", "%USERPROFILE%/proclink/cmdline"};
    // One failure per stored row is expected, in the order stored, each naming the row and the
    // file system it lies in.
    const std::string path = dir.str("virtual.bk");
    std::vector<std::pair<std::string, std::string>> files;
    for (const std::string& p : stored)
        files.emplace_back(p, "written where it must not be");
    test::writeArchive(path, "A", files);
    ArchiveReader archive(path);
    PageHost host;
    restoreByProfiles(archive, {1}, false, host);
    const auto failures = host.texts(kLineFailure);
    ASSERT_EQ(failures.size(), stored.size());
    for (std::size_t i = 0; i < stored.size(); ++i)
        EXPECT_NE(failures[i].find("Refused path \"" + stored[i] + "\": it lies in"), std::string::npos) << failures[i];
    // The file must not appear under /dev even for a moment that left it behind.
    EXPECT_FALSE(fs::exists("/dev/stowbox-test"));
}

// Files restore creates are the user's alone; a file it replaces keeps its mode.
TEST_F(RestoreFixture, CreatedFilesAndFoldersArePrivateAndReplacedFilesKeepTheirMode) {
    useHome(home2(), dir.path() / "reg2");
    // With a mask of 022 the system would make new files 0644 and folders 0755, so the 0600 and
    // 0700 expected below show that the restore sets those modes itself.
    const mode_t oldMask = ::umask(022);
    test::writeFile(home2() / "shared/script.sh", "#!/bin/sh\necho old\n");
    ::chmod((home2() / "shared/script.sh").c_str(), 0755);
    const std::string path = dir.str("modes.bk");
    test::writeArchive(path, "A",
                       {{"%USERPROFILE%/new/deeper/secret.txt", "secret"},
                        {"%USERPROFILE%/shared/script.sh", "#!/bin/sh\necho new\n"}});
    ArchiveReader archive(path);
    PageHost host;
    restoreByProfiles(archive, {1}, false, host);
    ::umask(oldMask);
    // The old mask is put back right after the restore, since the mask belongs to the whole
    // process that the other tests share.
    EXPECT_TRUE(host.texts(kLineFailure).empty()) << host.texts(kLineFailure).front();
    auto modeOf = [](const fs::path& p) {
        struct stat st {};
        // Masking with 07777 keeps the set-id and sticky bits in the comparison, not only the
        // permission bits.
        return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0u;
    };
    // Every folder the restore creates gets 0700, also the one in the middle.
    EXPECT_EQ(modeOf(home2() / "new"), 0700u);
    EXPECT_EQ(modeOf(home2() / "new/deeper"), 0700u);
    EXPECT_EQ(modeOf(home2() / "new/deeper/secret.txt"), 0600u);
    EXPECT_EQ(modeOf(home2() / "shared/script.sh"), 0755u);
    EXPECT_EQ(test::readFile(home2() / "shared/script.sh"), "#!/bin/sh\necho new\n");
}

// Before different content replaces a file, the file goes to the trash; identical content is left alone; the
// option turns the trash off.
TEST_F(RestoreFixture, ReplacedFilesGoToTheTrashUnlessIdenticalOrTurnedOff) {
    useHome(home2(), dir.path() / "reg2");
    test::writeFile(home2() / "docs/changed.txt", "my edits since the backup");
    test::writeFile(home2() / "docs/same.txt", "unchanged");
    const std::string path = dir.str("trash.bk");
    test::writeArchive(
        path, "A", {{"%USERPROFILE%/docs/changed.txt", "as backed up"}, {"%USERPROFILE%/docs/same.txt", "unchanged"}});
    // The inode taken before the restore shows below whether the identical file was left alone or
    // written again.
    struct stat before {};
    ASSERT_EQ(::stat((home2() / "docs/same.txt").c_str(), &before), 0);
    ArchiveReader archive(path);
    PageHost host;
    restoreByProfiles(archive, {1}, false, host);
    EXPECT_TRUE(host.texts(kLineFailure).empty()) << host.texts(kLineFailure).front();
    const fs::path trash = home2() / ".local/share/Trash";
    EXPECT_EQ(test::readFile(home2() / "docs/changed.txt"), "as backed up");
    EXPECT_EQ(test::readFile(trash / "files/changed.txt"), "my edits since the backup");
    EXPECT_NE(
        test::readFile(trash / "info/changed.txt.trashinfo").find("Path=" + (home2() / "docs/changed.txt").string()),
        std::string::npos);
    EXPECT_FALSE(fs::exists(trash / "files/same.txt"));
    struct stat after {};
    ASSERT_EQ(::stat((home2() / "docs/same.txt").c_str(), &after), 0);
    // The same inode means the file was not replaced, not even with a copy of the same bytes.
    EXPECT_EQ(after.st_ino, before.st_ino) << "identical content is left as it is";
    const auto ok = host.texts(kLineSuccess);
    EXPECT_NE(std::find(ok.begin(), ok.end(), std::string("Previous version moved to the trash: ~/docs/changed.txt")),
              ok.end());

    test::writeFile(home2() / "docs/changed.txt", "edited again");
    RestoreOptions noTrash;
    // With the trash turned off, the changed file is overwritten directly.
    noTrash.trashReplaced = false;
    PageHost second;
    restoreByProfiles(archive, {1}, false, second, {}, noTrash);
    EXPECT_EQ(test::readFile(home2() / "docs/changed.txt"), "as backed up");
    // A second trash entry for changed.txt would be named changed.txt.2, since the name is already
    // taken, as the trash naming test shows.
    EXPECT_FALSE(fs::exists(trash / "files/changed.txt.2"));
}

// A row whose size disagrees with its content (a truncated or crafted archive) fails, and the file stays.
TEST_F(RestoreFixture, ContentOfAnotherLengthThanTheRowRecordsFailsAndKeepsTheFile) {
    useHome(home2(), dir.path() / "reg2");
    test::writeFile(home2() / "short.txt", "live short");
    test::writeFile(home2() / "long.txt", "live long");
    const std::string path = dir.str("sizes.bk");
    {
        ArchiveWriter w;
        ASSERT_TRUE(w.create(path));
        w.begin();
        const auto a = w.appId("A");
        // The sixth argument is the recorded size: twelve stored bytes against a recorded 1000, so
        // the content ends too early.
        test::addRawFile(w, "%USERPROFILE%/short.txt", a, "twelve bytes", kChunkSize, 1000);
        // In boxes of four bytes the twelve bytes come in three boxes, and after the second box
        // eight bytes already pass the recorded 5; that failure line names only the recorded size.
        test::addRawFile(w, "%USERPROFILE%/long.txt", a, "twelve bytes", 4, 5);
        // An empty content against a recorded 10 bytes must not leave a new file behind.
        test::addRawFile(w, "%USERPROFILE%/new.txt", a, "", kChunkSize, 10);
        w.commit();
    }
    ArchiveReader archive(path);
    PageHost host;
    restoreByProfiles(archive, {1}, false, host);
    const auto failures = host.texts(kLineFailure);
    // The third failure, for new.txt, is only counted, not compared by text.
    ASSERT_EQ(failures.size(), 3u);
    EXPECT_EQ(
        failures[0],
        "Err: Damaged file: its stored content holds 12 bytes, its recorded size is 1000 bytes!, file=~/short.txt");
    EXPECT_EQ(failures[1],
              "Err: Damaged file: its stored content is longer than its recorded size of 5 bytes!, file=~/long.txt");
    EXPECT_EQ(test::readFile(home2() / "short.txt"), "live short");
    EXPECT_EQ(test::readFile(home2() / "long.txt"), "live long");
    EXPECT_FALSE(fs::exists(home2() / "new.txt"));
    // No temporary name is left in the home after any of the three failures.
    for (const auto& e : fs::directory_iterator(home2()))
        EXPECT_EQ(e.path().filename().string().find(".stowbox-"), std::string::npos) << e.path();
}

// Boxes decoded by any number of workers give the same files, lines and percentages as one worker, also around
// failures in the middle of a file.
TEST_F(RestoreFixture, AnyNumberOfWorkersRestoresAndReportsExactlyAsOne) {
    useHome(home2(), dir.path() / "reg2");
    const std::string path = dir.str("workers.bk");
    std::vector<std::pair<std::string, std::string>> expected;
    {
        ArchiveWriter w;
        ASSERT_TRUE(w.create(path));
        w.begin();
        const auto a = w.appId("A");
        const auto b = w.appId("B");
        // Forty files of i × 997 + 1 bytes: f0 has 1 byte, f39 has 38,884.
        for (int i = 0; i < 40; ++i) {
            const std::string name = "%USERPROFILE%/w/f" + std::to_string(i);
            const std::string content = randomBytes(static_cast<std::size_t>(i) * 997 + 1, i);
            // Every fifth file is split into many small boxes; one of them is damaged below.
            test::addRawFile(w, name, i % 7 == 3 ? b : a, content, i % 5 == 0 ? 1000 : kChunkSize);
            if (i % 7 != 3)
                expected.emplace_back("w/f" + std::to_string(i), content);
        }
        test::addRawFile(w, "relative/refused", a, "x");
        // Five stored bytes against a recorded 99 give one more failure, of the short-content
        // kind.
        test::addRawFile(w, "%USERPROFILE%/w/short", a, "short", kChunkSize, 99);
        // The bytes of a DWORD value record are not a box, so one box in the middle of f15 cannot
        // be decoded.
        std::vector<std::uint8_t> bad = test::dwordValue("not a box", 1).vector();
        test::replaceBox(w.connection(), 16, 0, 3, bad); // f15: 14,956 bytes in fifteen boxes
        expected.erase(
            std::remove_if(expected.begin(), expected.end(), [](const auto& e) { return e.first == "w/f15"; }),
            expected.end());
        w.commit();
    }
    // Each run starts by removing the w folder, so every thread count creates the same files and
    // logs the same "created" lines instead of "replaced" ones.
    auto run = [&](int threads) {
        fs::remove_all(home2() / "w");
        RestoreOptions options;
        options.threads = threads;
        ArchiveReader archive(path);
        PageHost host;
        restoreByProfiles(archive, {1}, false, host, {}, options);
        for (const auto& [file, content] : expected)
            EXPECT_EQ(test::readFile(home2() / file), content) << file << " with " << threads << " workers";
        EXPECT_FALSE(fs::exists(home2() / "w/f15"));
        return host;
    };
    const PageHost one = run(1);
    const auto failures = one.texts(kLineFailure);
    // Three failures with one worker: the damaged box, the refused relative path and the short
    // content.
    ASSERT_EQ(failures.size(), 3u) << ::testing::PrintToString(failures);
    EXPECT_NE(failures[0].find("Damaged box"), std::string::npos) << failures[0];
    for (const int threads : {2, 8}) {
        const PageHost many = run(threads);
        // Lines are compared one by one by index, so a later file's line overtaking an earlier one
        // would fail here.
        ASSERT_EQ(many.lines.size(), one.lines.size()) << threads;
        for (std::size_t i = 0; i < one.lines.size(); ++i) {
            EXPECT_EQ(many.lines[i].image, one.lines[i].image) << i;
            EXPECT_EQ(many.lines[i].text, one.lines[i].text) << i;
        }
        EXPECT_EQ(many.page, one.page);
        EXPECT_EQ(many.main, one.main);
        EXPECT_EQ(many.steps, one.steps);
    }
}

// The erase pass empties only folders the profile of the same name in the current catalogue declares.
struct EraseCase {
    // Names the case only in the definition; the test names use the index instead.
    const char* title;
    // The catalogue stands for the current profile definitions: each profile name maps to its
    // declared paths.
    DeclaredPaths catalogue;
    // Profile name the archive is written under, looked up in the catalogue.
    std::string profile;
    std::vector<std::pair<std::string, std::string>> stored; // below the home folder
    std::vector<std::string> live;                           // files there before the restore
    std::vector<std::string> kept;                           // of those, still there afterwards
    std::vector<std::string> trashed;                        // of those, moved to the trash
    std::string line;                                        // a line the restore logs
};

// Runs the erase pass through the full restore with the case's catalogue.
class ErasePassTable : public RestoreFixture, public ::testing::WithParamInterface<EraseCase> {};

TEST_P(ErasePassTable, EmptiesOnlyWhatTheProfileDeclaresAsFolders) {
    const EraseCase& c = GetParam();
    useHome(home2(), dir.path() / "reg2");
    for (const std::string& f : c.live)
        test::writeFile(home2() / f, "live " + f);
    const std::string path = dir.str("erase.bk");
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& [file, content] : c.stored)
        files.emplace_back("%USERPROFILE%/" + file, content);
    test::writeArchive(path, c.profile, files);
    ArchiveReader archive(path);
    RestoreOptions options;
    options.declaredPaths = c.catalogue;
    PageHost host;
    // true turns the erase pass on, which runs before the files are written.
    restoreByProfiles(archive, {1}, true, host, {}, options);
    EXPECT_TRUE(host.texts(kLineFailure).empty()) << host.texts(kLineFailure).front();
    for (const auto& [file, content] : c.stored)
        EXPECT_EQ(test::readFile(home2() / file), content) << file;
    for (const std::string& f : c.kept)
        EXPECT_EQ(test::readFile(home2() / f), "live " + f) << f;
    for (const std::string& f : c.trashed) {
        EXPECT_FALSE(fs::exists(home2() / f)) << f;
        bool inTrash = false;
        // Searches the whole trash by content, because a trashed file may sit in a subfolder there
        // or under another name.
        for (const auto& e : fs::recursive_directory_iterator(home2() / ".local/share/Trash/files"))
            inTrash = inTrash || (e.is_regular_file() && test::readFile(e.path()) == "live " + f);
        EXPECT_TRUE(inTrash) << f;
    }
    const auto lines = host.texts(kLineSuccess);
    // c.line needs only to appear inside some success line.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
        return l.find(c.line) != std::string::npos;
    })) << c.line;
}

// Case 0 declares only files, so nothing under .ssh is emptied and the key files stay; case 1
// declares one browser profile folder, whose stale files go to the trash while installs.ini and
// the other profile stay; case 2 names a profile the catalogue lacks, so nothing is emptied. The
// name generator uses the index, giving test names 0, 1 and 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, ErasePassTable,
    ::testing::Values(
        EraseCase{"ssh folder with a private key",
                  {{"SSH client", {"%USERPROFILE%/.ssh/config", "%USERPROFILE%/.ssh/known_hosts"}}},
                  "SSH client",
                  {{".ssh/config", "Host *\n"}},
                  {".ssh/config", ".ssh/id_ed25519", ".ssh/id_ed25519.pub"},
                  {".ssh/id_ed25519", ".ssh/id_ed25519.pub"},
                  {},
                  "Restoring ..."},
        EraseCase{"two firefox profiles",
                  {{"Mozilla Firefox",
                    {"%USERPROFILE%/.mozilla/firefox/profiles.ini", "%USERPROFILE%/.mozilla/firefox/abc.default"}}},
                  "Mozilla Firefox",
                  {{".mozilla/firefox/profiles.ini", "[Profile0]\n"},
                   {".mozilla/firefox/abc.default/prefs.js", "prefs"},
                   {".mozilla/firefox/abc.default/sub/x.json", "{}"}},
                  {".mozilla/firefox/profiles.ini", ".mozilla/firefox/installs.ini",
                   ".mozilla/firefox/abc.default/stale.txt", ".mozilla/firefox/abc.default/sub/stale.json",
                   ".mozilla/firefox/xyz.other/prefs.js"},
                  {".mozilla/firefox/installs.ini", ".mozilla/firefox/xyz.other/prefs.js"},
                  {".mozilla/firefox/abc.default/stale.txt", ".mozilla/firefox/abc.default/sub/stale.json"},
                  "Moved the contents of "},
        EraseCase{"profile not in the catalogue",
                  {{"Other", {"%USERPROFILE%/gone"}}},
                  "Gone",
                  {{"gone/a.txt", "A"}},
                  {"gone/keep.txt"},
                  {"gone/keep.txt"},
                  {},
                  "No folders emptied for profile Gone: the current profile catalogue does not declare it"}),
    [](const ::testing::TestParamInfo<EraseCase>& info) { return std::to_string(info.index); });

TEST_F(RestoreFixture, TrashKeepsSameNamedItemsApartAndEscapesPaths) {
    useHome(home2(), dir.path() / "reg2");
    test::writeFile(home2() / "a/x y%.txt", "1");
    test::writeFile(home2() / "b/x y%.txt", "2");
    // Two files with the same name, one after the other, must not overwrite each other in the
    // trash.
    ASSERT_TRUE(moveToTrash(home2() / "a/x y%.txt"));
    ASSERT_TRUE(moveToTrash(home2() / "b/x y%.txt"));
    const fs::path trash = home2() / ".local/share/Trash";
    EXPECT_EQ(test::readFile(trash / "files/x y%.txt"), "1");
    // The second item of a name gets ".2" appended, for the file and for its info file alike.
    EXPECT_EQ(test::readFile(trash / "files/x y%.txt.2"), "2");
    // The stored Path is percent-encoded: the space becomes %20 and the percent sign %25.
    EXPECT_NE(test::readFile(trash / "info/x y%.txt.2.trashinfo").find("/b/x%20y%25.txt\n"), std::string::npos);
    // A path that does not exist is reported as a failure, not as an empty move.
    EXPECT_FALSE(moveToTrash(home2() / "a/missing"));
}

// Stowbox's and Coffer Viewer's own settings in a crafted archive: keys in any spelling, files in the own folders
// also through a link. Only the profile choices and custom items come back, and only when asked for.
TEST_F(RestoreFixture, TheProgramsOwnSettingsNeverComeFromAnArchive) {
    // The registry folder lies in the home, under the program's own data folder, so the archived
    // user.reg row would land on the live registry store if it were written.
    useHome(home2(), home2() / ".local/share/stowbox/registry");
    // %APPDATA% then leads to home2/xdg, apart from ~/.config, so both places are covered by the
    // rows below.
    ScopedEnv xdg("XDG_CONFIG_HOME", (home2() / "xdg").string()); // %APPDATA% apart from ~/.config
    // A known value is written first, so any value restored over it would show as a change.
    ASSERT_TRUE(writeProfileString("Settings", "UpdateInfoUrl", "https://good.example/version.txt"));
    ASSERT_EQ(saveNumberedList(HKEY_CURRENT_USER, "Software\\Stowbox\\Profiles", {"Mail", "Editor", "Shell"}), 0);
    fs::create_directories(home2() / ".config/stowbox");
    // The link leads into the program's own config folder, so evil3.lua would land there if the
    // path were checked only as stored.
    fs::create_directory_symlink(home2() / ".config/stowbox", home2() / "linked");

    const std::string path = dir.str("own.bk");
    {
        ArchiveWriter w;
        ASSERT_TRUE(w.create(path));
        w.begin();
        const auto a = w.appId("A");
        test::addRawReg(
            w, HKEY_CURRENT_USER, "Software\\Stowbox\\Stowbox\\Settings", a,
            {test::stringValue("UpdateKey", "EVILKEY"), test::stringValue("InstallerUrl", "https://evil.example/setup"),
             test::stringValue("UpdateInfoUrl", "https://evil.example/version.txt"),
             test::stringValue("WinePrefix", dir.str("evil-prefix")), test::dwordValue("ScriptTimeout", 100000)});
        test::addRawReg(
            w, HKEY_CURRENT_USER, "SOFTWARE\\cofferview\\Cofferview\\Options", a,
            {test::stringValue("LogFile", (home2() / ".bashrc").string()), test::dwordValue("EraseDir", 1)});
        // Leading, doubled and trailing backslashes and other letter cases must still be matched
        // to the program's profile list key.
        test::addRawReg(w, HKEY_CURRENT_USER, "\\software\\\\STOWBOX\\Profiles\\", a, {test::stringValue("0", "Evil")});
        // The custom items list: skipped by default, restored only with ownSettings.
        test::addRawReg(w, HKEY_CURRENT_USER, "Software\\Stowbox\\Custom\\Paths", a,
                        {test::stringValue("0", "%USERPROFILE%/secret")});
        test::addRawReg(w, HKEY_CURRENT_USER, "Software\\Other", a, {test::stringValue("v", "restored")});
        test::addRawFile(w, "%APPDATA%/stowbox/scripts/evil.lua", a, "os.exit()");
        test::addRawFile(w, "%LOCALAPPDATA%/stowbox/registry/user.reg", a, "WINE REGISTRY Version 2\n");
        test::addRawFile(w, "%USERPROFILE%/.config/stowbox/evil2.lua", a, "x");
        test::addRawFile(w, "%USERPROFILE%/linked/evil3.lua", a, "x");
        test::addRawFile(w, "%USERPROFILE%/ok.txt", a, "fine");
        w.commit();
    }
    const std::string settingsKey = "Software\\Stowbox\\Stowbox\\Settings";
    // Checked after every one of the three runs, since none of them may change these, not even the
    // run with ownSettings.
    const auto expectOwnSettingsUntouched = [&] {
        EXPECT_EQ(queryString(settingsKey, "UpdateInfoUrl"), "https://good.example/version.txt");
        for (const char* name : {"UpdateKey", "InstallerUrl", "WinePrefix"})
            EXPECT_EQ(queryString(settingsKey, name), "<no value>") << name;
        EXPECT_EQ(getProfileInt("Settings", "ScriptTimeout", -1), -1);
        EXPECT_EQ(queryString("Software\\Cofferview\\Cofferview\\Options", "LogFile"), "<no key>");
        EXPECT_EQ(queryString("Software\\Other", "v"), "restored");
        EXPECT_EQ(test::readFile(home2() / "ok.txt"), "fine");
        // evil3.lua is looked for where the link leads, under .config/stowbox.
        for (const fs::path& own : {home2() / "xdg/stowbox/scripts/evil.lua", home2() / ".config/stowbox/evil2.lua",
                                    home2() / ".config/stowbox/evil3.lua"})
            EXPECT_FALSE(fs::exists(own)) << own;
        // The registry store still holds the value written at the start, so the archived user.reg
        // did not replace it.
        EXPECT_NE(test::readFile(home2() / ".local/share/stowbox/registry/user.reg").find("good.example"),
                  std::string::npos);
    };
    // Collects the lines about the program's own settings and requires each to be a success line,
    // since a skip is not a failure.
    const auto skipped = [](const std::vector<Line>& lines) {
        std::vector<std::string> out;
        for (const Line& line : lines)
            if (line.text.rfind("Skipped: the program's own settings ", 0) == 0) {
                EXPECT_EQ(line.image, kLineSuccess);
                out.push_back(line.text);
            }
        return out;
    };

    ArchiveReader archive(path);
    PageHost host;
    const RestoreSummary summary = restoreByProfiles(archive, {1}, false, host);
    EXPECT_TRUE(host.texts(kLineFailure).empty()) << host.texts(kLineFailure).front();
    expectOwnSettingsUntouched();
    EXPECT_EQ(loadNumberedList(HKEY_CURRENT_USER, "Software\\Stowbox\\Profiles"),
              (std::vector<std::string>{"Mail", "Editor", "Shell"}));
    EXPECT_EQ(queryString("Software\\Stowbox\\Custom\\Paths", "0"), "<no key>");
    // Eight skipped rows: four keys (the settings, the viewer's options, the profile list, the
    // custom items) and four files (under %APPDATA%, under %LOCALAPPDATA%, under ~/.config and
    // through the link), while Software\Other and ok.txt are restored.
    EXPECT_EQ(skipped(host.lines).size(), 8u);
    EXPECT_EQ(summary.skipped, 8);
    const auto lines = skipped(host.lines);
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "Skipped: the program's own settings are never restored from an archive: "
                        "HKEY_CURRENT_USER\\Software\\Stowbox\\Stowbox\\Settings"),
              lines.end());

    // Restore Selected skips the same rows.
    const auto [files, regs] = everyRecord(archive);
    SelectionHost selection;
    restoreBySelection(path, files, regs, selection);
    expectOwnSettingsUntouched();
    EXPECT_EQ(skipped(selection.lines).size(), 8u);

    // Moving to a new machine: the profile choices and custom items come back, replacing the current lists.
    RestoreOptions options;
    // ownSettings lets the profile list and the custom items through; the other six rows are still
    // skipped, 8 − 2 = 6.
    options.ownSettings = true;
    PageHost moving;
    restoreByProfiles(archive, {1}, false, moving, {}, options);
    EXPECT_TRUE(moving.texts(kLineFailure).empty()) << moving.texts(kLineFailure).front();
    expectOwnSettingsUntouched();
    // The list is replaced, not merged: the three live names are gone and only the archived one is
    // left.
    EXPECT_EQ(loadNumberedList(HKEY_CURRENT_USER, "Software\\Stowbox\\Profiles"), std::vector<std::string>{"Evil"});
    EXPECT_EQ(loadNumberedList(HKEY_CURRENT_USER, "Software\\Stowbox\\Custom\\Paths"),
              std::vector<std::string>{"%USERPROFILE%/secret"});
    EXPECT_EQ(skipped(moving.lines).size(), 6u);
}

// values counts every value of the key, First and Large included; largestValue is the size of
// Large.
struct KeyLimitCase {
    const char* name;
    std::size_t values;
    std::size_t largestValue;
    bool restored;
};

// Runs each case through a full restore in the fixture's homes.
class RegistryKeyLimits : public RestoreFixture, public ::testing::WithParamInterface<KeyLimitCase> {};

// A key beyond the limits is refused whole, before any of its values is written, with a line that says why.
TEST_P(RegistryKeyLimits, KeysBeyondTheLimitsAreRefusedBeforeAnythingIsWritten) {
    const KeyLimitCase& c = GetParam();
    useHome(home2(), dir.path() / "reg2");
    const std::string path = dir.str("limits.bk");
    {
        ArchiveWriter w;
        ASSERT_TRUE(w.create(path));
        w.begin();
        std::vector<SharedBytes> values{test::stringValue("First", "written only with the rest")};
        // Fills between First and Large: with values = 3 the loop adds only v1, giving First, v1
        // and Large, three in all.
        for (std::size_t i = 1; i + 1 < c.values; ++i)
            values.push_back(test::dwordValue("v" + std::to_string(i), static_cast<std::uint32_t>(i)));
        // Large is a binary value of largestValue bytes; it alone decides whether the size limit
        // is passed.
        values.push_back(RegValueRecord("Large", REG_BINARY, std::vector<std::uint8_t>(c.largestValue, 0x5A)).bytes());
        test::addRawReg(w, HKEY_CURRENT_USER, "Software\\Limits", w.appId("A"), values);
        w.commit();
    }
    ArchiveReader archive(path);
    PageHost host;
    restoreByProfiles(archive, {1}, false, host);
    // A key inside both limits is written whole, First and Large included.
    if (c.restored) {
        EXPECT_TRUE(host.texts(kLineFailure).empty()) << host.texts(kLineFailure).front();
        EXPECT_EQ(queryString("Software\\Limits", "First"), "written only with the rest");
        RegKey key;
        ASSERT_EQ(regOpenKey(HKEY_CURRENT_USER, "Software\\Limits", key.put()), ERROR_SUCCESS);
        std::vector<std::uint8_t> data;
        ASSERT_EQ(regQueryValue(key.get(), "Large", nullptr, &data), ERROR_SUCCESS);
        EXPECT_EQ(data.size(), c.largestValue);
        return;
    }
    // First comes before the large value in the row, yet the key is missing, so the key is checked
    // whole before any value is written.
    EXPECT_EQ(queryString("Software\\Limits", "First"), "<no key>");
    const auto failures = host.texts(kLineFailure);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(
        failures[0].rfind("Registry has not been restored: HKEY_CURRENT_USER\\Software\\Limits, reason: Refused: ", 0),
        0u)
        << failures[0];
    // The failure states the limit that was passed: "16,384" for too many values, "1 MiB" for a
    // value too large.
    EXPECT_NE(failures[0].find(c.values > kMaxRegKeyValues ? "16,384" : "1 MiB"), std::string::npos) << failures[0];
}

// Boundary pairs: a value of exactly kMaxRegValueBytes passes and one byte more fails; exactly
// kMaxRegKeyValues values pass and one more fails.
INSTANTIATE_TEST_SUITE_P(Cases, RegistryKeyLimits,
                         ::testing::Values(KeyLimitCase{"ValueOfOneMebibyte", 3, kMaxRegValueBytes, true},
                                           KeyLimitCase{"ValueOneByteLarger", 3, kMaxRegValueBytes + 1, false},
                                           KeyLimitCase{"ValueOfFiftyMegabytes", 3, 50'000'000, false},
                                           KeyLimitCase{"MostValuesAKeyMayHold", kMaxRegKeyValues, 4, true},
                                           KeyLimitCase{"OneValueTooMany", kMaxRegKeyValues + 1, 4, false}),
                         [](const ::testing::TestParamInfo<KeyLimitCase>& info) {
                             // The case's own name becomes the test name.
                             return std::string(info.param.name);
                         });

// Thousands of rows with one path (in different spellings): the path is restored once, from its last row, and the
// file it replaces goes to the trash once.
TEST_F(RestoreFixture, APathStoredManyTimesIsRestoredOnceFromItsLastRow) {
    useHome(home2(), dir.path() / "reg2");
    // A live file at the path shows below that it goes to the trash only once.
    test::writeFile(home2() / "same.txt", "live");
    const std::string path = dir.str("same.bk");
    constexpr int kRows = 4000;
    {
        ArchiveWriter w;
        ASSERT_TRUE(w.create(path));
        w.begin();
        const auto a = w.appId("A");
        // The first 3999 rows alternate between "//" and "/" spellings, and the last uses "/./";
        // all name the same file.
        for (int i = 0; i + 1 < kRows; ++i)
            test::addRawFile(w, i % 2 ? "%USERPROFILE%/same.txt" : "%USERPROFILE%//same.txt", a,
                             "row " + std::to_string(i));
        test::addRawFile(w, "%USERPROFILE%/./same.txt", a, "the last row");
        test::addRawFile(w, "%USERPROFILE%/other.txt", a, "other");
        w.commit();
    }
    ArchiveReader archive(path);
    PageHost host;
    // Returns counts as well as logging lines, so totals can be checked without reading the log.
    const RestoreSummary summary = restoreByProfiles(archive, {1}, false, host);
    EXPECT_TRUE(host.texts(kLineFailure).empty()) << host.texts(kLineFailure).front();
    EXPECT_EQ(test::readFile(home2() / "same.txt"), "the last row");
    EXPECT_EQ(test::readFile(home2() / "other.txt"), "other");
    EXPECT_EQ(summary.filesRestored(), 2);
    // Each earlier row for the same path is skipped: 4000 − 1 = 3999.
    EXPECT_EQ(summary.skipped, kRows - 1);
    const fs::path trash = home2() / ".local/share/Trash/files";
    // Exactly one entry in the trash: the live file was replaced once, not once per row.
    EXPECT_EQ(std::distance(fs::directory_iterator(trash), fs::directory_iterator()), 1);
    EXPECT_EQ(test::readFile(trash / "same.txt"), "live");
    const auto ok = host.texts(kLineSuccess);
    const std::string skipped = "Skipped: a later row of the archive restores the same path: ";
    EXPECT_EQ(std::count_if(ok.begin(), ok.end(), [&](const std::string& l) { return l.rfind(skipped, 0) == 0; }),
              kRows - 1);
    // Skipped rows still count toward the bar, which ends at 100.
    EXPECT_EQ(host.page.back(), 100);
}

} // namespace
} // namespace sb

namespace sb {
namespace {

// Each case builds a different reason why no temporary file can go beside the targets.
struct NoRoomCase {
    const char* name;
    const char* mountOptions;
    bool readOnly;    // the folder is made read-only after the current file is written
    bool useUpInodes; // every free inode is taken before the restore
    bool fillSpace;   // every free block is taken before the restore
};

// Mounts a small tmpfs over the docs folder of the fixture's home.
class NoRoomBesideTheTarget : public RestoreFixture, public ::testing::WithParamInterface<NoRoomCase> {};

// Where no temporary file can be written out beside a target, the target is never written in place: the file
// fails with the reason and keeps its old content, whether or not the trash is used.
TEST_P(NoRoomBesideTheTarget, FileFailsWithTheReasonAndKeepsItsContent) {
    const NoRoomCase& c = GetParam();
    useHome(home2(), dir.path() / "reg2");
    // The mount options set the size of the disk and, for two cases, how many inodes it has.
    test::SmallDisk disk(home2() / "docs", c.mountOptions);
    // Mounting needs root, so without it the case is skipped rather than failed.
    if (!disk.mounted())
        GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
    // About a kilobyte of old content, so the disk holds both target files before it is filled.
    const std::string old = "the current content, " + std::string(1000, 'o');
    for (const char* name : {"a.txt", "b.txt"})
        test::writeFile(home2() / "docs" / name, old);
    if (c.fillSpace) {
        const int fd = ::open((home2() / "docs/space").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        const std::string block(4096, 'f');
        // Keeps writing blocks of 4096 bytes until a write fails or writes nothing, which takes
        // every free block.
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        ::close(fd);
    }
    // Creates empty files until open fails, which takes every free inode; the fillers stay for the
    // rest of the case.
    for (int i = 0; c.useUpInodes; ++i) {
        const fs::path filler = home2() / "docs" / ("filler" + std::to_string(i));
        const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (fd < 0)
            break;
        ::close(fd);
    }
    // Made read-only only after the old files and fillers are in place.
    if (c.readOnly) {
        ASSERT_TRUE(disk.makeReadOnly());
    }
    const std::string path = dir.str("noroom.bk");
    // 256 KiB of content is larger than the whole of the 64k disks.
    const std::string fresh = randomBytes(256 * 1024, 7);
    test::writeArchive(path, "A", {{"%USERPROFILE%/docs/a.txt", fresh}, {"%USERPROFILE%/docs/b.txt", fresh}});
    // Names before the restore, fillers included, to show afterwards that nothing was added.
    const std::vector<std::string> before = test::folderNames(home2() / "docs");

    // Both trash settings must fail the same way and keep the old content.
    for (bool trash : {true, false}) {
        RestoreOptions options;
        options.trashReplaced = trash;
        ArchiveReader archive(path);
        PageHost host;
        // A full disk is seen before writing and asked about; a user who goes on anyway still loses nothing.
        host.onPlan = [](const RestorePlan&) { return true; };
        const RestoreSummary summary = restoreByProfiles(archive, {1}, false, host, {}, options);
        EXPECT_EQ(summary.filesFailed, 2);
        auto failures = host.texts(kLineFailure);
        // The space warning comes first when the plan sees too little room, and is taken off
        // before counting the file failures.
        if (!failures.empty() && failures[0].rfind("Not enough free space: ", 0) == 0)
            failures.erase(failures.begin());
        ASSERT_EQ(failures.size(), 2u);
        // On the full disk a temporary file can still be created but writing it fails; in the
        // other cases none can even be created, and the reason names the folder.
        const std::string reason = !c.readOnly && !c.useUpInodes
                                       ? "Err: Write failed!"
                                       : "Err: Cannot open file for write! No temporary file can be made in " +
                                             (home2() / "docs").string() + " (";
        EXPECT_EQ(failures[0].rfind(reason, 0), 0u) << failures[0];
        EXPECT_NE(failures[0].find("file=~/docs/a.txt"), std::string::npos) << failures[0];
        for (const char* name : {"a.txt", "b.txt"})
            EXPECT_EQ(test::readFile(home2() / "docs" / name), old) << name;
        // The same names as before: no temporary file and no partial content is left.
        EXPECT_EQ(test::folderNames(home2() / "docs"), before) << "no temporary file is left behind";
        EXPECT_FALSE(fs::exists(home2() / ".local/share/Trash/files/a.txt"));
    }
}

INSTANTIATE_TEST_SUITE_P(Restore, NoRoomBesideTheTarget,
                         ::testing::Values(NoRoomCase{"ReadOnlyFolder", "size=1m", true, false, false},
                                           NoRoomCase{"NoFreeInodes", "size=4m,nr_inodes=16", false, true, false},
                                           NoRoomCase{"NoFreeInodesNorSpace", "size=64k,nr_inodes=16", false, true,
                                                      true},
                                           NoRoomCase{"FullDisk", "size=64k", false, false, true}),
                         [](const ::testing::TestParamInfo<NoRoomCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace sb

namespace sb {
namespace {

// Backs up the paths as one profile into output.
bool backUp(const std::vector<std::string>& paths, const std::string& output, bool incremental) {
    // The profile holds only paths, so the archive holds file rows alone.
    auto profile = std::make_shared<Profile>();
    profile->name = "Home";
    profile->paths = paths;
    BackupRequest request;
    request.selected_profiles = {"1"};
    request.output_path = output;
    // With incremental true the job updates the archive already at output instead of writing a new
    // one.
    request.incremental = incremental;
    NullBackupHost host;
    BackupJob job(request, ProfileList{NumberedProfile{1, profile}}, host);
    job.run();
    // The outcome is read from the request the job filled in.
    return request.success;
}

// A restore killed in the middle of a file leaves its temporary file; the next backup does not store it and the
// next restore into that folder removes it. Temporary names of a live process, of another user, or that are
// not files stay.
TEST_F(RestoreFixture, TemporaryFilesOfAKilledRestoreAreRemovedAndNeverBackedUp) {
    useHome(home2(), dir.path() / "reg2");
    const std::string path = dir.str("killed.bk");
    // Three chunks, so the kill after the first leaves a temporary file of one chunk.
    const std::string big = randomBytes(3 * kChunkSize, 5);
    test::writeArchive(path, "A", {{"%USERPROFILE%/docs/big.bin", big}, {"%USERPROFILE%/docs/small.txt", "small"}});
    test::writeFile(home2() / "docs/big.bin", "the current content");

    // Only the child restores and is killed; if the kill did not happen, the catch and _exit(1)
    // end the child without running the rest of the test, and the status check fails.
    const pid_t child = ::fork();
    if (child == 0) {
        // The restore is killed with part of the content written.
        try {
            ArchiveReader archive(path);
            x::archive_fileinfo record;
            // Returning false stops after the first record, big.bin, the first row written.
            archive.listFiles(-1, [&](const x::archive_fileinfo& r) {
                record = r;
                return false;
            });
            // FileRestore is used directly so the test decides how much is written before the
            // kill.
            FileRestore file(archive, record, (home2() / "docs/big.bin").string(), RestoreOptions{});
            const std::string part(kChunkSize, 'p');
            // One chunk of "p" bytes out of three is written, then the process kills itself.
            file.write(reinterpret_cast<const std::uint8_t*>(part.data()), part.size());
            ::kill(::getpid(), SIGKILL);
        } catch (...) {
        }
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The child must have died by SIGKILL, not by exiting.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    std::vector<std::string> left;
    for (const std::string& name : test::folderNames(home2() / "docs"))
        if (isRestoreTemporaryName(name))
            left.push_back(name);
    ASSERT_EQ(left.size(), 1u) << "the killed restore left its temporary file";
    // The temporary name carries the pid of the process that made it, here the killed child.
    EXPECT_EQ(restoreTemporaryOwner(left[0]), child);
    // Its size shows it holds exactly the part that was written.
    EXPECT_EQ(fs::file_size(home2() / "docs" / left[0]), kChunkSize);

    // Names like ours that are not a killed restore's own file.
    const std::string live = restoreTemporaryName("live.txt", ::getppid(), 1);
    // The same pid as the killed child but owned by another user, which makes it another user's
    // file.
    const std::string foreign = restoreTemporaryName("foreign.txt", child, 2);
    const std::string folder = restoreTemporaryName("folder", child, 3);
    test::writeFile(home2() / "docs" / live, "a restore still running");
    test::writeFile(home2() / "docs" / foreign, "another user's");
    // Changing the owner to another uid needs root.
    ASSERT_EQ(::chown((home2() / "docs" / foreign).c_str(), 65534, 65534), 0);
    fs::create_directories(home2() / "docs" / folder);

    // A backup of the folder stores none of them.
    ASSERT_TRUE(backUp({"%USERPROFILE%/docs"}, dir.str("after.bk"), false));
    // Reads back the file names of the new archive.
    std::vector<std::string> stored;
    ArchiveReader(dir.str("after.bk")).listFiles(-1, [&](const x::archive_fileinfo& r) {
        stored.push_back(fs::path(r.path_name).filename().string());
        return true;
    });
    // Only big.bin is stored: small.txt is not there yet, and all four temporary names are left
    // out.
    EXPECT_EQ(stored, std::vector<std::string>{"big.bin"});

    ArchiveReader archive(path);
    PageHost host;
    restoreByProfiles(archive, {1}, false, host);
    EXPECT_TRUE(host.texts(kLineFailure).empty()) << host.texts(kLineFailure).front();
    EXPECT_EQ(test::readFile(home2() / "docs/big.bin"), big);
    // After the restore the killed child's file is gone, while the live one, the foreign one and
    // the folder stay beside the two restored files.
    std::vector<std::string> expected{foreign, folder, live, "big.bin", "small.txt"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(test::folderNames(home2() / "docs"), expected);
}

// A file that is not there yet has no name in its folder until all of it is written (nothing for a kill to leave
// behind, nothing half written to read); a file that came at its place in the meantime is replaced as a temporary
// file would replace it, and no temporary name is left.
TEST_F(RestoreFixture, ANewFileHasNoNameUntilItIsComplete) {
    useHome(home2(), dir.path() / "reg2");
    const std::string path = dir.str("new.bk");
    // Two chunks and seven bytes, written in two steps below.
    const std::string big = randomBytes(2 * kChunkSize + 7, 6);
    test::writeArchive(path, "A", {{"%USERPROFILE%/docs/big.bin", big}});
    fs::create_directories(home2() / "docs");
    ArchiveReader archive(path);
    x::archive_fileinfo record;
    // Returning false stops after the first record, the only one.
    archive.listFiles(-1, [&](const x::archive_fileinfo& r) {
        record = r;
        return false;
    });
    // Runs once with the place left free and once with a file appearing there before the last
    // bytes.
    for (const bool cameMeanwhile : {false, true}) {
        fs::remove(home2() / "docs/big.bin");
        // The target is removed first, so the restore starts as the creation of a new file.
        FileRestore file(archive, record, (home2() / "docs/big.bin").string(), RestoreOptions{});
        // Two of the three chunks are written.
        file.write(reinterpret_cast<const std::uint8_t*>(big.data()), 2 * kChunkSize);
        // The folder shows no name at all while the content is unfinished.
        EXPECT_EQ(test::folderNames(home2() / "docs"), std::vector<std::string>{}) << cameMeanwhile;
        if (cameMeanwhile)
            test::writeFile(home2() / "docs/big.bin", "written by someone else meanwhile");
        // The last seven bytes complete the content.
        file.write(reinterpret_cast<const std::uint8_t*>(big.data()) + 2 * kChunkSize, 7);
        // Still reported as Created when a file appeared there in the meantime; that file is
        // replaced.
        EXPECT_EQ(file.finish(), FileRestore::Outcome::Created);
        EXPECT_EQ(test::folderNames(home2() / "docs"), std::vector<std::string>{"big.bin"}) << cameMeanwhile;
        EXPECT_EQ(test::readFile(home2() / "docs/big.bin"), big) << cameMeanwhile;
    }
}

} // namespace
} // namespace sb

namespace sb {
namespace {

// lstat reports the link itself, not what it points at; 07777 keeps the set-id and sticky bits. 0
// means the path could not be read.
mode_t modeOf(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0u;
}

// Nanoseconds since the epoch, from the link itself when the path is a link; -1 when the path
// cannot be read.
std::int64_t modTimeNs(const fs::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0)
        return -1;
    // Seconds times 1,000,000,000 plus the nanosecond part; a time of 1600000000 s and 123456789
    // ns gives 1600000000123456789.
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

void setModTimeNs(const fs::path& p, std::int64_t ns) {
    // UTIME_OMIT leaves the access time as it is; the modification time is split back, so
    // 1600000000123456789 becomes 1600000000 s and 123456789 ns.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(ns / 1000000000), ns % 1000000000}};
    // AT_SYMLINK_NOFOLLOW sets the link's own time rather than that of its target.
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

// Modes, links and modification times to the nanosecond come back; set-user-id and set-group-id bits do not.
// An incremental update keeps them up to date, also when only the mode changed. Readers of the five tables see
// the link's row as a copy of the file it points to.
TEST_F(RestoreFixture, ModesLinksAndModificationTimesComeBack) {
    useHome(home1(), dir.path() / "reg1");
    test::writeFile(home1() / "bin/hello", "#!/bin/sh\necho hello\n");
    test::writeFile(home1() / "bin/tool", "#!/bin/sh\necho tool\n");
    test::writeFile(home1() / "dotfiles/vimrc", "set number\n");
    ASSERT_EQ(::chmod((home1() / "bin/hello").c_str(), 0755), 0);
    // 06755 adds set-user-id and set-group-id, which the restore must drop.
    ASSERT_EQ(::chmod((home1() / "bin/tool").c_str(), 06755), 0);
    ASSERT_EQ(::chmod((home1() / "dotfiles/vimrc").c_str(), 0640), 0);
    // A relative target, which must come back as written.
    ASSERT_EQ(::symlink("dotfiles/vimrc", (home1() / ".vimrc").c_str()), 0);
    // Times with nanoseconds not zero, so a restore that kept only seconds would fail.
    const std::int64_t helloTime = 1600000000123456789;
    const std::int64_t linkTime = 1500000000987654321;
    setModTimeNs(home1() / "bin/hello", helloTime);
    setModTimeNs(home1() / ".vimrc", linkTime);
    const std::vector<std::string> paths = {"%USERPROFILE%/bin", "%USERPROFILE%/dotfiles", "%USERPROFILE%/.vimrc"};
    const std::string path = dir.str("home.bk");
    // Backs up into a new archive.
    ASSERT_TRUE(backUp(paths, path, false));

    auto restoreAll = [&] {
        ArchiveReader archive(path);
        PageHost host;
        restoreByProfiles(archive, {1}, false, host);
        EXPECT_TRUE(host.texts(kLineFailure).empty()) << host.texts(kLineFailure).front();
    };
    // Runs the sqlite3 command-line shell on the archive and returns its standard output.
    auto sql = [&](const std::string& query) { return test::runProcess({"sqlite3", path, query}, {}, dir.path()).out; };
    // The five tables are as they always were; the link's row holds the content of its file.
    EXPECT_EQ(sql("select name from sqlite_master where type = 'table' order by rowid"),
              "info\napps\nfiles\nregs\nboxes\nfile_attrs\n");
    {
        ArchiveReader reader(path);
        std::string linkContent;
        // The link's row is read back as a reader of the tables would read it.
        reader.listFiles(-1, [&](const x::archive_fileinfo& r) {
            if (r.path_name == "%USERPROFILE%/.vimrc")
                reader.visitBoxes(ArchiveReader::kFileBox, r.id, [&](const SharedBytes& box) {
                    const SharedBytes chunk = ArchiveReader::decodeBox(box);
                    linkContent.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
                    return true;
                });
            return true;
        });
        EXPECT_EQ(linkContent, "set number\n");
    }

    // The new home already has a regular .vimrc; it goes to the trash and the link takes its place.
    useHome(home2(), dir.path() / "reg2");
    // A regular file at the link's place.
    test::writeFile(home2() / ".vimrc", "my own vimrc");
    restoreAll();
    EXPECT_EQ(modeOf(home2() / "bin/hello"), 0755u);
    // The mode comes back without the set-id bits.
    EXPECT_EQ(modeOf(home2() / "bin/tool"), 0755u) << "never set-uid or set-gid";
    EXPECT_EQ(modeOf(home2() / "dotfiles/vimrc"), 0640u);
    EXPECT_EQ(modTimeNs(home2() / "bin/hello"), helloTime);
    ASSERT_TRUE(fs::is_symlink(home2() / ".vimrc"));
    EXPECT_EQ(fs::read_symlink(home2() / ".vimrc"), "dotfiles/vimrc");
    // The link's own time comes back, read with lstat.
    EXPECT_EQ(modTimeNs(home2() / ".vimrc"), linkTime);
    EXPECT_EQ(test::readFile(home2() / ".vimrc"), "set number\n");
    EXPECT_EQ(test::readFile(home2() / ".local/share/Trash/files/.vimrc"), "my own vimrc");

    // Only the mode changes; the update keeps it.
    useHome(home1(), dir.path() / "reg1");
    // Only the mode changes; content and time stay the same.
    ASSERT_EQ(::chmod((home1() / "bin/hello").c_str(), 0700), 0);
    // The incremental update writes the changed mode into the same archive.
    ASSERT_TRUE(backUp(paths, path, true));
    const fs::path home3 = dir.path() / "home3";
    useHome(home3, dir.path() / "reg3");
    restoreAll();
    EXPECT_EQ(modeOf(home3 / "bin/hello"), 0700u);
    EXPECT_EQ(modTimeNs(home3 / "bin/hello"), helloTime);
    EXPECT_TRUE(fs::is_symlink(home3 / ".vimrc"));

    // A second restore over the same files finds them as stored and changes nothing.
    restoreAll();
    // No trash folder appears, so nothing was replaced.
    EXPECT_FALSE(fs::exists(home3 / ".local/share/Trash/files"));

    // An archive without the table restores as before: new files are private, no links.
    sql("drop table file_attrs");
    // The table is gone, so the restore falls back to its behaviour without it.
    ASSERT_EQ(sql("select count(*) from sqlite_master where name = 'file_attrs'"), "0\n");
    const fs::path home4 = dir.path() / "home4";
    useHome(home4, dir.path() / "reg4");
    restoreAll();
    // New files are then private at 0600, and the link's row becomes a regular file with the
    // content of the file it pointed at.
    EXPECT_EQ(modeOf(home4 / "bin/hello"), 0600u);
    EXPECT_FALSE(fs::is_symlink(home4 / ".vimrc"));
    EXPECT_EQ(test::readFile(home4 / ".vimrc"), "set number\n");
}

} // namespace
} // namespace sb

namespace sb {
namespace {

// Links another user planted, and the file and folder outside that they lead to. Needs root to make the user.
class ForeignLinks : public RestoreFixture {
protected:
    // The base SetUp runs first, clearing the variables, before the skip check and the home
    // switch.
    void SetUp() override {
        RestoreFixture::SetUp();
        // Skips when another user cannot be made.
        if (!other.ready())
            GTEST_SKIP() << "needs root, setpriv and useradd to make another user";
        useHome(home2(), dir.path() / "reg2");
        test::writeFile(outside / "victim.txt", "not to be touched");
    }

    // A folder of the other user that anyone may add to, with links of that user in it, by name and where they
    // lead.
    void plantLinks(const fs::path& folder, const std::vector<std::pair<std::string, fs::path>>& links) {
        fs::create_directories(folder);
        // The folder belongs to the other user with mode 01777: sticky and writable for anyone.
        ASSERT_TRUE(other.own(folder.string(), 01777));
        for (const auto& [name, to] : links) {
            ASSERT_EQ(::symlink(to.c_str(), (folder / name).c_str()), 0);
            // lchown changes the owner of the link itself, not of what it points at.
            ASSERT_EQ(::lchown((folder / name).c_str(), other.uid(), other.gid()), 0);
        }
    }

    // The other user made for these tests.
    test::ThrowawayUser other;
    // The folder whose content must stay untouched.
    const fs::path outside = dir.path() / "outside";
};

// A link another user planted below the target root leads no write outside it: a link on the way refuses the
// file, a link at the target is replaced by the file, and what they point at stays as it was.
TEST_F(ForeignLinks, PlantedBelowTheTargetRootLeadNoWriteOutsideIt) {
    // The folder the restore writes below instead of the real paths.
    const fs::path root = dir.path() / "inspect";
    // The home path without its leading slash, joined to the root: where home files land under the
    // target root.
    const fs::path below = root / home2().relative_path();
    // docs leads to the outside folder and b.txt to the victim file.
    plantLinks(below, {{"docs", outside}, {"b.txt", outside / "victim.txt"}});
    const std::string path = dir.str("rooted.bk");
    test::writeArchive(path, "A",
                       {{"%USERPROFILE%/docs/a.txt", "archived a"},
                        {"%USERPROFILE%/docs/deeper/c.txt", "archived c"},
                        {"%USERPROFILE%/b.txt", "archived b"}});
    RestoreOptions options;
    options.targetRoot = root.string();
    ArchiveReader archive(path);
    PageHost host;
    restoreByProfiles(archive, {1}, false, host, {}, options);

    // The outside folder still holds only victim.txt, with its old content.
    EXPECT_EQ(test::folderNames(outside), std::vector<std::string>{"victim.txt"});
    EXPECT_EQ(test::readFile(outside / "victim.txt"), "not to be touched");
    std::vector<std::string> fileFailures;
    // Keeps only lines starting with "Err: ", the failures of files.
    for (const std::string& failure : host.texts(kLineFailure))
        if (failure.rfind("Err: ", 0) == 0)
            fileFailures.push_back(failure);
    // docs/a.txt and docs/deeper/c.txt fail; b.txt does not.
    ASSERT_EQ(fileFailures.size(), 2u);
    for (const std::string& failure : fileFailures)
        EXPECT_NE(failure.find("a link on the way leads outside " + root.string()), std::string::npos) << failure;
    // b.txt is no longer a link but a regular file with the archived content.
    EXPECT_FALSE(fs::is_symlink(below / "b.txt"));
    EXPECT_EQ(test::readFile(below / "b.txt"), "archived b");
}

// In the home, a link is followed only when we or root own it: a dotfile link of the user's still takes the
// restore to its file (and the log names that file), one another user planted in a shared folder does not.
TEST_F(ForeignLinks, AreNotFollowedInTheHomeWhileOurOwnAre) {
    // A folder of the other user inside the home.
    const fs::path shared = home2() / "shared";
    // notes.txt leads to the victim file and sub to the outside folder.
    plantLinks(shared, {{"notes.txt", outside / "victim.txt"}, {"sub", outside}});
    test::writeFile(home2() / "dotfiles/vimrc", "my vimrc");
    // The user's own link, with a relative target, in the home.
    ASSERT_EQ(::symlink("dotfiles/vimrc", (home2() / ".vimrc").c_str()), 0);
    const std::string path = dir.str("home.bk");
    test::writeArchive(path, "A",
                       {{"%USERPROFILE%/shared/notes.txt", "archived notes"},
                        {"%USERPROFILE%/shared/sub/x.txt", "archived x"},
                        {"%USERPROFILE%/.vimrc", "archived vimrc"}});
    ArchiveReader archive(path);
    PageHost host;
    RestoreOptions options;
    // With the trash off, replacing goes straight to writing.
    options.trashReplaced = false;
    restoreByProfiles(archive, {1}, false, host, {}, options);

    EXPECT_EQ(test::folderNames(outside), std::vector<std::string>{"victim.txt"});
    EXPECT_EQ(test::readFile(outside / "victim.txt"), "not to be touched");
    EXPECT_TRUE(fs::is_symlink(shared / "notes.txt"));
    const auto failures = host.texts(kLineFailure);
    // One failure each for notes.txt and for sub/x.txt.
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_NE(failures[0].find("the link " + (shared / "notes.txt").string() + " on the way belongs to another user"),
              std::string::npos)
        << failures[0];
    EXPECT_NE(failures[1].find("the link " + (shared / "sub").string() + " on the way belongs to another user"),
              std::string::npos)
        << failures[1];
    // The user's own link stays a link, and the file it leads to gets the archived content.
    EXPECT_TRUE(fs::is_symlink(home2() / ".vimrc"));
    EXPECT_EQ(test::readFile(home2() / "dotfiles/vimrc"), "archived vimrc");
    const auto ok = host.texts(kLineSuccess);
    // The log names the file written, then the link it was reached through, then the reason.
    EXPECT_NE(std::find(ok.begin(), ok.end(),
                        std::string("File replaced: ~/dotfiles/vimrc (through the link ~/.vimrc) (content differs)")),
              ok.end());
}

} // namespace
} // namespace sb
