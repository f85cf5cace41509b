// The script host's thirteen functions, called by a script with arguments taken from the fuzz data: numbers,
// texts, booleans, tables and nil in any count. A call may return nil but must never take the host down.
// Paths given to file_read_lines stay inside a private folder (a device or pipe elsewhere could block).
#include "fuzz/fuzz_input.h"
#include "platform/registry.h"
#include "profiles/catalogue.h"
#include "profiles/debug_log.h"
#include "profiles/script_host.h"

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Lua text for a byte string: every byte as a decimal escape, so no text can leave the literal.
std::string luaString(const std::string& bytes) {
    std::string out = "\"";
    for (unsigned char c : bytes)
        out += "\\" + std::to_string(c);
    return out + "\"";
}

// A number from up to eight bytes, little-endian: whole, or with three decimals when a ninth byte follows.
std::string luaNumber(const std::string& bytes) {
    std::int64_t raw = 0;
    for (std::size_t i = 0; i < bytes.size() && i < 8; ++i)
        raw |= static_cast<std::int64_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
    const double value = bytes.size() > 8 ? static_cast<double>(raw) / 1000 : static_cast<double>(raw);
    char text[64];
    std::snprintf(text, sizeof text, "(%.17g)", value);
    return text;
}

struct Sandbox {
    fs::path root;
    fs::path scripts;
    fs::path files;
};

const Sandbox& sandbox() {
    static const Sandbox box = [] {
        const fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
        Sandbox b;
        b.root = base / ("stowbox-fuzz-script-" + std::to_string(::getpid()));
        b.scripts = b.root / "scripts";
        b.files = b.root / "files";
        fs::create_directories(b.scripts);
        fs::create_directories(b.files);
        fs::create_directories(b.root / "home");
        ::setenv("HOME", (b.root / "home").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (b.root / "home/.config").c_str(), 1);
        ::setenv("STOWBOX_REGISTRY", (b.root / "registry").c_str(), 1);
        ::unsetenv("WINEPREFIX");
        sb::setDebugLogSink([](const std::string&) {});
        std::ofstream(b.files / "lines") << "first\r\nsecond\n\nlast";
        std::ofstream(b.files / "long") << std::string(100000, 'x');
        std::ofstream(b.files / "binary", std::ios::binary) << std::string("\0\xff\n\0", 4);
        sb::HKEY key = 0;
        if (sb::regCreateKey(sb::HKEY_CURRENT_USER, "Software\\Fuzz\\Sub", &key) == 0) {
            sb::regSetString(key, "Path", (b.files / "lines").string());
            sb::regSetDword(key, "Count", 7);
            sb::regSetString(key, "Multi", std::string("a\0b\0", 4), 7);
            sb::regCloseKey(key);
        }
        return b;
    }();
    return box;
}

std::string argument(sb::fuzz::Input& in, std::size_t function, std::size_t index) {
    const auto kind = static_cast<sb::fuzz::ArgKind>(in.byte() % 5);
    std::string text = in.shortText();
    if (function == 11 && index == 0 && kind == sb::fuzz::ArgKind::string) {
        // file_read_lines: only names inside the private folder.
        std::string name;
        for (char c : text) {
            if (std::isalnum(static_cast<unsigned char>(c)))
                name += c;
        }
        return luaString((sandbox().files / name).string());
    }
    switch (kind) {
    case sb::fuzz::ArgKind::nil:
        return "nil";
    case sb::fuzz::ArgKind::number:
        return luaNumber(text);
    case sb::fuzz::ArgKind::string:
        return luaString(text);
    case sb::fuzz::ArgKind::boolean:
        return text.empty() ? "false" : "true";
    case sb::fuzz::ArgKind::table:
        return "{" + luaString(text) + "}";
    }
    return "nil";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Sandbox& box = sandbox();
    sb::fuzz::Input in(data, size);
    std::string script = "local r\n";
    for (int call = 0; call < 16 && !in.empty(); ++call) {
        const std::size_t function = in.byte() % sb::fuzz::kScriptFunctionCount;
        const std::size_t count = in.byte() % 6;
        std::string args;
        for (std::size_t i = 0; i < count; ++i)
            args += (i ? ", " : "") + argument(in, function, i);
        script += std::string("r = ") + sb::fuzz::kScriptFunctions[function] + "(" + args + ")\n";
    }
    std::ofstream(box.scripts / "fuzz.lua", std::ios::trunc) << script;
    sb::ProfileCatalogue catalogue;
    sb::ScriptLimits limits;
    limits.timeout = std::chrono::seconds(5);
    limits.memoryBytes = 64u * 1024 * 1024;
    sb::ScriptHost(catalogue, limits).run_folder(box.scripts.string());
    return 0;
}
