// The catalogue, the enabled list with its stored form, the reload sequence and the count scan.
#include "profile_test_support.h"

#include "backup/file_scanner.h"
#include "common/text.h"
#include "platform/registry.h"
#include "platform/settings.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace sb::test {
namespace {

TEST(ProfileCatalogue, AddsReplacesAndVisitsInIdOrder) {
    ProfileCatalogue c;
    EXPECT_EQ(c.add("a", "da", "ia"), 1);
    c.get_or_create(2).paths.push_back("/stale"); // an id the next add will take
    EXPECT_EQ(c.last_id(), 1);
    EXPECT_EQ(c.add("b", "db", "ib"), 2);
    EXPECT_TRUE(c.find(2)->paths.empty());
    c.get_or_create(-4).name = "negative";
    std::vector<int> ids;
    c.for_each([&](int id, const Profile&) {
        ids.push_back(id);
        return id != 1;
    });
    EXPECT_EQ(ids, (std::vector<int>{-4, 1}));
    const ProfilePtr kept = c.shared(1);
    c.clear();
    EXPECT_TRUE(c.empty());
    EXPECT_EQ(c.last_id(), 0);
    EXPECT_EQ(kept->name, "a"); // records handed out outlive a reload
    EXPECT_EQ(c.add("x", "", ""), 1);
}

class EnabledList : public ::testing::Test {
protected:
    RegKey key() {
        RegKey k;
        EXPECT_EQ(regCreateKey(HKEY_CURRENT_USER, kEnabledProfilesKey, k.put()), ERROR_SUCCESS);
        return k;
    }
    void setRaw(const std::string& name, std::uint32_t type, const std::vector<std::uint8_t>& data) {
        EXPECT_EQ(regSetValue(key().get(), name, type, data.data(), data.size()), ERROR_SUCCESS);
    }
    static std::vector<std::uint8_t> sz(const std::string& text) {
        auto bytes = utf8ToUtf16LeBytes(text);
        bytes.push_back(0);
        bytes.push_back(0);
        return bytes;
    }
    ProfileSandbox m_box;
};

TEST_F(EnabledList, MissingKeyEnablesEverything) {
    const EnabledProfileList list = EnabledProfileList::load();
    EXPECT_TRUE(list.empty());
    EXPECT_TRUE(list.isEnabled("anything"));
}

TEST_F(EnabledList, SavesInOrderAndReplacesTheWholeList) {
    ASSERT_TRUE(EnabledProfileList::save({"One", "Two", "Grüße"}));
    EXPECT_EQ(EnabledProfileList::load().names(), (std::vector<std::string>{"One", "Two", "Grüße"}));
    ASSERT_TRUE(EnabledProfileList::save({"Three"}));
    EXPECT_EQ(EnabledProfileList::load().names(), std::vector<std::string>{"Three"});
    ASSERT_TRUE(EnabledProfileList::clearStored());
    EXPECT_TRUE(EnabledProfileList::load().empty());
    EXPECT_TRUE(EnabledProfileList::clearStored()); // nothing stored is fine too
}

TEST_F(EnabledList, ReadsOnlyTheFirstNinetyNineIndices) {
    std::vector<std::string> names;
    for (int i = 0; i < 120; ++i)
        names.push_back("p" + std::to_string(i));
    ASSERT_TRUE(EnabledProfileList::save(names));
    const EnabledProfileList list = EnabledProfileList::load();
    ASSERT_EQ(list.names().size(), 99u);
    EXPECT_EQ(list.names().back(), "p98");
    EXPECT_TRUE(list.isEnabled("p98"));
    EXPECT_FALSE(list.isEnabled("p99"));
}

TEST_F(EnabledList, SkipsGapsAndMalformedValues) {
    setRaw("0", REG_SZ, sz("zero"));
    setRaw("1", REG_EXPAND_SZ, sz("%HOME%"));
    setRaw("3", REG_SZ, sz("three")); // no "2": still read
    setRaw("4", REG_DWORD, {1, 0, 0, 0});
    setRaw("5", REG_SZ, {'o', 0, 'd'});                       // odd size
    setRaw("6", REG_SZ, {'n', 0, 'o', 0});                    // no final zero
    setRaw("7", REG_SZ, {});                                  // empty data: an empty name
    setRaw("8", REG_SZ, std::vector<std::uint8_t>(65536, 0)); // too large
    setRaw("9", REG_SZ, sz(std::string(32766, 'x')));         // 65,534 bytes: the largest accepted
    setRaw("name", REG_SZ, sz("not an index"));
    const auto names = EnabledProfileList::load().names();
    ASSERT_EQ(names.size(), 5u);
    EXPECT_EQ(names[0], "zero");
    EXPECT_EQ(names[1], "%HOME%");
    EXPECT_EQ(names[2], "three");
    EXPECT_EQ(names[3], "");
    EXPECT_EQ(names[4].size(), 32766u);
}

// The record of known names travels with the list through the registry: named profiles are on, known ones
// not named are off, and one neither named nor known is on unless it is off by default. Without the record
// (a list an older version saved) nothing is new.
TEST_F(EnabledList, ProfilesUnknownAtTheLastChoiceAreNewAndOnUnlessOffByDefault) {
    ASSERT_TRUE(EnabledProfileList::save({"Git", "Zsh"}, {"Git", "Zsh", "Documents", "Ünïcode", ""}));
    const EnabledProfileList withRecord = EnabledProfileList::load();
    ASSERT_EQ(saveNumberedList(HKEY_CURRENT_USER, kEnabledProfilesKey, {"Git", "Zsh"}), ERROR_SUCCESS);
    const EnabledProfileList oldList = EnabledProfileList::load();
    struct Case {
        const char* name;
        bool off;
        bool onWithRecord, newWithRecord, onInOldList;
    };
    for (const Case& c : std::vector<Case>{{"Git", false, true, false, true},
                                           {"Documents", true, false, false, false},
                                           {"Ünïcode", false, false, false, false},
                                           {"kitty", false, true, true, false},
                                           {"Shell history", true, false, true, false},
                                           {"git", false, true, true, false}}) {
        EXPECT_EQ(withRecord.isEnabled(c.name, c.off), c.onWithRecord) << c.name;
        EXPECT_EQ(withRecord.isNew(c.name), c.newWithRecord) << c.name;
        EXPECT_EQ(oldList.isEnabled(c.name, c.off), c.onInOldList) << c.name;
        EXPECT_FALSE(oldList.isNew(c.name)) << c.name;
    }
    EXPECT_EQ(withRecord.names(), (std::vector<std::string>{"Git", "Zsh"}));

    // Saving from a catalogue records every profile it holds.
    ProfileCatalogue catalogue;
    catalogue.add("Git", "", "");
    catalogue.add("kitty", "", "");
    ASSERT_TRUE(EnabledProfileList::save({"Git"}, catalogue));
    EXPECT_FALSE(EnabledProfileList::load().isNew("kitty"));
    EXPECT_FALSE(EnabledProfileList::load().isEnabled("kitty"));
    EXPECT_TRUE(EnabledProfileList::load().isNew("Zsh"));
}

TEST_F(EnabledList, RuleIsExactCaseSensitiveAndByName) {
    ProfileCatalogue c;
    c.add("Firefox", "", "");
    c.add("firefox", "", "");
    c.add("Firefox", "second with the same name", "");
    c.add("Vim", "", "");
    const EnabledProfileList list({"Firefox", "Vi"});
    std::vector<int> ids;
    for_each_enabled(
        list,
        [&](int id, const Profile&) {
            ids.push_back(id);
            return true;
        },
        c);
    EXPECT_EQ(ids, (std::vector<int>{1, 3}));
    ids.clear();
    for_each_enabled(
        EnabledProfileList(),
        [&](int id, const Profile&) {
            ids.push_back(id);
            return id < 2;
        },
        c);
    EXPECT_EQ(ids, (std::vector<int>{1, 2}));
}

// Records every notification in order, from whichever thread it comes.
class RecordingHost : public CatalogueHost {
public:
    void profilesReloaded(const ProfileList& enabled) override {
        std::lock_guard lock(m_mutex);
        std::string line = "reloaded";
        for (const auto& p : enabled)
            line += " " + std::to_string(p.id) + ":" + p.profile->name;
        m_events.push_back(line);
    }
    void scanRegs(int id, std::uint64_t n) override { record("regs " + std::to_string(id) + " " + std::to_string(n)); }
    void scanFiles(int id, std::uint64_t n) override {
        record("files " + std::to_string(id) + " " + std::to_string(n));
    }
    void scanBytes(int id, std::uint64_t n) override {
        record("bytes " + std::to_string(id) + " " + std::to_string(n));
    }
    void scanDone() override {
        std::unique_lock lock(m_mutex);
        m_events.push_back("done");
        // Hold the scan thread here until the test lets it finish, so "a scan is running" can be observed.
        m_cv.wait(lock, [&] { return m_release; });
    }
    void release() {
        std::lock_guard lock(m_mutex);
        m_release = true;
        m_cv.notify_all();
    }
    std::vector<std::string> events() {
        std::lock_guard lock(m_mutex);
        return m_events;
    }

private:
    void record(const std::string& e) {
        std::lock_guard lock(m_mutex);
        m_events.push_back(e);
    }
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_release = true;
    std::vector<std::string> m_events;

public:
    void hold() { m_release = false; }
};

// Requests a stop as the scan first reports the figure named by stopAt ("regs" or "files").
class StoppingHost : public RecordingHost {
public:
    StoppingHost(std::stop_source& stop, std::string stopAt)
        : m_stop(stop)
        , m_stopAt(std::move(stopAt)) {}
    void scanRegs(int id, std::uint64_t n) override {
        RecordingHost::scanRegs(id, n);
        if (m_stopAt == "regs")
            m_stop.request_stop();
    }
    void scanFiles(int id, std::uint64_t n) override {
        RecordingHost::scanFiles(id, n);
        if (m_stopAt == "files")
            m_stop.request_stop();
    }

private:
    std::stop_source& m_stop;
    std::string m_stopAt;
};

class CountScanTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Profile 1: three files of 1,000 bytes (one a hidden desktop.ini) in a folder, plus a missing file.
        writeFile(m_box.home() / "data/a.txt", std::string(1000, 'a'));
        writeFile(m_box.home() / "data/sub/desktop.ini", std::string(1000, 'd'));
        writeFile(m_box.home() / "data/.hidden", std::string(1000, 'h'));
        writeFile(m_box.home() / "data/.git/skipped", std::string(1000, 'g'));
        // Profile 2: registry keys A\B and A\B\C below the entry (A itself has values but is not counted).
        RegKey k;
        ASSERT_EQ(regCreateKey(HKEY_CURRENT_USER, "Software\\A\\B\\C", k.put()), ERROR_SUCCESS);
        RegKey a;
        ASSERT_EQ(regOpenKey(HKEY_CURRENT_USER, "Software\\A", a.put()), ERROR_SUCCESS);
        regSetDword(a.get(), "v", 1);
        m_box.script("profiles.lua", R"(
            local one = profile_add("Files", "d", "i.svg")
            path_add(one, "%USERPROFILE%/data")
            path_add(one, "%USERPROFILE%/missing.txt")
            local two = profile_add("Registry", "d", "i.svg")
            reg_add(two, 1, "Software\\A")
            reg_add(two, 1, "Software\\Missing")
            reg_add(two, 9, "Software\\A")
            profile_add("Off", "d", "i.svg")
            profile_add("Empty", "d", "i.svg")
        )");
        ASSERT_TRUE(EnabledProfileList::save({"Files", "Registry", "Empty"}));
    }
    ProfileSandbox m_box;
};

TEST_F(CountScanTest, ReportsEachEnabledProfileInOrderThenDone) {
    RecordingHost host;
    ProfileCatalogue catalogue;
    CatalogueReload reload(host, catalogue);
    ASSERT_TRUE(reload.reload(m_box.scripts().string()));
    reload.waitForScan();
    EXPECT_EQ(host.events(), (std::vector<std::string>{
                                 "reloaded 1:Files 2:Registry 4:Empty",
                                 "regs 1 0",
                                 "files 1 4",
                                 "bytes 1 3000",
                                 "regs 2 3",
                                 "files 2 0",
                                 "bytes 2 0",
                                 "regs 4 0",
                                 "files 4 0",
                                 "bytes 4 0",
                                 "done",
                             }));
}

// The main page's counts follow what a backup stores: a profile that names the kernel's views counts nothing
// for them (a walk of /proc alone would keep the page busy for minutes), while its real paths still count.
TEST_F(CountScanTest, PathsInVirtualFileSystemsCountNothing) {
    std::filesystem::create_directory_symlink("/proc/self", m_box.home() / "self");
    m_box.script("kernel.lua", R"(
        local k = profile_add("Kernel", "d", "i.svg")
        path_add(k, "/proc")
        path_add(k, "/sys")
        path_add(k, "/dev/null")
        path_add(k, "%USERPROFILE%/self")
        path_add(k, "%USERPROFILE%/data/a.txt")
    )");
    ASSERT_TRUE(EnabledProfileList::save({"Kernel"}));
    RecordingHost host;
    ProfileCatalogue catalogue;
    runScripts(m_box, catalogue);
    CountScan::run(catalogue, EnabledProfileList::load(), host, {});
    const std::vector<std::string> events = host.events();
    ASSERT_EQ(events.size(), 4u) << ::testing::PrintToString(events);
    EXPECT_TRUE(events[0].starts_with("regs ")) << events[0];
    EXPECT_TRUE(events[1].starts_with("files ") && events[1].ends_with(" 1")) << events[1];
    EXPECT_TRUE(events[2].starts_with("bytes ") && events[2].ends_with(" 1000")) << events[2];
    EXPECT_EQ(events[3], "done");
}

// What a profile excludes is left out of its backup and of its counts alike: patterns are anchored at the
// folder, "*" stops at "/", a matching folder goes with everything below it, and a path declared inside an
// excluded part goes too. Another profile that names the same place keeps it, even when one scanner serves
// both in a row as in a backup.
TEST_F(CountScanTest, ExcludedPartsAreLeftOutOfTheScanAndTheCount) {
    const std::vector<std::pair<std::string, bool>> files{
        {"ed/vimrc", true},
        {"ed/undo/a", false},
        {"ed/undo/deep/b", false},
        {"ed/after/undo/c", true},
        {"ed/undodir/d", true},
        {"ed/pack/p/start/plug/x.vim", false},
        {"ed/pack/p/opt/plug/y.vim", true},
        {"ed/s.swp", false},
        {"ed/sub/t.swp", true},
        {"ed/.netrwhist", false},
    };
    for (const auto& [path, kept] : files)
        writeFile(m_box.home() / path, std::string(10, 'x'));
    m_box.script("excludes.lua", R"(
        local e = profile_add("Editor", "d", "i.svg")
        path_add(e, "%USERPROFILE%/ed")
        path_add(e, "%USERPROFILE%/ed/undo/a")
        local patterns = {"undo", "pack/*/start/*", "*.swp", ".netrwhist"}
        for i = 1, #patterns do path_exclude(e, "%USERPROFILE%/ed/", patterns[i]) end
        local o = profile_add("Other", "d", "i.svg")
        path_add(o, "%USERPROFILE%/ed/undo")
    )");
    ASSERT_TRUE(EnabledProfileList::save({"Editor", "Other"}));
    ProfileCatalogue catalogue;
    ASSERT_EQ(runScripts(m_box, catalogue), 0) << m_box.logText();

    FileScanner scanner;
    std::vector<RegItem> regs;
    std::vector<std::string> expected[2];
    for (const auto& [path, kept] : files)
        if (kept)
            expected[0].push_back((m_box.home() / path).string());
    expected[1] = {(m_box.home() / "ed/undo/a").string(), (m_box.home() / "ed/undo/deep/b").string()};
    for (int id : {1, 2}) {
        scanner.items.clear();
        expandProfile(*catalogue.find(id), id, scanner, regs);
        std::vector<std::string> found;
        for (const FileItem& item : scanner.items)
            found.push_back(item.path);
        std::sort(found.begin(), found.end());
        std::sort(expected[id - 1].begin(), expected[id - 1].end());
        EXPECT_EQ(found, expected[id - 1]) << catalogue.find(id)->name;
        EXPECT_TRUE(scanner.excludes.empty());
    }

    RecordingHost host;
    CountScan::run(catalogue, EnabledProfileList::load(), host, {});
    EXPECT_EQ(host.events(), (std::vector<std::string>{"regs 1 0", "files 1 5", "bytes 1 50", "regs 2 0", "files 2 2",
                                                       "bytes 2 20", "done"}));
}

TEST_F(CountScanTest, StopRequestEndsWithDoneOnly) {
    RecordingHost host;
    ProfileCatalogue catalogue;
    runScripts(m_box, catalogue);
    std::stop_source stop;
    stop.request_stop();
    CountScan::run(catalogue, EnabledProfileList::load(), host, stop.get_token());
    EXPECT_EQ(host.events(), std::vector<std::string>{"done"});
}

// A stop request that arrives after the registry count abandons the profile before its first path.
TEST_F(CountScanTest, StopDuringAProfileAbandonsItAndTheRest) {
    ProfileCatalogue catalogue;
    runScripts(m_box, catalogue);
    std::stop_source stop;
    StoppingHost host(stop, "regs");
    CountScan::run(catalogue, EnabledProfileList::load(), host, stop.get_token());
    EXPECT_EQ(host.events(), (std::vector<std::string>{"regs 1 0", "done"}));
}

// A folder of many files shows its count growing on the page while the walk goes on, and a stop (the window
// closing) ends the walk where it is instead of after the last file.
TEST_F(CountScanTest, ALongWalkReportsItsGrowingCountAndStopsInsideIt) {
    const int count = 2 * static_cast<int>(kCountReportEvery) + 500;
    for (int i = 0; i < count; ++i)
        writeFile(m_box.home() / "many" / ("d" + std::to_string(i / 500)) / ("f" + std::to_string(i)), "12345");
    m_box.script("many.lua", R"(
        local m = profile_add("Many", "d", "i.svg")
        path_add(m, "%USERPROFILE%/many")
    )");
    ASSERT_TRUE(EnabledProfileList::save({"Many"}));
    ProfileCatalogue catalogue;
    runScripts(m_box, catalogue);
    const auto counts = [](const std::vector<std::string>& events) {
        std::vector<std::string> out;
        for (const std::string& event : events) {
            const std::size_t space = event.find(' ');
            out.push_back(space == std::string::npos ? event : event.substr(0, space) + event.substr(event.rfind(' ')));
        }
        return out;
    };

    RecordingHost host;
    CountScan::run(catalogue, EnabledProfileList::load(), host, {});
    EXPECT_EQ(counts(host.events()),
              (std::vector<std::string>{"regs 0", "files 1000", "files 2000", "files 2500", "bytes 12500", "done"}));

    std::stop_source stop;
    StoppingHost stopping(stop, "files");
    CountScan::run(catalogue, EnabledProfileList::load(), stopping, stop.get_token());
    EXPECT_EQ(counts(stopping.events()), (std::vector<std::string>{"regs 0", "files 1000", "done"}));
}

TEST_F(CountScanTest, ReloadIsRefusedWhileTheScanHoldsItsHandle) {
    RecordingHost host;
    host.hold();
    ProfileCatalogue catalogue;
    CatalogueReload reload(host, catalogue);
    ASSERT_TRUE(reload.reload(m_box.scripts().string()));
    EXPECT_TRUE(reload.scanRunning());
    m_box.script("more.lua", R"(profile_add("Later", "", ""))");
    EXPECT_FALSE(reload.reload(m_box.scripts().string()));
    EXPECT_EQ(catalogue.size(), 4u); // untouched while the scan reads it
    host.release();
    reload.scanFinished();
    EXPECT_FALSE(reload.scanRunning());
    // The list was saved before "Later" existed, so that profile is off.
    ASSERT_TRUE(reload.reload(m_box.scripts().string()));
    reload.waitForScan();
    EXPECT_EQ(catalogue.size(), 5u);
    EXPECT_EQ(host.events().back(), "done");
}

} // namespace
} // namespace sb::test
