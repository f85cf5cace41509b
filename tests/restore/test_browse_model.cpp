// The archive loader and the browser's list model.
#include "archive_fixture.h"
#include "restore/archive_loader.h"
#include "restore/browse_model.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>

namespace sb {
namespace {

using test::TempDir;

// Records every loader call as one text per event; rows are recorded one by one, batches counted apart.
class RecordingHost : public LoaderHost {
public:
    void loadStarted(const std::string& path) override { events.push_back("started:" + path); }
    void logLine(const std::string& text) override { events.push_back("log:" + text); }
    void busy(bool on) override { events.push_back(on ? "busy:1" : "busy:0"); }
    void workProgress(int percent) override { events.push_back("progress:" + std::to_string(percent)); }
    void addProfile(std::int64_t id, const std::string& name) override {
        events.push_back("profile:" + std::to_string(id) + ":" + name);
    }
    void rowsExpected(std::uint64_t count) override { events.push_back("expected:" + std::to_string(count)); }
    // One call counts as one batch however many rows it carries; onRows runs only after this
    // batch's rows are recorded, so a hook reading events.back() sees the batch's last row.
    void addFileRows(std::vector<LoadedFileRow> rows) override {
        ++batches;
        for (const LoadedFileRow& r : rows)
            events.push_back("file:" + r.profile + ":" + r.record->path_name);
        if (onRows)
            onRows();
    }
    // Registry batches count towards batches too, but never trigger onRows.
    void addRegRows(std::vector<LoadedRegRow> rows) override {
        ++batches;
        for (const LoadedRegRow& r : rows)
            events.push_back("reg:" + r.profile + ":" + r.record->path_name);
    }
    void workDone() override { events.push_back("done"); }

    // rfind with start 0 can only match at the front, so this is a prefix filter that keeps event
    // order.
    std::vector<std::string> only(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const std::string& e : events)
            if (e.rfind(prefix, 0) == 0)
                out.push_back(e);
        return out;
    }

    std::vector<std::string> events;
    int batches = 0;
    std::function<void()> onRows;
};

// Two profiles, files of both plus one whose profile is missing, and registry keys.
std::string makeArchive(const TempDir& dir, int filesPerProfile, int regs) {
    const std::string path = dir.str("a.bk");
    ArchiveWriter w;
    EXPECT_TRUE(w.create(path));
    w.begin();
    // One is registered before Two; the loader tests expect them back as profile ids 1 and 2.
    const std::int64_t one = w.appId("One");
    const std::int64_t two = w.appId("Two");
    for (int i = 0; i < filesPerProfile; ++i) {
        test::addRawFile(w, "%USERPROFILE%/one/" + std::to_string(i) + ".txt", one, "x");
        test::addRawFile(w, "%USERPROFILE%/two/" + std::to_string(i) + ".txt", two, "yy");
    }
    // App id 77 belongs to no profile, so the loader reports this row under "(none)"; its empty
    // content writes no boxes.
    test::addRawFile(w, "/orphan.txt", 77, "");
    // Keys alternate between profiles: even i go to One, odd i to Two, so with regs = 4 Two holds
    // K1 and K3.
    for (int i = 0; i < regs; ++i)
        test::addRawReg(w, HKEY_CURRENT_USER, "Software\\K" + std::to_string(i), i % 2 ? two : one,
                        {test::dwordValue("A", 1)});
    w.commit();
    return path;
}

// With no rows, no profile events are reported and progress never moves past its initial 0.
TEST(LoaderThread, EmptyArchiveLoadsWithoutProgressAboveZero) {
    TempDir dir;
    {
        ArchiveWriter w;
        ASSERT_TRUE(w.create(dir.str("e.bk")));
        w.commit();
    }
    RecordingHost host;
    LoaderThread(dir.str("e.bk"), kAllProfiles, host);
    EXPECT_EQ(host.events,
              (std::vector<std::string>{"started:" + dir.str("e.bk"), "log:Start loading process ...", "busy:1",
                                        "progress:0", "expected:0", "log:Archive has been loaded", "busy:0", "done"}));
}

// Batching must not change what a row-at-a-time loader would have reported, in the same order.
TEST(LoaderThread, RowsProfilesAndProgressMatchOneRowAtATime) {
    TempDir dir;
    const std::string path = makeArchive(dir, 2500, 301);
    RecordingHost host;
    LoaderThread(path, kAllProfiles, host);

    // 2500 files per profile, the orphan and 301 keys: 5000 + 1 + 301 = 5302 rows.
    const int total = 2 * 2500 + 1 + 301;
    std::vector<std::string> expected = {
        "started:" + path, "log:Start loading process ...",    "busy:1", "progress:0", "profile:1:One",
        "profile:2:Two",   "expected:" + std::to_string(total)};
    int counter = 0;
    int last = 0;
    auto step = [&](const std::string& row) {
        ++counter;
        // Progress truncates towards zero and is only reported when it changes, just before the
        // row that reached it: row 53 gives 0.9996 and stays 0, row 54 gives 1.018 and emits
        // progress:1.
        const int p = static_cast<int>(static_cast<double>(counter) / total * 100.0);
        if (p != last) {
            expected.push_back("progress:" + std::to_string(p));
            last = p;
        }
        expected.push_back(row);
    };
    for (int i = 0; i < 2500; ++i) {
        step("file:One:%USERPROFILE%/one/" + std::to_string(i) + ".txt");
        step("file:Two:%USERPROFILE%/two/" + std::to_string(i) + ".txt");
    }
    // The orphan row follows all files of both profiles and comes before any registry row.
    step("file:(none):/orphan.txt");
    for (int i = 0; i < 301; ++i)
        step(std::string("reg:") + (i % 2 ? "Two" : "One") + ":Software\\K" + std::to_string(i));
    expected.insert(expected.end(), {"log:Archive has been loaded", "busy:0", "done"});

    EXPECT_EQ(host.events, expected);
    // 5302 rows in fewer than 250 batches means batches average over 21 rows.
    EXPECT_LT(host.batches, 250) << "rows should arrive in batches";
    EXPECT_EQ(host.only("progress:").back(), "progress:100");
}

TEST(LoaderThread, FilteredLoadListsOneProfileWithoutProfilesAndEndsBelow100) {
    TempDir dir;
    const std::string path = makeArchive(dir, 10, 4);
    RecordingHost host;
    // Filter 2 is Two's id, so only Two's rows are reported and no profile list is sent.
    LoaderThread(path, 2, host);
    EXPECT_TRUE(host.only("profile:").empty());
    // The whole archive's rows are announced, before the first row of the profile.
    EXPECT_EQ(host.only("expected:"), (std::vector<std::string>{"expected:25"}));
    EXPECT_LT(std::find(host.events.begin(), host.events.end(), "expected:25") - host.events.begin(),
              std::find(host.events.begin(), host.events.end(), "file:Two:%USERPROFILE%/two/0.txt") -
                  host.events.begin());
    EXPECT_EQ(host.only("file:").size(), 10u);
    EXPECT_EQ(host.only("reg:"), (std::vector<std::string>{"reg:Two:Software\\K1", "reg:Two:Software\\K3"}));
    // Two owns 10 files and keys K1 and K3, 12 of 25 rows, so the last progress is 48.
    EXPECT_EQ(host.only("progress:").back(), "progress:" + std::to_string(static_cast<int>(12.0 / 25 * 100)));
    EXPECT_EQ(host.events.back(), "done");
}

TEST(LoaderThread, FailuresEndWithOneFailureLineAndLeaveNothingBehind) {
    TempDir dir;
    test::writeFile(dir.path() / "text.bk", "this is not an archive");
    // A missing file, a file that is not a database and a path in a folder that does not exist
    // must all end the same way.
    for (const std::string& path : {dir.str("missing.bk"), dir.str("text.bk"), dir.str("no/such/folder/a.bk")}) {
        RecordingHost host;
        LoaderThread(path, kAllProfiles, host);
        EXPECT_EQ(host.events,
                  (std::vector<std::string>{"started:" + path, "log:Start loading process ...", "busy:1", "progress:0",
                                            "log:Failed to load archive file!", "busy:0", "done"}))
            << path;
    }
    // A failed load must not create the archive it could not open, nor change a file it could not
    // read.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "missing.bk"));
    EXPECT_EQ(test::readFile(dir.path() / "text.bk"), "this is not an archive");
}

TEST(LoaderThread, StopRequestEndsTheLoadWithoutFurtherCalls) {
    TempDir dir;
    const std::string path = makeArchive(dir, 5000, 0);
    std::stop_source stop;
    RecordingHost host;
    // The stop is requested from inside the first file batch; the loader must then make no further
    // call, so neither busy:0 nor done appears.
    host.onRows = [&] { stop.request_stop(); };
    LoaderThread(path, kAllProfiles, host, stop.get_token());
    EXPECT_EQ(host.batches, 1);
    EXPECT_TRUE(host.events.back().rfind("file:", 0) == 0) << host.events.back();

    // Also when the stop comes with the last rows, nothing follows them.
    TempDir small;
    std::stop_source late;
    RecordingHost lastRows;
    // makeArchive(small, 3, 0) holds 7 rows ending with the orphan; the stop comes only with the
    // batch that ends on that row.
    lastRows.onRows = [&] {
        if (lastRows.events.back() == "file:(none):/orphan.txt")
            late.request_stop();
    };
    LoaderThread(makeArchive(small, 3, 0), kAllProfiles, lastRows, late.get_token());
    EXPECT_EQ(lastRows.events.back(), "file:(none):/orphan.txt");
}

// Hands the loader's calls to the test's thread, as a window hands them to its own thread.
class QueuedHost : public LoaderHost {
public:
    // Every loader call becomes a closure on a locked queue, so the model is only touched by the
    // thread that calls pumpUntilIdle.
    explicit QueuedHost(BrowseModel& model)
        : m_model(model) {}

    void loadStarted(const std::string& path) override {
        post([this, path] { m_model.onLoadStarted(path); });
    }
    void logLine(const std::string& text) override {
        post([this, text] { log.push_back(text); });
    }
    // Busy state and progress are not needed by these tests and are dropped.
    void busy(bool) override {}
    void workProgress(int) override {}
    void addProfile(std::int64_t id, const std::string& name) override {
        post([this, id, name] { m_model.onAddProfile(id, name); });
    }
    void addFileRows(std::vector<LoadedFileRow> rows) override {
        // The rows are moved into the closure, and mutable lets the closure move them on into the
        // model.
        post([this, rows = std::move(rows)]() mutable { m_model.onAddFileRows(std::move(rows)); });
    }
    void addRegRows(std::vector<LoadedRegRow> rows) override {
        post([this, rows = std::move(rows)]() mutable { m_model.onAddRegRows(std::move(rows)); });
    }
    void workDone() override {
        // wizard records whatever onWorkDone returns, which is whether the model asks for the
        // wizard.
        post([this] { wizard = m_model.onWorkDone(); });
    }

    // Runs queued calls until the model is idle again.
    void pumpUntilIdle() {
        // The check runs before each wait, so pumping stops as soon as a run closure leaves the
        // model not loading, even with closures still queued.
        while (m_model.loading()) {
            std::function<void()> fn;
            {
                std::unique_lock lock(m_mutex);
                // The predicate covers a notify that comes before this wait and any spurious
                // wakeup.
                m_cv.wait(lock, [this] { return !m_queue.empty(); });
                fn = std::move(m_queue.front());
                m_queue.pop_front();
            }
            fn();
        }
    }

    std::vector<std::string> log;
    bool wizard = false;

private:
    void post(std::function<void()> fn) {
        {
            std::lock_guard lock(m_mutex);
            m_queue.push_back(std::move(fn));
        }
        // Notifying after the lock is released lets the woken thread take the mutex at once.
        m_cv.notify_one();
    }

    BrowseModel& m_model;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<std::function<void()>> m_queue;
};

TEST(BrowseModel, LoadFilterSelectAndCollect) {
    TempDir dir;
    // 3 files per profile, the orphan and 2 keys make 9 rows: One/Two files alternate in rows 0 to
    // 5, the orphan is row 6, K0 (One) row 7 and K1 (Two) row 8.
    const std::string path = makeArchive(dir, 3, 2);
    BrowseModel model;
    QueuedHost host(model);
    EXPECT_FALSE(model.canRestore());

    model.LoadArchive(path, host);
    EXPECT_TRUE(model.loading());
    EXPECT_FALSE(model.canOpen());
    EXPECT_FALSE(model.checksShouldRecount());
    host.pumpUntilIdle();
    EXPECT_FALSE(host.wizard);
    EXPECT_TRUE(model.canRestore());
    EXPECT_EQ(model.loadedPath(), path);
    ASSERT_EQ(model.rows().size(), 9u);
    // The "(all profiles)" entry comes first, then One and Two.
    ASSERT_EQ(model.profiles().size(), 3u);
    EXPECT_EQ(model.profiles()[0].name, "(all profiles)");
    EXPECT_EQ(model.profiles()[2].name, "Two");
    EXPECT_EQ(model.rows()[6].profile, "(none)");
    EXPECT_EQ(model.rows()[7].type, "Registry");
    // Row 1 is Two's file 0, whose content "yy" is 2 bytes.
    EXPECT_EQ(model.rows()[1].sizeText(), "2");

    EXPECT_EQ(model.selectAll(), "Selected all items");
    SelectionTotals totals = model.UpdateTotals();
    EXPECT_EQ(totals.files, "Total 7 files selected");
    // Seven file rows: 3 * 1 + 3 * 2 + 0 for the orphan = 9 bytes.
    EXPECT_EQ(totals.bytes, "Total 9 bytes");
    EXPECT_EQ(totals.regs, "Total 2 registry items selected");
    EXPECT_EQ(model.selectNone(), "Unselected all items");
    model.setChecked(8, true);
    model.setChecked(1, true);
    CheckedRows checked = model.CollectCheckedRows();
    ASSERT_EQ(checked.files.size(), 1u);
    EXPECT_EQ(checked.files[0]->path_name, "%USERPROFILE%/two/0.txt");
    ASSERT_EQ(checked.regs.size(), 1u);
    EXPECT_EQ(checked.regs[0]->path_name, "Software\\K1");
    // The rows' own records, not copies made row by row.
    EXPECT_EQ(checked.files[0], model.rows()[1].file);
    EXPECT_EQ(checked.regs[0], model.rows()[8].reg);

    // Choosing a profile reloads only its rows and keeps the profile entries.
    EXPECT_TRUE(model.profileChanged(2, host));
    host.pumpUntilIdle();
    EXPECT_EQ(host.log.back(), "Archive has been loaded");
    EXPECT_EQ(model.profiles().size(), 3u);
    EXPECT_EQ(model.rows().size(), 4u);
    EXPECT_EQ(model.profileFilter(), 2);

    // A profile change after the archive vanished only logs.
    std::filesystem::remove(path);
    // Loading the removed archive fails, so the earlier rows and filter stay and no load is left
    // running.
    EXPECT_FALSE(model.profileChanged(0, host));
    EXPECT_EQ(model.rows().size(), 4u);
    EXPECT_FALSE(model.loading());

    // Opening another archive lists it unfiltered.
    const std::string second = makeArchive(dir, 1, 0);
    model.LoadArchive(second, host);
    host.pumpUntilIdle();
    EXPECT_EQ(model.profileFilter(), kAllProfiles);
    EXPECT_EQ(model.currentProfileIndex(), 0u);
    EXPECT_EQ(model.rows().size(), 3u);
    // This line was logged by the earlier change to profile 2; the fresh load resets the filter to
    // all profiles.
    EXPECT_NE(std::find(host.log.begin(), host.log.end(), "Profile changed: Two"), host.log.end());
}

TEST(BrowseModel, ProgramStartedWithAnArchiveAsksForTheWizardAfterEveryLoad) {
    TempDir dir;
    const std::string path = makeArchive(dir, 1, 0);
    // A model constructed with a path treats it as the command-line archive.
    BrowseModel model(path);
    QueuedHost host(model);
    model.LoadArchive(model.commandLinePath(), host);
    host.pumpUntilIdle();
    EXPECT_TRUE(host.wizard);
}

struct TotalsCase {
    std::vector<std::pair<std::string, std::int64_t>> checkedRows; // type text, size
    SelectionTotals expected;
};

class UpdateTotalsTest : public ::testing::TestWithParam<TotalsCase> {};

// Each checked row carries both a file and a reg record holding the size, so only the type text
// decides which one counts.
TEST_P(UpdateTotalsTest, Texts) {
    std::vector<BrowseRow> rows;
    for (const auto& [type, size] : GetParam().checkedRows) {
        BrowseRow row;
        row.type = type;
        auto f = std::make_shared<x::archive_fileinfo>();
        f->size = size;
        auto r = std::make_shared<x::archive_reginfo>();
        r->size = static_cast<std::uint32_t>(size);
        row.file = f;
        row.reg = r;
        row.checked = true;
        rows.push_back(row);
    }
    BrowseRow unchecked;
    unchecked.type = "File";
    unchecked.file = std::make_shared<x::archive_fileinfo>();
    rows.push_back(unchecked);
    // The trailing unchecked File row must add nothing to any total.
    const SelectionTotals t = UpdateTotals(rows);
    EXPECT_EQ(t.files, GetParam().expected.files);
    EXPECT_EQ(t.bytes, GetParam().expected.bytes);
    EXPECT_EQ(t.regs, GetParam().expected.regs);
}

// Counts of 0 and 1 take the singular, 2 and more the plural; 1234567 + 5000000000 = 5,001,234,567
// checks a sum past 32 bits and the comma grouping.
INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateTotalsTest,
    ::testing::Values(
        TotalsCase{{}, {"Total 0 file selected", "Total 0 byte", "Total 0 registry item selected"}},
        TotalsCase{{{"File", 1}}, {"Total 1 file selected", "Total 1 byte", "Total 0 registry item selected"}},
        TotalsCase{{{"File", 0}, {"File", 0}},
                   {"Total 2 files selected", "Total 0 byte", "Total 0 registry item selected"}},
        TotalsCase{{{"File", 1234567}, {"File", 5000000000}},
                   {"Total 2 files selected", "Total 5,001,234,567 bytes", "Total 0 registry item selected"}},
        // Anything but exactly "File" is a registry row, and a key's size does not count as bytes.
        TotalsCase{{{"Registry", 40}}, {"Total 0 file selected", "Total 0 byte", "Total 1 registry item selected"}},
        TotalsCase{{{"file", 2}, {"Registry", 3}},
                   {"Total 0 file selected", "Total 0 byte", "Total 2 registry items selected"}},
        // Counts are grouped like byte totals.
        TotalsCase{[] {
                       // 1234 File rows of size 1, then resize appends 1001 Registry rows of size
                       // 0, so bytes total 1234.
                       std::vector<std::pair<std::string, std::int64_t>> rows(1234, {"File", 1});
                       rows.resize(1234 + 1001, {"Registry", 0});
                       return rows;
                   }(),
                   {"Total 1,234 files selected", "Total 1,234 bytes", "Total 1,001 registry items selected"}}));

// The extension is taken from the last dot of the last path element: a dot in a folder name gives
// nothing, a leading dot returns the whole name, and "." or ".." give an empty string.
TEST(IconExtension, LastElementFromItsLastDot) {
    EXPECT_EQ(iconExtension("%APPDATA%/app/a.TXT"), ".TXT");
    EXPECT_EQ(iconExtension("/x/a.tar.gz"), ".gz");
    EXPECT_EQ(iconExtension("/x.d/noext"), "");
    EXPECT_EQ(iconExtension("/home/u/.bashrc"), ".bashrc");
    EXPECT_EQ(iconExtension("/x/.."), "");
    EXPECT_EQ(iconExtension("."), "");
}

} // namespace
} // namespace sb
