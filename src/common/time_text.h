// Time texts in the form YYYY-Mon-DD HH:MM:SS with English month names: UTC for the archive's mod_time, local
// time for logs. Times are 64-bit seconds since 1970.
#pragma once

#include <cstdint>
#include <string>

namespace sb {

std::string utcTimeText(std::int64_t secondsSince1970);
std::string localTimeText(std::int64_t secondsSince1970);
std::int64_t nowSeconds();
// The file's last-write time in seconds; throws std::runtime_error when it cannot be read.
std::int64_t fileModificationSeconds(const std::string& path);

} // namespace sb
