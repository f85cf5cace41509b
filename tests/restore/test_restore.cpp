// The restore engine: real archives made by the backup job or written row by row, restored into a temporary
// home folder and a temporary registry folder.
#include "archive_fixture.h"
#include "backup/backup_job.h"
#include "page_host.h"
#include "platform/registry.h"
#include "restore/erase_pass.h"
#include "restore/restore_engine.h"
#include "restore/trash.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <future>
#include <random>

namespace fs = std::filesystem;

namespace sb {
namespace {

using test::ScopedEnv;
using test::TempDir;

class SelectionHost : public RestoreSelectionHost {
public:
    void restoreLine(int image, const std::string& text) override { lines.push_back({image, text}); }
    void restorePercent(int percent) override { percents.push_back(percent); }
    void restoreDone() override { ++done; }

    std::vector<Line> lines;
    std::vector<int> percents;
    int done = 0;
};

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

std::string randomBytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s)
        c = static_cast<char>(gen() % 7); // compressible but not trivial
    return s;
}

std::string queryString(const std::string& key, const std::string& name) {
    RegKey k;
    if (regOpenKey(HKEY_CURRENT_USER, key, k.put()) != ERROR_SUCCESS)
        return "<no key>";
    std::string text;
    if (regGetString(k.get(), name, &text) != ERROR_SUCCESS)
        return "<no value>";
    return text;
}

// One home folder and registry folder to back up from, another to restore into.
class RestoreFixture : public ::testing::Test {
protected:
    fs::path home1() const { return dir.path() / "home1"; }
    fs::path home2() const { return dir.path() / "home2"; }

    void useHome(const fs::path& home, const fs::path& registry) {
        homeEnv.emplace("HOME", home.string());
        regEnv.emplace("STOWBOX_REGISTRY", registry.string());
        fs::create_directories(home);
        fs::create_directories(registry);
    }

    TempDir dir;
    ScopedEnv userProfile{"USERPROFILE", ""};
    ScopedEnv xdgData{"XDG_DATA_HOME", ""};
    ScopedEnv xdgConfig{"XDG_CONFIG_HOME", ""};
    ScopedEnv appData{"APPDATA", ""};
    ScopedEnv localAppData{"LOCALAPPDATA", ""};
    std::optional<ScopedEnv> homeEnv;
    std::optional<ScopedEnv> regEnv;

    void SetUp() override {
        ::unsetenv("USERPROFILE");
        ::unsetenv("XDG_DATA_HOME");
        ::unsetenv("XDG_CONFIG_HOME");
        ::unsetenv("APPDATA");
        ::unsetenv("LOCALAPPDATA");
    }
};

TEST_F(RestoreFixture, BackupThenRestoreIntoAnotherHomeAndRegistry) {
    useHome(home1(), dir.path() / "reg1");
    const std::string big = randomBytes(2 * kChunkSize + 12345, 1);
    test::writeFile(home1() / "data/big.bin", big);
    test::writeFile(home1() / "data/empty.txt", "");
    test::writeFile(home1() / "data/sub/deeper/note.txt", "hello");
    test::writeFile(home1() / "data/keep.txt", "archived version");
    {
        RegKey k;
        ASSERT_EQ(regCreateKey(HKEY_CURRENT_USER, "Software\\T\\App\\Sub", k.put()), ERROR_SUCCESS);
        ASSERT_EQ(regSetString(k.get(), "Name", "stored"), ERROR_SUCCESS);
        ASSERT_EQ(regSetDword(k.get(), "Count", 7), ERROR_SUCCESS);
        RegKey app;
        ASSERT_EQ(regOpenKey(HKEY_CURRENT_USER, "Software\\T\\App", app.put()), ERROR_SUCCESS);
        ASSERT_EQ(regSetString(app.get(), "", "default text"), ERROR_SUCCESS);
        ASSERT_EQ(regSetString(app.get(), "Shared", "from archive"), ERROR_SUCCESS);
    }

    auto profile = std::make_shared<Profile>();
    profile->name = "Test";
    profile->paths = {"%USERPROFILE%/data"};
    profile->registry_keys = {RegKeyRef{HKEY_CURRENT_USER, "Software\\T"}};
    BackupRequest request;
    request.selected_profiles = {"1"};
    request.output_path = dir.str("backup.bk");
    NullBackupHost backupHost;
    BackupJob job(request, ProfileList{NumberedProfile{1, profile}}, backupHost);
    job.run();
    ASSERT_TRUE(request.success) << (backupHost.errors.empty() ? "" : backupHost.errors.front());

    // The new user already has an older file and a value the archive does not know.
    useHome(home2(), dir.path() / "reg2");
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
    restoreByProfiles(archive, {1}, false, host);
    EXPECT_TRUE(host.texts(kLineFailure).empty()) << host.texts(kLineFailure).front();

    EXPECT_EQ(test::readFile(home2() / "data/big.bin"), big);
    EXPECT_EQ(test::readFile(home2() / "data/empty.txt"), "");
    EXPECT_EQ(test::readFile(home2() / "data/sub/deeper/note.txt"), "hello");
    EXPECT_EQ(test::readFile(home2() / "data/keep.txt"), "archived version");
    struct stat st {};
    ASSERT_EQ(::stat((home2() / "data/keep.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u) << "a replaced file keeps its permissions";
    EXPECT_EQ(test::readFile(home2() / ".local/share/Trash/files/keep.txt"),
              "the live version, longer than the archived one");

    EXPECT_EQ(queryString("Software\\T\\App\\Sub", "Name"), "stored");
    EXPECT_EQ(queryString("Software\\T\\App", ""), "default text");
    EXPECT_EQ(queryString("Software\\T\\App", "Shared"), "from archive");
    EXPECT_EQ(queryString("Software\\T\\App", "OnlyLive"), "survives");
    {
        RegKey sub;
        ASSERT_EQ(regOpenKey(HKEY_CURRENT_USER, "Software\\T\\App\\Sub", sub.put()), ERROR_SUCCESS);
        std::uint32_t count = 0;
        EXPECT_EQ(regGetDword(sub.get(), "Count", &count), ERROR_SUCCESS);
        EXPECT_EQ(count, 7u);
    }

    const std::string created = "Directory " + (home2() / "data/sub/deeper").string() + " has been created.";
    EXPECT_NE(std::find(host.texts(kLineSuccess).begin(), host.texts(kLineSuccess).end(), created),
              host.texts(kLineSuccess).end());
    const auto ok = host.texts(kLineSuccess);
    EXPECT_NE(std::find(ok.begin(), ok.end(), "File created: " + (home2() / "data/big.bin").string()), ok.end());
    EXPECT_NE(std::find(ok.begin(), ok.end(), "Registry created: HKEY_CURRENT_USER\\Software\\T\\App\\Sub"), ok.end());
    EXPECT_EQ(host.lines.front().text, "Restoring ...");
    EXPECT_EQ(host.lines.back().text, "Done.");
    EXPECT_EQ(host.done, 1);
    // No temporary files are left beside the restored ones.
    for (const auto& e : fs::recursive_directory_iterator(home2()))
        EXPECT_EQ(e.path().filename().string().find(".stowbox-"), std::string::npos) << e.path();
}

// One chosen profile of two: every record still counts, so each phase ends at 100.
TEST_F(RestoreFixture, ByProfilesPercentagesCountTheWholeArchive) {
    useHome(home2(), dir.path() / "reg2");
    const std::string path = dir.str("p.bk");
    {
        ArchiveWriter w;
        ASSERT_TRUE(w.create(path));
        w.begin();
        const auto a = w.appId("A");
        const auto b = w.appId("B");
        for (int i = 0; i < 3; ++i)
            test::addRawFile(w, "%USERPROFILE%/f" + std::to_string(i), i == 0 ? a : b, "x");
        test::addRawReg(w, HKEY_CURRENT_USER, "Software\\One", a, {test::dwordValue("v", 1)});
        w.commit();
    }
    ArchiveReader archive(path);
    PageHost host;
    restoreByProfiles(archive, {1}, false, host);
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
    std::stop_source stop;
    PageHost host;
    host.onLine = [&](const std::string& text) {
        if (text.rfind("File created:", 0) == 0)
            stop.request_stop();
    };
    restoreByProfiles(archive, {1}, false, host, stop.get_token());
    EXPECT_TRUE(fs::exists(home2() / "f0"));
    EXPECT_FALSE(fs::exists(home2() / "f1"));
    EXPECT_EQ(queryString("Software\\Stop", "v"), "<no key>");
    ASSERT_EQ(host.lines.size(), 4u);
    EXPECT_EQ(host.lines[2].text, "Summary: files: 1 created, 0 replaced, 0 kept, 0 failed; registry keys: 0 created, "
                                  "0 replaced, 0 kept, 0 failed; 5 items were not restored");
    EXPECT_EQ(host.lines.back().text, "Done.");
    EXPECT_EQ(host.done, 1);
}

TEST_F(RestoreFixture, BySelectionPercentagesAndADamagedBoxFailsOnlyItsFile) {
    useHome(home2(), dir.path() / "reg2");
    const std::string path = dir.str("d.bk");
    std::int64_t damaged = 0;
    {
        ArchiveWriter w;
        ASSERT_TRUE(w.create(path));
        w.begin();
        const auto a = w.appId("A");
        damaged = test::addRawFile(w, "%USERPROFILE%/damaged.txt", a, randomBytes(5000, 2), 1000);
        test::addRawFile(w, "%USERPROFILE%/fine/good.txt", a, "good");
        test::addRawReg(w, HKEY_CURRENT_USER, "Software\\Sel", a, {test::stringValue("S", "text")});
        std::vector<std::uint8_t> box =
            ArchiveWriter::encodeChunk(reinterpret_cast<const std::uint8_t*>("xxxxxxxxxxxxxxxxxxxx"), 20).vector();
        box[box.size() - 3] ^= 0x55; // the stream no longer decodes to its raw size
        box[0] = 0xE8;               // and claims 1000 bytes
        box[1] = 0x03;
        test::replaceBox(w.connection(), damaged, 0, 2, box);
        w.commit();
    }
    test::writeFile(home2() / "damaged.txt", "live content");

    ArchiveReader listing(path);
    FileRecordList files;
    RegRecordList regs;
    listing.listFiles(-1, [&](const x::archive_fileinfo& f) {
        files.push_back(std::make_shared<x::archive_fileinfo>(f));
        return true;
    });
    listing.listRegs(-1, [&](const x::archive_reginfo& r) {
        regs.push_back(std::make_shared<x::archive_reginfo>(r));
        return true;
    });
    SelectionHost host;
    restoreBySelection(path, files, regs, host);
    EXPECT_EQ(host.percents, (std::vector<int>{33, 66, 100}));
    ASSERT_EQ(host.lines.size(), 4u);
    EXPECT_EQ(host.lines[0].image, kLineFailure);
    EXPECT_NE(host.lines[0].text.find("Damaged box"), std::string::npos) << host.lines[0].text;
    EXPECT_EQ(test::readFile(home2() / "damaged.txt"), "live content") << "a failed file leaves the old one";
    EXPECT_EQ(host.lines[1].image, kLineSuccess);
    EXPECT_EQ(host.lines[1].text, "File " + (home2() / "fine/good.txt").string() + " has been created");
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
    worker.startBySelection(path, files, {}, host);
    ASSERT_EQ(finished.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    worker.join();
    ASSERT_EQ(host.lines.size(), 2u);
    EXPECT_NE(host.lines[1].text.find("; 3 items were not restored"), std::string::npos) << host.lines[1].text;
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
        std::unique_ptr<RestoreWorker> worker;
        std::atomic<bool> released{false};
        void restoreDone() override {
            SelectionHost::restoreDone();
            worker.reset();
            released.store(true);
        }
    } host;
    host.worker = std::make_unique<RestoreWorker>();
    host.worker->startBySelection(dir.str("missing.bk"), {}, {}, host);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!host.released.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(host.released.load());
    EXPECT_EQ(host.done, 1);
    EXPECT_EQ(host.worker, nullptr);
}

// A name at the length limit leaves no room for a temporary name beside it; the file is written in place.
TEST_F(RestoreFixture, FileWithTheLongestNameIsStillRestored) {
    useHome(home2(), dir.path() / "reg2");
    const std::string name(250, 'n');
    const std::string path = dir.str("long.bk");
    {
        ArchiveWriter w;
        ASSERT_TRUE(w.create(path));
        w.begin();
        test::addRawFile(w, "%USERPROFILE%/long/" + name, w.appId("A"), "long");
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
    restoreBySelection(dir.str("missing.bk"), {f}, {}, host);
    ASSERT_EQ(host.lines.size(), 1u);
    EXPECT_EQ(host.lines[0].image, kLineFailure);
    EXPECT_EQ(host.lines[0].text.rfind("Failed to open archive " + dir.str("missing.bk"), 0), 0u);
    EXPECT_EQ(host.done, 1);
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
        test::addRawFile(w, "%USERPROFILE%/../escaped.txt", a, "x");
        test::addRawFile(w, "%EVIL%/escaped2.txt", a, "x");
        test::addRawFile(w, "relative/escaped3.txt", a, "x");
        test::addRawFile(w, "%NOT_DEFINED_ANYWHERE%/escaped4.txt", a, "x");
        test::addRawFile(w, std::string("%USERPROFILE%/nul\0/../../escaped5.txt", 37), a, "x");
        const auto huge = test::addRawFile(w, "%USERPROFILE%/huge.bin", a, "abc", kChunkSize, 1LL << 62);
        std::vector<std::uint8_t> box =
            ArchiveWriter::encodeChunk(reinterpret_cast<const std::uint8_t*>("abc"), 3).vector();
        box[0] = box[1] = box[2] = box[3] = 0xFF; // raw size 4 GiB - 1
        test::replaceBox(w.connection(), huge, 0, 0, box);
        test::addRawFile(w, "%USERPROFILE%/ok.txt", a, "fine");
        // A value record whose name length runs far past its blob.
        std::vector<std::uint8_t> record = test::dwordValue("A", 1).vector();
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
    restoreByProfiles(archive, {1}, false, host);
    ASSERT_EQ(host.plans.size(), 1u);
    EXPECT_FALSE(host.plans[0].space.fits());

    for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
        const std::string name = e.path().filename().string();
        EXPECT_EQ(name.find("escaped"), std::string::npos) << e.path();
    }
    EXPECT_FALSE(fs::exists(home2() / "huge.bin"));
    EXPECT_EQ(test::readFile(home2() / "ok.txt"), "fine");
    auto failures = host.texts(kLineFailure);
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
    options.targetRoot = dir.str("inspect");
    PageHost host;
    restoreByProfiles(archive, {1}, false, host, {}, options);
    EXPECT_EQ(test::readFile(dir.path() / ("inspect" + (home2() / "docs/a.txt").string())), "A");
    EXPECT_FALSE(fs::exists(home2() / "docs"));
    EXPECT_EQ(queryString("Software\\Root", "v"), "<no key>");

    options.targetRoot.clear();
    options.dryRun = true;
    options.declaredPaths = DeclaredPaths{{"A", {"%USERPROFILE%/docs"}}};
    PageHost dry;
    restoreByProfiles(archive, {1}, true, dry, {}, options);
    EXPECT_FALSE(fs::exists(home2() / "docs"));
    EXPECT_EQ(queryString("Software\\Root", "v"), "<no key>");
    const auto ok = dry.texts(kLineSuccess);
    EXPECT_NE(std::find(ok.begin(), ok.end(), "Would create file: " + (home2() / "docs/a.txt").string()), ok.end());
}

TEST_F(RestoreFixture, TheArchiveBeingReadIsNeverOverwritten) {
    useHome(home2(), dir.path() / "reg2");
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
    EXPECT_EQ(ErasePass(archive, {1}, dryRun).emptied, std::vector<fs::path>{home2() / "app/settings"});
    EXPECT_TRUE(fs::exists(home2() / "app/settings/stale.txt"));
    {
        // An account whose home is the root folder has no folder the pass may empty.
        ScopedEnv rootHome("HOME", "/");
        EXPECT_TRUE(ErasePass(archive, {1}, dryRun).emptied.empty());
        dryRun.targetRoot = "/";
        EXPECT_TRUE(ErasePass(archive, {1}, dryRun).emptied.empty());
        dryRun.targetRoot.clear();
    }

    RestoreOptions options;
    options.declaredPaths = catalogue;
    PageHost host;
    host.onPlan = [](const RestorePlan&) { return true; }; // o.txt lies outside the home
    restoreByProfiles(archive, {1}, true, host, {}, options);
    ASSERT_EQ(host.plans.size(), 1u);
    EXPECT_EQ(host.plans[0].outsideHome, std::vector<std::string>{(dir.path() / "outside/o.txt").string()});
    EXPECT_EQ(host.lines.front().text,
              "Moved the contents of " + (home2() / "app/settings").string() + " to the trash");
    EXPECT_EQ(host.lines[1].text, "Restoring ...");
    EXPECT_FALSE(fs::exists(home2() / "app/settings/stale.txt"));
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
    EXPECT_EQ(info.rfind("[Trash Info]\nPath=" + (home2() / "app/settings/stale.txt").string() + "\nDeletionDate=", 0),
              0u)
        << info;
}

// A stored path is data: only its leading folder reference is expanded, so names with "%" come back as they are,
// and a path that starts with any other reference stays relative and is refused.
TEST_F(RestoreFixture, FileNamesWithPercentSignsComeBackUnderTheirOwnNames) {
    useHome(home2(), dir.path() / "reg2");
    ScopedEnv pwd("PWD", dir.str());
    const std::vector<std::string> names = {"x%HOME%y", "a%USER%b",       "%UNDEFINED%",    "100%",
                                            "%%",       "%USERPROFILE%x", "50%HOME%off.txt"};
    const std::string path = dir.str("names.bk");
    std::vector<std::pair<std::string, std::string>> files;
    for (const std::string& name : names)
        files.emplace_back("%USERPROFILE%/names/" + name, "content of " + name);
    files.emplace_back("%PWD%/x", "x");
    files.emplace_back("a%TMP%b", "x");
    test::writeArchive(path, "A", files);
    ArchiveReader archive(path);
    PageHost host;
    restoreByProfiles(archive, {1}, false, host);
    for (const std::string& name : names)
        EXPECT_EQ(test::readFile(home2() / "names" / name), "content of " + name) << name;
    EXPECT_EQ(std::distance(fs::directory_iterator(home2() / "names"), fs::directory_iterator()),
              static_cast<std::ptrdiff_t>(names.size()));
    const auto failures = host.texts(kLineFailure);
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_EQ(failures[0], "Err: Refused path \"%PWD%/x\": it is not absolute after expansion!, file=%PWD%/x");
    EXPECT_EQ(failures[1], "Err: Refused path \"a%TMP%b\": it is not absolute after expansion!, file=a%TMP%b");
    EXPECT_FALSE(fs::exists(dir.path() / "x"));
}

// The system's virtual file systems are never written, by their own path or through a link.
TEST_F(RestoreFixture, PathsInVirtualFileSystemsAreRefused) {
    useHome(home2(), dir.path() / "reg2");
    fs::create_directories(home2());
    fs::create_symlink("/proc/self", home2() / "proclink");
    // Two files behind the same link: a folder once refused is refused again.
    const std::vector<std::string> stored = {"/proc/self/fd/1", "/sys/kernel/stowbox-test", "/dev/stowbox-test",
                                             "%USERPROFILE%/proclink/comm", "%USERPROFILE%/proclink/cmdline"};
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
    EXPECT_FALSE(fs::exists("/dev/stowbox-test"));
}

// Files restore creates are the user's alone; a file it replaces keeps its mode.
TEST_F(RestoreFixture, CreatedFilesAndFoldersArePrivateAndReplacedFilesKeepTheirMode) {
    useHome(home2(), dir.path() / "reg2");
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
    EXPECT_TRUE(host.texts(kLineFailure).empty()) << host.texts(kLineFailure).front();
    auto modeOf = [](const fs::path& p) {
        struct stat st {};
        return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0u;
    };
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
    EXPECT_EQ(after.st_ino, before.st_ino) << "identical content is left as it is";
    const auto ok = host.texts(kLineSuccess);
    EXPECT_NE(std::find(ok.begin(), ok.end(),
                        "Previous version moved to the trash: " + (home2() / "docs/changed.txt").string()),
              ok.end());

    test::writeFile(home2() / "docs/changed.txt", "edited again");
    RestoreOptions noTrash;
    noTrash.trashReplaced = false;
    PageHost second;
    restoreByProfiles(archive, {1}, false, second, {}, noTrash);
    EXPECT_EQ(test::readFile(home2() / "docs/changed.txt"), "as backed up");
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
        test::addRawFile(w, "%USERPROFILE%/short.txt", a, "twelve bytes", kChunkSize, 1000);
        test::addRawFile(w, "%USERPROFILE%/long.txt", a, "twelve bytes", 4, 5);
        test::addRawFile(w, "%USERPROFILE%/new.txt", a, "", kChunkSize, 10);
        w.commit();
    }
    ArchiveReader archive(path);
    PageHost host;
    restoreByProfiles(archive, {1}, false, host);
    const auto failures = host.texts(kLineFailure);
    ASSERT_EQ(failures.size(), 3u);
    EXPECT_EQ(failures[0],
              "Err: Damaged file: its stored content holds 12 bytes, its recorded size is 1000 bytes!, file=" +
                  (home2() / "short.txt").string());
    EXPECT_EQ(failures[1], "Err: Damaged file: its stored content is longer than its recorded size of 5 bytes!, file=" +
                               (home2() / "long.txt").string());
    EXPECT_EQ(test::readFile(home2() / "short.txt"), "live short");
    EXPECT_EQ(test::readFile(home2() / "long.txt"), "live long");
    EXPECT_FALSE(fs::exists(home2() / "new.txt"));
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
        for (int i = 0; i < 40; ++i) {
            const std::string name = "%USERPROFILE%/w/f" + std::to_string(i);
            const std::string content = randomBytes(static_cast<std::size_t>(i) * 997 + 1, i);
            // Every fifth file is split into many small boxes; one of them is damaged below.
            test::addRawFile(w, name, i % 7 == 3 ? b : a, content, i % 5 == 0 ? 1000 : kChunkSize);
            if (i % 7 != 3)
                expected.emplace_back("w/f" + std::to_string(i), content);
        }
        test::addRawFile(w, "relative/refused", a, "x");
        test::addRawFile(w, "%USERPROFILE%/w/short", a, "short", kChunkSize, 99);
        std::vector<std::uint8_t> bad = test::dwordValue("not a box", 1).vector();
        test::replaceBox(w.connection(), 16, 0, 3, bad); // f15: 14,956 bytes in fifteen boxes
        expected.erase(
            std::remove_if(expected.begin(), expected.end(), [](const auto& e) { return e.first == "w/f15"; }),
            expected.end());
        w.commit();
    }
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
    ASSERT_EQ(failures.size(), 3u) << ::testing::PrintToString(failures);
    EXPECT_NE(failures[0].find("Damaged box"), std::string::npos) << failures[0];
    for (const int threads : {2, 8}) {
        const PageHost many = run(threads);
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
    const char* title;
    DeclaredPaths catalogue;
    std::string profile;
    std::vector<std::pair<std::string, std::string>> stored; // below the home folder
    std::vector<std::string> live;                           // files there before the restore
    std::vector<std::string> kept;                           // of those, still there afterwards
    std::vector<std::string> trashed;                        // of those, moved to the trash
    std::string line;                                        // a line the restore logs
};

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
    restoreByProfiles(archive, {1}, true, host, {}, options);
    EXPECT_TRUE(host.texts(kLineFailure).empty()) << host.texts(kLineFailure).front();
    for (const auto& [file, content] : c.stored)
        EXPECT_EQ(test::readFile(home2() / file), content) << file;
    for (const std::string& f : c.kept)
        EXPECT_EQ(test::readFile(home2() / f), "live " + f) << f;
    for (const std::string& f : c.trashed) {
        EXPECT_FALSE(fs::exists(home2() / f)) << f;
        bool inTrash = false;
        for (const auto& e : fs::recursive_directory_iterator(home2() / ".local/share/Trash/files"))
            inTrash = inTrash || (e.is_regular_file() && test::readFile(e.path()) == "live " + f);
        EXPECT_TRUE(inTrash) << f;
    }
    const auto lines = host.texts(kLineSuccess);
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
        return l.find(c.line) != std::string::npos;
    })) << c.line;
}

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
    ASSERT_TRUE(moveToTrash(home2() / "a/x y%.txt"));
    ASSERT_TRUE(moveToTrash(home2() / "b/x y%.txt"));
    const fs::path trash = home2() / ".local/share/Trash";
    EXPECT_EQ(test::readFile(trash / "files/x y%.txt"), "1");
    EXPECT_EQ(test::readFile(trash / "files/x y%.txt.2"), "2");
    EXPECT_NE(test::readFile(trash / "info/x y%.txt.2.trashinfo").find("/b/x%20y%25.txt\n"), std::string::npos);
    EXPECT_FALSE(moveToTrash(home2() / "a/missing"));
}

} // namespace
} // namespace sb
