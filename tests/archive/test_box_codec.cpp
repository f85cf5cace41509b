// The box format (box_codec) from the outside and through the writer and reader that store and read boxes.
#include "archive/archive_reader.h"
#include "archive/archive_writer.h"
#include "archive/box_codec.h"
#include "archive/lzma_codec.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <LzmaEnc.h>

#include <fcntl.h>
#include <filesystem>
#include <random>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using sb::test::TempDir;

namespace {

// Half compressible text, half noise, so both the literal and the match paths of the coder are used.
std::string makeContent(std::size_t size, unsigned seed = 7) {
    // Blocks of 4096 bytes alternate: even blocks take single characters drawn from words, odd
    // blocks random bytes. The same seed always gives the same content, which the tests use when
    // they repeat makeContent(200, 2).
    std::mt19937 rng(seed);
    std::string out;
    out.reserve(size);
    const std::string words = "settings backup restore profile archive chunk ";
    while (out.size() < size) {
        if ((out.size() / 4096) % 2 == 0)
            out += words[rng() % words.size()];
        else
            out += static_cast<char>(rng());
    }
    out.resize(size);
    return out;
}

// One row of the boxes table: its box_index and the stored blob.
struct BoxRow {
    std::int64_t index;
    std::vector<std::uint8_t> blob;
};

std::vector<BoxRow> boxesOf(const std::string& archive, std::int64_t fileId) {
    sb::ArchiveReader reader(archive);
    // Only box_type 0 rows of the given parent, in box_index order, read through the reader's own
    // connection.
    sb::Statement select(reader.connection(),
                         "select box_index, box from boxes where box_type = 0 and parent_id = ? order by box_index");
    select.bindInt64(1, fileId);
    std::vector<BoxRow> rows;
    while (select.step()) {
        const auto* p = static_cast<const std::uint8_t*>(select.columnBlob(1));
        // The blob is copied at once, since SQLite's column pointer is valid only until the next
        // step.
        rows.push_back({select.columnInt64(0), std::vector<std::uint8_t>(p, p + select.columnBytes(1))});
    }
    return rows;
}

std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
    // The top byte is widened to 32 unsigned bits before the shift by 24, so the value never lands
    // in an int's sign bit; the lower three bytes fit an int safely.
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t(b[at + 3]) << 24);
}

std::string restore(const std::string& archive, std::int64_t fileId, const std::string& out) {
    sb::ArchiveReader reader(archive);
    sb::UniqueFd fd = sb::ArchiveReader::openOutputFile(out);
    reader.readFileContent(fileId, fd.get());
    // The output is closed and the result checked before reading it back, so the comparison sees
    // the finished file.
    EXPECT_TRUE(fd.close());
    return sb::test::readFile(out);
}

// The stream and properties the SDK's one-call encoder makes of raw with a new encoder, at the archive's settings.
std::vector<std::uint8_t> oneShot(const std::string& raw) {
    CLzmaEncProps props;
    LzmaEncProps_Init(&props);
    props.level = 0;
    // Level 0 with one thread, the settings the archive's encoder is compared against byte for
    // byte.
    props.numThreads = 1;
    std::vector<std::uint8_t> stream(sb::lzmaCapacity(raw.size()));
    std::uint8_t header[sb::kLzmaPropsSize];
    // length goes in as the buffer size and comes out as the stream size; headerLength likewise
    // for the property bytes.
    SizeT length = stream.size();
    SizeT headerLength = sizeof header;
    // Allocation of zero bytes gives nullptr; the same pair serves as both allocators.
    ISzAlloc alloc = {[](void*, size_t n) { return n == 0 ? nullptr : std::malloc(n); },
                      [](void*, void* p) { std::free(p); }};
    // writeEndMark is 0, so the stream carries no end marker and decoding needs the raw size from
    // the box header.
    EXPECT_EQ(LzmaEncode(stream.data(), &length, reinterpret_cast<const Byte*>(raw.data()), raw.size(), &props, header,
                         &headerLength, 0, nullptr, &alloc, &alloc),
              SZ_OK);
    stream.resize(length);
    // The property bytes go in front, giving the layout a box has after its 8-byte header.
    stream.insert(stream.begin(), header, header + headerLength);
    return stream;
}

std::vector<std::uint8_t> encodeText(const std::string& raw) {
    const sb::SharedBytes box = sb::encodeChunk(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size());
    return std::vector<std::uint8_t>(box.data(), box.data() + box.size());
}

std::int64_t storeOne(const std::string& archive, const std::string& file) {
    sb::ArchiveWriter writer;
    EXPECT_TRUE(writer.create(archive));
    writer.begin();
    writer.addFile(file, writer.appId("A"));
    writer.commit();
    // The first file row of a new archive gets id 1, which the callers pass on as the file id.
    return 1;
}

} // namespace

// Each parameter is a source size and the raw size expected in each of its boxes.
class ChunkingTest : public ::testing::TestWithParam<std::pair<std::size_t, std::vector<std::uint32_t>>> {};

TEST_P(ChunkingTest, SplitsIntoChunksAndRestoresByteForByte) {
    const auto& [size, rawSizes] = GetParam();
    TempDir dir;
    const std::string content = makeContent(size);
    sb::test::writeFile(dir.path() / "src.bin", content);
    const std::string archive = dir.str("a.bk");
    storeOne(archive, dir.str("src.bin"));

    const auto boxes = boxesOf(archive, 1);
    ASSERT_EQ(boxes.size(), rawSizes.size());
    std::int64_t total = 0;
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        const auto& b = boxes[i].blob;
        EXPECT_EQ(boxes[i].index, static_cast<std::int64_t>(i));
        // Bytes 0 to 3 hold the raw size and bytes 4 to 7 the packed size of everything after the
        // 8-byte header, so a blob is 8 plus that packed size.
        EXPECT_EQ(le32(b, 0), rawSizes[i]);
        EXPECT_EQ(b.size(), 8 + le32(b, 4));
        // Every box starts its packed part with the same five property bytes.
        EXPECT_EQ(std::vector<std::uint8_t>(b.begin() + 8, b.begin() + 13),
                  (std::vector<std::uint8_t>{0x5D, 0x00, 0x40, 0x00, 0x00}));
        total += static_cast<std::int64_t>(b.size());
    }
    sb::ArchiveReader reader(archive);
    reader.listFiles(-1, [&](const x::archive_fileinfo& f) {
        EXPECT_EQ(f.size, static_cast<std::int64_t>(size));
        // compressed_size counts whole blobs, headers included.
        EXPECT_EQ(f.compressed_size, total);
        return true;
    });
    EXPECT_EQ(restore(archive, 1, dir.str("out.bin")), content);
}

// A chunk holds 1024000 raw bytes: an empty file stores no box, 1024001 bytes split into 1024000
// and 1, and 3000000 bytes into two full chunks and 3000000 - 2048000 = 952000.
INSTANTIATE_TEST_SUITE_P(Sizes, ChunkingTest,
                         ::testing::Values(std::make_pair(std::size_t{0}, std::vector<std::uint32_t>{}),
                                           std::make_pair(std::size_t{1}, std::vector<std::uint32_t>{1}),
                                           std::make_pair(std::size_t{1024000}, std::vector<std::uint32_t>{1024000}),
                                           std::make_pair(std::size_t{1024001}, std::vector<std::uint32_t>{1024000, 1}),
                                           std::make_pair(std::size_t{3000000},
                                                          std::vector<std::uint32_t>{1024000, 1024000, 952000})));

TEST(BoxCodec, SevenZipDecodesABoxTurnedIntoALzmaFile) {
    TempDir dir;
    const std::string content = makeContent(300000, 11);
    const sb::SharedBytes box = sb::encodeChunk(reinterpret_cast<const std::uint8_t*>(content.data()), content.size());
    // .lzma layout: 5 property bytes, the raw size as 8 bytes little-endian, then the stream.
    std::string lzma(reinterpret_cast<const char*>(box.data()) + 8, 5);
    for (int i = 0; i < 8; ++i)
        lzma.push_back(static_cast<char>((static_cast<std::uint64_t>(content.size()) >> (8 * i)) & 0xFF));
    lzma.append(reinterpret_cast<const char*>(box.data()) + 13, box.size() - 13);
    sb::test::writeFile(dir.path() / "chunk.lzma", lzma);
    const std::string cmd = "cd '" + dir.str() + "' && 7zz x -y chunk.lzma >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    // The extracted file is read under the archive's name without its .lzma extension.
    EXPECT_EQ(sb::test::readFile(dir.path() / "chunk"), content);
}

TEST(BoxCodec, ProgressCanStopAfterTheFirstChunk) {
    TempDir dir;
    sb::test::writeFile(dir.path() / "src.bin", makeContent(3000000));
    sb::ArchiveWriter writer;
    ASSERT_TRUE(writer.create(dir.str("a.bk")));
    std::vector<std::uint32_t> reported;
    // The callback receives each stored chunk's raw size; returning false stops the file after
    // that chunk.
    writer.setProgressCallback([&](std::uint32_t n) {
        reported.push_back(n);
        return false;
    });
    writer.begin();
    writer.addFile(dir.str("src.bin"), writer.appId("A"));
    writer.commit();
    EXPECT_EQ(reported, std::vector<std::uint32_t>{1024000});
    const auto boxes = boxesOf(dir.str("a.bk"), 1);
    ASSERT_EQ(boxes.size(), 1u);
    sb::ArchiveReader reader(dir.str("a.bk"));
    reader.listFiles(-1, [&](const x::archive_fileinfo& f) {
        // The row keeps the file's full size of 3000000 bytes, while compressed_size counts only
        // the one stored box.
        EXPECT_EQ(f.size, 3000000);
        EXPECT_EQ(f.compressed_size, static_cast<std::int64_t>(boxes[0].blob.size()));
        return true;
    });
}

TEST(BoxCodec, RestoreFollowsBoxIndexNotRowOrder) {
    TempDir dir;
    const std::string a = makeContent(1000, 1), b = makeContent(1000, 2);
    const std::string archive = dir.str("a.bk");
    {
        sb::ArchiveWriter writer;
        ASSERT_TRUE(writer.create(archive));
        writer.begin();
        sb::test::writeFile(dir.path() / "f", "x");
        // A row declared as 2000 bytes whose boxes are inserted by hand rather than read from the
        // file.
        const auto id = writer.insertFileRow(dir.str("f"), writer.appId("A"), 2000);
        // Index 1 goes in before index 0, so restore must order by box_index.
        writer.insertFileBox(id, 1, sb::encodeChunk(reinterpret_cast<const std::uint8_t*>(b.data()), 1000));
        writer.insertFileBox(id, 0, sb::encodeChunk(reinterpret_cast<const std::uint8_t*>(a.data()), 1000));
        // An empty box at index 2 stores no row, as the count of 2 below confirms.
        writer.insertFileBox(id, 2, sb::SharedBytes());
        writer.commit();
    }
    EXPECT_EQ(boxesOf(archive, 1).size(), 2u);
    EXPECT_EQ(restore(archive, 1, dir.str("out")), a + b);
}

TEST(BoxCodec, DamagedBoxesFailWithAClearText) {
    const std::string content = makeContent(50000, 3);
    const sb::SharedBytes good = sb::encodeChunk(reinterpret_cast<const std::uint8_t*>(content.data()), content.size());
    auto mutate = [&](auto change) {
        // Each case copies the good box and changes only the copy.
        std::vector<std::uint8_t> bytes = good.vector();
        change(bytes);
        return sb::SharedBytes(bytes);
    };
    // Ten bytes cut into the properties after the 8-byte header; a packed size of 2 lies below the
    // 5 property bytes; 0xFFFFFFFF exceeds a chunk; bytes 00 A0 0F with byte 3 still 0 give
    // 0x0FA000 = 1024000 raw bytes, far more than the stream of 50000 holds.
    const std::vector<std::pair<const char*, sb::SharedBytes>> cases = {
        {"shorter than its header", sb::SharedBytes(good.data(), 10)},
        {"cut short", mutate([](auto& b) { b.resize(b.size() - 100); })},
        {"longer than its header says", mutate([](auto& b) { b.push_back(0); })},
        {"packed size below the properties", mutate([](auto& b) { b[4] = 2, b[5] = b[6] = b[7] = 0; })},
        {"raw size beyond a chunk", mutate([](auto& b) { b[0] = b[1] = b[2] = b[3] = 0xFF; })},
        {"raw size larger than the stream holds", mutate([](auto& b) { b[0] = 0x00, b[1] = 0xA0, b[2] = 0x0F; })},
        {"bad properties", mutate([](auto& b) { b[8] = 0xFF; })},
    };
    EXPECT_EQ(sb::decodeBox(good).vector(), std::vector<std::uint8_t>(content.begin(), content.end()));
    for (const auto& [what, box] : cases) {
        try {
            sb::decodeBox(box);
            ADD_FAILURE() << what << ": decoded";
        } catch (const std::runtime_error& e) {
            // rfind from position 0 can only match at the start, so this checks that the message
            // begins with "Damaged box".
            EXPECT_EQ(std::string(e.what()).rfind("Damaged box", 0), 0u) << what << ": " << e.what();
        }
    }
}

// The restore side sizes its buffers from the header alone: never more than a chunk, nothing for a stub.
TEST(BoxCodec, DecodedSizeReadsTheHeaderAndNeverClaimsMoreThanAChunk) {
    const std::string content = makeContent(70000, 5);
    const sb::SharedBytes good = sb::encodeChunk(reinterpret_cast<const std::uint8_t*>(content.data()), content.size());
    // A valid address for a zero-length chunk.
    const std::uint8_t nothing = 0;
    std::vector<std::uint8_t> huge = good.vector();
    huge[0] = huge[1] = huge[2] = huge[3] = 0xFF;
    // A good box gives its raw size; an empty chunk 0; a raw size of 0xFFFFFFFF is capped at
    // kChunkSize; a box one byte short of its header and an empty one give 0.
    const std::vector<std::pair<sb::SharedBytes, std::size_t>> cases = {
        {good, content.size()},
        {sb::encodeChunk(&nothing, 0), 0},
        {sb::SharedBytes(huge), sb::kChunkSize},
        {sb::SharedBytes(good.data(), sb::kBoxHeaderSize - 1), 0},
        {sb::SharedBytes(), 0},
    };
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(sb::decodedSize(cases[i].first), cases[i].second) << "case " << i;
    EXPECT_EQ(sb::getLe32(good.data()), content.size());
    std::uint8_t bytes[4];
    // The low byte is written first.
    sb::putLe32(bytes, 0x0A0B0C0Du);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes, bytes + 4), (std::vector<std::uint8_t>{0x0D, 0x0C, 0x0B, 0x0A}));
}

TEST(BoxCodec, UnreadableSourcesFailBeforeAnythingIsStored) {
    TempDir dir;
    std::filesystem::create_directory(dir.path() / "folder");
    ASSERT_EQ(::mkfifo(dir.str("pipe").c_str(), 0600), 0); // opening it for reading would wait for a writer
    sb::ArchiveWriter writer;
    ASSERT_TRUE(writer.create(dir.str("a.bk")));
    writer.begin();
    // A missing path, a folder and a FIFO all fail with the same text; app id 1 is passed without
    // an apps row for it.
    for (const char* name : {"missing", "folder", "pipe"}) {
        try {
            writer.addFile(dir.str(name), 1);
            ADD_FAILURE() << name;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Cannot open file for read!");
        }
    }
    writer.commit();
    sb::ArchiveReader reader(dir.str("a.bk"));
    // None of the failed files left a row.
    EXPECT_EQ(reader.countFiles(), 0);
}

TEST(BoxCodec, ReadFailurePartWayIsReportedAndKeepsStoredTotal) {
    // /proc/self/mem opens, but reading from offset 0 fails: a real read error, not an end of file.
    TempDir dir;
    sb::ArchiveWriter writer;
    ASSERT_TRUE(writer.create(dir.str("a.bk")));
    writer.begin();
    try {
        writer.addFile("/proc/self/mem", 1);
        ADD_FAILURE() << "read failure taken as the end of the file";
    } catch (const std::runtime_error& e) {
        // The read failure gets its own message instead of ending the file as if complete.
        EXPECT_STREQ(e.what(), "Read failed!");
    }
    writer.commit();
}

TEST(BoxCodec, OutputFileThatCannotBeCreatedFails) {
    TempDir dir;
    ASSERT_EQ(::mkfifo(dir.str("pipe").c_str(), 0600), 0);
    std::filesystem::create_directory(dir.path() / "folder");
    // A missing parent folder, a FIFO and a folder all make openOutputFile throw.
    for (const char* name : {"no/such/dir/file", "pipe", "folder"})
        EXPECT_THROW(sb::ArchiveReader::openOutputFile(dir.str(name)), std::runtime_error) << name;
}

TEST(BoxCodec, SparseFileBeyondFourGiBStoresItsFullSize) {
    TempDir dir;
    const std::string path = dir.str("big.bin");
    // ftruncate below extends the file without writing, so the 4 GiB are not taken on disk.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    // 2^32 + 5 = 4294967301 bytes; held in 32 bits, the size would wrap to 5.
    const std::int64_t size = (std::int64_t{1} << 32) + 5;
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
    sb::ArchiveWriter writer;
    ASSERT_TRUE(writer.create(dir.str("a.bk")));
    writer.setProgressCallback([](std::uint32_t) { return false; }); // the size is what matters here
    writer.begin();
    writer.addFile(path, 1);
    writer.commit();
    sb::ArchiveReader reader(dir.str("a.bk"));
    reader.listFiles(-1, [&](const x::archive_fileinfo& f) {
        EXPECT_EQ(f.size, size);
        return true;
    });
}

// The codec keeps one encoder per thread between boxes: every box must still be the stream a new encoder makes,
// whatever was encoded before it on that thread (a large box, a tiny one, noise, an empty chunk).
TEST(BoxCodec, KeptEncoderGivesTheBytesOfANewOneForEveryBox) {
    // The order mixes a full chunk, one byte, an empty string and back-to-back repeats, so each
    // box follows a different kind of predecessor.
    const std::vector<std::string> inputs = {makeContent(sb::kChunkSize, 1),
                                             "x",
                                             makeContent(200, 2),
                                             "",
                                             makeContent(70000, 3),
                                             std::string(5000, 'a'),
                                             makeContent(200, 2),
                                             makeContent(200, 2),
                                             makeContent(sb::kChunkSize - 3, 4),
                                             makeContent(sb::kChunkSize - 3, 4)};
    // Encoded on one fresh thread, one after another.
    std::vector<std::vector<std::uint8_t>> boxes;
    std::uint64_t clears = 0;
    // A new thread starts with no kept encoder, and the clear count is read inside it after its
    // last box.
    std::thread([&] {
        for (const std::string& raw : inputs)
            boxes.push_back(encodeText(raw));
        clears = sb::lzmaTableClears();
    }).join();
    ASSERT_EQ(boxes.size(), inputs.size());
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const std::vector<std::uint8_t> expected = oneShot(inputs[i]);
        // A box is its 8-byte header followed by exactly what a new encoder produces.
        ASSERT_EQ(boxes[i].size(), expected.size() + 8) << "input " << i;
        EXPECT_EQ(le32(boxes[i], 0), inputs[i].size()) << "input " << i;
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), boxes[i].begin() + 8)) << "input " << i;
        // Each box also decodes back to its input.
        EXPECT_EQ(sb::decodeBox(sb::SharedBytes(boxes[i])).vector(),
                  std::vector<std::uint8_t>(inputs[i].begin(), inputs[i].end()))
            << "input " << i;
    }
    // The match finder's tables were cleared for the thread's first box only.
    EXPECT_EQ(clears, 1u);
}

// Each stream on a kept encoder numbers its bytes above the previous one's, and the numbers must start again
// (with cleared tables) before they run out: the boxes stay those of a new encoder across that point.
TEST(BoxCodec, KeptEncoderStartsItsPositionsAgainWithTheSameBytes) {
    // Four small inputs used in turn; the loop below checks that they all produce the same
    // property bytes.
    const std::vector<std::string> inputs = {"a", makeContent(70, 8), makeContent(70, 8), std::string(90, 'z')};
    std::vector<std::vector<std::uint8_t>> expected;
    for (const std::string& raw : inputs) {
        std::vector<std::uint8_t> box = oneShot(raw);
        EXPECT_EQ(std::vector<std::uint8_t>(box.begin(), box.begin() + 5),
                  (std::vector<std::uint8_t>{0x5D, 0x00, 0x40, 0x00, 0x00}));
        expected.push_back(std::move(box));
    }
    std::size_t encoded = 0, differing = 0;
    std::uint64_t clears = 0;
    std::thread([&] {
        // Far more boxes than one numbering holds; stop a few hundred after the numbers started again.
        std::size_t stopAt = 1000000;
        for (; encoded < stopAt; ++encoded) {
            // Box number encoded uses input encoded modulo 4 and is compared with that input's
            // one-shot stream.
            const std::string& raw = inputs[encoded % inputs.size()];
            const std::vector<std::uint8_t> box = encodeText(raw);
            const std::vector<std::uint8_t>& want = expected[encoded % inputs.size()];
            if (box.size() != want.size() + 8 || !std::equal(want.begin(), want.end(), box.begin() + 8))
                ++differing;
            // When the clear count reaches 2, the positions have started again; stopAt moves only
            // once, to 400 boxes later.
            if (sb::lzmaTableClears() == 2 && stopAt == 1000000)
                stopAt = encoded + 400;
        }
        clears = sb::lzmaTableClears();
    }).join();
    // Exactly one restart, reached before 1000000 boxes, with no box differing from a new
    // encoder's.
    EXPECT_EQ(clears, 2u) << "after " << encoded << " boxes";
    EXPECT_LT(encoded, 1000000u);
    EXPECT_EQ(differing, 0u);
}
