// Writes the fuzz targets' seed corpora with the programs' own writers: value records, content boxes, a hive
// file, the scheduler's command lines and settings files, and script calls. Run it from the source tree's fuzz
// folder after a format changes:  fuzz_make_seeds fuzz/corpus
#include "archive/archive_writer.h"
#include "archive/reg_entry.h"
#include "common/text.h"
#include "fuzz/fuzz_input.h"
#include "platform/hive.h"
#include "scheduler_protocol/commands.h"
#include "scheduler_service/persistence.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using sb::fuzz::ArgKind;

// Creates the folder on every call, so each generator can write into a subfolder that does not
// exist yet; the truncating open means a rerun replaces a seed of the same name instead of
// appending to it.
void writeSeed(const fs::path& folder, const std::string& name, const std::string& bytes) {
    fs::create_directories(folder);
    std::ofstream(folder / name, std::ios::binary | std::ios::trunc) << bytes;
}

// Copies the bytes one for one into a std::string. The length is passed explicitly, so zero bytes
// inside a record or box are kept rather than ending the string.
std::string text(const sb::SharedBytes& bytes) {
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Adds one zero UTF-16 unit as a terminator. For example, "ab" gives six bytes: 61 00 62 00 00 00.
std::vector<std::uint8_t> utf16z(const std::string& s) {
    auto bytes = sb::utf8ToUtf16LeBytes(s);
    bytes.push_back(0);
    bytes.push_back(0);
    return bytes;
}

// Covers a plain string value, an empty (default) name with a four-byte DWORD (10, little-endian),
// a multi-string with non-ASCII text in both name and data, and a binary value with no data at
// all.
void valueRecords(const fs::path& out) {
    const std::vector<std::uint8_t> dword = {10, 0, 0, 0};
    writeSeed(out, "sz", text(sb::RegValueRecord("Path", sb::REG_SZ, utf16z("C:\\Data\\x")).bytes()));
    writeSeed(out, "default_dword", text(sb::RegValueRecord("", sb::REG_DWORD, dword).bytes()));
    auto multi = utf16z("one");
    const auto two = utf16z("tw\xC3\xB6");
    multi.insert(multi.end(), two.begin(), two.end());
    // A second zero unit after the last string's own terminator closes the list. The data is
    // therefore "one\0", "tw\xC3\xB6\0" in UTF-16, then one more zero unit.
    multi.push_back(0);
    multi.push_back(0);
    writeSeed(out, "multi_sz", text(sb::RegValueRecord("Liste \xE2\x82\xAC", sb::REG_MULTI_SZ, multi).bytes()));
    writeSeed(out, "binary_empty", text(sb::RegValueRecord("Empty", sb::REG_BINARY, {}).bytes()));
}

// Four contents for encodeChunk. One is empty and one is a short text. One is highly repetitive,
// with 400 lines but only 7 distinct ones (i % 7). The last is 600 bytes of (i * 7919) % 251, so
// every value lies in 0..250; for example, i = 1 gives 138.
void boxes(const fs::path& out) {
    const std::string hello = "hello, box";
    std::string repeated;
    for (int i = 0; i < 400; ++i)
        repeated += "line " + std::to_string(i % 7) + "\n";
    std::string mixed;
    for (int i = 0; i < 600; ++i)
        mixed.push_back(static_cast<char>((i * 7919) % 251));
    for (const auto& [name, content] :
         {std::pair<std::string, std::string>{"empty", ""}, {"hello", hello}, {"repeated", repeated}, {"mixed", mixed}})
        writeSeed(out, name,
                  text(sb::ArchiveWriter::encodeChunk(reinterpret_cast<const std::uint8_t*>(content.data()),
                                                      content.size())));
}

void hive(const fs::path& out) {
    sb::hive::Hive h;
    h.setPreamble(sb::hive::standardPreamble("\\\\User\\\\S-1-5-21-0-0-0-1000"));
    bool created = false;
    // Converts each UTF-8 path element to UTF-16 before creating the whole key path. The same
    // lambda is used for both keys, so created is overwritten on each call.
    auto key = [&h, &created](std::vector<std::string> path) {
        std::vector<std::u16string> units;
        for (const auto& p : path)
            units.push_back(sb::utf8ToUtf16(p));
        sb::hive::Key* k = h.create(units, &created);
        k->touch();
        return k;
    };
    // Appends straight to the key's value list, with the folded name computed from the same UTF-16
    // units. Names are not checked for duplicates here.
    auto value = [](sb::hive::Key* k, const std::string& name, std::uint32_t type, std::vector<std::uint8_t> data) {
        const auto units = sb::utf8ToUtf16(name);
        k->values.push_back({units, sb::hive::foldName(units), type, std::move(data)});
    };
    sb::hive::Key* app = key({"Software", "Stowbox", "Stowbox", "Settings"});
    value(app, "IgnoreDesktopIni", sb::REG_DWORD, {1, 0, 0, 0});
    // The default value's data mixes quotes and a backslash. Together with the tab and line ends
    // below, this gives the formatter characters it must escape in both names and data.
    value(app, "", sb::REG_SZ, utf16z("default \"quoted\" \\ back"));
    value(app, "Expand", sb::REG_EXPAND_SZ, utf16z("%USERPROFILE%\\x"));
    value(app, "Big", sb::REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 8});
    value(app, "Blob", sb::REG_BINARY, std::vector<std::uint8_t>(40, 0xAB));
    value(app, "Tab\tand\nline", sb::REG_SZ, utf16z("\xE2\x80\xAE\xC3\xA4\t\r\n"));
    sb::hive::Key* other = key({"Software", "Wine", "Brackets [x]"});
    auto multi = utf16z("a");
    multi.push_back(0);
    multi.push_back(0);
    value(other, "Multi", sb::REG_MULTI_SZ, multi);
    // A type given as a bare number rather than a named constant, with three bytes of data.
    value(other, "Odd", 0x20000, {1, 2, 3});
    writeSeed(out, "user_reg", h.format());
    // A hive with only its preamble and no keys, as the smallest valid input.
    sb::hive::Hive small;
    small.setPreamble(sb::hive::standardPreamble("\\\\Machine"));
    writeSeed(out, "empty_hive", small.format());
}

// Starts from reset_fixed_to_defaults() so any field not set here keeps its default. Strings carry
// separators ('=', ':', '|') and non-ASCII bytes, so the writers have to handle them.
x::scheduler_settings populated() {
    x::scheduler_settings s;
    s.reset_fixed_to_defaults();
    s.enable = true;
    s.type = 2;
    s.start_hour = 21;
    s.start_minute = 30;
    s.week_days = {1, 0, 0, 1, 0, 0, 1};
    s.month_days.fill(0);
    // Marks the first, fifteenth and thirty-first entries of the month array.
    s.month_days[0] = s.month_days[14] = s.month_days[30] = 1;
    s.output_folder = "/srv/backups/\xC3\xA4=:";
    s.incremental = true;
    s.paths = {{"/home/u/Documents", "Documents"}, {"/data/a|b", "Custom item"}};
    s.regs = {{{sb::HKEY_CURRENT_USER, "Software\\Foo"}, "Foo"}, {{sb::HKEY_LOCAL_MACHINE, "SOFTWARE\\Bar"}, "Bar"}};
    return s;
}

// Writes each command once, mixing the set and ret kinds. The path and reg lines take the item
// text of one entry; the path entry chosen is the one whose path contains '|'. The request lines
// carry no settings.
void commandLines(const fs::path& out) {
    using x::command_kind;
    const x::scheduler_settings s = populated();
    const std::vector<std::pair<std::string, std::string>> lines = {
        {"enable", x::make_line<x::cmd_enable>(command_kind::set, s)},
        {"scheduler_type", x::make_line<x::cmd_scheduler_type>(command_kind::ret, s)},
        {"start_time", x::make_line<x::cmd_start_time>(command_kind::set, s)},
        {"hourly", x::make_line<x::cmd_hourly>(command_kind::set, s)},
        {"daily", x::make_line<x::cmd_daily>(command_kind::ret, s)},
        {"weekly", x::make_line<x::cmd_weekly>(command_kind::set, s)},
        {"monthly", x::make_line<x::cmd_monthly>(command_kind::set, s)},
        {"output_folder", x::make_line<x::cmd_output_folder>(command_kind::set, s)},
        {"incremental", x::make_line<x::cmd_incremental>(command_kind::ret, s)},
        {"path", x::make_line<x::cmd_path>(command_kind::set, x::path_item_text(s.paths[1]))},
        {"reg", x::make_line<x::cmd_reg>(command_kind::set, x::reg_item_text(s.regs[0]))},
        {"req_settings", x::make_request_line<x::cmd_request_settings>()},
        {"req_items", x::make_request_line<x::cmd_request_items>()},
        {"req_clr_str", x::make_request_line<x::cmd_request_clr_str>()},
        {"req_reset", x::make_request_line<x::cmd_request_reset>()},
        {"req_next_time", x::make_request_line<x::cmd_request_next_time>()},
    };
    for (const auto& [name, line] : lines)
        writeSeed(out, name, line);
}

void settingsFiles(const fs::path& out) {
    // The process id in the folder name keeps concurrent runs from sharing, and then removing,
    // each other's folder.
    const fs::path home = fs::temp_directory_path() / ("stowbox-seeds-" + std::to_string(::getpid()));
    ::setenv("APPDATA", home.c_str(), 1);
    auto save = [&home](const x::scheduler_settings& s) {
        sb::save_settings(s);
        // The three files that save_settings writes are read back and joined into one seed with
        // joinParts.
        return sb::fuzz::joinParts({readAll(home / "stowbox/scheduler.dat"),
                                    readAll(home / "stowbox/scheduler_path.dat"),
                                    readAll(home / "stowbox/scheduler_reg.dat")});
    };
    writeSeed(out, "populated", save(populated()));
    x::scheduler_settings defaults;
    defaults.reset_fixed_to_defaults();
    writeSeed(out, "defaults", save(defaults));
    // The temporary folder is removed only after both seeds have been read and written.
    fs::remove_all(home);
}

void scriptCalls(const fs::path& out) {
    // Builds the two argument kinds. s wraps a text. n wraps a number as a single byte, so only
    // 0..255 can be expressed.
    auto s = [](std::string t) { return sb::fuzz::ScriptArg{ArgKind::string, std::move(t)}; };
    auto n = [](std::uint8_t v) { return sb::fuzz::ScriptArg{ArgKind::number, std::string(1, static_cast<char>(v))}; };
    // Each seed concatenates several encoded calls, so one input exercises a sequence of calls
    // rather than a single one.
    const std::vector<std::pair<std::string, std::string>> seeds = {
        {"profile_and_paths", sb::fuzz::encodeCall(1, {s("Editor"), s("An editor"), s("editor.ico")}) +
                                  sb::fuzz::encodeCall(2, {n(2), s("%APPDATA%\\Editor")}) +
                                  sb::fuzz::encodeCall(6, {n(2), n(2), s("Software\\Editor")})},
        {"path_queries", sb::fuzz::encodeCall(3, {s("/home/u/a/b"), s("/home/u")}) + sb::fuzz::encodeCall(4, {}) +
                             sb::fuzz::encodeCall(5, {})},
        {"registry", sb::fuzz::encodeCall(7, {n(1), s("Software\\Fuzz\\Sub"), s("Count")}) +
                         sb::fuzz::encodeCall(8, {n(1), s("Software\\Fuzz\\Sub")}) +
                         sb::fuzz::encodeCall(9, {n(1), s("Software\\Fuzz")}) +
                         sb::fuzz::encodeCall(10, {n(1), s("Software\\Fuzz\\Sub"), s("Path")})},
        {"files_and_patterns", sb::fuzz::encodeCall(11, {s("lines")}) +
                                   sb::fuzz::encodeCall(12, {s("version 1.2.3"), s("(\\d+)\\.(\\d+)")}) +
                                   sb::fuzz::encodeCall(0, {s("done")})},
    };
    for (const auto& [name, bytes] : seeds)
        writeSeed(out, name, bytes);
}

} // namespace

int main(int argc, char** argv) {
    // Anything other than exactly one argument prints usage and exits with status 2, before any
    // folder is written.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CORPUS_FOLDER\n", argv[0]);
        return 2;
    }
    const fs::path corpus = argv[1];
    // Each generator writes into its own subfolder of the corpus folder, one per fuzz target.
    valueRecords(corpus / "value_record");
    boxes(corpus / "box");
    hive(corpus / "hive");
    commandLines(corpus / "scheduler_command");
    settingsFiles(corpus / "scheduler_files");
    scriptCalls(corpus / "script_api");
    return 0;
}
