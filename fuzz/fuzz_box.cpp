// The content box decoder: a damaged box is refused with an error, never read past its end and never made to
// allocate more than a chunk; what it decodes, encoded again, decodes to the same bytes.
#include "archive/archive_reader.h"
#include "archive/archive_writer.h"

#include <cstdlib>
#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    sb::SharedBytes chunk;
    try {
        chunk = sb::ArchiveReader::decodeBox(sb::SharedBytes(data, size));
    } catch (const std::runtime_error&) {
        return 0;
    }
    const sb::SharedBytes again =
        sb::ArchiveReader::decodeBox(sb::ArchiveWriter::encodeChunk(chunk.data(), chunk.size()));
    if (again.vector() != chunk.vector())
        std::abort();
    return 0;
}
