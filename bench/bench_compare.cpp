// Stowbox's backup and restore against 7-Zip, tar | xz and borg on the same generated trees, each printed as a
// ratio of our time to the peer's (below 1.0: we are faster), plus how restore time grows with the file count,
// what two workers gain in backup and restore over one thread doing everything, and the peak memory of a backup
// and a restore of one large sparse file. Each figure with a target is followed by the target and whether this
// run met it.
//
// Usage: bench_compare [--tree-mb N] [--small-files N] [--big-mb N] [--scale A,B] [--rounds N] [--keep]
//                      [--million N] [--million-only] [--million-tree DIR] [--tiny-files N] [--borg-only]
//                      [--workers-only]
//   --tree-mb      size of the mixed tree (text, structured binary, already-compressed data), default 200
//   --small-files  files in the small-file tree (about 200 bytes each), default 100000
//   --big-mb       size of the sparse file for the memory figures, default 2048
//   --scale        file counts of the two trees whose restore times are compared, default 2000,32000
//   --rounds       runs of each timed step; the best is kept, default 1 (the speed-ups: pairs run in turns, the
//                  median ratio is kept)
//   --million      files in the tree of tiny files (70 bytes, 1,000 a folder) whose first backup, unchanged
//                  re-run and restore must each stay below 128 MB, default 1000000; 0 leaves the case out. The
//                  archive browser's load of that archive is timed too (target: 1,000,000 rows in 5 s)
//   --million-only run only that case
//   --million-tree use the tree of tiny files at DIR (made there when missing, and then kept) instead of making
//                  one in the temporary folder: a million files take minutes to make
//   --tiny-files   files in the tree of tiny files (70 bytes, 1,000 a folder) whose first backup, unchanged re-run
//                  and restore are compared with borg's, default 100000; 0 leaves the case out
//   --borg-only    run only that case
//   --workers-only of the mixed tree, run only the backup and the restore speed-ups of a second worker
// Every step runs in its own child process (ours forked, the peers executed), timed by wall clock; peak memory is
// the child's maximum resident size from wait4. Trees and archives live below $TMPDIR and are removed at the end
// (--keep leaves them). A peer that is not installed is reported as missing; borg comes from scripts/setup.sh.
#include "archive/archive_reader.h"
#include "backup/backup_job.h"
#include "bench_data.h"
#include "restore/restore_engine.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Run {
    double seconds = 0;
    double cpuSeconds = 0; // user and system time of the child: what load on the machine does not distort
    long peakKb = 0;
    bool ok = false;
};

struct Settings {
    std::size_t treeMb = 200;
    int smallFiles = 100000;
    std::size_t bigMb = 2048;
    int scaleSmall = 2000;
    int scaleLarge = 32000;
    int rounds = 1;
    bool keep = false;
    int millionFiles = 1000000;
    bool millionOnly = false;
    std::string millionTree;
    int tinyFiles = 100000;
    bool borgOnly = false;
    bool workersOnly = false;
};

// Waits for child, timing it from start; the child's own peak resident size comes from wait4.
Run finishChild(pid_t child, std::chrono::steady_clock::time_point start) {
    Run run;
    int status = 0;
    rusage usage{};
    if (::wait4(child, &status, 0, &usage) < 0)
        return run;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.peakKb = usage.ru_maxrss;
    const auto secondsOf = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    run.cpuSeconds = secondsOf(usage.ru_utime) + secondsOf(usage.ru_stime);
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

// Runs body in a forked child; its return value is the child's exit status.
Run runForked(const std::function<int()>& body) {
    std::fflush(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(body());
    return finishChild(child, start);
}

[[noreturn]] void execOrDie(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
}

void quietOutput() {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
}

// Runs a program with its output discarded, in the folder cwd when one is given.
Run runProgram(const std::vector<std::string>& argv, const fs::path& cwd = {}) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
        quietOutput();
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0)
            ::_exit(126);
        execOrDie(argv);
    }
    return finishChild(child, start);
}

// first | second > output, two processes joined by a pipe.
Run runPipeline(const std::vector<std::string>& first, const std::vector<std::string>& second, const fs::path& output) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return {};
    const auto start = std::chrono::steady_clock::now();
    const pid_t producer = ::fork();
    if (producer == 0) {
        ::dup2(pipeFds[1], 1);
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        execOrDie(first);
    }
    const pid_t consumer = ::fork();
    if (consumer == 0) {
        const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(pipeFds[0], 0);
        ::dup2(out, 1);
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        execOrDie(second);
    }
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    const Run a = finishChild(producer, start);
    Run b = finishChild(consumer, start);
    b.ok = a.ok && b.ok;
    return b;
}

// The best of rounds runs of step; prepare runs before each (clearing what the previous run left).
Run best(int rounds, const std::function<void()>& prepare, const std::function<Run()>& step) {
    Run result;
    for (int r = 0; r < rounds; ++r) {
        if (prepare)
            prepare();
        const Run run = step();
        if (!run.ok)
            return run;
        if (!result.ok || run.seconds < result.seconds)
            result = run;
    }
    return result;
}

bool have(const char* program) {
    return runProgram({"sh", "-c", std::string("command -v ") + program}).ok;
}

Run ourBackup(const fs::path& tree, const fs::path& archive, bool incremental, unsigned threads = 0) {
    return runForked([&] {
        sb::BackupRequest request;
        request.selected_profiles = {"1"};
        request.output_path = archive.string();
        request.incremental = incremental;
        request.threads = threads;
        auto profile = std::make_shared<sb::Profile>();
        profile->name = "Bench";
        profile->paths = {tree.string()};
        sb::bench::QuietBackup host;
        sb::BackupJob job(request, {{1, profile}}, host);
        job.run();
        return request.success ? 0 : 1;
    });
}

Run ourRestore(const fs::path& archive, const fs::path& target, int threads) {
    return runForked([&] {
        sb::ArchiveReader reader(archive.string());
        sb::RestoreOptions options;
        options.targetRoot = target.string();
        options.threads = threads;
        sb::bench::QuietRestore host;
        sb::restoreByProfiles(reader, {1}, false, host, {}, options);
        return host.failures == 0 ? 0 : 1;
    });
}

// Words of the text content.
const char* const kWords[] = {"profile",       "backup", "[Settings]", "Geometry=", "true", "false", "\n", "path=",
                              "<entry key=\"", "\"/>",   "0x7f",       "#include",  "{",    "}",     ";"};

// About totalMb megabytes in folders of 50 files, shaped like a tree of settings, headers and libraries (about 17
// KB a file on average): mostly small files, some medium and a few large ones; half text, a third structured
// binary, the rest already-compressed data (noise).
std::size_t makeMixedTree(const fs::path& root, std::size_t totalMb) {
    std::mt19937 rng(20261213);
    const std::size_t total = totalMb * 1000000;
    std::size_t written = 0;
    int count = 0;
    while (written < total) {
        const fs::path folder = root / ("d" + std::to_string(count / 50));
        if (count % 50 == 0)
            fs::create_directories(folder);
        const unsigned fine = rng() % 1000;
        std::size_t size = fine < 900   ? 200 + rng() % 8000
                           : fine < 997 ? 8000 + rng() % 120000
                                        : 1000000 + rng() % 3000000;
        size = std::min(size, total - written);
        const unsigned kindPick = rng() % 6;
        const int kind = kindPick < 3 ? 0 : kindPick < 5 ? 1 : 2;
        const std::vector<std::uint8_t> content = sb::bench::makeContent(rng, size, kind, kWords);
        const fs::path file = folder / ("f" + std::to_string(count) +
                                        (kind == 0   ? ".txt"
                                         : kind == 1 ? ".bin"
                                                     : ".gz"));
        std::FILE* out = std::fopen(file.c_str(), "wb");
        std::fwrite(content.data(), 1, content.size(), out);
        std::fclose(out);
        written += size;
        ++count;
    }
    return static_cast<std::size_t>(count);
}

void removeAll(const fs::path& p) {
    std::error_code ec;
    fs::remove_all(p, ec);
}

// "target <= 1.10 met" or "missed" after a figure that has a target (0: none).
std::string verdict(double value, double atMost, double atLeast = 0) {
    char text[64];
    if (atMost > 0)
        std::snprintf(text, sizeof text, "  (target <= %.2f: %s)", atMost, value <= atMost ? "met" : "MISSED");
    else if (atLeast > 0)
        std::snprintf(text, sizeof text, "  (target >= %.2f: %s)", atLeast, value >= atLeast ? "met" : "MISSED");
    else
        return {};
    return text;
}

// Our time as a ratio to the peer's; target is the highest ratio aimed for (0: none).
void report(const char* what, const Run& ours, const char* peer, const Run& theirs, double target = 0) {
    if (!ours.ok || !theirs.ok) {
        std::printf("%-46s ours %s, %s %s\n", what, ours.ok ? "ok" : "FAILED", peer,
                    theirs.ok ? "ok" : "FAILED/missing");
        return;
    }
    const double ratio = ours.seconds / theirs.seconds;
    std::printf("%-46s ours %7.2f s  %-34s %7.2f s  ratio %.2f%s\n", what, ours.seconds, peer, theirs.seconds, ratio,
                verdict(ratio, target).c_str());
}

// Our wall-clock and CPU time as ratios to the peer's, each with the target.
void reportBoth(const char* what, const Run& ours, const char* peer, const Run& theirs, double target) {
    if (!ours.ok || !theirs.ok) {
        std::printf("%-46s ours %s, %s %s\n", what, ours.ok ? "ok" : "FAILED", peer, theirs.ok ? "ok" : "FAILED");
        return;
    }
    const double wall = ours.seconds / theirs.seconds;
    const double cpu = ours.cpuSeconds / theirs.cpuSeconds;
    std::printf("%-46s ours %7.2f s  %-22s %7.2f s  wall ratio %.2f%s\n", what, ours.seconds, peer, theirs.seconds,
                wall, verdict(wall, target).c_str());
    std::printf("%-46s ours %7.2f s  %-22s %7.2f s  cpu ratio  %.2f%s\n", "", ours.cpuSeconds, "(cpu)",
                theirs.cpuSeconds, cpu, verdict(cpu, target).c_str());
    std::fflush(stdout);
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// How much faster b is than a, with the speed-up aimed for. The two run in turns, rounds pairs: this machine's
// speed drifts by more than the difference looked for between minutes, so each pair gives a ratio and the median
// of those is reported, with the median times.
void speedUp(const char* what, int rounds, const std::function<void()>& prepare, const char* first,
             const std::function<Run()>& a, const char* second, const std::function<Run()>& b, double target) {
    std::vector<double> timesA, timesB, factors;
    for (int r = 0; r < rounds; ++r) {
        prepare();
        const Run runA = a();
        prepare();
        const Run runB = b();
        if (!runA.ok || !runB.ok) {
            std::printf("%s: %s\n", what, "FAILED");
            return;
        }
        timesA.push_back(runA.seconds);
        timesB.push_back(runB.seconds);
        factors.push_back(runA.seconds / runB.seconds);
    }
    const double factor = median(factors);
    std::printf("%s: %s %.2f s, %s %.2f s, speed-up %.2fx (median of %d pairs)%s\n", what, first, median(timesA),
                second, median(timesB), factor, rounds, verdict(factor, 0, target).c_str());
}

// count files of 70 bytes, 1,000 to a folder: the shape of a mail store or a font cache.
void makeTinyTree(const fs::path& root, int count) {
    char text[96];
    for (int i = 0; i < count; ++i) {
        const fs::path folder = root / ("d" + std::to_string(i / 1000));
        if (i % 1000 == 0)
            fs::create_directories(folder);
        std::snprintf(text, sizeof text, "%09d %059d\n", i, i);
        std::FILE* out = std::fopen((folder / ("f" + std::to_string(i % 1000) + ".txt")).c_str(), "wb");
        std::fwrite(text, 1, 70, out);
        std::fclose(out);
    }
}

// The archive browser loading an archive into its window: the browser's own benchmark, run on the archive when the
// windowed programs are built beside this one. It prints its figures with their targets.
void browserLoad(const fs::path& archive) {
    const fs::path program = fs::read_symlink("/proc/self/exe").parent_path() / "bench_cofferview_load";
    if (!fs::exists(program)) {
        std::printf("cofferview load: bench_cofferview_load is not built (no windowed build)\n");
        return;
    }
    std::fflush(stdout);
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 2);
        execOrDie({program.string(), "--rounds", "1", "--load-only", "--archive", archive.string()});
    }
    if (!finishChild(child, start).ok)
        std::printf("cofferview load: FAILED or MISSED (see above)\n");
}

// Peak memory and time of a first backup, an unchanged re-run and a restore of the tree of tiny files.
void millionCase(const Settings& s, const fs::path& dir) {
    const bool own = s.millionTree.empty();
    const fs::path tree = own ? dir / "tiny" : fs::path(s.millionTree);
    if (own || !fs::exists(tree))
        makeTinyTree(tree, s.millionFiles);
    const fs::path archive = dir / "tiny.bk";
    const fs::path out = dir / "tiny-out";
    removeAll(archive);
    const auto show = [&](const char* what, const Run& run) {
        std::printf("%d tiny files, %-17s %7.2f s, cpu %7.2f s, peak %7.1f MB%s%s\n", s.millionFiles, what, run.seconds,
                    run.cpuSeconds, run.peakKb / 1024.0, run.ok ? "" : " FAILED",
                    verdict(run.peakKb / 1024.0, 128).c_str());
        std::fflush(stdout);
    };
    show("first backup:", ourBackup(tree, archive, false));
    browserLoad(archive);
    show("unchanged re-run:", ourBackup(tree, archive, true));
    removeAll(out);
    show("restore:", ourRestore(archive, out, 0));
    removeAll(out);
    removeAll(archive);
    if (own)
        removeAll(tree);
}

// The tree of tiny files against borg, one step after the other on the same tree: a first backup, an unchanged
// re-run and a restore into an empty folder, each by wall clock and by CPU time.
void borgCase(const Settings& s, const fs::path& dir) {
    if (!have("borg")) {
        std::printf("%d tiny files against borg: skipped, borg is not installed\n", s.tinyFiles);
        return;
    }
    const fs::path tree = dir / "tiny-borg";
    makeTinyTree(tree, s.tinyFiles);
    const fs::path archive = dir / "tiny-borg.bk";
    const fs::path repo = dir / "borg-repo";
    const fs::path out = dir / "tiny-borg-out";
    removeAll(archive);
    const Run first = ourBackup(tree, archive, false);
    const Run again = ourBackup(tree, archive, true);
    removeAll(out);
    const Run restore = ourRestore(archive, out, 0);
    removeAll(out);
    removeAll(archive);

    ::setenv("BORG_BASE_DIR", (dir / "borg-base").c_str(), 1);
    ::setenv("BORG_UNKNOWN_UNENCRYPTED_REPO_ACCESS_IS_OK", "yes", 1);
    ::setenv("BORG_RELOCATED_REPO_ACCESS_IS_OK", "yes", 1);
    ::unsetenv("BORG_PASSPHRASE");
    Run borgFirst, borgAgain, borgExtract;
    if (runProgram({"borg", "init", "--encryption=none", repo.string()}).ok) {
        borgFirst = runProgram({"borg", "create", repo.string() + "::first", tree.string()});
        borgAgain = runProgram({"borg", "create", repo.string() + "::again", tree.string()});
        fs::create_directories(out);
        borgExtract = runProgram({"borg", "extract", repo.string() + "::first"}, out);
    }
    removeAll(out);
    removeAll(repo);
    removeAll(dir / "borg-base");
    removeAll(tree);

    char what[96];
    std::snprintf(what, sizeof what, "%d tiny files, first backup", s.tinyFiles);
    reportBoth(what, first, "borg create", borgFirst, 0.3);
    std::snprintf(what, sizeof what, "%d tiny files, unchanged re-run", s.tinyFiles);
    reportBoth(what, again, "borg create, re-run", borgAgain, 0.1);
    std::snprintf(what, sizeof what, "%d tiny files, restore", s.tinyFiles);
    reportBoth(what, restore, "borg extract", borgExtract, 0.5);
}

Settings parse(int argc, char** argv) {
    Settings s;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : "";
        if (arg == "--tree-mb")
            s.treeMb = std::strtoul(value, nullptr, 10), ++i;
        else if (arg == "--small-files")
            s.smallFiles = std::atoi(value), ++i;
        else if (arg == "--big-mb")
            s.bigMb = std::strtoul(value, nullptr, 10), ++i;
        else if (arg == "--scale")
            std::sscanf(value, "%d,%d", &s.scaleSmall, &s.scaleLarge), ++i;
        else if (arg == "--rounds")
            s.rounds = std::max(1, std::atoi(value)), ++i;
        else if (arg == "--keep")
            s.keep = true;
        else if (arg == "--million")
            s.millionFiles = std::atoi(value), ++i;
        else if (arg == "--million-only")
            s.millionOnly = true;
        else if (arg == "--million-tree")
            s.millionTree = value, ++i;
        else if (arg == "--tiny-files")
            s.tinyFiles = std::atoi(value), ++i;
        else if (arg == "--borg-only")
            s.borgOnly = true;
        else if (arg == "--workers-only")
            s.workersOnly = true;
        else {
            std::fprintf(stderr, "usage: bench_compare [--tree-mb N] [--small-files N] [--big-mb N] [--scale A,B] "
                                 "[--rounds N] [--keep] [--million N] [--million-only] [--million-tree DIR] "
                                 "[--tiny-files N] [--borg-only] [--workers-only]\n");
            std::exit(2);
        }
    }
    return s;
}

} // namespace

int main(int argc, char** argv) {
    const Settings s = parse(argc, argv);
    std::string tmpl = (fs::temp_directory_path() / "stowbox-compare-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr)
        return 1;
    const fs::path dir = tmpl;
    std::printf("bench_compare in %s: %zu MB mixed tree, %d small files, %zu MB sparse file, %d and %d files for "
                "growth, best of %d, %u cores\n",
                dir.c_str(), s.treeMb, s.smallFiles, s.bigMb, s.scaleSmall, s.scaleLarge, s.rounds,
                std::thread::hardware_concurrency());
    if (s.borgOnly) {
        if (s.tinyFiles > 0)
            borgCase(s, dir);
        removeAll(dir);
        return 0;
    }
    if (s.millionOnly) {
        if (s.millionFiles > 0)
            millionCase(s, dir);
        removeAll(dir);
        return 0;
    }
    // Without the peers, the mixed tree's figures are only ours (the peers are reported as missing).
    const bool have7z = !s.workersOnly && have("7zz");
    const bool haveXz = !s.workersOnly && have("xz") && have("tar");
    const bool haveBorg = have("borg");
    const Run missing;

    // The mixed tree: backup against 7-Zip and tar | xz, restore against 7-Zip, and a second restore worker.
    const fs::path tree = dir / "tree";
    const std::size_t treeFiles = makeMixedTree(tree, s.treeMb);
    std::printf("mixed tree: %zu files\n", treeFiles);
    const fs::path ours = dir / "tree.bk";
    const Run backup = best(
        s.rounds, [&] { removeAll(ours); }, [&] { return ourBackup(tree, ours, false); });
    const fs::path sevenSame = dir / "same.7z";
    const Run zipSame = have7z ? best(
                                     s.rounds, [&] { removeAll(sevenSame); },
                                     [&] {
                                         return runProgram({"7zz", "a", "-m0=LZMA:d16k:fb32:mf=hc4:a0:mc16:lc3:lp0:pb2",
                                                            "-mmt=1", sevenSame.string(), tree.string()});
                                     })
                               : missing;
    const fs::path sevenFast = dir / "fast.7z";
    const Run zipFast =
        have7z ? best(
                     s.rounds, [&] { removeAll(sevenFast); },
                     [&] {
                         return runProgram({"7zz", "a", "-mx1", "-mmt=2", sevenFast.string(), tree.string()});
                     })
               : missing;
    removeAll(sevenFast);
    const Run tarXz = haveXz ? best(s.rounds, nullptr,
                                    [&] {
                                        return runPipeline({"tar", "cf", "-", "-C", dir.string(), "tree"},
                                                           {"xz", "-0", "-T1"}, dir / "tree.tar.xz");
                                    })
                             : missing;
    removeAll(dir / "tree.tar.xz");
    report("backup, mixed tree", backup, "7zz a, same LZMA, 1 thread", zipSame);
    report("backup, mixed tree", backup, "7zz a -mx1 -mmt=2", zipFast, 1.1);
    report("backup, mixed tree", backup, "tar c | xz -0 -T1", tarXz);
    speedUp(
        "backup, mixed tree", s.rounds, [&] { removeAll(ours); }, "1 thread",
        [&] { return ourBackup(tree, ours, false, 1); }, "2 encoders", [&] { return ourBackup(tree, ours, false, 2); },
        1.8);

    const fs::path out = dir / "out";
    const Run restore = best(
        s.rounds, [&] { removeAll(out); }, [&] { return ourRestore(ours, out, 0); });
    const Run unzip = have7z ? best(
                                   s.rounds, [&] { removeAll(out); },
                                   [&] {
                                       return runProgram({"7zz", "x", "-y", "-o" + out.string(), sevenSame.string()});
                                   })
                             : missing;
    report("restore, mixed tree", restore, "7zz x", unzip, 1.0);
    speedUp(
        "restore, mixed tree", s.rounds, [&] { removeAll(out); }, "1 thread", [&] { return ourRestore(ours, out, 1); },
        "2 workers", [&] { return ourRestore(ours, out, 2); }, 1.8);
    removeAll(out);
    removeAll(sevenSame);
    removeAll(ours);
    if (!s.keep)
        removeAll(tree);
    if (s.workersOnly) {
        if (!s.keep)
            removeAll(dir);
        return 0;
    }

    // Many small files: first backup and an unchanged re-run against borg.
    const fs::path small = dir / "small";
    sb::bench::makeSmallTree(small, s.smallFiles);
    const fs::path smallArchive = dir / "small.bk";
    const Run smallFirst = ourBackup(small, smallArchive, false);
    const Run smallAgain = best(s.rounds, nullptr, [&] { return ourBackup(small, smallArchive, true); });
    Run borgFirst = missing;
    Run borgAgain = missing;
    if (haveBorg) {
        const fs::path repo = dir / "borg";
        ::setenv("BORG_BASE_DIR", (dir / "borg-base").c_str(), 1);
        ::setenv("BORG_UNKNOWN_UNENCRYPTED_REPO_ACCESS_IS_OK", "yes", 1);
        ::setenv("BORG_RELOCATED_REPO_ACCESS_IS_OK", "yes", 1);
        if (runProgram({"borg", "init", "--encryption=none", repo.string()}).ok) {
            borgFirst = runProgram({"borg", "create", repo.string() + "::first", small.string()});
            int n = 0;
            borgAgain = best(s.rounds, nullptr, [&] {
                return runProgram({"borg", "create", repo.string() + "::again" + std::to_string(n++), small.string()});
            });
        }
        removeAll(repo);
        removeAll(dir / "borg-base");
    }
    report("backup, small files, first run", smallFirst, "borg create, first run", borgFirst, 0.4);
    report("backup, small files, unchanged re-run", smallAgain, "borg create, re-run", borgAgain, 0.1);
    removeAll(smallArchive);
    removeAll(small);

    // Growth of restore time with the file count.
    std::map<int, Run> restores;
    for (const int count : {s.scaleSmall, s.scaleLarge}) {
        const fs::path t = dir / ("scale" + std::to_string(count));
        const fs::path a = dir / ("scale" + std::to_string(count) + ".bk");
        sb::bench::makeSmallTree(t, count);
        ourBackup(t, a, false);
        restores[count] = best(
            s.rounds, [&] { removeAll(out); }, [&] { return ourRestore(a, out, 0); });
        removeAll(out);
        removeAll(t);
        removeAll(a);
    }
    const Run& r1 = restores[s.scaleSmall];
    const Run& r2 = restores[s.scaleLarge];
    if (r1.ok && r2.ok) {
        // Linear growth: at most 1.25 times the growth of the file count (20x for 16x the files).
        const double files = static_cast<double>(s.scaleLarge) / s.scaleSmall;
        std::printf("restore growth: %d files %.2f s, %d files %.2f s: %.1fx the time for %.1fx the files%s\n",
                    s.scaleSmall, r1.seconds, s.scaleLarge, r2.seconds, r2.seconds / r1.seconds, files,
                    verdict(r2.seconds / r1.seconds, files * 1.25).c_str());
    }

    // Peak memory of one large sparse file.
    const fs::path bigTree = dir / "big";
    fs::create_directories(bigTree);
    {
        const int fd = ::open((bigTree / "sparse.img").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(s.bigMb) * 1024 * 1024) != 0)
            return 1;
        ::close(fd);
    }
    const fs::path bigArchive = dir / "big.bk";
    const Run bigBackup = ourBackup(bigTree, bigArchive, false);
    removeAll(bigTree);
    const Run bigRestore = ourRestore(bigArchive, out, 0);
    std::printf("peak memory, %zu MB sparse file, backup: %.1f MB (%s, %.1f s)%s\n", s.bigMb, bigBackup.peakKb / 1024.0,
                bigBackup.ok ? "ok" : "FAILED", bigBackup.seconds, verdict(bigBackup.peakKb / 1024.0, 64).c_str());
    std::printf("peak memory, %zu MB sparse file, restore: %.1f MB (%s, %.1f s)%s\n", s.bigMb,
                bigRestore.peakKb / 1024.0, bigRestore.ok ? "ok" : "FAILED", bigRestore.seconds,
                verdict(bigRestore.peakKb / 1024.0, 64).c_str());

    if (s.tinyFiles > 0)
        borgCase(s, dir);
    if (s.millionFiles > 0)
        millionCase(s, dir);

    if (!s.keep)
        removeAll(dir);
    return 0;
}
