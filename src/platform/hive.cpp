// Reading and writing Wine's registry text format. Reading accepts everything Wine writes (all escapes,
// "str(N):" strings, "hex(N):" data continued over several lines, "#" lines) and stops at the first line that
// is not well-formed, saying where; writing reproduces Wine's own layout so an unchanged key reads back
// byte for byte and Wine reads our files.
#include "platform/hive.h"

#include "common/text.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>

namespace sb::hive {

// Maps one UTF-16 unit to upper case for the ranges listed here and leaves every other unit,
// surrogates included, unchanged. ASCII, Latin-1 (but not 0xF7), Greek and Cyrillic lower letters
// and fullwidth a to z shift down by a fixed offset; 0xFF maps to 0x178. In 0x100 to 0x17E pairs
// are even-upper, e.g. 0x101 gives 0x100, except in 0x139 to 0x148 and 0x179 to 0x17E, where they
// are odd-upper, e.g. 0x13A gives 0x139; 0x130, 0x131, 0x138 and 0x149 stay.
char16_t foldUnit(char16_t c) {
    if (c < 0x80)
        return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 0x20) : c;
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7)
        return static_cast<char16_t>(c - 0x20);
    if (c == 0xFF)
        return 0x178;
    if (c >= 0x100 && c <= 0x17E) {
        if (c == 0x130 || c == 0x131 || c == 0x138 || c == 0x149)
            return c;
        if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E))
            return (c % 2 == 0) ? static_cast<char16_t>(c - 1) : c;
        return static_cast<char16_t>(c & ~1u);
    }
    if (c >= 0x3B1 && c <= 0x3C9)
        return c == 0x3C2 ? char16_t(0x3A3) : static_cast<char16_t>(c - 0x20);
    if (c >= 0x430 && c <= 0x44F)
        return static_cast<char16_t>(c - 0x20);
    // 0x450 to 0x45F fold to 0x400 to 0x40F, which lie 0x50 below rather than 0x20.
    if (c >= 0x450 && c <= 0x45F)
        return static_cast<char16_t>(c - 0x50);
    if (c >= 0xFF41 && c <= 0xFF5A)
        return static_cast<char16_t>(c - 0x20);
    return c;
}

// Folding is unit by unit, so the folded name has the same length as name; keys and values compare
// by it.
std::u16string foldName(std::u16string_view name) {
    std::u16string out(name);
    for (auto& c : out)
        c = foldUnit(c);
    return out;
}

namespace {

std::int64_t nowSeconds() {
    return static_cast<std::int64_t>(std::time(nullptr));
}

std::string fileTimeHex(std::int64_t unixSeconds) {
    // Converts Unix seconds to a count of 100 ns ticks since 1601, which is 11644473600 seconds
    // before 1970, printed as lowercase hex without leading zeros; e.g. 0 gives 19db1ded53e8000.
    const auto ticks = static_cast<unsigned long long>(unixSeconds + 11644473600LL) * 10000000ULL;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%llx", ticks);
    return buf;
}

bool isHexDigit(char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

int hexValue(char c) {
    // Precondition: c is a hex digit (isHexDigit); any other character gives a meaningless value.
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return c - 'A' + 10;
}

bool isBlank(std::string_view s) {
    // An empty view counts as blank; line feeds are not in the set because lines arrive already
    // split.
    return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || c == '\t' || c == '\r'; });
}

// Appends one UTF-8 encoded character of the file (Wine writes only ASCII, but a hand-edited file may hold
// UTF-8); a byte that does not start valid UTF-8 is taken as Latin-1.
void appendFileChar(std::string_view line, std::size_t& i, std::u16string& out) {
    const auto b0 = static_cast<unsigned char>(line[i]);
    if (b0 < 0x80) {
        out.push_back(b0);
        ++i;
        return;
    }
    // Sequence length from the lead byte: 110xxxxx gives 2, 1110xxxx gives 3, 11110xxx gives 4,
    // anything else 0, which falls to Latin-1. E.g. C3 A9 appends U+00E9, and a lone E9 byte
    // followed by ASCII also appends U+00E9, as Latin-1.
    std::size_t len = (b0 & 0xE0) == 0xC0 ? 2 : (b0 & 0xF0) == 0xE0 ? 3 : (b0 & 0xF8) == 0xF0 ? 4 : 0;
    if (len != 0 && i + len <= line.size()) {
        bool valid = true;
        for (std::size_t k = 1; k < len; ++k)
            valid = valid && (static_cast<unsigned char>(line[i + k]) & 0xC0) == 0x80;
        if (valid) {
            out += utf8ToUtf16(line.substr(i, len));
            i += len;
            return;
        }
    }
    out.push_back(b0);
    ++i;
}

// Reads escaped text from line[i] up to the unescaped terminator and leaves i just past it.
bool decodeEscaped(std::string_view line, std::size_t& i, char terminator, std::u16string& out) {
    // Returns false when the line ends before the terminator or right after a backslash; the
    // caller then reports the line.
    while (i < line.size()) {
        const char c = line[i];
        if (c == terminator) {
            ++i;
            return true;
        }
        if (c != '\\') {
            appendFileChar(line, i, out);
            continue;
        }
        if (++i >= line.size())
            return false;
        const char e = line[i];
        switch (e) {
        case 'a':
            out.push_back(7), ++i;
            break;
        case 'b':
            out.push_back(8), ++i;
            break;
        case 'e':
            out.push_back(27), ++i;
            break;
        case 'f':
            out.push_back(12), ++i;
            break;
        case 'n':
            out.push_back(10), ++i;
            break;
        case 'r':
            out.push_back(13), ++i;
            break;
        case 't':
            out.push_back(9), ++i;
            break;
        case 'v':
            out.push_back(11), ++i;
            break;
        // Up to four hex digits, so \x00e91 reads as U+00E9 followed by '1'; \x with no digit
        // yields a plain x.
        case 'x': {
            ++i;
            unsigned v = 0;
            int digits = 0;
            while (digits < 4 && i < line.size() && isHexDigit(line[i]))
                v = v * 16 + hexValue(line[i++]), ++digits;
            out.push_back(digits ? static_cast<char16_t>(v) : u'x');
            break;
        }
        // Up to three octal digits, so \0 is a zero unit and \101 is 'A'. Any other escaped
        // character stands for itself: a doubled backslash gives one backslash, \" a quote, \] a
        // bracket.
        default:
            if (e >= '0' && e <= '7') {
                unsigned v = 0;
                int digits = 0;
                while (digits < 3 && i < line.size() && line[i] >= '0' && line[i] <= '7')
                    v = v * 8 + (line[i++] - '0'), ++digits;
                out.push_back(static_cast<char16_t>(v));
            } else {
                appendFileChar(line, i, out);
            }
        }
    }
    return false;
}

// Each unit becomes two bytes, low byte first, the layout parse stores string data in.
void appendUnitsLe(std::vector<std::uint8_t>& out, std::u16string_view units) {
    for (char16_t u : units) {
        out.push_back(static_cast<std::uint8_t>(u & 0xFF));
        out.push_back(static_cast<std::uint8_t>(u >> 8));
    }
}

// Reads at most maxDigits hex digits from s[i], advancing i; false when none is there. With 8
// digits the value fits 32 bits exactly.
bool parseHexNumber(std::string_view s, std::size_t& i, std::uint32_t& value, int maxDigits) {
    int digits = 0;
    value = 0;
    while (i < s.size() && isHexDigit(s[i]) && digits < maxDigits)
        value = value * 16 + hexValue(s[i++]), ++digits;
    return digits > 0;
}

// Splits text into lines; each line keeps its start offset so sections can be copied verbatim.
struct Line {
    std::size_t offset;
    std::string_view text; // without "\n" and a trailing "\r"
};

// A final line without a line end is still returned, while a trailing line end adds no empty line:
// "a\r\nb" gives {0, "a"} and {3, "b"}.
std::vector<Line> splitLines(std::string_view text) {
    std::vector<Line> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back({pos, line});
        pos = next;
    }
    return lines;
}

std::vector<std::u16string> splitPath(const std::u16string& path) {
    std::vector<std::u16string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find(u'\\', start);
        if (end == std::u16string::npos)
            end = path.size();
        if (end > start)
            parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// Like Wine, a key gets a section of its own only when something would be lost without one: it was listed in
// the file, holds values or other lines than its time, or has no subkeys that imply it.
bool needsSection(const Key& key) {
    const bool ownLines = std::any_of(key.meta.begin(), key.meta.end(),
                                      [](const std::string& line) { return line.rfind("#time=", 0) != 0; });
    if (key.hasSection || !key.values.empty() || ownLines)
        return true;
    // The root has no parent and gets a section only through its own content; a leaf with nothing
    // else still gets one so it is not lost.
    return key.parent && key.children.empty();
}

// Pre-order: a key before its subkeys, siblings in folded-name order; format places new keys by
// this order.
void collectSections(const Key& key, std::vector<const Key*>& out) {
    if (needsSection(key))
        out.push_back(&key);
    for (const auto& child : key.children)
        collectSections(*child, out);
}

std::string keyPathText(const Key& key) {
    std::vector<const Key*> chain;
    for (const Key* k = &key; k->parent; k = k->parent)
        chain.push_back(k);
    std::string out;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        if (!out.empty())
            out += "\\\\";
        out += escapeText((*it)->name, "[]");
    }
    return out;
}

} // namespace

// children stays sorted by folded name because childFor inserts at the lower bound, so lookup is a
// binary search and ignores case as far as foldUnit folds it.
Key* Key::findChild(std::u16string_view childName) const {
    const std::u16string f = foldName(childName);
    auto it = std::lower_bound(children.begin(), children.end(), f,
                               [](const std::unique_ptr<Key>& k, const std::u16string& v) { return k->folded < v; });
    return (it != children.end() && (*it)->folded == f) ? it->get() : nullptr;
}

Key* Key::childFor(std::u16string_view childName) {
    std::u16string f = foldName(childName);
    auto it = std::lower_bound(children.begin(), children.end(), f,
                               [](const std::unique_ptr<Key>& k, const std::u16string& v) { return k->folded < v; });
    if (it != children.end() && (*it)->folded == f)
        return it->get();
    // A new child keeps the spelling it was first asked for; later lookups with other cases find
    // it through folded.
    auto key = std::make_unique<Key>();
    key->name = std::u16string(childName);
    key->folded = std::move(f);
    key->parent = this;
    return children.insert(it, std::move(key))->get();
}

bool Key::removeChild(std::u16string_view childName) {
    const std::u16string f = foldName(childName);
    auto it = std::lower_bound(children.begin(), children.end(), f,
                               [](const std::unique_ptr<Key>& k, const std::u16string& v) { return k->folded < v; });
    if (it == children.end() || (*it)->folded != f)
        return false;
    // Erasing the owning pointer destroys the whole subtree, so pointers into it must not be used
    // afterwards.
    children.erase(it);
    return true;
}

Value* Key::findValue(std::u16string_view valueName) {
    const std::u16string f = foldName(valueName);
    // A linear search over values, which keep file order so format writes them back where they
    // were.
    for (auto& v : values)
        if (v.folded == f)
            return &v;
    return nullptr;
}

// Marks the key for regeneration and restamps it: stamp becomes " <seconds>" for the header, and
// the first #time= line is replaced, or a new one is put first. E.g. at Unix time 0 the line is
// #time=19db1ded53e8000.
void Key::touch() {
    dirty = true;
    const std::int64_t now = nowSeconds();
    stamp = " " + std::to_string(now);
    const std::string timeLine = "#time=" + fileTimeHex(now);
    for (auto& line : meta) {
        if (line.rfind("#time=", 0) == 0) {
            line = timeLine;
            return;
        }
    }
    meta.insert(meta.begin(), timeLine);
}

Hive::Hive()
    : m_root(std::make_unique<Key>()) {}

Key* Hive::find(const std::vector<std::u16string>& path) const {
    Key* key = m_root.get();
    for (const auto& part : path) {
        key = key->findChild(part);
        if (!key)
            return nullptr;
    }
    return key;
}

// Only missing keys are created and touched; existing keys on the path stay unchanged. *created is
// only ever set to true, so the caller must start it false.
Key* Hive::create(const std::vector<std::u16string>& path, bool* created) {
    Key* key = m_root.get();
    for (const auto& part : path) {
        Key* child = key->findChild(part);
        if (!child) {
            child = key->childFor(part);
            child->touch();
            if (created)
                *created = true;
        }
        key = child;
    }
    return key;
}

// Replaces the whole hive. After the header line, comments join the current key's meta, a header
// switches the current key, and other lines must be its values. Parsing stops at the first bad
// line with its 1-based number; what came before stays in the hive.
ParseResult Hive::parse(std::string_view text) {
    m_root = std::make_unique<Key>();
    m_preamble.clear();
    ParseResult result;
    const auto fail = [&](std::size_t lineIndex, std::string reason) {
        result.ok = false;
        result.badLine = lineIndex + 1;
        result.reason = std::move(reason);
    };

    const std::vector<Line> lines = splitLines(text);
    if (lines.empty())
        return result; // an empty file is an empty hive
    if (lines[0].text != "WINE REGISTRY Version 2") {
        fail(0, "it does not start with the line \"WINE REGISTRY Version 2\"");
        return result;
    }

    Key* current = nullptr;
    std::size_t sectionStart = 0;
    std::int64_t sectionCount = 0;
    // Offset of the first section header; everything before it, blank and comment lines included,
    // is kept as the preamble.
    std::size_t preambleEnd = text.size();

    // Stores the section's exact text, from its header up to the next header or the end, blank
    // lines included, unless a later line marked the key dirty; format copies it back unchanged.
    const auto closeSection = [&](std::size_t endOffset) {
        if (current && !current->dirty)
            current->rawText = std::string(text.substr(sectionStart, endOffset - sectionStart));
    };

    std::size_t li = 1;
    for (; li < lines.size(); ++li) {
        const std::string_view line = lines[li].text;
        if (line.find('\0') != std::string_view::npos) {
            fail(li, "it holds a zero byte");
            break;
        }
        if (isBlank(line))
            continue;
        const char first = line[0];
        if (first == ';' || first == '#') {
            // Comments before the first key belong to no key and survive only as part of the
            // preamble.
            if (current)
                current->meta.emplace_back(line);
            continue;
        }
        if (first == '[') {
            std::size_t i = 1;
            std::u16string pathText;
            if (!decodeEscaped(line, i, ']', pathText)) {
                fail(li, "a key name has no closing \"]\"");
                break;
            }
            std::string_view rest = line.substr(i);
            std::size_t r = 0;
            while (r < rest.size() && (rest[r] == ' ' || rest[r] == '\t'))
                ++r;
            // After ']' only blanks, a decimal stamp and blanks may follow; the whole rest,
            // leading blank included, becomes the key's stamp.
            while (r < rest.size() && std::isdigit(static_cast<unsigned char>(rest[r])))
                ++r;
            if (!isBlank(rest.substr(r))) {
                fail(li, "unexpected text after a key name");
                break;
            }
            if (!current)
                preambleEnd = lines[li].offset;
            closeSection(lines[li].offset);
            const std::vector<std::u16string> parts = splitPath(pathText);
            if (parts.size() > kMaxKeyDepth) {
                fail(li, "a key path is deeper than " + std::to_string(kMaxKeyDepth) + " levels");
                break;
            }
            Key* key = m_root.get();
            for (const auto& part : parts)
                key = key->childFor(part);
            // A key listed twice keeps its first fileOrder, and dirty makes format rebuild it from
            // the merged content instead of its raw text.
            if (key->hasSection) {
                key->dirty = true; // a key listed twice is merged and written once
            } else {
                key->hasSection = true;
                key->fileOrder = sectionCount;
                key->dirty = false;
            }
            ++sectionCount;
            key->stamp = std::string(rest);
            current = key;
            sectionStart = lines[li].offset;
            continue;
        }
        if (first != '@' && first != '"') {
            fail(li, "the line is neither a key, a value nor a comment");
            break;
        }
        if (!current) {
            fail(li, "a value comes before any key");
            break;
        }

        // A value line: name, "=", data.
        Value value;
        std::size_t i = 1;
        if (first == '"' && !decodeEscaped(line, i, '"', value.name)) {
            fail(li, "a value name has no closing quote");
            break;
        }
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        if (i >= line.size() || line[i] != '=') {
            fail(li, "a value name is not followed by \"=\"");
            break;
        }
        ++i;
        std::string_view data = line.substr(i);
        bool good = true;
        std::string why;
        // Quoted data: type 1 with the text stored as UTF-16LE plus a terminating zero unit; e.g.
        // "ab" gives 61 00 62 00 00 00.
        if (!data.empty() && data[0] == '"') {
            std::size_t p = 1;
            std::u16string s;
            good = decodeEscaped(data, p, '"', s) && isBlank(data.substr(p));
            why = "a string value is not closed";
            value.type = 1;
            s.push_back(0);
            appendUnitsLe(value.data, s);
        } else if (data.rfind("str(", 0) == 0) {
            std::size_t p = 4;
            std::u16string s;
            // str(N): takes N in hex as the type, e.g. str(2):"x" gives type 2 with the same
            // string layout.
            good = parseHexNumber(data, p, value.type, 8) && data.substr(p, 3) == "):\"";
            if (good) {
                p += 3;
                good = decodeEscaped(data, p, '"', s) && isBlank(data.substr(p));
            }
            why = "a string value is not well-formed";
            s.push_back(0);
            appendUnitsLe(value.data, s);
        } else if (data.rfind("dword:", 0) == 0) {
            std::size_t p = 6;
            std::uint32_t v = 0;
            good = parseHexNumber(data, p, v, 8) && isBlank(data.substr(p));
            why = "a dword value is not well-formed";
            value.type = 4;
            // Stored little-endian: dword:00000102 gives 02 01 00 00.
            for (int k = 0; k < 4; ++k)
                value.data.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
        } else if (data.rfind("hex", 0) == 0) {
            std::size_t p = 3;
            value.type = 3;
            // Plain hex: is type 3; hex(N): sets type N, e.g. hex(7): gives 7.
            if (data.substr(p, 1) == "(") {
                ++p;
                good = parseHexNumber(data, p, value.type, 8) && data.substr(p, 1) == ")";
                ++p;
            }
            good = good && data.substr(p, 1) == ":";
            ++p;
            why = "hex data are not well-formed";
            std::string_view rest = good ? data.substr(p) : std::string_view{};
            while (good) {
                std::size_t q = 0;
                while (q < rest.size() && (rest[q] == ' ' || rest[q] == '\t'))
                    ++q;
                if (q >= rest.size() || isBlank(rest.substr(q)))
                    break;
                // A backslash with only blanks after it continues the data on the next line; li
                // advances too, so the outer loop does not read that line again.
                if (rest[q] == '\\' && isBlank(rest.substr(q + 1))) {
                    if (li + 1 >= lines.size()) {
                        good = false;
                        why = "hex data are continued past the end of the file";
                        break;
                    }
                    rest = lines[++li].text;
                    continue;
                }
                if (!isHexDigit(rest[q])) {
                    good = false;
                    break;
                }
                // A byte is one or two hex digits; a single digit such as a gives the byte 0x0a.
                unsigned byte = hexValue(rest[q++]);
                if (q < rest.size() && isHexDigit(rest[q]))
                    byte = byte * 16 + hexValue(rest[q++]);
                value.data.push_back(static_cast<std::uint8_t>(byte));
                while (q < rest.size() && (rest[q] == ' ' || rest[q] == '\t'))
                    ++q;
                // After a byte comes a comma, a continuation backslash or the end; anything else
                // is an error.
                if (q < rest.size() && rest[q] == ',')
                    ++q;
                else if (q < rest.size() && rest[q] != '\\' && !isBlank(rest.substr(q))) {
                    good = false;
                    break;
                }
                rest = rest.substr(q);
            }
        } else {
            good = false;
            why = "the value's data have an unknown form";
        }
        if (!good) {
            fail(li, why);
            break;
        }
        value.folded = foldName(value.name);
        // A value named twice keeps the first one's place and the last one's data, and the key is
        // marked dirty so its raw text is not reused.
        if (Value* existing = current->findValue(value.name)) {
            existing->type = value.type;
            existing->data = std::move(value.data);
            current->dirty = true;
        } else {
            current->values.push_back(std::move(value));
        }
    }

    // A final line without a line end fails only when it is not blank and the file read well so
    // far; badLine then points at that last line.
    if (result.ok && !text.empty() && text.back() != '\n' && !isBlank(lines.back().text)) {
        // Wine and this library end every file with a line end; a last line without one was cut off.
        result.ok = false;
        result.badLine = lines.size();
        result.reason = "the last line has no line end, so the file looks cut off";
    }
    if (result.ok) {
        closeSection(text.size());
    } else if (current) {
        current->dirty = true;
    }
    m_preamble = std::string(text.substr(0, std::min(preambleEnd, text.size())));
    // With no section at all the whole text is the preamble, e.g. a file holding only the header
    // line.
    if (!current && result.ok)
        m_preamble = std::string(text);
    return result;
}

std::string escapeText(std::u16string_view text, std::string_view extraEscapes) {
    // The letters match those decodeEscaped reads as letter escapes; '.' marks control codes
    // written in octal instead.
    static const char escapes[33] = ".......abtnvfr.............e....";
    std::string out;
    out.reserve(text.size());
    char buf[16];
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        const bool hasNext = i + 1 < text.size();
        if (c > 127) {
            // Only an ASCII hex digit after the escape could be read as part of it.
            const bool pad = hasNext && text[i + 1] < 128 && isHexDigit(static_cast<char>(text[i + 1]));
            // Padding to four digits stops decodeEscaped, which reads at most four, from taking
            // the next character: U+00E9 followed by 1 gives \x00e91, alone \xe9.
            std::snprintf(buf, sizeof buf, pad ? "\\x%04x" : "\\x%x", static_cast<unsigned>(c));
            out += buf;
        } else if (c < 32) {
            if (escapes[c] != '.') {
                out += '\\';
                out += escapes[c];
            } else {
                // The same for octal: code 1 followed by '5' gives \0015, alone \1.
                const bool pad = hasNext && text[i + 1] >= u'0' && text[i + 1] <= u'7';
                std::snprintf(buf, sizeof buf, pad ? "\\%03o" : "\\%o", static_cast<unsigned>(c));
                out += buf;
            }
        } else {
            const char ch = static_cast<char>(c);
            // A backslash is always escaped, and so are the caller's extra characters: the quote
            // for values, the brackets for key paths.
            if (ch == '\\' || extraEscapes.find(ch) != std::string_view::npos)
                out += '\\';
            out += ch;
        }
    }
    return out;
}

std::string formatValue(const Value& value) {
    std::string out;
    if (value.name.empty())
        out = "@=";
    else
        out = "\"" + escapeText(value.name, "\"") + "\"=";
    const auto& d = value.data;
    const std::uint32_t t = value.type;
    char buf[32];
    // String types 1, 2 and 7 are written as text only when the data are whole UTF-16 units ending
    // in a zero unit; that zero is dropped here and restored on reading. Other data of these types
    // fall through to hex(N).
    if ((t == 1 || t == 2 || t == 7) && d.size() >= 2 && d.size() % 2 == 0 && d[d.size() - 1] == 0 &&
        d[d.size() - 2] == 0) {
        std::u16string units;
        for (std::size_t k = 0; k + 2 < d.size(); k += 2)
            units.push_back(static_cast<char16_t>(d[k] | (d[k + 1] << 8)));
        if (t != 1) {
            std::snprintf(buf, sizeof buf, "str(%x):", t);
            out += buf;
        }
        out += '"' + escapeText(units, "\"") + '"';
        return out;
    }
    // A type 4 value prints as dword only with exactly four bytes; otherwise it falls through to
    // hex(4).
    if (t == 4 && d.size() == 4) {
        std::snprintf(buf, sizeof buf, "dword:%08x", static_cast<unsigned>(d[0] | d[1] << 8 | d[2] << 16 | d[3] << 24));
        return out + buf;
    }
    if (t == 3)
        out += "hex:";
    else {
        std::snprintf(buf, sizeof buf, "hex(%x):", t);
        out += buf;
    }
    // column counts from the start of the line, name included; once a comma takes it past 76 the
    // line continues with a backslash and a two-space indent, which parse reads back.
    std::size_t column = out.size();
    for (std::size_t k = 0; k < d.size(); ++k) {
        std::snprintf(buf, sizeof buf, "%02x", d[k]);
        out += buf;
        column += 2;
        if (k + 1 < d.size()) {
            out += ',';
            if (++column > 76) {
                out += "\\\n  ";
                column = 2;
            }
        }
    }
    return out;
}

std::string formatSection(const Key& key) {
    // stamp starts with whatever followed ']' in the file, or with the space touch puts first.
    std::string out = "[" + keyPathText(key) + "]" + key.stamp + "\n";
    for (const auto& line : key.meta)
        out += line + "\n";
    for (const auto& value : key.values)
        out += formatValue(value) + "\n";
    return out;
}

// Used by format when the hive has no preamble, e.g. a hive that was never parsed.
std::string standardPreamble(std::string_view relativeTo) {
    std::string out = "WINE REGISTRY Version 2\n;; All keys relative to ";
    out += relativeTo;
    out += "\n\n#arch=win64\n";
    return out;
}

std::string Hive::format() const {
    std::vector<const Key*> sections;
    collectSections(*m_root, sections);

    // Keys read from the file keep their place; a new key follows the key before it in tree order.
    struct Placed {
        std::int64_t anchor;
        std::size_t seq;
        const Key* key;
    };
    std::vector<Placed> placed;
    placed.reserve(sections.size());
    // -1 puts new keys that come before every file key in pre-order ahead of all of them.
    std::int64_t anchor = -1;
    for (std::size_t s = 0; s < sections.size(); ++s) {
        const Key* key = sections[s];
        // File keys sort by their original order with seq 0; any other key takes the anchor of the
        // last file key before it in pre-order, and seq s+1 keeps such keys after that key and in
        // tree order. E.g. file keys A (0) and C (1) with a new B between give A (0,0), B (0,s+1),
        // C (1,0).
        if (key->hasSection && key->fileOrder >= 0) {
            anchor = key->fileOrder;
            placed.push_back({anchor, 0, key});
        } else {
            placed.push_back({anchor, s + 1, key});
        }
    }
    std::stable_sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) {
        return a.anchor != b.anchor ? a.anchor < b.anchor : a.seq < b.seq;
    });

    std::string out = m_preamble;
    if (out.empty())
        out = standardPreamble("REGISTRY");
    if (out.back() != '\n')
        out += '\n';
    for (const auto& p : placed) {
        // A blank line goes before each section unless the text already ends with one; raw
        // sections carry their trailing blank lines, so an unchanged file gets no extra padding.
        if (out.size() < 2 || out.compare(out.size() - 2, 2, "\n\n") != 0)
            out += '\n';
        // An unchanged section is copied byte for byte; a dirty or new one is rebuilt by
        // formatSection.
        if (!p.key->dirty && !p.key->rawText.empty()) {
            out += p.key->rawText;
            if (out.back() != '\n')
                out += '\n';
        } else {
            out += formatSection(*p.key);
        }
    }
    return out;
}

} // namespace sb::hive
