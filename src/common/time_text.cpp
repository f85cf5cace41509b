/*
 * Breaks seconds since 1970 into calendar fields with the reentrant gmtime_r or localtime_r, then
 * prints both through one format, so 0 reads 1970-Jan-01 00:00:00 in UTC. A time the C library
 * cannot break down, and a file whose stat fails, throws std::runtime_error.
 */
#include "common/time_text.h"

#include <cstdio>
#include <ctime>
#include <stdexcept>
#include <sys/stat.h>

namespace sb {

namespace {

constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::string format(const std::tm& t) {
    char buf[64];
    // tm_year counts from 1900 and tm_mon from 0, which indexes kMonths directly.
    std::snprintf(buf, sizeof buf, "%04d-%s-%02d %02d:%02d:%02d", t.tm_year + 1900, kMonths[t.tm_mon % 12], t.tm_mday,
                  t.tm_hour, t.tm_min, t.tm_sec);
    return buf;
}

} // namespace

std::string utcTimeText(std::int64_t secondsSince1970) {
    const std::time_t t = static_cast<std::time_t>(secondsSince1970);
    std::tm parts{};
    if (gmtime_r(&t, &parts) == nullptr)
        throw std::runtime_error("Time out of range!");
    return format(parts);
}

std::string localTimeText(std::int64_t secondsSince1970) {
    const std::time_t t = static_cast<std::time_t>(secondsSince1970);
    std::tm parts{};
    if (localtime_r(&t, &parts) == nullptr)
        throw std::runtime_error("Time out of range!");
    return format(parts);
}

std::int64_t nowSeconds() {
    return static_cast<std::int64_t>(std::time(nullptr));
}

std::int64_t fileModificationSeconds(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        throw std::runtime_error("Cannot read file time!");
    // Only whole seconds are kept; the nanoseconds of st_mtim are dropped.
    return static_cast<std::int64_t>(st.st_mtim.tv_sec);
}

} // namespace sb
