// stowbox-cli profiles: lists the profiles the user's scripts declare, with their enabled state, and optionally
// their paths and registry keys and the count scan's figures; or changes the enabled list.
#include "cli/commands.h"
#include "cli/json_output.h"
#include "cli/options.h"

#include "archive/reg_entry.h"
#include "platform/registry.h"
#include "profiles/catalogue.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace sb::cli {

namespace {

constexpr const char* kFooter =
    "Lists every profile: id, on/off, name, description (tab-separated). Names given to --enable and\n"
    "--disable may be written in any case when that is unambiguous; ids are refused, as they change when\n"
    "programs are configured. An unknown name changes nothing and exits with status 2. Profiles that hold\n"
    "secrets (saved passwords, cookies, histories) stay off until --enable names them; --enable-all returns to\n"
    "the defaults, where they are off. A profile that appears after your last choice is on unless it holds\n"
    "secrets, and --json marks it \"new\".";

// Holds one profile's figures from the count scan; a profile the scan never reported keeps all
// three at zero.
struct Counts {
    std::uint64_t regs = 0;
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
};

// Collects the count scan's figures; they arrive on the scan thread.
class CollectingHost : public CatalogueHost {
public:
    // Reload notices and scan completion carry nothing needed here, since runProfiles waits for
    // the scan through CatalogueReload instead.
    void profilesReloaded(const ProfileList&) override {}
    // Each report overwrites its field for that id under the mutex, so a later report replaces an
    // earlier one; operator[] creates a zeroed entry the first time an id appears.
    void scanRegs(int id, std::uint64_t n) override {
        std::lock_guard lock(m_mutex);
        m_counts[id].regs = n;
    }
    void scanFiles(int id, std::uint64_t n) override {
        std::lock_guard lock(m_mutex);
        m_counts[id].files = n;
    }
    void scanBytes(int id, std::uint64_t n) override {
        std::lock_guard lock(m_mutex);
        m_counts[id].bytes = n;
    }
    void scanDone() override {}

    // Returns a copy taken under the lock, so the caller reads a snapshot that later callbacks
    // cannot change.
    std::map<int, Counts> counts() {
        std::lock_guard lock(m_mutex);
        return m_counts;
    }

private:
    // Guards m_counts between the scan thread's callbacks and counts().
    std::mutex m_mutex;
    std::map<int, Counts> m_counts;
};

// The exact names of the profiles the user means, or nullopt after telling what no profile matches.
std::optional<std::vector<std::string>> resolveNames(const std::vector<std::string>& typed) {
    // Builds the (id, name) pairs of every loaded profile that chooseProfile matches against. The
    // catalogue must already be reloaded, which enable and disable do first.
    std::vector<std::pair<long long, std::string>> known;
    ProfileCatalogue::instance().for_each([&](int id, const Profile& profile) {
        known.emplace_back(id, profile.name);
        return true;
    });
    std::vector<std::string> names;
    bool ok = true;
    // Every typed name is tried even after one fails, so all unmatched names are reported in a
    // single run.
    for (const std::string& name : typed) {
        std::string error;
        const auto id = chooseProfile(name, known, &error, false);
        if (!id) {
            std::fprintf(stderr, "stowbox-cli profiles: %s\n", error.c_str());
            ok = false;
            continue;
        }
        // Uses the catalogue's own spelling of the matched profile, and the check below stores it
        // only once, so typing a name twice or in two cases saves it once.
        const std::string& exact = ProfileCatalogue::instance().find(static_cast<int>(*id))->name;
        if (std::find(names.begin(), names.end(), exact) == names.end())
            names.push_back(exact);
    }
    // Any unmatched name discards the whole list, so nothing is saved for a partly valid command.
    if (!ok) {
        std::fprintf(stderr, "stowbox-cli profiles: the enabled profiles are left as they were\n");
        return std::nullopt;
    }
    return names;
}

// Exits with 1 and the registry's reason when the list cannot be stored, and with 0 otherwise.
int saveList(const std::vector<std::string>& names) {
    if (!EnabledProfileList::save(names, ProfileCatalogue::instance())) {
        std::fprintf(stderr, "stowbox-cli profiles: cannot save the enabled profiles: %s\n", registryProblem().c_str());
        return 1;
    }
    return 0;
}

// Enables only the named profiles.
int enable(const std::vector<std::string>& typed) {
    // Replaces the stored list with exactly the resolved names, so every profile not named is off
    // afterwards. Exits with 2 for an unknown name and 1 when saving fails.
    reloadCatalogue();
    const auto names = resolveNames(typed);
    return names ? saveList(*names) : 2;
}

// Turns the named profiles off and keeps every other one as it is; the list then names what stays on.
int disable(const std::vector<std::string>& typed) {
    reloadCatalogue();
    const auto names = resolveNames(typed);
    if (!names)
        return 2;
    const ProfileCatalogue& catalogue = ProfileCatalogue::instance();
    // Takes the current on/off state from the stored list as isEnabled reads it, so only profiles
    // on right now can stay on.
    const EnabledProfileList list = EnabledProfileList::load();
    std::vector<std::string> on;
    // Keeps every enabled profile that was not named; e.g. with A, B and C on, disabling B saves
    // [A, C]. A name is added once even if several ids carry it.
    catalogue.for_each([&](int id, const Profile& profile) {
        if (catalogue.isEnabled(list, id) && std::find(names->begin(), names->end(), profile.name) == names->end() &&
            std::find(on.begin(), on.end(), profile.name) == on.end())
            on.push_back(profile.name);
        return true;
    });
    if (on.empty()) {
        // An empty list would mean the defaults, which is the opposite of what was asked.
        std::fprintf(stderr, "stowbox-cli profiles: at least one profile must stay enabled\n");
        return 2;
    }
    return saveList(on);
}

int enableAll() {
    // Removes the stored choice instead of saving a full list, and exits with 1 and the reason
    // when that fails.
    if (!EnabledProfileList::clearStored()) {
        std::fprintf(stderr, "stowbox-cli profiles: cannot reset the enabled profiles: %s\n",
                     registryProblem().c_str());
        return 1;
    }
    return 0;
}

} // namespace

// The three change options return before any listing happens. Otherwise every profile is listed as
// for_each visits it, and the exit status is 0 even when the catalogue is empty.
int runProfiles(const Args& args) {
    bool details = false;
    bool count = false;
    bool human = false;
    bool json = false;
    bool all = false;
    std::vector<std::string> enableNames;
    std::vector<std::string> disableNames;
    auto app = makeApp("stowbox-cli profiles", "Lists the profiles, or changes which of them are enabled.", kFooter);
    CLI::Option* detailsOption =
        app->add_flag("--details", details, "also list each profile's paths and registry keys");
    CLI::Option* countOption =
        app->add_flag("--count", count, "count registry keys, files and bytes of each enabled profile");
    app->add_flag("-H", human, "with --count: sizes a human reads (1.5 KiB)");
    app->add_flag("--json", json, "print JSON for scripts");
    CLI::Option* enableOption = app->add_option("--enable", enableNames, "enable only these profiles");
    CLI::Option* disableOption = app->add_option("--disable", disableNames, "disable these profiles, keep the others");
    CLI::Option* allOption = app->add_flag("--enable-all", all, "return to the default profiles");
    // These chains keep --enable, --disable and --enable-all apart from each other and from
    // --details and --count. -H and --json are not excluded and have no effect with a change
    // option.
    enableOption->excludes(disableOption)->excludes(allOption)->excludes(detailsOption)->excludes(countOption);
    disableOption->excludes(allOption)->excludes(detailsOption)->excludes(countOption);
    allOption->excludes(detailsOption)->excludes(countOption);
    if (const auto status = parseArgs(*app, args))
        return *status;
    // Tested in this order; the excludes above allow at most one of them to be set.
    if (!enableNames.empty())
        return enable(enableNames);
    if (!disableNames.empty())
        return disable(disableNames);
    if (all)
        return enableAll();

    CollectingHost host;
    // waitForScan blocks until the scan ends, so the snapshot below holds every reported figure.
    // Without --count host receives nothing and every profile reads zero, which is never printed.
    if (count) {
        CatalogueReload reload(host);
        reload.reload();
        reload.waitForScan();
    } else {
        // No count scan at all: once started it could be walking a large folder before a stop request arrives.
        reloadCatalogue();
    }
    // Taken once after the scan and read without the lock from here on.
    const std::map<int, Counts> counts = host.counts();

    const ProfileCatalogue& catalogue = ProfileCatalogue::instance();
    // An empty catalogue is only a warning: nothing is listed and the exit status stays 0.
    if (catalogue.empty())
        std::fprintf(stderr, "stowbox-cli profiles: no profiles in %s\n", scriptsFolder().c_str());
    const EnabledProfileList list = EnabledProfileList::load();
    // Without a Wine prefix the keys are read from Stowbox's own registry folder, which is no prefix at all.
    const std::string prefix = winePrefixFolder();
    // When the two folders match there is no Wine prefix; JSON then reports wine_prefix as null.
    const bool havePrefix = prefix != registryFolder();
    if (details && !json) {
        if (havePrefix)
            std::printf("Registry keys of profiles: Wine prefix %s\n", prefix.c_str());
        else
            std::printf("Registry keys of profiles: no Wine prefix (set WINEPREFIX or make ~/.wine with wineboot)\n");
    }
    Json records = Json::array();
    catalogue.for_each([&](int id, const Profile& profile) {
        const bool on = catalogue.isEnabled(list, id);
        const auto it = counts.find(id);
        // A profile missing from the snapshot gets zeroed Counts.
        const Counts c = it != counts.end() ? it->second : Counts{};
        if (json) {
            Json record = {{"id", id}, {"enabled", on}, {"name", profile.name}, {"description", profile.description}};
            record["new"] = list.isNew(profile.name);
            // Figures appear only for enabled profiles, the ones the --count help says are
            // counted.
            if (count && on) {
                record["registry_keys_found"] = c.regs;
                record["files"] = c.files;
                record["bytes"] = c.bytes;
            }
            if (details) {
                record["paths"] = profile.paths;
                Json keys = Json::array();
                for (const RegKeyRef& key : profile.registry_keys)
                    keys.push_back(formatRegEntry(key));
                record["registry_keys"] = std::move(keys);
                record["wine_prefix"] = havePrefix ? Json(prefix) : Json(nullptr);
            }
            records.push_back(std::move(record));
            return true;
        }
        // The text fields are id, on/off, name and description; with --count an enabled profile
        // adds keys, files and bytes, e.g. "3\ton\tDocs\tDocuments\t12\t340\t1.5 KiB" with -H.
        std::printf("%d\t%s\t%s\t%s", id, on ? "on" : "off", profile.name.c_str(), profile.description.c_str());
        if (count && on) {
            std::printf("\t%llu\t%llu\t%s", static_cast<unsigned long long>(c.regs),
                        static_cast<unsigned long long>(c.files),
                        human ? humanSize(c.bytes).c_str() : std::to_string(c.bytes).c_str());
        }
        std::printf("\n");
        // Detail lines follow their profile's line, indented four spaces, with paths before
        // registry keys.
        if (details) {
            for (const std::string& path : profile.paths)
                std::printf("    %s\n", path.c_str());
            for (const RegKeyRef& key : profile.registry_keys)
                std::printf("    %s\n", formatRegEntry(key).c_str());
        }
        return true;
    });
    // Writes all JSON records in one piece after the loop.
    if (json)
        std::fputs(jsonRecordLines(records).c_str(), stdout);
    return 0;
}

} // namespace sb::cli
