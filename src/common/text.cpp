// UTF-8 <-> UTF-16 conversions written out by hand so that malformed input has one defined result.
#include "common/text.h"

namespace sb {

namespace {

// The Unicode replacement character, put wherever input cannot be converted as it stands.
constexpr char32_t kReplacement = 0xFFFD;

// Encodes cp in one to four bytes chosen by its range; U+00E9 lies below 0x800 and so takes two
// bytes, 0xC0|(0xE9>>6) = C3 and 0x80|(0xE9&0x3F) = A9. Every caller passes at most U+10FFFF.
void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// One code point decoded at text[i]: its value and how many bytes it took, or, when the bytes there are no
// valid UTF-8, how many of them a replacement character stands for.
struct Decoded {
    char32_t cp = kReplacement;
    std::size_t length = 1;
    bool valid = false;
};

// The lead byte fixes how many continuation bytes follow and the smallest value that length may
// hold; a stray continuation byte or a byte from F8 up as lead gives the default one-byte
// replacement.
Decoded decodeAt(std::string_view text, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    int extra = 0;
    char32_t cp = 0;
    char32_t minimum = 0;
    if (b0 < 0x80)
        return {b0, 1, true};
    if ((b0 & 0xE0) == 0xC0)
        extra = 1, cp = b0 & 0x1F, minimum = 0x80;
    else if ((b0 & 0xF0) == 0xE0)
        extra = 2, cp = b0 & 0x0F, minimum = 0x800;
    else if ((b0 & 0xF8) == 0xF0)
        extra = 3, cp = b0 & 0x07, minimum = 0x10000;
    else
        return {};
    // The last continuation byte must lie inside text, so a sequence cut short by the end is
    // replaced one byte at a time.
    if (i + extra >= text.size())
        return {};
    for (int k = 1; k <= extra; ++k) {
        const auto b = static_cast<unsigned char>(text[i + k]);
        // A missing continuation byte ends the attempt after one byte, so the byte that broke the
        // sequence is decoded afresh as a lead byte.
        if ((b & 0xC0) != 0x80)
            return {};
        cp = (cp << 6) | (b & 0x3F);
    }
    const auto length = static_cast<std::size_t>(extra) + 1;
    // Overlong forms, values past U+10FFFF and surrogate values decode fully but are refused as a
    // whole: C0 80 gives one replacement of length 2, not two.
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return {kReplacement, length, false};
    return {cp, length, true};
}

// Decodes one code point starting at text[i] and advances i past it.
char32_t nextCodePoint(std::string_view text, std::size_t& i) {
    const Decoded d = decodeAt(text, i);
    i += d.length;
    return d.valid ? d.cp : kReplacement;
}

// Values from 0x10000 split into a surrogate pair: U+1F600 minus 0x10000 is 0xF600, whose top ten
// bits 0x3D give D83D and low ten bits 0x200 give DE00.
void appendUtf16(std::u16string& out, char32_t cp) {
    if (cp >= 0x10000) {
        out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
        out.push_back(static_cast<char16_t>(cp));
    }
}

// The lone low surrogates U+DC80..U+DCFF stand for the bytes 0x80..0xFF that are no valid UTF-8.
constexpr char16_t kByteEscape = 0xDC00;

// Calls emit(code point) for each code point and lone(unit) for each unpaired surrogate.
template <typename Emit, typename Lone> void forEachUtf16CodePoint(std::u16string_view text, Emit emit, Lone lone) {
    // A high surrogate pairs only with a low one directly after it; a low one first, or a high one
    // at the end or before anything else, goes to lone.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t u = text[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            emit(0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00));
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            lone(u);
        } else {
            emit(u);
        }
    }
}

} // namespace

std::u16string utf8ToUtf16(std::string_view text) {
    std::u16string out;
    // Each UTF-8 byte yields at most one UTF-16 unit (four bytes give two units), so this
    // reservation is never outgrown.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();)
        appendUtf16(out, nextCodePoint(text, i));
    return out;
}

std::string utf16ToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    forEachUtf16CodePoint(
        text, [&](char32_t cp) { appendUtf8(out, cp); }, [&](char16_t) { appendUtf8(out, kReplacement); });
    return out;
}

std::u16string utf8ToUtf16KeepingBytes(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const Decoded d = decodeAt(text, i);
        if (d.valid) {
            appendUtf16(out, d.cp);
            i += d.length;
        } else {
            // Only the lead byte of an invalid sequence is escaped and decoding resumes at the
            // next byte, so C0 80 becomes DCC0 DC80 and each byte comes back unchanged; such a
            // byte is always 0x80 or above, as lower bytes always decode.
            out.push_back(static_cast<char16_t>(kByteEscape | static_cast<unsigned char>(text[i])));
            ++i;
        }
    }
    return out;
}

std::string utf16ToUtf8KeepingBytes(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    forEachUtf16CodePoint(
        text, [&](char32_t cp) { appendUtf8(out, cp); },
        [&](char16_t unit) {
            // Only DC80..DCFF turn back into bytes; any other lone surrogate becomes U+FFFD as in
            // utf16ToUtf8.
            if (unit >= kByteEscape + 0x80 && unit <= kByteEscape + 0xFF)
                out.push_back(static_cast<char>(unit & 0xFF));
            else
                appendUtf8(out, kReplacement);
        });
    return out;
}

std::vector<std::uint8_t> utf8ToUtf16LeBytes(std::string_view text) {
    const std::u16string wide = utf8ToUtf16(text);
    std::vector<std::uint8_t> out;
    out.reserve(wide.size() * 2);
    // Low byte first, whatever the host order.
    for (char16_t u : wide) {
        out.push_back(static_cast<std::uint8_t>(u & 0xFF));
        out.push_back(static_cast<std::uint8_t>(u >> 8));
    }
    return out;
}

std::string utf16LeBytesToUtf8(const std::uint8_t* bytes, std::size_t byteCount) {
    std::u16string wide;
    wide.reserve(byteCount / 2);
    // Bytes pair up low first; an odd last byte is ignored, and unpaired surrogates in the result
    // become U+FFFD.
    for (std::size_t i = 0; i + 1 < byteCount; i += 2)
        wide.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
    return utf16ToUtf8(wide);
}

// Only A-Z change, so bytes from 0x80 up, and with them any UTF-8 sequence, stay intact.
std::string asciiLower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Texts of different sizes differ at once; otherwise each byte pair is compared after folding A-Z
// alone.
bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

std::string oneLine(std::string_view text) {
    static const char* hex = "0123456789abcdef";
    auto escape = [](std::string& out, unsigned char c) {
        out += "\\x";
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 15]);
    };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // U+202A..U+202E are E2 80 AA..AE in UTF-8, U+2066..U+2069 are E2 81 A6..A9.
        if (c == 0xE2 && i + 2 < text.size()) {
            const auto c1 = static_cast<unsigned char>(text[i + 1]);
            const auto c2 = static_cast<unsigned char>(text[i + 2]);
            // The check needs two bytes after E2; an E2 nearer the end falls through and is kept,
            // being no control byte.
            if ((c1 == 0x80 && c2 >= 0xAA && c2 <= 0xAE) || (c1 == 0x81 && c2 >= 0xA6 && c2 <= 0xA9)) {
                escape(out, c);
                escape(out, c1);
                escape(out, c2);
                i += 2;
                continue;
            }
        }
        // Bytes from 0x80 up pass as they are, so UTF-8 other than the listed controls is kept; a
        // tab becomes \x09.
        if (c < 0x20 || c == 0x7F)
            escape(out, c);
        else
            out.push_back(static_cast<char>(c));
    }
    return out;
}

} // namespace sb
