// Making and recognising restore's temporary names.
#include "common/temp_names.h"

#include <charconv>
#include <limits>

namespace sb {

namespace {

constexpr std::string_view kMark = ".stowbox-";
constexpr std::size_t kStemLimit = 100;

// The decimal number that is all of text, or nothing.
template <typename T> std::optional<T> wholeNumber(std::string_view text) {
    if (text.empty() || text.size() > std::numeric_limits<T>::digits10)
        return std::nullopt;
    T value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

} // namespace

std::string restoreTemporaryName(std::string_view targetName, pid_t pid, unsigned counter) {
    std::string name = ".";
    name += targetName.substr(0, kStemLimit);
    name += kMark;
    name += std::to_string(pid) + "-" + std::to_string(counter);
    return name;
}

std::optional<pid_t> restoreTemporaryOwner(std::string_view name) {
    // The stem may hold the mark itself, so the last one counts.
    const std::size_t mark = name.rfind(kMark);
    if (name.size() < 2 || name.front() != '.' || mark == std::string_view::npos || mark < 2 || mark - 1 > kStemLimit)
        return std::nullopt;
    const std::string_view tail = name.substr(mark + kMark.size());
    const std::size_t dash = tail.find('-');
    if (dash == std::string_view::npos || !wholeNumber<unsigned long long>(tail.substr(dash + 1)))
        return std::nullopt;
    const std::optional<pid_t> pid = wholeNumber<pid_t>(tail.substr(0, dash));
    if (!pid || *pid <= 0)
        return std::nullopt;
    return pid;
}

} // namespace sb
