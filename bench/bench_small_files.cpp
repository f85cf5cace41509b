// One step of a many-small-files backup per process run, so that a profiler sees that step alone:
//   bench_small_files make DIR N          writes N files of about 200 bytes below DIR, 100 per folder
//   bench_small_files first DIR ARCHIVE   backs DIR up into a new ARCHIVE
//   bench_small_files again DIR ARCHIVE   the incremental re-run of the same into ARCHIVE
//   bench_small_files restore ARCHIVE TARGET   restores everything of ARCHIVE below the folder TARGET
// Optional last argument: the encoder or decoder threads (default: one per processor). Prints the step's wall time and
// when each log line came, so the phases of the job can be told apart; for repeatable figures run it under `valgrind
// --tool=callgrind` and compare instruction counts.
#include "archive/archive_reader.h"
#include "backup/backup_job.h"
#include "bench_data.h"
#include "restore/restore_engine.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

// Each log line with the seconds since the job started.
class TimedHost : public sb::bench::QuietBackup {
public:
    void jobLog(sb::LogMark mark, const std::string& text) override {
        const double at = std::chrono::duration<double>(Clock::now() - start).count();
        std::printf("  %7.3f s  %s\n", at, text.c_str());
        QuietBackup::jobLog(mark, text);
    }
    Clock::time_point start = Clock::now();
};

int restore(const std::string& archive, const std::string& target, int threads) {
    sb::ArchiveReader reader(archive);
    sb::RestoreOptions options;
    options.targetRoot = target;
    options.threads = threads;
    std::vector<std::int64_t> apps;
    reader.listApps([&apps](std::int64_t id, const std::string&) { apps.push_back(id); });
    sb::bench::QuietRestore host;
    const auto start = Clock::now();
    sb::restoreByProfiles(reader, apps, false, host, {}, options);
    std::printf("restore: %d files in %.3f s, %d failures\n", reader.countFiles(),
                std::chrono::duration<double>(Clock::now() - start).count(), host.failures);
    return host.failures == 0 ? 0 : 1;
}

int usage() {
    std::fprintf(stderr, "usage: bench_small_files make DIR N | first DIR ARCHIVE [THREADS] | again DIR ARCHIVE "
                         "[THREADS] | restore ARCHIVE TARGET [THREADS]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4)
        return usage();
    const std::string step = argv[1];
    if (step == "make") {
        sb::bench::makeSmallTree(argv[2], std::atoi(argv[3]));
        return 0;
    }
    if (step == "restore")
        return restore(argv[2], argv[3], argc > 4 ? std::atoi(argv[4]) : 0);
    if (step != "first" && step != "again")
        return usage();
    sb::BackupRequest request;
    request.selected_profiles = {"1"};
    request.output_path = argv[3];
    request.incremental = step == "again";
    request.threads = argc > 4 ? static_cast<unsigned>(std::atoi(argv[4])) : 0;
    auto profile = std::make_shared<sb::Profile>();
    profile->name = "Bench";
    profile->paths = {std::filesystem::absolute(argv[2]).string()}; // stored paths are absolute
    TimedHost host;
    sb::BackupJob job(request, {{1, profile}}, host);
    host.start = Clock::now();
    job.run();
    const double seconds = std::chrono::duration<double>(Clock::now() - host.start).count();
    std::printf("%s: %zu files in %.3f s%s\n", step.c_str(), job.fileCount(), seconds,
                request.success ? "" : " (FAILED)");
    return request.success ? 0 : 1;
}
