// Small helpers shared by every program.
#pragma once

#include <cstdint>
#include <string>

namespace sb {

// A count in decimal with "," between groups of three digits: 1234567 -> "1,234,567".
std::string group_digits(std::uint64_t value);
// A size a person reads: "512 B", "1.5 KiB", "20.0 MiB".
std::string humanSize(std::uint64_t bytes);

// True for an existing folder, or a regular file whose size can be read.
bool path_is_usable(const std::string& path);

// The folder of the running executable; companion programs are looked for there.
std::string executableFolder();

} // namespace sb
