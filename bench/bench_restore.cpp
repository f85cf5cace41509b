// Restore throughput against bare LZMA decoding, and the time the browser's loader needs for 100,000 rows.
// Usage: bench_restore [rounds]. Builds its archives in a temporary folder and removes them afterwards.
//
// Restore: the by-profiles driver restores every file of an archive (60 files of 1,000,000 bytes of text,
// structured binary or noise, one box each) below a target root; bare: LzmaDecode over the same boxes, already in
// memory. The ratio is restore throughput / bare throughput (target at least 0.9). Both run on the calling
// thread, so the ratio is given for wall-clock time and for the thread's CPU time (user and system); on a busy
// machine only the CPU-time ratio means anything.
#include "archive/archive_reader.h"
#include "archive/archive_writer.h"
#include "archive/lzma_alloc.h"
#include "bench_data.h"
#include "restore/archive_loader.h"
#include "restore/restore_engine.h"

#include <LzmaDec.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <random>
#include <unistd.h>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

double threadCpuSeconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

struct Times {
    double wall = 1e9;
    double cpu = 1e9;
};

// Runs f and keeps the best wall-clock and CPU times seen so far in best.
template <typename F> void timeBest(Times& best, F f) {
    const double c0 = threadCpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    f();
    best.wall = std::min(best.wall, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    best.cpu = std::min(best.cpu, threadCpuSeconds() - c0);
}

// Words of the text content.
const char* const kWords[] = {"profile", "backup", "[Settings]", "Geometry=", "true", "false", "\n", "path="};

class QuietPage : public sb::RestorePageHost {
public:
    void logLine(int image, const std::string& text) override {
        if (image == sb::kLineFailure)
            std::fprintf(stderr, "restore failure: %s\n", text.c_str());
    }
    void pageProgress(int) override {}
    void mainProgress(int) override {}
    void stepText(const std::string&) override {}
    void workDone() override {}
};

class CountingLoader : public sb::LoaderHost {
public:
    void loadStarted(const std::string&) override {}
    void logLine(const std::string& text) override { last = text; }
    void busy(bool) override {}
    void workProgress(int) override { ++progress; }
    void addProfile(std::int64_t, const std::string&) override {}
    void addFileRows(std::vector<sb::LoadedFileRow> r) override { rows += r.size(); }
    void addRegRows(std::vector<sb::LoadedRegRow> r) override { rows += r.size(); }
    void workDone() override {}
    std::size_t rows = 0;
    int progress = 0;
    std::string last;
};

void insertRow(sb::ArchiveWriter& w, const std::string& path, std::int64_t appId, std::int64_t size) {
    sb::Statement insert(w.connection(), "insert into files(path_name, size, compressed_size, app_id, mod_time) "
                                         "values(?, ?, 0, ?, '2020-Jan-01 00:00:00')");
    insert.bindText(1, path);
    insert.bindInt64(2, size);
    insert.bindInt64(3, appId);
    insert.step();
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    std::string tmpl = (fs::temp_directory_path() / "stowbox-bench-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr)
        return 1;
    const fs::path dir = tmpl;

    // Restore archive: 60 files of 1,000,000 bytes each, a third of each kind.
    const std::string archivePath = (dir / "restore.bk").string();
    std::size_t rawTotal = 0;
    {
        std::mt19937 rng(20261212);
        sb::ArchiveWriter w;
        if (!w.create(archivePath))
            return 1;
        w.begin();
        const std::int64_t app = w.appId("Bench");
        for (int i = 0; i < 60; ++i) {
            const std::vector<std::uint8_t> content = sb::bench::makeContent(rng, 1000000, i % 3, kWords);
            insertRow(w, "/restore/file" + std::to_string(i) + ".bin", app, static_cast<std::int64_t>(content.size()));
            const std::int64_t id = sqlite3_last_insert_rowid(w.connection());
            w.insertFileBox(id, 0, sb::ArchiveWriter::encodeChunk(content.data(), content.size()));
            rawTotal += content.size();
        }
        w.commit();
    }

    // The same boxes in memory for the bare decoder.
    std::vector<sb::SharedBytes> boxes;
    {
        sb::ArchiveReader reader(archivePath);
        sb::Statement select(reader.connection(), "select box from boxes where box_type = 0 order by parent_id");
        while (select.step())
            boxes.emplace_back(select.columnBlob(0), select.columnBytes(0));
    }

    Times bare;
    Times restore;
    std::vector<std::uint8_t> out(sb::kChunkSize);
    for (int r = 0; r < rounds; ++r) {
        timeBest(bare, [&] {
            for (const sb::SharedBytes& box : boxes) {
                const std::uint8_t* p = box.data();
                SizeT outLen = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<SizeT>(p[3]) << 24);
                SizeT inLen = box.size() - 13;
                ELzmaStatus status;
                LzmaDecode(out.data(), &outLen, p + 13, &inLen, p + 8, 5, LZMA_FINISH_ANY, &status,
                           sb::lzmaAllocator());
            }
        });
        const fs::path target = dir / ("target" + std::to_string(r));
        sb::RestoreOptions options;
        options.targetRoot = target.string();
        QuietPage page;
        timeBest(restore, [&] {
            sb::ArchiveReader archive(archivePath);
            sb::restoreByProfiles(archive, {1}, false, page, {}, options);
        });
        fs::remove_all(target);
    }
    const double mb = static_cast<double>(rawTotal) / 1e6;
    std::printf("restore: %.1f MB in %.3f s wall (%.1f MB/s), %.3f s CPU (%.1f MB/s)\n", mb, restore.wall,
                mb / restore.wall, restore.cpu, mb / restore.cpu);
    std::printf("bare LzmaDecode: %.1f MB in %.3f s wall (%.1f MB/s), %.3f s CPU (%.1f MB/s)\n", mb, bare.wall,
                mb / bare.wall, bare.cpu, mb / bare.cpu);
    for (const auto& [what, ratio] :
         {std::pair{"wall-clock", bare.wall / restore.wall}, std::pair{"CPU-time", bare.cpu / restore.cpu}})
        std::printf("restore throughput / bare decode throughput (%s): %.3f (target >= 0.9: %s)\n", what, ratio,
                    ratio >= 0.9 ? "met" : "NOT met");

    // Load: 100,000 file rows over 10 profiles plus 1,000 registry keys.
    const std::string loadPath = (dir / "load.bk").string();
    {
        sb::ArchiveWriter w;
        if (!w.create(loadPath))
            return 1;
        w.begin();
        std::vector<std::int64_t> apps;
        for (int p = 0; p < 10; ++p)
            apps.push_back(w.appId("Profile " + std::to_string(p)));
        for (int i = 0; i < 100000; ++i)
            insertRow(w, "%USERPROFILE%/folder" + std::to_string(i % 100) + "/file" + std::to_string(i) + ".txt",
                      apps[i % 10], i);
        for (int i = 0; i < 1000; ++i)
            w.insertRegRow(sb::HKEY_CURRENT_USER, "Software\\Bench\\Key" + std::to_string(i), apps[i % 10]);
        w.commit();
    }
    double load = 1e9;
    CountingLoader counted;
    for (int r = 0; r < rounds; ++r) {
        CountingLoader host;
        load = std::min(load, sb::bench::seconds([&] { sb::LoaderThread(loadPath, sb::kAllProfiles, host); }));
        counted = host;
    }
    std::printf("load: %zu rows in %.3f s (%d progress posts, \"%s\")\n", counted.rows, load, counted.progress,
                counted.last.c_str());

    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
