// Text conversions. Inside the programs text is UTF-8 std::string; UTF-16 appears only where a byte format
// demands it (registry value names and string data, one field of the scheduler's settings file).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sb {

// Invalid UTF-8 sequences become U+FFFD; nothing is dropped silently.
std::u16string utf8ToUtf16(std::string_view text);
// Unpaired surrogates become U+FFFD.
std::string utf16ToUtf8(std::u16string_view text);

// The same for texts that must come back byte for byte, such as a file name, which on Linux may be any bytes:
// each byte that is not part of valid UTF-8 becomes the unpaired surrogate U+DC80..U+DCFF (0x80 -> U+DC80),
// and turns back into that byte. Valid UTF-8 converts as above; other unpaired surrogates become U+FFFD.
std::u16string utf8ToUtf16KeepingBytes(std::string_view text);
std::string utf16ToUtf8KeepingBytes(std::u16string_view text);

// UTF-16LE byte forms, independent of the host byte order.
std::vector<std::uint8_t> utf8ToUtf16LeBytes(std::string_view text);
std::string utf16LeBytesToUtf8(const std::uint8_t* bytes, std::size_t byteCount);

// A stored text on one output line: control characters (which could end the line, split a column or drive the
// terminal) and the Unicode bidirectional controls U+202A..U+202E and U+2066..U+2069 (which could make the line
// read in another order than it is stored) become \xHH, byte by byte, two lower-case hex digits each;
// everything else, backslashes included, stays as stored.
std::string oneLine(std::string_view text);

// ASCII-only case folding: registry names and environment names compare this way.
std::string asciiLower(std::string_view text);
bool iequals(std::string_view a, std::string_view b);

} // namespace sb
