// The registry calls on a real registry folder: names, order, every type, roots, reloads and sizes.
#include "common/text.h"
#include "platform/hive.h"
#include "reg_test_util.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

namespace sb::test {
namespace {

struct TypeCase {
    const char* label;
    std::string name;
    std::uint32_t type;
    Bytes data;
};

class RegistryRoundTrip : public ::testing::TestWithParam<TypeCase> {};

// Written through the library, read back from the file by a fresh parse: exactly the same value.
TEST_P(RegistryRoundTrip, ValueSurvivesTheFile) {
    const auto& c = GetParam();
    RegistryFolder folder;
    // The key name holds ], [, =, ; and spaces, all of which matter in a section header.
    ASSERT_EQ(setValue(HKEY_CURRENT_USER, "Software\\Round [trip]=;x", c.name, c.type, c.data), ERROR_SUCCESS);

    // The value is read back through the library under a different case of the path, before the
    // file is parsed afresh.
    const Read cached = query(HKEY_CURRENT_USER, "software\\ROUND [TRIP]=;X", c.name);
    EXPECT_EQ(cached.status, ERROR_SUCCESS);
    EXPECT_EQ(cached.type, c.type);
    EXPECT_EQ(cached.data, c.data);

    hive::Hive fresh;
    // A new Hive parses user.reg from disk, so the value must be in the file itself.
    const auto result = fresh.parse(readFile(folder.file("user.reg")));
    ASSERT_TRUE(result.ok) << result.reason;
    hive::Key* key = fresh.find({u"Software", u"Round [trip]=;x"});
    ASSERT_NE(key, nullptr);
    const std::u16string wideName = utf8ToUtf16(c.name);
    const hive::Value* value = key->findValue(wideName);
    ASSERT_NE(value, nullptr);
    // The stored name must keep its exact spelling, not just match case-insensitively.
    EXPECT_EQ(value->name, wideName);
    EXPECT_EQ(value->type, c.type);
    EXPECT_EQ(value->data, c.data);
}

// Byte i is (i*7 + 3) mod 256, so bytes vary and repeat only every 256: 0 gives 3, 1 gives 10, and
// 37 gives 6.
Bytes bigData(std::size_t size) {
    Bytes out(size);
    for (std::size_t i = 0; i < size; ++i)
        out[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return out;
}

// Besides well-formed data, the cases store an odd-length string, a string without a terminator, a
// two-byte dword, a big-endian dword, type 1234 and 200000 bytes, all of which must come back
// unchanged. The multi-string literal is split so its '0' is not swallowed by the \0 before it,
// giving the six units a, NUL, '0', b, NUL, NUL.
INSTANTIATE_TEST_SUITE_P(
    Types, RegistryRoundTrip,
    ::testing::Values(
        TypeCase{"Sz", "Text", REG_SZ, sz(u"hello \"world\" \\ \u00fc\u2713 \U0001F600 a\nb")},
        TypeCase{"EmptySz", "Empty", REG_SZ, sz(u"")}, TypeCase{"Default", "", REG_SZ, sz(u"the default")},
        TypeCase{"Expand", "Expand", REG_EXPAND_SZ, sz(u"%HOME%\\x")},
        TypeCase{"Multi", "Multi", REG_MULTI_SZ,
                 sz(std::u16string(u"a\0"
                                   u"0b\0\0",
                                   6))},
        TypeCase{"Dword", "Dword", REG_DWORD, le(0x12345678, 4)},
        TypeCase{"Qword", "Qword", REG_QWORD, le(0x0123456789abcdefull, 8)},
        TypeCase{"Binary", "Binary", REG_BINARY, bigData(300)}, TypeCase{"EmptyBinary", "Nothing", REG_BINARY, {}},
        TypeCase{"None", "None", REG_NONE, Bytes{0, 0}}, TypeCase{"OddString", "Odd", REG_SZ, Bytes{'a', 0, 'b'}},
        TypeCase{"UnterminatedString", "Unterminated", REG_SZ, Bytes{'a', 0, 'b', 0}},
        TypeCase{"ShortDword", "Short", REG_DWORD, Bytes{1, 2}},
        TypeCase{"OtherType", "Big endian", REG_DWORD_BIG_ENDIAN, Bytes{0, 0, 0, 1}},
        TypeCase{"UnknownType", "Type 1234", 1234, Bytes{9}}, TypeCase{"Huge", "Huge", REG_BINARY, bigData(200000)},
        TypeCase{"OddName", "q\"u\\o]t[e=;@\t\u00e9", REG_SZ, sz(u"v")}),
    [](const auto& info) { return std::string(info.param.label); });

// Both writes land on the same key and value. The second differs only in case, so it replaces the
// data but keeps the first spelling of each name.
TEST(Registry, NamesAreCaseInsensitiveAndKeepTheirCase) {
    RegistryFolder folder;
    ASSERT_EQ(setValue(HKEY_CURRENT_USER, "Software\\MixedCase", "ValueName", REG_DWORD, le(1, 4)), ERROR_SUCCESS);
    ASSERT_EQ(setValue(HKEY_CURRENT_USER, "SOFTWARE\\mixedcase", "VALUENAME", REG_DWORD, le(2, 4)), ERROR_SUCCESS);
    EXPECT_EQ(subkeys(HKEY_CURRENT_USER, "software"), (std::vector<std::string>{"MixedCase"}));
    EXPECT_EQ(valueNames(HKEY_CURRENT_USER, "Software\\MixedCase"), (std::vector<std::string>{"ValueName"}));
    EXPECT_EQ(query(HKEY_CURRENT_USER, "software\\MIXEDCASE", "valuename").data, le(2, 4));
    // Letters beyond ASCII fold too.
    ASSERT_EQ(setValue(HKEY_CURRENT_USER, "Software\\Gr\u00fc\u00dfe", "x", REG_DWORD, le(3, 4)), ERROR_SUCCESS);
    // ü and Ü must match, while ß is written the same in both names.
    EXPECT_EQ(query(HKEY_CURRENT_USER, "SOFTWARE\\GR\u00dc\u00dfE", "X").status, ERROR_SUCCESS);
}

TEST(Registry, SubkeysSortCaseInsensitivelyValuesKeepCreationOrder) {
    RegistryFolder folder;
    // The names are created out of order, with mixed case and an underscore, so the listing shows
    // sorting rather than creation order.
    for (const char* name : {"b", "_under", "A", "c", "B2"})
        ASSERT_EQ(setValue(HKEY_CURRENT_USER, std::string("Order\\") + name, "", REG_SZ, sz(u"")), ERROR_SUCCESS);
    // Upper-case folding puts "_" after the letters, as Wine and Windows sort.
    EXPECT_EQ(subkeys(HKEY_CURRENT_USER, "Order"), (std::vector<std::string>{"A", "b", "B2", "c", "_under"}));

    // Values are added in non-alphabetical order, so their listing can only match creation order.
    for (const char* name : {"z", "a", "m"})
        ASSERT_EQ(setValue(HKEY_CURRENT_USER, "Order", name, REG_DWORD, le(1, 4)), ERROR_SUCCESS);
    // Replacing a value keeps its place; a deleted and re-created one goes last.
    ASSERT_EQ(setValue(HKEY_CURRENT_USER, "Order", "Z", REG_DWORD, le(2, 4)), ERROR_SUCCESS);
    // Z names the same value as z, so the write replaced it in place.
    EXPECT_EQ(valueNames(HKEY_CURRENT_USER, "Order"), (std::vector<std::string>{"z", "a", "m"}));
    RegKey key;
    ASSERT_EQ(regOpenKey(HKEY_CURRENT_USER, "Order", key.put()), ERROR_SUCCESS);
    ASSERT_EQ(regDeleteValue(key.get(), "a"), ERROR_SUCCESS);
    // A second delete of the same name reports it gone.
    EXPECT_EQ(regDeleteValue(key.get(), "a"), ERROR_FILE_NOT_FOUND);
    ASSERT_EQ(regSetDword(key.get(), "a", 5), ERROR_SUCCESS);
    EXPECT_EQ(valueNames(HKEY_CURRENT_USER, "Order"), (std::vector<std::string>{"z", "m", "a"}));
}

TEST(Registry, ErrorCodesFollowTheWindowsCalls) {
    RegistryFolder folder;
    HKEY h = HKEY_NULL;
    EXPECT_EQ(regOpenKey(HKEY_CURRENT_USER, "Missing", &h), ERROR_FILE_NOT_FOUND);
    // 0x1234 is neither a root nor an open handle, so open and close both reject it, while closing
    // a root key succeeds.
    EXPECT_EQ(regOpenKey(0x1234, "", &h), ERROR_INVALID_HANDLE);
    EXPECT_EQ(regCloseKey(0x1234), ERROR_INVALID_HANDLE);
    EXPECT_EQ(regCloseKey(HKEY_CURRENT_USER), ERROR_SUCCESS);
    std::string deep = "Deep";
    for (int i = 0; i < 512; ++i)
        deep += "\\d";
    // Deep followed by 512 more levels is rejected as an invalid parameter rather than created.
    EXPECT_EQ(regCreateKey(HKEY_CURRENT_USER, deep, &h), ERROR_INVALID_PARAMETER);

    // A root key exists even before its hive does.
    std::string name;
    // With no file yet, the machine and classes roots enumerate as empty and a missing value on a
    // root is not found. None of these reads creates system.reg.
    EXPECT_EQ(regEnumKey(HKEY_LOCAL_MACHINE, 0, &name), ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(regEnumValue(HKEY_CLASSES_ROOT, 0, &name, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(query(HKEY_CURRENT_USER, "", "x").status, ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(std::filesystem::exists(folder.file("system.reg")));

    RegKey key;
    ASSERT_EQ(regCreateKey(HKEY_CURRENT_USER, "A\\B\\C", key.put()), ERROR_SUCCESS);
    // The handle's name is the root's full name followed by the path as given.
    EXPECT_EQ(regKeyName(key.get()), "HKEY_CURRENT_USER\\A\\B\\C");
    ASSERT_EQ(regSetDword(key.get(), "v", 1), ERROR_SUCCESS);
    EXPECT_EQ(regEnumValue(key.get(), 1, &name, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(regEnumKey(key.get(), 0, &name), ERROR_NO_MORE_ITEMS);

    // A key deleted under an open handle reports "not found" and is not brought back by a change.
    EXPECT_EQ(regDeleteTree(HKEY_CURRENT_USER, "Nothing\\Here"), ERROR_FILE_NOT_FOUND);
    // The lower-case a still deletes key A with B and C beneath it, leaving the open handle to C
    // on a deleted key.
    ASSERT_EQ(regDeleteTree(HKEY_CURRENT_USER, "a"), ERROR_SUCCESS);
    EXPECT_EQ(regEnumValue(key.get(), 0, &name, nullptr, nullptr), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(regSetDword(key.get(), "v", 2), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(regCreateKey(key.get(), "Again", &h), ERROR_FILE_NOT_FOUND);
    // The failed create did not rebuild A, so the user root has no subkeys left.
    EXPECT_EQ(subkeys(HKEY_CURRENT_USER, ""), std::vector<std::string>{});
    // An empty path on the root succeeds even with nothing left to delete.
    EXPECT_EQ(regDeleteTree(HKEY_CURRENT_USER, ""), ERROR_SUCCESS);
}

TEST(Registry, DeleteTreeWithEmptyPathEmptiesTheKeyButKeepsIt) {
    RegistryFolder folder;
    ASSERT_EQ(setValue(HKEY_CURRENT_USER, "T\\Sub\\Deep", "d", REG_DWORD, le(1, 4)), ERROR_SUCCESS);
    ASSERT_EQ(setValue(HKEY_CURRENT_USER, "T", "v", REG_DWORD, le(1, 4)), ERROR_SUCCESS);
    RegKey key;
    ASSERT_EQ(regOpenKey(HKEY_CURRENT_USER, "T", key.put()), ERROR_SUCCESS);
    // T's value and its whole Sub\Deep subtree go, yet T stays a subkey of the root.
    ASSERT_EQ(regDeleteTree(key.get(), ""), ERROR_SUCCESS);
    EXPECT_EQ(subkeys(HKEY_CURRENT_USER, "T"), std::vector<std::string>{});
    EXPECT_EQ(valueNames(HKEY_CURRENT_USER, "T"), std::vector<std::string>{});
    EXPECT_EQ(subkeys(HKEY_CURRENT_USER, ""), std::vector<std::string>{"T"});
}

TEST(Registry, RootsMapOntoTheThreeHives) {
    RegistryFolder folder;
    // Writes go under four roots. Classes and current config then resolve into the machine hive,
    // HKEY_USERS\.DEFAULT into userdef.reg, and the current user into user.reg.
    ASSERT_EQ(setValue(HKEY_CLASSES_ROOT, ".bk", "", REG_SZ, sz(u"archive")), ERROR_SUCCESS);
    ASSERT_EQ(setValue(HKEY_CURRENT_CONFIG, "Software\\Fonts", "LogPixels", REG_DWORD, le(96, 4)), ERROR_SUCCESS);
    ASSERT_EQ(setValue(HKEY_USERS, ".DEFAULT\\Control Panel", "x", REG_DWORD, le(1, 4)), ERROR_SUCCESS);
    ASSERT_EQ(setValue(HKEY_CURRENT_USER, "U", "x", REG_DWORD, le(1, 4)), ERROR_SUCCESS);

    EXPECT_EQ(query(HKEY_LOCAL_MACHINE, "Software\\Classes\\.bk", "").data, sz(u"archive"));
    EXPECT_EQ(
        query(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Hardware Profiles\\Current\\Software\\Fonts", "LogPixels")
            .data,
        le(96, 4));
    // userdef.reg writes the section without a .Default prefix, so its paths are relative to that
    // key.
    EXPECT_NE(readFile(folder.file("userdef.reg")).find("[Control Panel]"), std::string::npos);
    EXPECT_NE(readFile(folder.file("user.reg")).find("[U]"), std::string::npos);
    // rfind from position 0 tests that system.reg starts with the Wine header naming the machine
    // root.
    EXPECT_EQ(readFile(folder.file("system.reg"))
                  .rfind("WINE REGISTRY Version 2\n;; All keys relative to "
                         "REGISTRY\\\\Machine\n",
                         0),
              0u);

    HKEY h = HKEY_NULL;
    // HKEY_USERS holds only .Default: other user keys are not found and may not be created, and
    // .Default may not be deleted, while a classes key may.
    EXPECT_EQ(regOpenKey(HKEY_USERS, "S-1-5-18", &h), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(regCreateKey(HKEY_USERS, "Other", &h), ERROR_ACCESS_DENIED);
    EXPECT_EQ(regDeleteTree(HKEY_USERS, ".Default"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(regDeleteTree(HKEY_CLASSES_ROOT, ".bk"), ERROR_SUCCESS);
    EXPECT_EQ(query(HKEY_CLASSES_ROOT, ".bk", "").status, ERROR_FILE_NOT_FOUND);
}

TEST(Registry, ReloadsAFileChangedByAnotherWriterAndFollowsTheFolderVariable) {
    RegistryFolder folder;
    ASSERT_EQ(setValue(HKEY_CURRENT_USER, "K", "v", REG_DWORD, le(1, 4)), ERROR_SUCCESS);
    RegKey key;
    ASSERT_EQ(regOpenKey(HKEY_CURRENT_USER, "K", key.put()), ERROR_SUCCESS);
    // Another writer's edit is imitated by changing the stored dword in the file text; 14 is the
    // length of dword:00000001.
    std::string text = readFile(folder.file("user.reg"));
    const auto pos = text.find("dword:00000001");
    ASSERT_NE(pos, std::string::npos);
    text.replace(pos, 14, "dword:00000002");
    writeFile(folder.file("user.reg.new"), text);
    // The edited text is written under a new name and renamed over user.reg, replacing the file
    // whole. The next read through the already open handle must see 2.
    std::filesystem::rename(folder.file("user.reg.new"), folder.file("user.reg"));
    std::uint32_t v = 0;
    ASSERT_EQ(regGetDword(key.get(), "v", &v), ERROR_SUCCESS);
    EXPECT_EQ(v, 2u);

    // A second folder points both variables at a new, empty folder, so a fresh query finds
    // nothing.
    RegistryFolder other;
    EXPECT_EQ(query(HKEY_CURRENT_USER, "K", "v").status, ERROR_FILE_NOT_FOUND);
    // An open key stays with the folder it was opened in.
    ASSERT_EQ(regGetDword(key.get(), "v", &v), ERROR_SUCCESS);
}

TEST(Registry, KeepsWhatItDoesNotInterpretWhenWriting) {
    RegistryFolder folder;
    // The file has a #arch line in its header and #time and #class lines inside keys. Z\Later
    // comes before A\Early, so file order differs from sorted order.
    const std::string original = "WINE REGISTRY Version 2\n"
                                 ";; All keys relative to REGISTRY\\\\User\\\\S-1-5-21-0-0-0-1000\n"
                                 "\n"
                                 "#arch=win64\n"
                                 "\n"
                                 "[Z\\\\Later] 1600000000\n"
                                 "#time=1d6a1c5e0b0c0d0\n"
                                 "\"keep\"=hex:01,02\n"
                                 "\n"
                                 "[A\\\\Early] 1600000000\n"
                                 "#time=1d6a1c5e0b0c0d1\n"
                                 "#class=\"myclass\"\n"
                                 "\"v\"=dword:00000001\n";
    writeFile(folder.file("user.reg"), original);
    // Changes A\Early and adds a key under Z\Later, leaving the Z\Later section itself untouched.
    ASSERT_EQ(setValue(HKEY_CURRENT_USER, "A\\Early", "w", REG_DWORD, le(2, 4)), ERROR_SUCCESS);
    ASSERT_EQ(setValue(HKEY_CURRENT_USER, "Z\\Later\\New", "n", REG_DWORD, le(3, 4)), ERROR_SUCCESS);
    const std::string text = readFile(folder.file("user.reg"));
    // The untouched key keeps its exact text, the file keeps the order of its keys, the new key follows its parent.
    EXPECT_EQ(text.rfind(original.substr(0, original.find("[A")), 0), 0u) << text;
    const auto early = text.find("[A\\\\Early]");
    const auto later = text.find("[Z\\\\Later]");
    const auto added = text.find("[Z\\\\Later\\\\New]");
    EXPECT_LT(later, added);
    EXPECT_LT(added, early);
    // The new value w follows v, with the #class line kept above them.
    EXPECT_NE(text.find("#class=\"myclass\"\n\"v\"=dword:00000001\n\"w\"=dword:00000002\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("#time=1d6a1c5e0b0c0d1"), std::string::npos); // the changed key got a new time

    // Keys that only lead to other keys get no section of their own, as in Wine's files.
    ASSERT_EQ(setValue(HKEY_CURRENT_USER, "Only\\Leads\\To", "x", REG_DWORD, le(1, 4)), ERROR_SUCCESS);
    const std::string after = readFile(folder.file("user.reg"));
    EXPECT_NE(after.find("\n[Only\\\\Leads\\\\To] "), std::string::npos) << after;
    EXPECT_EQ(after.find("\n[Only] "), std::string::npos) << after;
    EXPECT_EQ(after.find("\n[Only\\\\Leads] "), std::string::npos) << after;
}

TEST(Registry, ThreadsShareHandlesSafely) {
    RegistryFolder folder;
    std::vector<std::thread> threads;
    // Each of four threads opens its own key 20 times, with a fresh handle each pass, adding one
    // value per pass. Every key must end with all 20 values, so no concurrent write may be lost.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 20; ++i) {
                RegKey key;
                if (regCreateKey(HKEY_CURRENT_USER, "Threads\\T" + std::to_string(t), key.put()) == ERROR_SUCCESS)
                    regSetDword(key.get(), "v" + std::to_string(i), static_cast<std::uint32_t>(i));
            }
        });
    }
    for (auto& th : threads)
        th.join();
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(valueNames(HKEY_CURRENT_USER, "Threads\\T" + std::to_string(t)).size(), 20u);
}

} // namespace
} // namespace sb::test
