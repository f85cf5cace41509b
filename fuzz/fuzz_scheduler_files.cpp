// The service's three settings files (scheduler.dat, scheduler_path.dat, scheduler_reg.dat, as parts of one
// input): whatever loads, saved and loaded again, gives the same record.
#include "fuzz/fuzz_input.h"
#include "scheduler_service/persistence.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// A private settings folder, on tmpfs when there is one: every input is written there and saved again.
const fs::path& settingsFolder() {
    static const fs::path folder = [] {
        const fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
        const fs::path home = base / ("stowbox-fuzz-files-" + std::to_string(::getpid()));
        fs::create_directories(home / "stowbox");
        ::setenv("APPDATA", home.c_str(), 1);
        ::setenv("INVOCATION_ID", "fuzz", 1); // the service log stays off standard error
        return home / "stowbox";
    }();
    return folder;
}

void writeFile(const fs::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

bool sameRecord(const x::scheduler_settings& a, const x::scheduler_settings& b) {
    return a.fixed_equals(b) && a.paths == b.paths && a.regs == b.regs;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path& folder = settingsFolder();
    const auto parts = sb::fuzz::splitParts(std::string_view(reinterpret_cast<const char*>(data), size), 3);
    writeFile(folder / "scheduler.dat", parts[0]);
    writeFile(folder / "scheduler_path.dat", parts[1]);
    writeFile(folder / "scheduler_reg.dat", parts[2]);
    x::scheduler_settings loaded;
    sb::load_settings(loaded);
    sb::save_settings(loaded);
    x::scheduler_settings again;
    sb::load_settings(again);
    if (!sameRecord(loaded, again))
        std::abort();
    return 0;
}
