// Backup throughput with 1 and N encoder threads on a generated tree of mixed content (text, structured binary,
// noise), the first backup of many small files, and the peak memory of backing up a 2 GiB sparse file (measured in
// a child process with getrusage, so earlier runs do not count).
// Usage: bench_backup [megabytes small-files]. Temporary trees go below $TMPDIR.
#include "backup/backup_job.h"
#include "bench_data.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

class QuietHost : public sb::BackupHost {
public:
    // The LogMark comparison gives 0 or 1, so errors counts the Error lines and ignores the text;
    // the other callbacks do nothing.
    void jobLog(sb::LogMark mark, const std::string&) override { errors += mark == sb::LogMark::Error; }
    void jobStatus(const std::string&) override {}
    void jobProgress(int) override {}
    void jobFinished() override {}
    int errors = 0;
};

constexpr const char* kWords[] = {"settings", "value", "path", "window", "recent", "font", "colour", "=", "\n", "0"};

void makeMixedTree(const fs::path& root, std::size_t megabytes) {
    std::mt19937 rng(11);
    std::size_t written = 0;
    for (int i = 0; written < megabytes << 20; ++i) {
        // Every seventh file (i = 0, 7, 14, …) is 5 MiB; the rest take 4096 bytes plus up to 300
        // KiB from the seeded generator, so the tree is the same on each run.
        const std::size_t size = (i % 7 == 0) ? 5u << 20 : 4096 + rng() % (300 * 1024);
        const auto bytes = sb::bench::makeContent(rng, size, i % 3, kWords);
        // Fifty files to a folder: file 123 goes to d2/f123.
        const fs::path file = root / ("d" + std::to_string(i / 50)) / ("f" + std::to_string(i));
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        // Requested sizes are summed, so the last file may carry the tree past megabytes MiB (200
        // gives a bound of 209715200 bytes).
        written += size;
    }
}

void makeSmallTree(const fs::path& root, int count) {
    for (int i = 0; i < count; ++i) {
        const fs::path folder = root / ("d" + std::to_string(i / 100));
        // Folders are made only at each hundredth file, which relies on i counting up from 0.
        if (i % 100 == 0)
            fs::create_directories(folder);
        std::ofstream(folder / ("f" + std::to_string(i) + ".txt")) << "settings line " << i << " of a small file\n";
    }
}

double backupSeconds(const fs::path& tree, const fs::path& archive, unsigned threads) {
    // Removing the archive first means each timed run starts with no earlier archive at that path.
    fs::remove(archive);
    sb::BackupRequest request;
    request.selected_profiles = {"1"};
    request.output_path = archive.string();
    request.threads = threads;
    auto profile = std::make_shared<sb::Profile>();
    profile->name = "Bench";
    profile->paths = {tree.string()};
    QuietHost host;
    // Profile id 1 matches the "1" in selected_profiles.
    sb::BackupJob job(request, {{1, profile}}, host);
    const double s = sb::bench::seconds([&] { job.run(); });
    // Any failure ends the whole program, so no figure is printed for a failed backup.
    if (!request.success || host.errors) {
        std::fprintf(stderr, "backup failed\n");
        std::exit(1);
    }
    return s;
}

// Peak resident memory of a child that backs up the sparse file, in MiB.
double sparsePeakMiB(const fs::path& file, const fs::path& archive, unsigned threads) {
    // Forking keeps this backup's resident memory apart from the trees and runs already done in
    // the parent.
    const pid_t child = ::fork();
    if (child == 0) {
        // _exit skips the parent's copied destructors and exit handlers.
        backupSeconds(file, archive, threads);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

} // namespace

int main(int argc, char** argv) {
    const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 200;
    const int smallFiles = argc > 2 ? std::atoi(argv[2]) : 100000;
    // hardware_concurrency may return 0, so at least one encoder is used.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const char* tmp = std::getenv("TMPDIR");
    // The process id in the name keeps simultaneous runs in separate trees.
    const fs::path root = fs::path(tmp ? tmp : "/tmp") / ("stowbox-bench-backup-" + std::to_string(::getpid()));
    fs::create_directories(root);

    makeMixedTree(root / "mixed", megabytes);
    const double one = backupSeconds(root / "mixed", root / "mixed.bk", 1);
    const double many = backupSeconds(root / "mixed", root / "mixed.bk", cores);
    std::printf("mixed tree %zu MB: 1 encoder %.2f s, %u encoders %.2f s, speed-up %.2fx\n", megabytes, one, cores,
                many, one / many);

    makeSmallTree(root / "small", smallFiles);
    const double first = backupSeconds(root / "small", root / "small.bk", cores);
    std::printf("%d small files: first backup %.2f s\n", smallFiles, first);

    std::ofstream(root / "sparse.bin").close();
    // Extending an empty file to 2147483648 bytes writes no data, so the file is sparse on
    // filesystems that support it.
    fs::resize_file(root / "sparse.bin", std::uintmax_t{2} << 30);
    std::printf("2 GiB sparse file: peak memory %.1f MiB with %u encoders\n",
                sparsePeakMiB(root / "sparse.bin", root / "sparse.bk", cores), cores);

    fs::remove_all(root);
    return 0;
}
