// stowbox-cli profiles: lists the profiles the user's scripts declare, with their enabled state, and optionally
// their paths and registry keys and the count scan's figures; or changes the enabled list.
#include "cli/commands.h"

#include "archive/reg_entry.h"
#include "platform/registry.h"
#include "profiles/catalogue.h"

#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace sb::cli {

namespace {

constexpr const char* kUsage = "Usage: stowbox-cli profiles [--details] [--count]\n"
                               "       stowbox-cli profiles --enable NAME...\n"
                               "       stowbox-cli profiles --enable-all\n"
                               "\n"
                               "Lists every profile: id, on/off, name, description (tab-separated).\n"
                               "  --details     also lists each profile's paths and registry keys\n"
                               "  --count       counts registry keys, files and bytes of each enabled profile\n"
                               "  --enable      enables only the named profiles (names are case-sensitive; an unknown\n"
                               "                name changes nothing and exits with status 2)\n"
                               "  --enable-all  enables every profile\n";

struct Counts {
    std::uint64_t regs = 0;
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
};

// Collects the count scan's figures; they arrive on the scan thread.
class CollectingHost : public CatalogueHost {
public:
    void profilesReloaded(const ProfileList&) override {}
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

    std::map<int, Counts> counts() {
        std::lock_guard lock(m_mutex);
        return m_counts;
    }

private:
    std::mutex m_mutex;
    std::map<int, Counts> m_counts;
};

int enable(const Args& names) {
    if (names.empty()) {
        std::fprintf(stderr, "stowbox-cli profiles: --enable needs at least one profile name\n");
        return 2;
    }
    // Names are matched exactly; a typing mistake would otherwise quietly leave every profile out of the next
    // backup, so a name no profile has changes nothing.
    reloadCatalogue();
    std::vector<std::string> unknown;
    for (const std::string& name : names) {
        bool known = false;
        ProfileCatalogue::instance().for_each([&](int, const Profile& profile) {
            known = profile.name == name;
            return !known;
        });
        if (!known)
            unknown.push_back(name);
    }
    if (!unknown.empty()) {
        for (const std::string& name : unknown)
            std::fprintf(stderr, "stowbox-cli profiles: no profile is named '%s' (names are case-sensitive)\n",
                         name.c_str());
        std::fprintf(stderr, "stowbox-cli profiles: the enabled profiles are left as they were\n");
        return 2;
    }
    if (!EnabledProfileList::save(names)) {
        std::fprintf(stderr, "stowbox-cli profiles: cannot save the enabled profiles: %s\n", registryProblem().c_str());
        return 1;
    }
    return 0;
}

int enableAll() {
    if (!EnabledProfileList::clearStored()) {
        std::fprintf(stderr, "stowbox-cli profiles: cannot reset the enabled profiles: %s\n",
                     registryProblem().c_str());
        return 1;
    }
    return 0;
}

} // namespace

int runProfiles(const Args& args) {
    bool details = false;
    bool count = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (a == "--enable" && i == 0)
            return enable(Args(args.begin() + 1, args.end()));
        if (a == "--enable-all" && args.size() == 1)
            return enableAll();
        if (a == "--details") {
            details = true;
        } else if (a == "--count") {
            count = true;
        } else {
            std::fprintf(stderr, "stowbox-cli profiles: unexpected argument '%s'\n\n%s", a.c_str(), kUsage);
            return 2;
        }
    }

    CollectingHost host;
    if (count) {
        CatalogueReload reload(host);
        reload.reload();
        reload.waitForScan();
    } else {
        // No count scan at all: once started it could be walking a large folder before a stop request arrives.
        reloadCatalogue();
    }
    const std::map<int, Counts> counts = host.counts();

    const ProfileCatalogue& catalogue = ProfileCatalogue::instance();
    if (catalogue.empty())
        std::fprintf(stderr, "stowbox-cli profiles: no profiles in %s\n", scriptsFolder().c_str());
    const EnabledProfileList list = EnabledProfileList::load();
    if (details)
        std::printf("Registry keys of profiles: Wine prefix %s\n", winePrefixFolder().c_str());
    catalogue.for_each([&](int id, const Profile& profile) {
        const bool on = catalogue.isEnabled(list, id);
        std::printf("%d\t%s\t%s\t%s", id, on ? "on" : "off", profile.name.c_str(), profile.description.c_str());
        if (count && on) {
            const auto it = counts.find(id);
            const Counts c = it != counts.end() ? it->second : Counts{};
            std::printf("\t%llu\t%llu\t%llu", static_cast<unsigned long long>(c.regs),
                        static_cast<unsigned long long>(c.files), static_cast<unsigned long long>(c.bytes));
        }
        std::printf("\n");
        if (details) {
            for (const std::string& path : profile.paths)
                std::printf("    %s\n", path.c_str());
            for (const RegKeyRef& key : profile.registry_keys)
                std::printf("    %s\n", formatRegEntry(key).c_str());
        }
        return true;
    });
    return 0;
}

} // namespace sb::cli
