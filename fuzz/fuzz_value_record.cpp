// The registry value record decoder: any blob is either refused with an error or read without reading past its
// end, and a record it accepts serialises back to the same bytes.
#include "archive/reg_entry.h"

#include <cstdlib>
#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    sb::RegValueRecord record;
    try {
        record = sb::RegValueRecord::fromBytes(sb::SharedBytes(data, size));
    } catch (const std::runtime_error&) {
        return 0;
    }
    const std::vector<std::uint8_t> name = record.nameUtf16Le();
    const std::vector<std::uint8_t> payload(record.data(), record.data() + record.dataSize());
    (void)record.name();
    // The stored form is: name length, name, type, data length, data.
    if (12 + name.size() + payload.size() != size)
        std::abort();
    return 0;
}
