// The content box format (see box_codec.h).
#include "archive/box_codec.h"

#include <algorithm>
#include <stdexcept>

namespace sb {

SharedBytes encodeChunk(const std::uint8_t* data, std::size_t size) {
    // The box is allocated for the encoder's worst case plus the header, then cut to its real
    // length at the end.
    const std::size_t capacity = lzmaCapacity(size);
    SharedBytes box(capacity + kBoxHeaderSize);
    std::size_t streamLength = capacity;
    // The encoder writes its property bytes at offset 8 and the stream after the header;
    // streamLength goes in as the room left and comes back as the bytes written.
    if (!lzmaEncode(box.data() + kBoxHeaderSize, &streamLength, data, size, box.data() + 8))
        throw std::runtime_error("Compression failed!");
    // The packed size counts the properties and the stream, everything after the two size fields:
    // a 1,000-byte stream gives 1,005, and the box is 8 + 1,005 = 1,013 bytes.
    const std::uint32_t packedSize = static_cast<std::uint32_t>(kLzmaPropsSize + streamLength);
    putLe32(box.data(), static_cast<std::uint32_t>(size));
    putLe32(box.data() + 4, packedSize);
    box.resize(8 + packedSize);
    return box;
}

SharedBytes decodeBox(const SharedBytes& box) {
    if (box.size() < kBoxHeaderSize)
        throw std::runtime_error("Damaged box: shorter than its header!");
    const std::uint32_t rawSize = getLe32(box.data());
    const std::uint32_t packedSize = getLe32(box.data() + 4);
    // The packed size must account for the blob exactly, which keeps the decoder inside it.
    if (packedSize < kLzmaPropsSize || static_cast<std::size_t>(packedSize) + 8 != box.size())
        throw std::runtime_error("Damaged box: its length does not match its header!");
    // No writer puts more than one chunk into a box; a larger claim is damage, not a reason to allocate it.
    if (rawSize > kChunkSize)
        throw std::runtime_error("Damaged box: its raw size is larger than a chunk!");
    SharedBytes chunk(rawSize);
    if (!lzmaDecode(chunk.data(), rawSize, box.data() + kBoxHeaderSize, packedSize - kLzmaPropsSize, box.data() + 8))
        throw std::runtime_error("Damaged box: its data do not decode to its raw size!");
    return chunk;
}

std::size_t decodedSize(const SharedBytes& box) {
    if (box.size() < kBoxHeaderSize)
        return 0;
    // Clamped to one chunk, since decodeBox refuses any larger claim.
    return std::min<std::size_t>(getLe32(box.data()), kChunkSize);
}

} // namespace sb
