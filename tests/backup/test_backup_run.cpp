// The backup run's steps, driven the way each front end drives them, on real folders into real archives: the
// order a caller stores in changes nothing in what is stored, and every item's fate arrives as a typed event.
#include "backup/backup_run.h"
#include "backup_fixture.h"
#include "support/scoped_mount.h"

#include <algorithm>
#include <filesystem>
#include <thread>

namespace sb::test {
namespace {

namespace fs = std::filesystem;

// Keeps every event, and the events' order by kind.
class RecordingSink : public BackupEventSink {
public:
    void backupEvent(const BackupEvent& event) override {
        events.push_back(event);
        if (onEvent)
            onEvent(event);
    }

    template <typename Event> std::vector<Event> all() const {
        std::vector<Event> found;
        for (const BackupEvent& e : events)
            if (const auto* match = std::get_if<Event>(&e))
                found.push_back(*match);
        return found;
    }
    // The file events in order: "skip:<path>" or "fail:<path>|<reason>".
    std::vector<std::string> fileEvents() const {
        std::vector<std::string> out;
        for (const BackupEvent& e : events) {
            if (const auto* skip = std::get_if<backup_event::OwnOutputSkipped>(&e))
                out.push_back("skip:" + skip->path);
            else if (const auto* fail = std::get_if<backup_event::FileFailed>(&e))
                out.push_back("fail:" + fail->path + "|" + fail->reason);
        }
        return out;
    }

    std::vector<BackupEvent> events;
    std::function<void(const BackupEvent&)> onEvent;
};

// How a caller walks the steps: the wizard's job stores the registry first, the scheduled run its files first.
struct Order {
    const char* name;
    bool registryFirst;
};

class RunOrder : public BackupTest, public ::testing::WithParamInterface<Order> {
protected:
    // Opens, scans data/ under "Docs" and the key under "Reg", then stores in the case's order and commits.
    RecordingSink run(const std::string& archive, std::vector<std::string> otherOutputs = {}) {
        RecordingSink sink;
        BackupRunOptions options;
        options.outputPath = archive;
        options.incremental = true;
        options.threads = 2;
        options.otherOutputs = std::move(otherOutputs);
        BackupRun run(std::move(options), sink);
        EXPECT_TRUE(run.open());
        run.scanPath(run.app("Docs"), dir.str("data"));
        run.scanRegKey(run.app("Reg"), {HKEY_CURRENT_USER, "Software\\RunOrder"});
        run.finishScan();
        const auto storeFiles = [&] {
            while (run.filesLeft())
                EXPECT_NE(run.storeNextFile(), BackupRun::FileStep::Stopped);
        };
        const auto storeRegs = [&] {
            while (run.regsLeft())
                run.storeNextReg();
        };
        if (GetParam().registryFirst) {
            storeRegs();
            storeFiles();
        } else {
            storeFiles();
            storeRegs();
        }
        run.commit();
        return sink;
    }

    void SetUp() override {
        writeFile(dir.path() / "data/a.txt", "alpha");
        writeFile(dir.path() / "data/sub/b.txt", std::string(3 * kChunkSize / 2, 'b'));
        writeFile(dir.path() / "data/c.txt", "gamma");
        RegKey key;
        ASSERT_EQ(regCreateKey(HKEY_CURRENT_USER, "Software\\RunOrder\\One", key.put()), ERROR_SUCCESS);
        ASSERT_EQ(regSetDword(key.get(), "A", 1), ERROR_SUCCESS);
    }

    std::vector<std::string> contents(const std::string& archive) {
        return query(archive, "select f.path_name, f.size, a.name from files f join apps a on a.id = f.app_id "
                              "order by f.path_name");
    }
};

TEST_P(RunOrder, StoresEverythingOnceAndReportsTotalAndProgress) {
    const std::string archive = dir.str("out.bk");
    const RecordingSink sink = run(archive);
    const auto total = static_cast<std::int64_t>(5 + 3 * kChunkSize / 2 + 5);
    ASSERT_EQ(sink.all<backup_event::ScanTotal>().size(), 1u);
    EXPECT_EQ(sink.all<backup_event::ScanTotal>()[0].bytes, total);
    const auto progress = sink.all<backup_event::Progress>();
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back().processed, total);
    EXPECT_EQ(progress.back().total, total);
    EXPECT_TRUE(sink.fileEvents().empty());
    const std::vector<std::string> stored = contents(archive);
    EXPECT_EQ(stored.size(), 3u);
    EXPECT_EQ(query(archive, "select r.path_name, a.name from regs r join apps a on a.id = r.app_id order by r.id"),
              (std::vector<std::string>{"Software\\RunOrder|Reg", "Software\\RunOrder\\One|Reg"}));

    // An update in the same order stores nothing again and keeps every file under its profile.
    const RecordingSink again = run(archive);
    EXPECT_TRUE(again.all<backup_event::Progress>().empty());
    EXPECT_EQ(contents(archive), stored);
}

// The archive, its temporary name and the caller's log may lie inside a folder being backed up: each is reported
// where the walk met it and never stored, and a file that cannot be read is reported with its reason.
TEST_P(RunOrder, SkipsItsOwnOutputsInPlaceAndReportsFailedFiles) {
    fs::create_directories(dir.path() / "data/out");
    const std::string log = dir.str("data/out/run.log");
    writeFile(log, "the caller's log");
    // The test's own memory laid over a plain file opens but cannot be read.
    const ScopedMount mem = ScopedMount::bindFile("/proc/self/mem", dir.path() / "data/sub/mem");
    if (!mem.ready())
        GTEST_SKIP() << "a bind mount needs root";
    const std::string archive = dir.str("data/out/out.bk");
    const RecordingSink sink = run(archive, {log});

    // The walk meets the log and the archive's temporary file (and its journal) in the folder's own order.
    std::vector<std::string> skipped;
    std::vector<std::string> failed;
    for (const std::string& event : sink.fileEvents())
        (event.rfind("skip:", 0) == 0 ? skipped : failed).push_back(event);
    EXPECT_NE(std::find(skipped.begin(), skipped.end(), "skip:" + log), skipped.end());
    for (const std::string& skip : skipped)
        EXPECT_EQ(skip.rfind("skip:" + dir.str("data/out/"), 0), 0u) << skip;
    EXPECT_EQ(failed, std::vector<std::string>{"fail:" + dir.str("data/sub/mem") + "|Read failed!"});
    // Neither the log nor the archive counts in the total.
    EXPECT_EQ(sink.all<backup_event::ScanTotal>()[0].bytes, static_cast<std::int64_t>(5 + 3 * kChunkSize / 2 + 5));
    const std::vector<std::string> stored = contents(archive);
    EXPECT_EQ(stored.size(), 3u);
    for (const std::string& row : stored)
        EXPECT_EQ(row.find("/out/"), std::string::npos) << row;
}

INSTANTIATE_TEST_SUITE_P(Callers, RunOrder, ::testing::Values(Order{"RegistryFirst", true}, Order{"FilesFirst", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A stop request during a file ends it after its current chunk: the caller sees Stopped, the file is left out
// whole, and what the caller commits holds the files before it.
TEST_F(BackupTest, StopDuringAFileGivesStoppedAndLeavesItOutWhole) {
    writeFile(dir.path() / "data/a.txt", "first");
    writeFile(dir.path() / "data/b.bin", randomBytes(3 * kChunkSize));
    std::stop_source stop;
    RecordingSink sink;
    sink.onEvent = [&](const BackupEvent& e) {
        if (const auto* progress = std::get_if<backup_event::Progress>(&e); progress && progress->processed > 5)
            stop.request_stop();
    };
    const std::string archive = dir.str("out.bk");
    {
        BackupRunOptions options;
        options.outputPath = archive;
        options.threads = 1;
        BackupRun run(std::move(options), sink, stop.get_token());
        ASSERT_TRUE(run.open());
        const std::int64_t app = run.app("P");
        run.scanPath(app, dir.str("data/a.txt"));
        run.scanPath(app, dir.str("data/b.bin"));
        run.finishScan();
        EXPECT_EQ(run.storeNextFile(), BackupRun::FileStep::Stored);
        EXPECT_EQ(run.storeNextFile(), BackupRun::FileStep::Stopped);
        EXPECT_FALSE(run.filesLeft());
        run.commit();
    }
    EXPECT_EQ(query(archive, "select path_name from files"), (std::vector<std::string>{dir.str("data/a.txt")}));
}

// A run abandoned before its commit leaves neither an archive nor its temporary file behind.
TEST_F(BackupTest, RunDestroyedBeforeItsCommitLeavesNothing) {
    writeFile(dir.path() / "data/a.txt", "first");
    fs::create_directories(dir.path() / "out");
    RecordingSink sink;
    {
        BackupRunOptions options;
        options.outputPath = dir.str("out/a.bk");
        BackupRun run(std::move(options), sink);
        ASSERT_TRUE(run.open());
        run.scanPath(run.app("P"), dir.str("data"));
        run.finishScan();
        while (run.filesLeft())
            run.storeNextFile();
    }
    EXPECT_TRUE(fs::is_empty(dir.path() / "out"));
}

TEST_F(BackupTest, OpenSaysWhyAnArchiveCannotBeCreated) {
    RecordingSink sink;
    BackupRunOptions options;
    options.outputPath = dir.str("nowhere/a.bk");
    BackupRun run(std::move(options), sink);
    std::string reason;
    EXPECT_FALSE(run.open(&reason));
    EXPECT_EQ(reason, "the folder \"" + dir.str("nowhere") + "\" does not exist");
}

} // namespace
} // namespace sb::test
