// The box decoders a restore hands its boxes to.
#include "archive/box_codec.h"
#include "restore/decode_pool.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string text(std::size_t size, unsigned seed) {
    std::string out;
    out.reserve(size);
    const std::string words = "profile settings backup restore archive ";
    unsigned x = seed;
    while (out.size() < size) {
        x = x * 1103515245u + 12345u;
        out += words.substr((x >> 16) % words.size(), 1 + (x >> 8) % 7);
    }
    out.resize(size);
    return out;
}

sb::SharedBytes boxOf(const std::string& raw) {
    return sb::encodeChunk(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size());
}

std::string textOf(const sb::SharedBytes& chunk) {
    return std::string(reinterpret_cast<const char*>(chunk.data()), chunk.size());
}

} // namespace

// A small box is decoded by the thread that hands it in, even while every worker is busy with a large one: its
// result is there when submit returns. Larger boxes still go to the workers, and every result is the box's.
TEST(DecodePool, SmallBoxesAreDecodedAtOnceWhileTheWorkersAreBusy) {
    const std::vector<std::string> large = {text(sb::kChunkSize, 1), text(sb::kChunkSize, 2)};
    const std::vector<std::string> small = {text(70, 3), text(sb::DecodePool::kInlineDecodeBytes, 4), ""};
    const std::string justAbove = text(sb::DecodePool::kInlineDecodeBytes + 1, 5);
    sb::DecodePool pool(2);
    ASSERT_EQ(pool.workers(), 2);
    std::vector<sb::DecodedBox> busy;
    for (const std::string& raw : large)
        busy.push_back(pool.submit(boxOf(raw)));
    for (const std::string& raw : small) {
        sb::DecodedBox result = pool.submit(boxOf(raw));
        ASSERT_TRUE(result.ready()) << raw.size() << " bytes";
        EXPECT_EQ(textOf(result.get()), raw);
    }
    sb::DecodedBox above = pool.submit(boxOf(justAbove));
    for (std::size_t i = 0; i < large.size(); ++i)
        EXPECT_EQ(textOf(busy[i].get()), large[i]);
    EXPECT_EQ(textOf(above.get()), justAbove);
}

// A damaged box fails when its chunk is taken, whether it was decoded at once or by a worker, and the pool goes on.
TEST(DecodePool, ADamagedBoxFailsWhenItsChunkIsTaken) {
    sb::DecodePool pool(2);
    for (const std::size_t size : {std::size_t{70}, sb::kChunkSize}) {
        const sb::SharedBytes box = boxOf(text(size, 9));
        // Cut short by a byte: no longer the length its header gives.
        sb::DecodedBox result = pool.submit(sb::SharedBytes(box.data(), box.size() - 1));
        EXPECT_ANY_THROW(result.get()) << size << " bytes";
        EXPECT_EQ(textOf(pool.submit(boxOf(text(size, 10))).get()), text(size, 10));
    }
}
