// The count scan (see count_scan.h).
#include "profiles/count_scan.h"

#include "backup/file_scanner.h"
#include "common/env_path.h"
#include "platform/virtual_file_system.h"
#include "profiles/catalogue.h"

#include <filesystem>
#include <system_error>

namespace sb {

CountScan::CountScan(const ProfileCatalogue& catalogue, CountScanHost& host)
    : m_catalogue(catalogue)
    , m_host(host) {
    m_thread =
        std::jthread([this](std::stop_token stop) { run(m_catalogue, EnabledProfileList::load(), m_host, stop); });
}

CountScan::~CountScan() {
    m_thread.request_stop();
    wait();
}

void CountScan::wait() {
    if (m_thread.joinable())
        m_thread.join();
}

void CountScan::run(const ProfileCatalogue& catalogue, const EnabledProfileList& list, CountScanHost& host,
                    const std::stop_token& stop) {
    for_each_enabled(
        list,
        [&](int id, const Profile& profile) {
            // Also checked here, so a stopped scan reports nothing more even for a profile without keys.
            if (stop.stop_requested())
                return false;
            std::vector<RegItem> regs;
            for (const RegKeyRef& entry : profile.registry_keys) {
                if (stop.stop_requested())
                    return false;
                expandRegKey(0, entry, regs);
            }
            host.scanRegs(id, regs.size());

            // Files are counted as the walk finds them, none of them kept: a profile may name a million. The
            // count is reported as it grows, so that the page shows a long walk going on.
            std::uint64_t files = 0;
            std::uint64_t total = 0;
            FileScanner scanner;
            scanner.excludes = expandedExcludes(profile);
            scanner.stop = [&stop] { return stop.stop_requested(); };
            scanner.found = [&](std::int64_t, const std::string& path) {
                if (++files % kCountReportEvery == 0)
                    host.scanFiles(id, files);
                std::error_code ec;
                const auto size = std::filesystem::file_size(path, ec);
                if (!ec)
                    total += size;
            };
            for (const std::string& path : profile.paths) {
                if (stop.stop_requested())
                    return false;
                const std::string expanded = EnvPath(path).expanded;
                // A backup leaves these out, so they count nothing (and /proc alone would take minutes).
                if (liesInVirtualFileSystem(expanded) || scanner.isExcluded(expanded))
                    continue;
                std::error_code ec;
                if (std::filesystem::is_directory(expanded, ec))
                    scanner.scanFolder(0, expanded, "*.*");
                else
                    scanner.addFile(0, expanded);
            }
            if (stop.stop_requested())
                return false;
            host.scanFiles(id, files);
            host.scanBytes(id, total);
            return true;
        },
        catalogue);
    host.scanDone();
}

} // namespace sb
