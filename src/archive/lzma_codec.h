// Thin, checked wrappers over the LZMA SDK's single-call encoder and decoder with the archive's settings:
// level-0 defaults (16 KiB dictionary, lc 3, lp 0, pb 2, fast mode, hash chain), no end marker.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sb {

inline constexpr std::size_t kLzmaPropsSize = 5;

// Worst-case stream capacity for n input bytes at level 0.
inline constexpr std::size_t lzmaCapacity(std::size_t n) {
    return n + n / 3 + 128;
}

// Encodes src into dest (capacity *destLen, updated to the stream length) and writes the 5 property bytes.
// Returns false when the encoder fails (out of memory, capacity exceeded).
bool lzmaEncode(std::uint8_t* dest, std::size_t* destLen, const std::uint8_t* src, std::size_t srcLen,
                std::uint8_t props[kLzmaPropsSize]);

// How often the calling thread's encoder has cleared its match-finder tables: once when it is made (and again
// after a failure), and once in about every 200,000 small inputs when the tables' positions are renumbered.
std::uint64_t lzmaTableClears();

// Decodes exactly destLen bytes from a stream of srcLen bytes. Returns false when the stream is damaged, ends
// early or the properties are not supported.
bool lzmaDecode(std::uint8_t* dest, std::size_t destLen, const std::uint8_t* src, std::size_t srcLen,
                const std::uint8_t props[kLzmaPropsSize]);

} // namespace sb
