// What a restore holds for each file while it works: a restore of a million small files into an empty folder
// must not hold a plan or a path of each of them.
#include "archive_fixture.h"
#include "page_host.h"
#include "restore/restore_engine.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <filesystem>
#include <string>

namespace sb::test {
namespace {

std::size_t heapInUse() {
    return mallinfo2().uordblks;
}

// Takes the heap's size at every line, so that the highest use of the walk is seen.
class PeakHost : public PageHost {
public:
    void logLine(int image, const std::string& text) override {
        if (image != kLineSuccess)
            PageHost::logLine(image, text);
        // SQLite's page cache is its own and bounded whatever the archive's size.
        peak = std::max(peak, heapInUse() - static_cast<std::size_t>(sqlite3_memory_used()));
    }
    std::size_t peak = 0;
};

TEST(RestoreMemory, ARestoreIntoAnEmptyFolderHoldsLittleForEachFile) {
    if (sb::test::kUnderAddressSanitizer)
        GTEST_SKIP() << "the sanitizer's allocator pads every block, so heap sizes say nothing here";
    constexpr int kFiles = 20000;
    TempDir dir;
    const std::string archivePath = dir.str("many.bk");
    {
        ArchiveWriter writer;
        ASSERT_TRUE(writer.create(archivePath));
        writer.begin();
        const std::int64_t app = writer.appId("Mail");
        for (int i = 0; i < kFiles; ++i)
            addRawFile(writer,
                       "/mail/store/folder" + std::to_string(i / 1000) + "/cur/" + std::to_string(1700000000 + i) +
                           ".eml",
                       app, "message " + std::to_string(i));
        writer.commit();
    }
    ArchiveReader archive(archivePath);
    RestoreOptions options;
    options.targetRoot = dir.str("out");
    options.threads = 1;
    PeakHost host;
    const std::size_t before = heapInUse() - static_cast<std::size_t>(sqlite3_memory_used());
    restoreByProfiles(archive, {1}, false, host, {}, options);
    EXPECT_TRUE(host.texts(kLineFailure).empty()) << host.all();
    const std::size_t perFile = (host.peak - std::min(host.peak, before)) / kFiles;
    // The archive's index of its boxes takes a few dozen bytes a file; anything more is the driver's.
    EXPECT_LT(perFile, 100u) << perFile << " bytes a file";
    int restored = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path() / "out"))
        restored += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(restored, kFiles);
}

} // namespace
} // namespace sb::test
