/*
 * Formats numbers for people and checks paths against the file system, each helper standing alone.
 * std::filesystem failures come back as error codes, never exceptions: a path that cannot be
 * examined counts as unusable, and an unreadable /proc/self/exe gives ".".
 */
#include "common/util.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace sb {

std::string group_digits(std::uint64_t value) {
    std::string digits = std::to_string(value);
    std::string out;
    out.reserve(digits.size() + digits.size() / 3);
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes before each digit that starts a group of three counted from the right:
        // 1234567 has seven digits, so commas precede i=1 and i=4, giving "1,234,567".
        if (i != 0 && (digits.size() - i) % 3 == 0)
            out.push_back(',');
        out.push_back(digits[i]);
    }
    return out;
}

bool path_is_usable(const std::string& path) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (ec)
        return false;
    if (std::filesystem::is_directory(status))
        return true;
    if (!std::filesystem::is_regular_file(status))
        return false;
    (void)std::filesystem::file_size(path, ec);
    return !ec;
}

std::string executableFolder() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        return ".";
    return exe.parent_path().string();
}

std::string humanSize(std::uint64_t bytes) {
    if (bytes < 1024)
        return std::to_string(bytes) + " B";
    const char* units[] = {"KiB", "MiB", "GiB", "TiB", "PiB"};
    double value = static_cast<double>(bytes) / 1024;
    std::size_t unit = 0;
    // Divides by 1024 until below 1024 or at PiB: 1536 gives 1.5 KiB, and anything past PiB stays
    // in PiB.
    while (value >= 1024 && unit + 1 < std::size(units)) {
        value /= 1024;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    return text;
}

} // namespace sb
