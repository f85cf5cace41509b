// Reading and writing the service's three settings files.
//
// scheduler.dat layout: 0 enable (1 byte) | 1 padding (3) | 4 type | 8 start_hour | 12 start_minute |
// 16 hours | 20 days (each signed 32-bit) | 24 week_days (7 bytes, Monday first) | 31 month_days (31 bytes,
// day 1 first) | 62 output_folder (10240 UTF-16LE units, zero-terminated; bytes of the name that are not UTF-8
// as U+DC80..U+DCFF) | 20542 incremental (1) | 20543 pad.
#include "scheduler_service/persistence.h"

#include "common/env_path.h"
#include "common/fd_io.h"
#include "common/text.h"
#include "scheduler_service/service_log.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <unistd.h>

namespace sb {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kOffType = 4;
constexpr std::size_t kOffStartHour = 8;
constexpr std::size_t kOffStartMinute = 12;
constexpr std::size_t kOffHours = 16;
constexpr std::size_t kOffDays = 20;
constexpr std::size_t kOffWeekDays = 24;
constexpr std::size_t kOffMonthDays = 31;
constexpr std::size_t kOffOutput = 62;
constexpr std::size_t kOffIncremental = 20542;

void putI32(std::vector<std::uint8_t>& b, std::size_t off, std::int32_t v) {
    const auto u = static_cast<std::uint32_t>(v);
    for (int i = 0; i < 4; ++i)
        b[off + i] = static_cast<std::uint8_t>(u >> (8 * i));
}

std::int32_t getI32(const std::uint8_t* b, std::size_t off) {
    std::uint32_t u = 0;
    for (int i = 0; i < 4; ++i)
        u |= static_cast<std::uint32_t>(b[off + i]) << (8 * i);
    return static_cast<std::int32_t>(u);
}

// Lines of a text file, CR LF or LF ended, empty lines skipped; nothing when the file does not open.
std::vector<std::string> readLines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return lines;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty())
            lines.push_back(line);
    }
    return lines;
}

// Appends the item's line, unless the line would read back as another item (a line break inside it, an
// application name with "|", a registry key without a known root): such an item is left out and logged.
void appendLineIfReadable(std::string& lines, const std::string& text, bool readsBack) {
    if (!readsBack || text.find('\n') != std::string::npos) {
        serviceLog(LOG_WARNING, "an item that would not read back as saved is left out: " + logText(text));
        return;
    }
    lines += text + "\r\n";
}

} // namespace

void writeFileAtomically(const fs::path& path, const std::string& content) {
    const std::string tmp = path.string() + ".tmp";
    // What a stopped write left is removed; whatever else appears at the name then is never written through.
    ::unlink(tmp.c_str());
    UniqueFd fd = openPrivate(tmp, PrivateOpen::CreateNew);
    if (!fd)
        throw std::runtime_error("cannot write " + path.string() + ": " + std::strerror(errno));
    if (!writeAll(fd.get(), content)) {
        const int err = errno;
        fd.reset();
        ::unlink(tmp.c_str());
        throw std::runtime_error("cannot write " + path.string() + ": " + std::strerror(err));
    }
    int err = 0;
    if (::fsync(fd.get()) != 0)
        err = errno;
    if (!fd.close() && err == 0)
        err = errno;
    if (err == 0 && ::rename(tmp.c_str(), path.c_str()) != 0)
        err = errno;
    if (err != 0) {
        ::unlink(tmp.c_str());
        throw std::runtime_error("cannot write " + path.string() + ": " + std::strerror(err));
    }
    // The rename itself reaches the disk with the folder's own flush.
    syncFolder(path.parent_path().string());
}

std::string settings_file_path(const std::string& name) {
    const auto appdata = envValue("APPDATA");
    if (!appdata || appdata->empty())
        throw std::runtime_error("cannot find the application-data folder (HOME is not set)");
    const fs::path folder = fs::path(*appdata) / "stowbox";
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec || !fs::is_directory(folder))
        throw std::runtime_error("cannot create the settings folder " + folder.string() +
                                 (ec ? ": " + ec.message() : std::string()));
    return (folder / name).string();
}

bool settings_exist() {
    std::error_code ec;
    const auto st = fs::status(settings_file_path("scheduler.dat"), ec);
    return !ec && st.type() != fs::file_type::not_found;
}

std::vector<std::uint8_t> encodeSettingsBlock(const x::scheduler_settings& s) {
    std::vector<std::uint8_t> b(kSchedulerBlockSize, 0);
    b[0] = s.enable ? 1 : 0;
    putI32(b, kOffType, s.type);
    putI32(b, kOffStartHour, s.start_hour);
    putI32(b, kOffStartMinute, s.start_minute);
    putI32(b, kOffHours, s.hours);
    putI32(b, kOffDays, s.days);
    std::memcpy(&b[kOffWeekDays], s.week_days.data(), 7);
    std::memcpy(&b[kOffMonthDays], s.month_days.data(), 31);
    // A folder name need not be UTF-8; its other bytes are kept as lone surrogates (see utf8ToUtf16KeepingBytes).
    const std::u16string folder = utf8ToUtf16KeepingBytes(s.output_folder);
    const std::size_t units = std::min(folder.size(), x::output_folder_units - 1);
    for (std::size_t i = 0; i < units; ++i) {
        b[kOffOutput + 2 * i] = static_cast<std::uint8_t>(folder[i] & 0xFF);
        b[kOffOutput + 2 * i + 1] = static_cast<std::uint8_t>(folder[i] >> 8);
    }
    b[kOffIncremental] = s.incremental ? 1 : 0;
    return b;
}

bool decodeSettingsBlock(const std::uint8_t* bytes, std::size_t size, x::scheduler_settings& s) {
    std::vector<std::uint8_t> b(kSchedulerBlockSize, 0);
    std::memcpy(b.data(), bytes, std::min(size, kSchedulerBlockSize));
    s.enable = b[0] != 0;
    s.type = getI32(b.data(), kOffType);
    s.start_hour = getI32(b.data(), kOffStartHour);
    s.start_minute = getI32(b.data(), kOffStartMinute);
    s.hours = getI32(b.data(), kOffHours);
    s.days = getI32(b.data(), kOffDays);
    std::memcpy(s.week_days.data(), &b[kOffWeekDays], 7);
    std::memcpy(s.month_days.data(), &b[kOffMonthDays], 31);
    std::u16string folder;
    bool terminated = false;
    for (std::size_t i = 0; i < x::output_folder_units; ++i) {
        const char16_t unit =
            static_cast<char16_t>(b[kOffOutput + 2 * i] | (static_cast<char16_t>(b[kOffOutput + 2 * i + 1]) << 8));
        if (unit == 0) {
            terminated = true;
            break;
        }
        folder.push_back(unit);
    }
    if (!terminated) {
        folder.resize(x::output_folder_units - 1);
        if (folder.back() >= 0xD800 && folder.back() <= 0xDBFF)
            folder.pop_back();
    }
    s.output_folder = utf16ToUtf8KeepingBytes(folder);
    s.incremental = b[kOffIncremental] != 0;
    return terminated;
}

void load_settings(x::scheduler_settings& s) {
    {
        std::ifstream in(settings_file_path("scheduler.dat"), std::ios::binary);
        if (in) {
            std::vector<std::uint8_t> block(kSchedulerBlockSize, 0);
            in.read(reinterpret_cast<char*>(block.data()), static_cast<std::streamsize>(block.size()));
            const auto got = static_cast<std::size_t>(in.gcount());
            // A short file fills only the bytes it has; the rest keeps what the record held (zero at start).
            std::vector<std::uint8_t> merged = encodeSettingsBlock(s);
            std::memcpy(merged.data(), block.data(), got);
            if (!decodeSettingsBlock(merged.data(), merged.size(), s))
                serviceLog(LOG_WARNING, "scheduler.dat: the output folder has no end; it is cut to " +
                                            std::to_string(x::output_folder_units - 1) + " characters");
        }
    }
    for (const std::string& line : readLines(settings_file_path("scheduler_path.dat")))
        s.paths.push_back(x::parse_path_item(line));
    for (const std::string& line : readLines(settings_file_path("scheduler_profile.dat")))
        s.profiles.push_back(line);
    for (const std::string& line : readLines(settings_file_path("scheduler_reg.dat"))) {
        if (auto item = x::parse_known_reg_item(line))
            s.regs.push_back(std::move(*item));
        else
            serviceLog(LOG_WARNING,
                       "scheduler_reg.dat: skipped an item whose root is none of the five root keys: " + logText(line));
    }
}

void save_settings(const x::scheduler_settings& s) {
    const auto block = encodeSettingsBlock(s);
    writeFileAtomically(settings_file_path("scheduler.dat"), std::string(block.begin(), block.end()));
    std::string paths;
    for (const auto& item : s.paths)
        appendLineIfReadable(paths, x::path_item_text(item), x::parse_path_item(x::path_item_text(item)) == item);
    writeFileAtomically(settings_file_path("scheduler_path.dat"), paths);
    std::string regs;
    for (const auto& item : s.regs)
        appendLineIfReadable(regs, x::reg_item_text(item), x::parse_known_reg_item(x::reg_item_text(item)) == item);
    writeFileAtomically(settings_file_path("scheduler_reg.dat"), regs);
    std::string profiles;
    for (const auto& name : s.profiles)
        appendLineIfReadable(profiles, name, !name.empty() && name.find('\r') == std::string::npos);
    writeFileAtomically(settings_file_path("scheduler_profile.dat"), profiles);
}

} // namespace sb
