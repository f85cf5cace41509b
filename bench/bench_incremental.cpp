// Cost of an incremental run over an unchanged tree: the whole backup job (open, clean-up, walk, size total,
// per-file decision, commit) on trees of 10,000 and 100,000 small files. The run must grow linearly with the
// number of files: the program fails when the larger run takes 15 times as long as the smaller one or more.
// Usage: bench_incremental [small-count large-count]. Temporary trees go below $TMPDIR.
#include "backup/backup_job.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

class QuietHost : public sb::BackupHost {
public:
    void jobLog(sb::LogMark mark, const std::string& text) override {
        if (mark == sb::LogMark::Error)
            ++errors;
        last = text;
    }
    void jobStatus(const std::string&) override {}
    void jobProgress(int) override { ++progress; }
    void jobFinished() override {}

    int errors = 0;
    long progress = 0;
    std::string last;
};

// 100 files per folder, each a few dozen bytes.
void makeTree(const fs::path& root, int count) {
    for (int i = 0; i < count; ++i) {
        const fs::path folder = root / ("d" + std::to_string(i / 100));
        if (i % 100 == 0)
            fs::create_directories(folder);
        std::ofstream(folder / ("f" + std::to_string(i) + ".txt")) << "settings line " << i << '\n';
    }
}

double runSeconds(const fs::path& tree, const fs::path& archive, bool incremental, QuietHost& host) {
    sb::BackupRequest request;
    request.selected_profiles = {"1"};
    request.output_path = archive.string();
    request.incremental = incremental;
    auto profile = std::make_shared<sb::Profile>();
    profile->name = "Tree";
    profile->paths = {tree.string()};
    sb::BackupJob job(request, {{1, profile}}, host);
    const auto start = std::chrono::steady_clock::now();
    job.run();
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    if (!request.success) {
        std::fprintf(stderr, "backup failed: %s\n", host.last.c_str());
        std::exit(2);
    }
    return elapsed.count();
}

// Seconds of the fastest of a few incremental runs over an unchanged tree of count files.
double measure(const fs::path& base, int count) {
    const fs::path tree = base / ("tree" + std::to_string(count));
    const fs::path archive = base / ("tree" + std::to_string(count) + ".bk");
    makeTree(tree, count);
    QuietHost full;
    const double first = runSeconds(tree, archive, false, full);
    double best = 1e9;
    for (int round = 0; round < 3; ++round) {
        QuietHost host;
        best = std::min(best, runSeconds(tree, archive, true, host));
        if (host.progress != 0) {
            std::fprintf(stderr, "an unchanged file was stored again\n");
            std::exit(2);
        }
    }
    std::printf("%7d files: full backup %.2f s, incremental run %.3f s (%.1f us per file)\n", count, first, best,
                best * 1e6 / count);
    std::fflush(stdout);
    fs::remove_all(tree);
    fs::remove(archive);
    return best;
}

} // namespace

int main(int argc, char** argv) {
    const int small = argc > 2 ? std::atoi(argv[1]) : 10000;
    const int large = argc > 2 ? std::atoi(argv[2]) : 100000;
    std::string tmpl = (fs::temp_directory_path() / "bench-incremental-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) {
        std::perror("mkdtemp");
        return 2;
    }
    const fs::path base = tmpl;
    const double a = measure(base, small);
    const double b = measure(base, large);
    fs::remove_all(base);
    const double ratio = b / a;
    std::printf("ratio %d/%d files: %.2f (limit 15; %.0f for linear growth)\n", large, small, ratio,
                static_cast<double>(large) / small);
    return ratio < 15.0 ? 0 : 1;
}
