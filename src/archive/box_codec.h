// The content box format: one chunk of a file (at most kChunkSize raw bytes) compressed with the archive's LZMA
// settings, behind a header of its raw size, its packed size (both little-endian) and the 5 property bytes.
// Encoding the same chunk always gives the same bytes; decoding checks the header against the blob before it
// allocates or decodes anything, so a damaged box fails with a clear text and never reads past its end.
#pragma once

#include "archive/lzma_codec.h"
#include "archive/shared_bytes.h"

#include <cstddef>
#include <cstdint>

namespace sb {

// The raw bytes of one chunk at most: one thousand KiB, not 1 MiB.
inline constexpr std::size_t kChunkSize = 1024000;
// Raw size, packed size, LZMA properties.
inline constexpr std::size_t kBoxHeaderSize = 8 + kLzmaPropsSize;

inline std::uint32_t getLe32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

inline void putLe32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}

// Compresses one chunk of size bytes (at most kChunkSize) into a content box. Throws "Compression failed!" when
// the encoder fails.
SharedBytes encodeChunk(const std::uint8_t* data, std::size_t size);

// The chunk a content box holds. Throws a text starting with "Damaged box" when the header does not match the
// blob, claims more than a chunk, or the stream does not decode to the raw size.
SharedBytes decodeBox(const SharedBytes& box);

// What decodeBox makes of box at most, read from its header without decoding: 0 for a box too short to have
// one, never more than a chunk.
std::size_t decodedSize(const SharedBytes& box);

} // namespace sb
