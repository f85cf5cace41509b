// Reading stored content back: the work per file does not grow with the archive, a file of any size is
// streamed, and a change committed by another program between two reads is seen.
#include "archive/archive_reader.h"
#include "archive/archive_writer.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace sb {
namespace {

using test::TempDir;

std::int64_t insertFileRow(ArchiveWriter& w, const std::string& path, std::int64_t size) {
    Statement insert(w.connection(), "insert into files(path_name, size, compressed_size, app_id, mod_time) "
                                     "values(?, ?, 0, 1, '2020-Jan-01 00:00:00')");
    insert.bindText(1, path);
    insert.bindInt64(2, size);
    insert.step();
    return sqlite3_last_insert_rowid(w.connection());
}

SharedBytes box(const std::string& text) {
    return ArchiveWriter::encodeChunk(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// The content as readFileContent writes it.
std::string contentOf(ArchiveReader& reader, std::int64_t fileId) {
    const int fd = ::memfd_create("content", MFD_CLOEXEC);
    reader.readFileContent(fileId, fd);
    std::string out(static_cast<std::size_t>(::lseek(fd, 0, SEEK_CUR)), '\0');
    (void)!::pread(fd, out.data(), out.size(), 0);
    ::close(fd);
    return out;
}

// An archive of n files with two boxes each, the boxes written in reverse file order so that row order helps
// nothing.
std::string archiveOfFiles(const TempDir& dir, int n) {
    const std::string path = dir.str("files" + std::to_string(n) + ".bk");
    ArchiveWriter w;
    EXPECT_TRUE(w.create(path));
    w.begin();
    w.appId("A");
    for (int i = 1; i <= n; ++i)
        insertFileRow(w, "/f" + std::to_string(i), 2);
    for (int i = n; i >= 1; --i) {
        w.insertFileBox(i, 1, box("b"));
        w.insertFileBox(i, 0, box("a"));
    }
    w.commit();
    return path;
}

int countInstructions(void* counter) {
    ++*static_cast<long long*>(counter);
    return 0;
}

// SQLite's virtual machine instructions for reading every file: a per-file query without an index would scan all
// boxes for each file and grow with the square of the count.
long long instructionsToReadAll(const std::string& path, int n) {
    ArchiveReader reader(path);
    long long ticks = 0;
    sqlite3_progress_handler(reader.connection(), 100, countInstructions, &ticks);
    for (int i = 1; i <= n; ++i)
        EXPECT_EQ(contentOf(reader, i), "ab") << "file " << i;
    sqlite3_progress_handler(reader.connection(), 0, nullptr, nullptr);
    return ticks;
}

TEST(BoxReading, WorkPerFileDoesNotGrowWithTheArchive) {
    TempDir dir;
    const long long small = instructionsToReadAll(archiveOfFiles(dir, 500), 500);
    const long long large = instructionsToReadAll(archiveOfFiles(dir, 4000), 4000);
    ASSERT_GT(small, 0);
    // Eight times the files: linear work is about eight times as much, quadratic sixty-four.
    EXPECT_LT(static_cast<double>(large) / static_cast<double>(small), 12.0) << small << " -> " << large;
}

TEST(BoxReading, ChangesCommittedBetweenReadsAreSeen) {
    TempDir dir;
    const std::string path = dir.str("changing.bk");
    {
        ArchiveWriter w;
        ASSERT_TRUE(w.create(path));
        w.begin();
        w.appId("A");
        w.insertFileBox(insertFileRow(w, "/one", 3), 0, box("old"));
        w.commit();
    }
    ArchiveReader reader(path);
    EXPECT_EQ(contentOf(reader, 1), "old");
    {
        ArchiveWriter w;
        w.openExisting(path);
        w.begin();
        w.deleteFile(1);
        const std::int64_t again = insertFileRow(w, "/one", 7);
        ASSERT_EQ(again, 1);
        w.insertFileBox(again, 0, box("new"));
        w.insertFileBox(again, 1, box("er"));
        w.insertFileBox(insertFileRow(w, "/two", 3), 0, box("two"));
        w.commit();
    }
    EXPECT_EQ(contentOf(reader, 1), "newer");
    EXPECT_EQ(contentOf(reader, 2), "two");
}

TEST(BoxReading, VisitStopsWhenTheVisitorSaysSo) {
    TempDir dir;
    const std::string path = archiveOfFiles(dir, 3);
    ArchiveReader reader(path);
    int seen = 0;
    reader.visitBoxes(ArchiveReader::kFileBox, 2, [&](const SharedBytes&) { return ++seen < 1; });
    EXPECT_EQ(seen, 1);
    EXPECT_EQ(contentOf(reader, 3), "ab") << "a stopped visit leaves the reader usable";
}

// A 2 GiB file is read in a child process, whose peak memory is then known exactly.
TEST(BoxReading, TwoGigabyteFileIsStreamedInBoundedMemory) {
    if (sb::test::kUnderAddressSanitizer)
        GTEST_SKIP() << "memory bounds are not measurable under AddressSanitizer";
    TempDir dir;
    const std::string path = dir.str("big.bk");
    constexpr std::int64_t kSize = 2LL * 1024 * 1024 * 1024;
    const std::int64_t boxes = (kSize + kChunkSize - 1) / kChunkSize;
    {
        const std::vector<std::uint8_t> zeros(kChunkSize, 0);
        const SharedBytes full = ArchiveWriter::encodeChunk(zeros.data(), zeros.size());
        const SharedBytes last =
            ArchiveWriter::encodeChunk(zeros.data(), static_cast<std::size_t>(kSize - (boxes - 1) * kChunkSize));
        ArchiveWriter w;
        ASSERT_TRUE(w.create(path));
        w.begin();
        w.appId("A");
        const std::int64_t id = insertFileRow(w, "/big", kSize);
        for (std::int64_t i = 0; i < boxes; ++i)
            w.insertFileBox(id, static_cast<std::uint32_t>(i), i + 1 == boxes ? last : full);
        w.commit();
    }
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(report[0]);
        long long read = 0;
        try {
            ArchiveReader reader(path);
            const int out = ::open("/dev/null", O_WRONLY);
            reader.readFileContent(1, out);
            ::close(out);
            read = 1;
        } catch (...) {
        }
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        const long long figures[2] = {usage.ru_maxrss, read};
        (void)!::write(report[1], figures, sizeof figures);
        ::_exit(0);
    }
    ::close(report[1]);
    long long figures[2] = {0, 0};
    const ssize_t got = ::read(report[0], figures, sizeof figures);
    ::close(report[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_EQ(got, static_cast<ssize_t>(sizeof figures));
    EXPECT_LT(figures[0], 64 * 1024) << "peak resident memory in KiB";
    EXPECT_EQ(figures[1], 1) << "the read failed";
}

} // namespace
} // namespace sb
