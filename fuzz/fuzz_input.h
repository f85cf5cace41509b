// What the fuzz targets share: a reader that takes typed pieces off the front of the fuzz data, the framing of
// inputs that hold several texts, and the encodings of the script-call target, so that the seed maker writes
// exactly what the targets read.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace sb::fuzz {

// Reads pieces off the front of the data; once it is used up every read gives zero or empty.
class Input {
public:
    Input(const std::uint8_t* data, std::size_t size)
        : m_data(data)
        , m_size(size) {}

    bool empty() const { return m_pos >= m_size; }
    std::uint8_t byte() { return empty() ? 0 : m_data[m_pos++]; }
    // A text of up to 255 bytes, its length in the byte before it.
    std::string shortText() {
        const std::size_t n = byte();
        const std::size_t take = std::min(n, m_size - std::min(m_pos, m_size));
        std::string text(reinterpret_cast<const char*>(m_data + m_pos), take);
        m_pos += take;
        return text;
    }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
};

// Several texts in one input, separated by kPartSeparator (a byte sequence no real text holds); missing parts
// are empty.
inline constexpr std::string_view kPartSeparator = "\n@@@@\n";

inline std::vector<std::string> splitParts(std::string_view data, std::size_t count) {
    std::vector<std::string> parts;
    while (parts.size() + 1 < count) {
        const auto at = data.find(kPartSeparator);
        if (at == std::string_view::npos)
            break;
        parts.emplace_back(data.substr(0, at));
        data.remove_prefix(at + kPartSeparator.size());
    }
    parts.emplace_back(data);
    parts.resize(count);
    return parts;
}

inline std::string joinParts(const std::vector<std::string>& parts) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i)
        out += (i ? std::string(kPartSeparator) : std::string()) + parts[i];
    return out;
}

// The script-call target: a run of calls, each a function number, an argument count and the arguments; an
// argument is a kind byte and a short text (a number's decimal digits, a string's bytes).
enum class ArgKind : std::uint8_t { nil = 0, number = 1, string = 2, boolean = 3, table = 4 };

inline constexpr const char* kScriptFunctions[] = {
    "debug_print",      "profile_add",     "path_add", "path_is_belong",    "path_get_mydocuments",
    "path_get_profile", "reg_add",         "reg_read", "reg_enum_val_name", "reg_enum_subkey",
    "reg_decode_path",  "file_read_lines", "re_match",
};
inline constexpr std::size_t kScriptFunctionCount = std::size(kScriptFunctions);

struct ScriptArg {
    ArgKind kind;
    std::string text;
};

inline std::string encodeCall(std::uint8_t function, const std::vector<ScriptArg>& args) {
    std::string out;
    out.push_back(static_cast<char>(function));
    out.push_back(static_cast<char>(args.size()));
    for (const auto& a : args) {
        out.push_back(static_cast<char>(a.kind));
        out.push_back(static_cast<char>(std::min<std::size_t>(a.text.size(), 255)));
        out += a.text.substr(0, 255);
    }
    return out;
}

} // namespace sb::fuzz
