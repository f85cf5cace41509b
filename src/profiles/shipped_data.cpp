// Shipped scripts and icons (see shipped_data.h).
#include "profiles/shipped_data.h"

#include "common/util.h"
#include "profiles/debug_log.h"

#include <filesystem>
#include <system_error>

namespace sb {

namespace fs = std::filesystem;

namespace {

bool holdsScripts(const fs::path& folder) {
    std::error_code ec;
    return fs::is_directory(folder / "scripts", ec);
}

} // namespace

std::optional<std::string> shippedDataFolder() {
    const fs::path installed = fs::path(executableFolder()) / ".." / "share" / "stowbox";
    if (holdsScripts(installed))
        return fs::weakly_canonical(installed).string();
#ifdef STOWBOX_DATA_DIR
    if (holdsScripts(STOWBOX_DATA_DIR))
        return std::string(STOWBOX_DATA_DIR);
#endif
    return std::nullopt;
}

bool installShippedScripts(const std::string& scriptsFolder, const std::string& iconsFolder) {
    std::error_code ec;
    if (fs::exists(scriptsFolder, ec) || ec)
        return false;
    // Without shipped data the folder is left alone, so a repaired installation still fills it later.
    const auto data = shippedDataFolder();
    if (!data) {
        debugLog("No shipped profile scripts found to install");
        return false;
    }
    fs::create_directories(scriptsFolder, ec);
    if (ec) {
        debugLog("Cannot create the scripts folder \"" + scriptsFolder + "\": " + ec.message());
        return false;
    }
    fs::copy(fs::path(*data) / "scripts", scriptsFolder, fs::copy_options::recursive, ec);
    if (ec)
        debugLog("Copying the shipped scripts failed: " + ec.message());
    fs::create_directories(iconsFolder, ec);
    for (fs::directory_iterator it(fs::path(*data) / "icons", ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file())
            continue;
        std::error_code copyError;
        fs::copy_file(it->path(), fs::path(iconsFolder) / it->path().filename(), fs::copy_options::skip_existing,
                      copyError);
    }
    return true;
}

std::string profileIconPath(const std::string& iconsFolder, const std::string& icon) {
    return (fs::path(iconsFolder) / icon).string();
}

std::string iconThemeName(const std::string& icon) {
    return fs::path(icon).stem().string();
}

} // namespace sb
