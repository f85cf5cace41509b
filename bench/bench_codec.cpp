// Cost of the box wrapper: encodeChunk/decodeBox against the bare LZMA SDK calls on the same chunks.
// Usage: bench_codec [rounds]. Prints MB/s for each and the wrapper's throughput as a ratio of the bare one.
#include "archive/archive_reader.h"
#include "archive/archive_writer.h"
#include "archive/lzma_alloc.h"
#include "archive/lzma_codec.h"
#include "bench_data.h"

#include <LzmaDec.h>
#include <LzmaEnc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

// Words of the text content.
const char* const kWords[] = {"profile", "backup", "[Settings]", "Geometry=", "true", "false", "\n", "path=", "/home/"};

// Deterministic test data: a third text, a third structured binary, a third incompressible noise.
std::vector<std::vector<std::uint8_t>> makeChunks() {
    std::mt19937 rng(20261212);
    std::vector<std::vector<std::uint8_t>> chunks;
    for (int kind = 0; kind < 3; ++kind)
        chunks.push_back(sb::bench::makeContent(rng, sb::kChunkSize, kind, kWords));
    return chunks;
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
    const auto chunks = makeChunks();
    std::size_t totalBytes = 0;
    for (const auto& c : chunks)
        totalBytes += c.size();

    std::vector<sb::SharedBytes> boxes;
    for (const auto& c : chunks)
        boxes.push_back(sb::ArchiveWriter::encodeChunk(c.data(), c.size()));

    std::vector<std::uint8_t> scratch(sb::lzmaCapacity(sb::kChunkSize) + 13);
    std::vector<std::uint8_t> out(sb::kChunkSize);
    auto bareEncode = [&] {
        for (const auto& c : chunks) {
            CLzmaEncProps props;
            LzmaEncProps_Init(&props);
            props.level = 0;
            SizeT destLen = scratch.size() - 13;
            SizeT propsLen = 5;
            LzmaEncode(scratch.data() + 13, &destLen, c.data(), c.size(), &props, scratch.data() + 8, &propsLen, 0,
                       nullptr, sb::lzmaAllocator(), sb::lzmaAllocator());
        }
    };
    auto boxEncode = [&] {
        for (const auto& c : chunks)
            sb::ArchiveWriter::encodeChunk(c.data(), c.size());
    };
    auto bareDecode = [&] {
        for (const auto& b : boxes) {
            SizeT destLen = sb::kChunkSize;
            SizeT srcLen = b.size() - 13;
            ELzmaStatus status;
            LzmaDecode(out.data(), &destLen, b.data() + 13, &srcLen, b.data() + 8, 5, LZMA_FINISH_ANY, &status,
                       sb::lzmaAllocator());
        }
    };
    auto boxDecode = [&] {
        for (const auto& b : boxes)
            sb::ArchiveReader::decodeBox(b);
    };

    // Interleaved rounds, best of each, so drift on a shared machine hits both sides alike.
    double be = 1e9, we = 1e9, bd = 1e9, wd = 1e9;
    for (int r = 0; r < rounds; ++r) {
        be = std::min(be, sb::bench::seconds(bareEncode));
        we = std::min(we, sb::bench::seconds(boxEncode));
        bd = std::min(bd, sb::bench::seconds(bareDecode));
        wd = std::min(wd, sb::bench::seconds(boxDecode));
    }
    const double mb = static_cast<double>(totalBytes) / 1e6;
    std::printf("data: %zu bytes in %zu chunks (text, binary, noise), best of %d rounds\n", totalBytes, chunks.size(),
                rounds);
    std::printf("encode: bare LzmaEncode %.1f MB/s, encodeChunk %.1f MB/s, ratio %.3f\n", mb / be, mb / we, be / we);
    std::printf("decode: bare LzmaDecode %.1f MB/s, decodeBox %.1f MB/s, ratio %.3f\n", mb / bd, mb / wd, bd / wd);
    return 0;
}
