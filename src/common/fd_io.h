// Writing to a descriptor until everything is written: a plain write() may take only part of the data or be
// interrupted by a signal.
#pragma once

#include <cstddef>
#include <string>
#include <sys/stat.h>

namespace sb {

// Writes all size bytes, retrying after interruptions and short writes. False on any other failure (errno tells
// why), in which case an unknown part of the data may have been written.
bool writeAll(int fd, const void* data, std::size_t size);

inline bool writeAll(int fd, const std::string& text) {
    return writeAll(fd, text.data(), text.size());
}

// Opens a regular file for reading its content, its stat in st; -1 when it cannot be opened or is not a regular
// file. A pipe or device met on the way fails at once instead of blocking the caller.
int openRegularForRead(const std::string& path, struct stat& st);

} // namespace sb
