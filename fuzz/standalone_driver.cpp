// Runs a fuzz target without libFuzzer, for compilers that have none: every file given (or found in a folder
// given) is run once, then mutations of those inputs for -max_total_time=SECONDS (default 0), with a fixed
// -seed=N (default 1) so that a run can be repeated. A failure aborts; the input that caused it is written to
// ./fuzz-failure-input first. Prints how many inputs ran.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" void __sanitizer_set_death_callback(void (*callback)()) __attribute__((weak));

namespace {

constexpr std::size_t kMaxInput = 64 * 1024;

std::vector<std::uint8_t> g_current;

// Leaves the input that is running behind for whoever looks into the failure; only calls that are safe in a
// signal handler.
void saveCurrentInput() {
    const int fd = ::open("fuzz-failure-input", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    std::size_t done = 0;
    while (done < g_current.size()) {
        const ssize_t n = ::write(fd, g_current.data() + done, g_current.size() - done);
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

void onFatalSignal(int signo) {
    saveCurrentInput();
    std::signal(signo, SIG_DFL);
    std::raise(signo);
}

void run(const std::vector<std::uint8_t>& input) {
    g_current = input;
    LLVMFuzzerTestOneInput(g_current.data(), g_current.size());
}

// One to eight of the edits a mutating fuzzer makes: bit flips, byte changes, inserted bytes that matter to the
// formats (line ends, separators, extremes), removed and repeated stretches, and splices of two inputs.
std::vector<std::uint8_t> mutate(std::vector<std::uint8_t> in, const std::vector<std::uint8_t>& other,
                                 std::mt19937_64& rng) {
    static const std::uint8_t interesting[] = {0,   1,    0x7F, 0x80, 0xFF, '\n', '\r', ';', '|',  '=',
                                               ':', '\\', '"',  '[',  ']',  '@',  '0',  '9', 0xE2, 0xD8};
    auto pick = [&rng](std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(rng() % n); };
    const int edits = 1 + static_cast<int>(rng() % 8);
    for (int e = 0; e < edits; ++e) {
        switch (rng() % 7) {
        case 0:
            if (!in.empty())
                in[pick(in.size())] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
            break;
        case 1:
            if (!in.empty())
                in[pick(in.size())] = static_cast<std::uint8_t>(rng());
            break;
        case 2:
            in.insert(in.begin() + static_cast<std::ptrdiff_t>(pick(in.size() + 1)),
                      interesting[pick(std::size(interesting))]);
            break;
        case 3:
            if (!in.empty()) {
                const std::size_t at = pick(in.size());
                const std::size_t n = 1 + pick(std::min<std::size_t>(in.size() - at, 16));
                in.erase(in.begin() + static_cast<std::ptrdiff_t>(at),
                         in.begin() + static_cast<std::ptrdiff_t>(at + n));
            }
            break;
        case 4:
            if (!in.empty()) {
                const std::size_t at = pick(in.size());
                const std::size_t n = 1 + pick(std::min<std::size_t>(in.size() - at, 64));
                const std::vector<std::uint8_t> piece(in.begin() + static_cast<std::ptrdiff_t>(at),
                                                      in.begin() + static_cast<std::ptrdiff_t>(at + n));
                in.insert(in.begin() + static_cast<std::ptrdiff_t>(pick(in.size() + 1)), piece.begin(), piece.end());
            }
            break;
        case 5:
            if (!other.empty()) {
                const std::size_t cut = pick(in.size() + 1);
                const std::size_t from = pick(other.size());
                in.resize(cut);
                in.insert(in.end(), other.begin() + static_cast<std::ptrdiff_t>(from), other.end());
            }
            break;
        default: {
            // A little-endian 32-bit extreme, as length fields meet it.
            static const std::uint32_t extremes[] = {0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 1024000, 1024001};
            if (in.size() >= 4) {
                const std::uint32_t v = extremes[pick(std::size(extremes))];
                std::memcpy(&in[pick(in.size() - 3)], &v, 4);
            }
        }
        }
    }
    if (in.size() > kMaxInput)
        in.resize(kMaxInput);
    return in;
}

std::vector<std::uint8_t> readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

} // namespace

int main(int argc, char** argv) {
    long seconds = 0;
    unsigned long long seed = 1;
    std::vector<std::vector<std::uint8_t>> inputs;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("-max_total_time=", 0) == 0) {
            seconds = std::stol(arg.substr(16));
        } else if (arg.rfind("-seed=", 0) == 0) {
            seed = std::stoull(arg.substr(6));
        } else if (arg.rfind("-", 0) == 0) {
            continue; // libFuzzer options this driver does not have
        } else if (std::filesystem::is_directory(arg)) {
            std::vector<std::filesystem::path> files;
            for (const auto& entry : std::filesystem::directory_iterator(arg)) {
                if (entry.is_regular_file())
                    files.push_back(entry.path());
            }
            std::sort(files.begin(), files.end());
            for (const auto& f : files)
                inputs.push_back(readFile(f));
        } else {
            inputs.push_back(readFile(arg));
        }
    }
    for (int signo : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL})
        std::signal(signo, onFatalSignal);
    if (__sanitizer_set_death_callback)
        __sanitizer_set_death_callback(saveCurrentInput);

    std::size_t runs = 0;
    for (const auto& input : inputs) {
        run(input);
        ++runs;
    }
    if (inputs.empty())
        inputs.emplace_back();
    std::mt19937_64 rng(seed);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        const auto& base = inputs[rng() % inputs.size()];
        const auto& other = inputs[rng() % inputs.size()];
        run(mutate(base, other, rng));
        ++runs;
    }
    std::printf("%s: %zu inputs (%zu seeds) ran without a failure\n", argv[0], runs, inputs.size());
    return 0;
}
