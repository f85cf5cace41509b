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

            FileScanner scanner;
            scanner.excludes = expandedExcludes(profile);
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
            host.scanFiles(id, scanner.items.size());

            std::uint64_t total = 0;
            for (const FileItem& item : scanner.items) {
                if (stop.stop_requested())
                    return false;
                std::error_code ec;
                const auto size = std::filesystem::file_size(item.path, ec);
                if (!ec)
                    total += size;
            }
            host.scanBytes(id, total);
            return true;
        },
        catalogue);
    host.scanDone();
}

} // namespace sb
