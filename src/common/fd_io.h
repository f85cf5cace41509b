// Writing to a descriptor until everything is written: a plain write() may take only part of the data or be
// interrupted by a signal.
#pragma once

#include <cstddef>
#include <string>

namespace sb {

// Writes all size bytes, retrying after interruptions and short writes. False on any other failure (errno tells
// why), in which case an unknown part of the data may have been written.
bool writeAll(int fd, const void* data, std::size_t size);

inline bool writeAll(int fd, const std::string& text) {
    return writeAll(fd, text.data(), text.size());
}

} // namespace sb
