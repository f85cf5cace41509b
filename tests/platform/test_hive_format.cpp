// The registry files written by Wine itself are read exactly, and written back the way Wine writes them.
#include "platform/hive.h"
#include "reg_test_util.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace sb::test {
namespace {

// The fixture's Wine prefix, holding the system.reg, user.reg and userdef.reg that the WineFile
// cases read.
const std::string kPrefix = std::string(STOWBOX_FIXTURES_DIR) + "/wine-prefix";

// One value the fixture must hold: where it is, its type and its exact stored bytes.
struct FixtureValue {
    HKEY root;
    const char* path;
    const char* name;
    std::uint32_t type;
    Bytes data;
};

// Both ends are included: range(0, 0x3f) gives the 64 bytes 0 through 63.
Bytes range(int from, int to) {
    Bytes out;
    for (int i = from; i <= to; ++i)
        out.push_back(static_cast<std::uint8_t>(i));
    return out;
}

std::vector<FixtureValue> fixtureValues() {
    const char* key = "Software\\StowboxFixture";
    // Covers the default (empty) name, every string and number type, escaped quotes and
    // backslashes, non-ASCII text, empty data, nested keys with awkward names, and a value under
    // each of the five roots. The multi-string gets an explicit length of 14 so its inner zeros
    // survive, and sz then adds one more terminator.
    return {
        {HKEY_CURRENT_USER, key, "", REG_SZ, sz(u"default value")},
        {HKEY_CURRENT_USER, key, "Text", REG_SZ, sz(u"plain text")},
        {HKEY_CURRENT_USER, key, "Quote", REG_SZ, sz(u"say \"hi\" \\ back\\slash")},
        {HKEY_CURRENT_USER, key, "Unicode", REG_SZ, sz(u"Gr\u00fc\u00dfe \u2013 \u65e5\u672c\u8a9e \u2713")},
        {HKEY_CURRENT_USER, key, "Expand", REG_EXPAND_SZ, sz(u"%USERPROFILE%\\Documents")},
        {HKEY_CURRENT_USER, key, "Multi", REG_MULTI_SZ, sz(std::u16string(u"one\0two\0three\0", 14))},
        {HKEY_CURRENT_USER, key, "Dword", REG_DWORD, le(4294967295u, 4)},
        {HKEY_CURRENT_USER, key, "Qword", REG_QWORD, le(1234567890123ull, 8)},
        {HKEY_CURRENT_USER, key, "Binary", REG_BINARY, range(0, 0x3f)},
        {HKEY_CURRENT_USER, key, "Empty", REG_SZ, sz(u"")},
        {HKEY_CURRENT_USER, "Software\\StowboxFixture\\Sub Key", "None", REG_NONE, Bytes{0, 0}},
        {HKEY_CURRENT_USER, "Software\\StowboxFixture\\Sub Key\\Deeper", "Name with = and ; and ]", REG_SZ, sz(u"x")},
        {HKEY_LOCAL_MACHINE, key, "Machine", REG_DWORD, le(7, 4)},
        {HKEY_CLASSES_ROOT, ".stowboxfixture", "", REG_SZ, sz(u"StowboxFixtureFile")},
        {HKEY_CURRENT_CONFIG, "Software\\Fonts", "LogPixels", REG_DWORD, le(96, 4)},
        {HKEY_USERS, ".Default\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders", "AppData",
         REG_EXPAND_SZ, sz(u"%USERPROFILE%\\AppData\\Roaming")},
    };
}

// Tests read a copy: nothing may ever write into the fixture itself.
struct FixtureCopy {
    TempDir dir;
    // The constructor body runs after both members are built, so the variable already names the
    // folder when the copy lands in it.
    FixtureCopy() { std::filesystem::copy(kPrefix, dir.path(), std::filesystem::copy_options::recursive); }
    ScopedEnv env{"STOWBOX_REGISTRY", dir.str()};
};

TEST(WineFixture, EveryListedValueReadsExactly) {
    FixtureCopy copy;
    for (const auto& v : fixtureValues()) {
        // Names the key and value in any failure, since one test covers every value.
        SCOPED_TRACE(std::string(v.path) + " : " + v.name);
        const Read r = query(v.root, v.path, v.name);
        ASSERT_EQ(r.status, ERROR_SUCCESS);
        EXPECT_EQ(r.type, v.type);
        EXPECT_EQ(r.data, v.data);
    }
}

TEST(WineFixture, ValuesEnumerateInFileOrderAndSubkeysCaseInsensitively) {
    FixtureCopy copy;
    // The listed order here is the order the file writes the values in.
    EXPECT_EQ(valueNames(HKEY_CURRENT_USER, "Software\\StowboxFixture"),
              (std::vector<std::string>{"", "Binary", "Dword", "Empty", "Expand", "Multi", "Quote", "Qword", "Text",
                                        "Unicode"}));
    // The path is written in other cases than the stored StowboxFixture, so a match proves lookups
    // fold case.
    EXPECT_EQ(subkeys(HKEY_CURRENT_USER, "SOFTWARE\\stowboxfixture"), (std::vector<std::string>{"Sub Key"}));
    EXPECT_EQ(subkeys(HKEY_USERS, ""), (std::vector<std::string>{".Default"}));
    // HKEY_CLASSES_ROOT is Software\Classes of the machine hive: its subkeys are the same, in the same order.
    EXPECT_EQ(subkeys(HKEY_CLASSES_ROOT, ""), subkeys(HKEY_LOCAL_MACHINE, "Software\\Classes"));
    const auto names = subkeys(HKEY_CLASSES_ROOT, "");
    // More than 100 names keeps an empty or cut-short list from passing the order check trivially.
    ASSERT_GT(names.size(), 100u);
    for (std::size_t i = 1; i < names.size(); ++i) {
        // Each byte is widened to one UTF-16 unit before folding. Strict less-than also rejects
        // two adjacent names that fold alike.
        const auto a = hive::foldName(std::u16string(names[i - 1].begin(), names[i - 1].end()));
        const auto b = hive::foldName(std::u16string(names[i].begin(), names[i].end()));
        EXPECT_LT(a, b) << names[i - 1] << " / " << names[i];
    }
}

// The parameter is a registry file name inside the fixture prefix.
class WineFile : public ::testing::TestWithParam<const char*> {};

// Unchanged, every key is written back with the text it was read with.
TEST_P(WineFile, WritesBackUnchangedByteForByte) {
    const std::string text = readFile(kPrefix + "/" + GetParam());
    hive::Hive hive;
    // Nothing is changed after parsing, so equality shows that no byte of the file is lost or
    // added on the way through.
    const auto result = hive.parse(text);
    ASSERT_TRUE(result.ok) << result.badLine << ": " << result.reason;
    EXPECT_EQ(hive.format(), text);
}

// Formatting every key from its parsed values gives Wine's own text: our writer writes what Wine writes.
TEST_P(WineFile, FormatsEveryKeyAsWineDoes) {
    const std::string text = readFile(kPrefix + "/" + GetParam());
    hive::Hive hive;
    ASSERT_TRUE(hive.parse(text).ok);
    // An explicit stack visits the root and every descendant once without recursion, so no key
    // keeps its read text.
    std::vector<hive::Key*> stack{&hive.root()};
    while (!stack.empty()) {
        hive::Key* key = stack.back();
        stack.pop_back();
        key->dirty = true;
        for (auto& child : key->children)
            stack.push_back(child.get());
    }
    EXPECT_EQ(hive.format(), text);
}

INSTANTIATE_TEST_SUITE_P(Files, WineFile, ::testing::Values("system.reg", "user.reg", "userdef.reg"));

// A string's characters, and the escaped form expected between the quotes of a written REG_SZ.
struct EscapeCase {
    std::u16string text;
    const char* written;
};

class HiveEscape : public ::testing::TestWithParam<EscapeCase> {};

// Each case is written as Wine writes it, and reads back to the same text.
TEST_P(HiveEscape, WritesAndReadsBack) {
    const auto& c = GetParam();
    hive::Value value;
    value.name = u"n";
    value.type = REG_SZ;
    value.data = sz(c.text);
    EXPECT_EQ(hive::formatValue(value), std::string("\"n\"=\"") + c.written + "\"");

    hive::Hive hive;
    // A minimal file, a header then key K, is enough for the parser to read the written value
    // back.
    ASSERT_TRUE(hive.parse(std::string("WINE REGISTRY Version 2\n\n[K] 1\n") + hive::formatValue(value) + "\n").ok);
    const hive::Key* key = hive.find({u"K"});
    ASSERT_NE(key, nullptr);
    ASSERT_EQ(key->values.size(), 1u);
    EXPECT_EQ(key->values[0].data, value.data);
}

// Non-ASCII units are written as \x with hex digits, padded to four when the next character is a
// hex digit: ß before e gives \x00dfe, but before g gives \xdfg. Control characters go out in
// octal, padded to three digits before a digit, so a zero then 1 gives \0001. Brackets, = and ;
// stay as they are, and a character beyond U+FFFF becomes its two surrogate units. The split
// u"a\0" u"1" literal stops the 1 from joining the C++ octal escape itself.
INSTANTIATE_TEST_SUITE_P(Cases, HiveEscape,
                         ::testing::Values(EscapeCase{u"plain", "plain"}, EscapeCase{u"q\"b\\", "q\\\"b\\\\"},
                                           EscapeCase{u"\u00fc\u00df", "\\xfc\\xdf"},
                                           EscapeCase{u"\u00dfe", "\\x00dfe"}, EscapeCase{u"\u00df1", "\\x00df1"},
                                           EscapeCase{u"\u00dfg", "\\xdfg"}, EscapeCase{u"\u00fc\u0131", "\\xfc\\x131"},
                                           EscapeCase{u"a\nb\tc\rd", "a\\nb\\tc\\rd"},
                                           EscapeCase{std::u16string(u"a\0b", 3), "a\\0b"},
                                           EscapeCase{std::u16string(u"a\0"
                                                                     u"1",
                                                                     3),
                                                      "a\\0001"},
                                           EscapeCase{u"\x1f", "\\37"}, EscapeCase{u"[x]=;", "[x]=;"},
                                           EscapeCase{u"\U0001F600", "\\xd83d\\xde00"}));

// The input uses CRLF line ends and a ;; comment line. The header text [A\\B\]C] uses a doubled
// backslash as the separator and \] as a literal ], naming key B]C under A.
TEST(HiveParse, ReadsFormsWineAccepts) {
    hive::Hive hive;
    // \101 in octal, \x42 and \x0043 each give one letter, spelling ABC. dword:1 needs no leading
    // zeros. hex(b) sets REG_QWORD, and a trailing backslash continues its bytes on the next line,
    // with spaces around commas allowed. hex: with nothing gives empty data, and raw UTF-8 bytes
    // in a string are decoded.
    const auto result = hive.parse("WINE REGISTRY Version 2\r\n"
                                   ";; comment\r\n"
                                   "\r\n"
                                   "[A\\\\B\\]C] 1700000000\r\n"
                                   "#class=\"cls\"\r\n"
                                   "\"oct\"=\"\\101\\x42\\x0043\"\r\n"
                                   "\"d\"=dword:1\r\n"
                                   "\"h\"=hex(b):01,02,\\\r\n"
                                   "  03 , 04\r\n"
                                   "\"e\"=hex:\r\n"
                                   "\"utf8\"=\"\xc3\xbc\"\r\n");
    ASSERT_TRUE(result.ok) << result.badLine << ": " << result.reason;
    hive::Key* key = hive.find({u"A", u"B]C"});
    ASSERT_NE(key, nullptr);
    // A # line inside a key is kept verbatim as meta rather than read as a value.
    EXPECT_EQ(key->meta, (std::vector<std::string>{"#class=\"cls\""}));
    // Looking up OCT finds oct, so value names match regardless of case.
    EXPECT_EQ(key->findValue(u"OCT")->data, sz(u"ABC"));
    EXPECT_EQ(key->findValue(u"d")->data, le(1, 4));
    EXPECT_EQ(key->findValue(u"h")->type, REG_QWORD);
    EXPECT_EQ(key->findValue(u"h")->data, (Bytes{1, 2, 3, 4}));
    EXPECT_TRUE(key->findValue(u"e")->data.empty());
    EXPECT_EQ(key->findValue(u"utf8")->data, sz(u"\u00fc"));
}

struct DamageCase {
    const char* name;
    std::string text;
    std::size_t badLine;
    std::size_t valuesKept; // values of key K read before the damage
};

class HiveDamage : public ::testing::TestWithParam<DamageCase> {};

TEST_P(HiveDamage, ReadsUpToTheDamageAndSaysWhere) {
    const auto& c = GetParam();
    hive::Hive hive;
    const auto result = hive.parse(c.text);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.badLine, c.badLine) << result.reason;
    EXPECT_FALSE(result.reason.empty());
    const hive::Key* key = hive.find({u"K"});
    // A missing K counts as zero values kept.
    EXPECT_EQ(key ? key->values.size() : 0u, c.valuesKept);
}

const std::string kHead = "WINE REGISTRY Version 2\n\n[K] 1\n\"a\"=\"1\"\n";

// A key nested far deeper than any registry allows.
std::string deepPath() {
    // Each pass appends an escaped separator and a name, giving 100000 levels below K.
    std::string path = "K";
    for (int i = 0; i < 100000; ++i)
        path += "\\\\k";
    return path;
}

// CutWithoutLineEnd is the only case that also keeps b, though the parse still fails. KeyNotClosed
// stops at [L, so the later [K] 2 section and its c are never read. Garbage fails on its first
// line and ValueBeforeKey on its second, before any key exists.
INSTANTIATE_TEST_SUITE_P(Cases, HiveDamage,
                         ::testing::Values(DamageCase{"CutString", kHead + "\"b\"=\"unfinished\n", 5, 1},
                                           DamageCase{"CutHexContinuation", kHead + "\"b\"=hex:00,01,\\\n", 5, 1},
                                           DamageCase{"CutWithoutLineEnd", kHead + "\"b\"=dword:0000", 5, 2},
                                           DamageCase{"BadHex", kHead + "\"b\"=hex:0g\n", 5, 1},
                                           DamageCase{"UnknownData", kHead + "\"b\"=bogus\n", 5, 1},
                                           DamageCase{"KeyNotClosed", kHead + "[L\n[K] 2\n\"c\"=\"3\"\n", 5, 1},
                                           DamageCase{"ZeroByte", kHead + std::string("\"b\"=\"\0\"\n", 7), 5, 1},
                                           DamageCase{"Garbage", std::string("\x7f\x45LF\x02\x01\x01\0\0\n[K] 1\n", 15),
                                                      1, 0},
                                           DamageCase{"ValueBeforeKey", "WINE REGISTRY Version 2\n\"a\"=\"1\"\n", 2, 0},
                                           DamageCase{"KeyTooDeep", kHead + "[" + deepPath() + "] 1\n", 5, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace sb::test
