// Content compressed by several encoder threads ahead of the writer: the archive, the log and the progress are the
// same as when one thread reads, compresses and stores everything.
#include "backup/file_scanner.h"
#include "backup_fixture.h"
#include "support/scoped_mount.h"
#include "support/temp_dir.h"

#include <filesystem>
#include <sys/resource.h>

namespace sb::test {
namespace {

namespace fs = std::filesystem;

// Every row and every box of an archive, boxes with their bytes.
std::vector<std::string> archiveRows(const std::string& archive) {
    std::vector<std::string> rows = query(archive, "select 'app', id, name from apps order by id");
    for (const std::string& row : query(archive, "select 'file', id, app_id, path_name, size, compressed_size, "
                                                 "mod_time from files order by id"))
        rows.push_back(row);
    for (const std::string& row :
         query(archive, "select 'box', id, box_type, parent_id, box_index, hex(box) from boxes order by id"))
        rows.push_back(row);
    return rows;
}

class Pipeline : public BackupTest {
protected:
    Pipeline() {
        writeFile(dir.path() / "data/empty.txt", "");
        writeFile(dir.path() / "data/small.txt", "a small text file\n");
        writeFile(dir.path() / "data/chunk.bin", std::string(kChunkSize, 'c'));
        writeFile(dir.path() / "data/chunk-plus-one.bin", std::string(kChunkSize + 1, 'd'));
        writeFile(dir.path() / "data/random.bin", randomBytes(3 * kChunkSize + 17, 5));
        for (int i = 0; i < 40; ++i)
            writeFile(dir.path() / ("data/many/" + std::to_string(i) + ".txt"), std::string(100 + i * 997, 'm'));
        writeFile(dir.path() / "data/zz-random.bin", randomBytes(2 * kChunkSize, 6));
        // The test's own memory laid over a plain file opens but cannot be read: a real read failure in the middle
        // of the run. data/small.txt is listed twice, under two profiles.
        profiles = {{1, makeProfile("P", {dir.str("data")})},
                    {2, makeProfile("Q", {dir.str("data/small.txt")})}};
    }

    void SetUp() override {
        if (!m_mem.ready())
            GTEST_SKIP() << "a bind mount needs root";
    }

    struct Run {
        std::vector<std::string> rows;
        std::vector<std::string> log;
        std::vector<int> progress;
        bool success = false;
    };

    Run run(unsigned threads, int stopAtProgress = -1) {
        const std::string out = dir.str("out-" + std::to_string(threads) + ".bk");
        BackupRequest request;
        request.selected_profiles = {"1", "2"};
        request.output_path = out;
        request.threads = threads;
        RecordingHost host;
        std::stop_source stopper;
        host.onProgress = [&](int) {
            if (static_cast<int>(host.progress.size()) == stopAtProgress)
                stopper.request_stop();
        };
        BackupJob job(request, profiles, host);
        job.run(stopper.get_token());
        return {archiveRows(out), host.texts(), host.progress, request.success};
    }

    ProfileList profiles;

private:
    ScopedMount m_mem = ScopedMount::bindFile("/proc/self/mem", dir.path() / "data/mem");
};

// The writer on its own, reading and compressing on the calling thread: what every pipeline must reproduce.
TEST_F(Pipeline, ArchivesWithOneTwoAndEightEncodersAreTheSameAsWithoutThem) {
    const std::string reference = dir.str("reference.bk");
    {
        FileScanner scanner;
        std::vector<RegItem> regs;
        ArchiveWriter writer;
        ASSERT_TRUE(writer.create(reference));
        writer.begin();
        for (const NumberedProfile& p : profiles)
            expandProfile(*p.profile, writer.appId(p.profile->name), scanner, regs);
        for (const FileItem& item : scanner.items) {
            try {
                writer.addFileWhole(item.path, item.app_id);
            } catch (const std::exception& e) {
                EXPECT_STREQ(e.what(), "Read failed!");
            }
        }
        writer.commit();
    }
    const std::vector<std::string> expected = archiveRows(reference);
    ASSERT_EQ(query(reference, "select count(*) from files"), std::vector<std::string>{"47"});

    const Run one = run(1);
    EXPECT_FALSE(one.success);
    EXPECT_TRUE(one.rows == expected);
    for (unsigned threads : {2u, 8u}) {
        const Run many = run(threads);
        EXPECT_TRUE(many.rows == expected) << threads << " encoders";
        EXPECT_EQ(many.log, one.log) << threads << " encoders";
        EXPECT_EQ(many.progress, one.progress) << threads << " encoders";
    }
}

// A cancel in the middle of a file stops at the same chunk whatever the number of encoders, and the file it cut
// short is left out whole.
TEST_F(Pipeline, CancelInTheMiddleOfAFileEndsTheSameWayWithEightEncoders) {
    profiles = {
        {1, makeProfile("P", {dir.str("data/small.txt"), dir.str("data/random.bin"), dir.str("data/zz-random.bin")})}};
    // small.txt gives the first chunk, random.bin the next four: the cancel comes after its second.
    const Run one = run(1, 3);
    const Run eight = run(8, 3);
    EXPECT_TRUE(eight.rows == one.rows);
    EXPECT_EQ(eight.log, one.log);
    EXPECT_EQ(eight.progress, one.progress);
    EXPECT_EQ(eight.progress.size(), 3u);
    EXPECT_EQ(eight.log.back(), "Done.");
    EXPECT_EQ(query(dir.str("out-8.bk"), "select path_name from files"),
              std::vector<std::string>{dir.str("data/small.txt")});
    EXPECT_EQ(query(dir.str("out-8.bk"), "select count(*) from boxes"), std::vector<std::string>{"1"});
}

// However large a file is, only a few chunks are held at a time.
TEST_F(Pipeline, ALargeSparseFileIsStoredInBoundedMemory) {
    if (sb::test::kUnderAddressSanitizer)
        GTEST_SKIP() << "memory bounds are not measurable under AddressSanitizer";
    writeFile(dir.path() / "sparse.bin", "");
    fs::resize_file(dir.path() / "sparse.bin", std::uintmax_t{2} << 30);
    rusage before{};
    ::getrusage(RUSAGE_SELF, &before);
    BackupRequest request;
    request.selected_profiles = {"1"};
    request.output_path = dir.str("sparse.bk");
    request.threads = 4;
    RecordingHost host;
    std::stop_source stopper;
    // 300 chunks are plenty to fill any read-ahead that was not bounded.
    host.onProgress = [&](int) {
        if (host.progress.size() == 300)
            stopper.request_stop();
    };
    BackupJob job(request, {{1, makeProfile("P", {dir.str("sparse.bin")})}}, host);
    job.run(stopper.get_token());
    rusage after{};
    ::getrusage(RUSAGE_SELF, &after);
    EXPECT_EQ(host.progress.size(), 300u);
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024) << "KiB";
}

} // namespace
} // namespace sb::test
