// Registry speed on a real Wine prefix (the 1.7 MB system.reg of the test fixtures): reading a hive file,
// writing it back after a change, and a read of a cached key.
#include "platform/hive.h"
#include "platform/registry.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>

namespace {

// The tests' fixtures; the build passes source paths whole, so they are found from here.
const std::string kPrefix = (std::filesystem::path(__FILE__).parent_path().parent_path() / "tests/fixtures/wine-prefix")
                                .lexically_normal()
                                .string();

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A copy of the prefix in a temporary folder, used as the registry folder.
struct Folder {
    std::filesystem::path path;
    Folder() {
        path = std::filesystem::temp_directory_path() / ("stowbox-bench-reg-" + std::to_string(::getpid()));
        std::filesystem::remove_all(path);
        std::filesystem::copy(kPrefix, path);
        ::setenv("STOWBOX_REGISTRY", path.c_str(), 1);
    }
    ~Folder() { std::filesystem::remove_all(path); }
};

void BM_ParseSystemHive(benchmark::State& state) {
    const std::string text = readAll(kPrefix + "/system.reg");
    for (auto _ : state) {
        sb::hive::Hive hive;
        benchmark::DoNotOptimize(hive.parse(text));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseSystemHive)->Unit(benchmark::kMillisecond);

void BM_FormatSystemHive(benchmark::State& state) {
    sb::hive::Hive hive;
    hive.parse(readAll(kPrefix + "/system.reg"));
    for (auto _ : state)
        benchmark::DoNotOptimize(hive.format());
}
BENCHMARK(BM_FormatSystemHive)->Unit(benchmark::kMillisecond);

// Changes one value below root again and again; every change locks, checks, writes the whole hive file, flushes
// and renames it.
void setValueRepeatedly(benchmark::State& state, sb::HKEY root) {
    Folder folder;
    sb::RegKey key;
    sb::regCreateKey(root, "Software\\Bench", key.put());
    std::uint32_t i = 0;
    for (auto _ : state)
        sb::regSetDword(key.get(), "v", ++i);
}

// HKEY_LOCAL_MACHINE's file is the large one (1.7 MB).
void BM_SetValueInSystemHive(benchmark::State& state) {
    setValueRepeatedly(state, sb::HKEY_LOCAL_MACHINE);
}
BENCHMARK(BM_SetValueInSystemHive)->Unit(benchmark::kMillisecond);

void BM_SetValueInUserHive(benchmark::State& state) {
    setValueRepeatedly(state, sb::HKEY_CURRENT_USER);
}
BENCHMARK(BM_SetValueInUserHive)->Unit(benchmark::kMillisecond);

void BM_QueryCachedValue(benchmark::State& state) {
    Folder folder;
    sb::RegKey key;
    sb::regOpenKey(sb::HKEY_CURRENT_USER, "Software\\StowboxFixture", key.put());
    std::uint32_t v = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(sb::regGetDword(key.get(), "Dword", &v));
}
BENCHMARK(BM_QueryCachedValue)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
