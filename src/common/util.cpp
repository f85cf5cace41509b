#include "common/util.h"

#include <filesystem>
#include <system_error>

namespace sb {

std::string group_digits(std::uint64_t value) {
    std::string digits = std::to_string(value);
    std::string out;
    out.reserve(digits.size() + digits.size() / 3);
    for (std::size_t i = 0; i < digits.size(); ++i) {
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

} // namespace sb
