// Root names, registry entry texts, path joining, the failure text and the value record.
#include "archive/reg_entry.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace sb {
namespace {

// The five standard roots map to their names and back; a value outside the table and HKEY_NULL
// give (err); names must match exactly, case and trailing space included, or the lookup falls back
// to HKEY_CURRENT_USER; indexes 0 to 4 run through the table in order and any other index gives
// HKEY_NULL.
TEST(RootKeyNames, TableAndFallbacks) {
    EXPECT_EQ(rootKeyName(HKEY_CLASSES_ROOT), "HKEY_CLASSES_ROOT");
    EXPECT_EQ(rootKeyName(HKEY_CURRENT_CONFIG), "HKEY_CURRENT_CONFIG");
    EXPECT_EQ(rootKeyName(0x80000004u), "(err)");
    EXPECT_EQ(rootKeyName(HKEY_NULL), "(err)");
    for (HKEY root : {HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_USERS, HKEY_CURRENT_CONFIG})
        EXPECT_EQ(rootKeyFromName(rootKeyName(root)), root);
    EXPECT_EQ(rootKeyFromName("HKLM"), HKEY_CURRENT_USER);
    EXPECT_EQ(rootKeyFromName("hkey_local_machine"), HKEY_CURRENT_USER);
    EXPECT_EQ(rootKeyFromName("HKEY_LOCAL_MACHINE "), HKEY_CURRENT_USER);
    EXPECT_EQ(rootKeyFromIndex(0), HKEY_CLASSES_ROOT);
    EXPECT_EQ(rootKeyFromIndex(2), HKEY_LOCAL_MACHINE);
    EXPECT_EQ(rootKeyFromIndex(4), HKEY_CURRENT_CONFIG);
    EXPECT_EQ(rootKeyFromIndex(5), HKEY_NULL);
    EXPECT_EQ(rootKeyFromIndex(-1), HKEY_NULL);
}

// One parse case: the text, whether it should parse, and the root and path expected when it does.
struct EntryCase {
    std::string text;
    bool parses;
    HKEY root;
    std::string path;
};

class RegEntryText : public ::testing::TestWithParam<EntryCase> {};

TEST_P(RegEntryText, Parses) {
    const auto& c = GetParam();
    const auto parsed = parseRegEntry(c.text);
    ASSERT_EQ(parsed.has_value(), c.parses);
    if (parsed) {
        EXPECT_EQ(parsed->root, c.root);
        EXPECT_EQ(parsed->path, c.path);
    }
}

// The root ends at the first semicolon and everything after it, further semicolons and newlines
// included, is the path; an unknown or empty root name falls back to HKEY_CURRENT_USER, while a
// text without any semicolon does not parse.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegEntryText,
    ::testing::Values(EntryCase{"HKEY_LOCAL_MACHINE;Software\\A;B", true, HKEY_LOCAL_MACHINE, "Software\\A;B"},
                      EntryCase{"HKEY_CURRENT_USER;Software\\Example", true, HKEY_CURRENT_USER, "Software\\Example"},
                      EntryCase{"HKLM;Software", true, HKEY_CURRENT_USER, "Software"},
                      EntryCase{"HKEY_USERS;", true, HKEY_USERS, ""}, EntryCase{";x", true, HKEY_CURRENT_USER, "x"},
                      EntryCase{"HKEY_CLASSES_ROOT;a\nb", true, HKEY_CLASSES_ROOT, "a\nb"},
                      EntryCase{"HKEY_CURRENT_USER", false, HKEY_NULL, ""}, EntryCase{"", false, HKEY_NULL, ""}));

TEST(RegEntryText, FormatIsRootSemicolonPath) {
    EXPECT_EQ(formatRegEntry(HKEY_LOCAL_MACHINE, "Software\\X"), "HKEY_LOCAL_MACHINE;Software\\X");
    // A root outside the table formats as (err) in place of a name.
    EXPECT_EQ(formatRegEntry(RegKeyRef{0x1234, "p"}), "(err);p");
    const RegKeyRef ref{HKEY_CURRENT_CONFIG, "A;B\\C"};
    // A semicolon inside the path survives formatting and parsing, because only the first one
    // splits root from path.
    EXPECT_EQ(parseRegEntry(formatRegEntry(ref)), ref);
}

// A backslash is added only when the parent does not already end in one, and an empty parent
// yields the child alone.
TEST(JoinRegPath, OneSeparatorAndEmptyParent) {
    EXPECT_EQ(joinRegPath("Software\\", "A"), "Software\\A");
    EXPECT_EQ(joinRegPath("Software", "A"), "Software\\A");
    EXPECT_EQ(joinRegPath("", "A"), "A");
}

// Success raises nothing; a failure code raises std::runtime_error whose text carries the numeric
// code, 5 for ERROR_ACCESS_DENIED.
TEST(CheckRegistry, FailureText) {
    EXPECT_NO_THROW(checkRegistry(ERROR_SUCCESS));
    try {
        checkRegistry(ERROR_ACCESS_DENIED);
        FAIL() << "no failure raised";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Registry failed, err=5");
    }
}

// The encoded record for a DWORD 1 named A is pinned byte for byte, and parsing those bytes gives
// back the same name, type and data.
TEST(RegValueRecord, DwordOneNamedAIsEighteenBytes) {
    const std::uint8_t one[4] = {1, 0, 0, 0};
    const RegValueRecord record("A", REG_DWORD, one, 4);
    const std::vector<std::uint8_t> expected{0x02, 0x00, 0x00, 0x00, 0x41, 0x00, 0x04, 0x00, 0x00,
                                             0x00, 0x04, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00};
    EXPECT_EQ(record.bytes().vector(), expected);
    const RegValueRecord back = RegValueRecord::fromBytes(SharedBytes(expected));
    EXPECT_EQ(back.name(), "A");
    EXPECT_EQ(back.type(), REG_DWORD);
    ASSERT_EQ(back.dataSize(), 4u);
    EXPECT_EQ(back.data()[0], 1);
}

// A stored name may hold bytes after its first zero unit: name() cuts there, while nameUtf16Le()
// returns the name bytes exactly as stored.
TEST(RegValueRecord, NameStopsAtFirstZeroUnitButBytesStayAsStored) {
    const std::vector<std::uint8_t> bytes{4, 0, 0, 0, 'a', 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
    const RegValueRecord record = RegValueRecord::fromBytes(SharedBytes(bytes));
    EXPECT_EQ(record.name(), "a");
    EXPECT_EQ(record.nameUtf16Le(), (std::vector<std::uint8_t>{'a', 0, 0, 0}));
    EXPECT_EQ(record.dataSize(), 0u);
    // A name built from text is encoded as UTF-16LE without a terminator, so ü becomes the two
    // bytes fc 00.
    EXPECT_EQ(RegValueRecord("\u00fc", REG_SZ, nullptr, 0).nameUtf16Le(), (std::vector<std::uint8_t>{0xfc, 0}));
}

// Each parameter is one malformed blob, the empty blob among them.
class DamagedRecord : public ::testing::TestWithParam<std::vector<std::uint8_t>> {};

// Lengths that do not fit the blob are refused, never read past.
TEST_P(DamagedRecord, IsRejected) {
    EXPECT_THROW(RegValueRecord::fromBytes(SharedBytes(GetParam())), std::runtime_error);
    // applyRegValue must raise on the same blobs as fromBytes, so applying a damaged box fails the
    // same way parsing it does.
    EXPECT_THROW(applyRegValue(HKEY_CURRENT_USER, SharedBytes(GetParam())), std::runtime_error);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedRecord,
    ::testing::Values(std::vector<std::uint8_t>{}, std::vector<std::uint8_t>{0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0},
                      std::vector<std::uint8_t>{0xff, 0xff, 0xff, 0xff, 1, 0, 0, 0, 0, 0, 0, 0},
                      std::vector<std::uint8_t>{2, 0, 0, 0, 'A', 0, 4, 0, 0, 0, 4, 0, 0, 0, 1, 0, 0},
                      std::vector<std::uint8_t>{2, 0, 0, 0, 'A', 0, 4, 0, 0, 0, 0xff, 0xff, 0xff, 0xff},
                      std::vector<std::uint8_t>{0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 7},
                      std::vector<std::uint8_t>{1, 0, 0, 0, 'A', 1, 0, 0, 0, 0, 0, 0, 0}));

// Each test gets a fresh temporary folder as its registry through STOWBOX_REGISTRY, so keys made
// in one test are not seen by another.
class RegistryRecords : public ::testing::Test {
protected:
    test::TempDir dir;
    test::ScopedEnv env{"STOWBOX_REGISTRY", dir.str()};

    // Collects records until the iterator reports atEnd, dropping empty ones, so the result holds
    // only real values.
    std::vector<RegValueRecord> readAll(HKEY key) {
        std::vector<RegValueRecord> out;
        RegValueIterator it(key);
        while (!it.atEnd()) {
            RegValueRecord r = it.next();
            if (!r.empty())
                out.push_back(r);
        }
        return out;
    }
};

// The default value, though set after the named one, is listed first and repeated as the last
// record with identical bytes: three records for two values.
TEST_F(RegistryRecords, DefaultValueComesFirstAndAgainInTheEnumeration) {
    RegKey key = openRegKeyForWrite(HKEY_CURRENT_USER, "Software\\Iter");
    checkRegistry(regSetString(key.get(), "Named", "n"));
    checkRegistry(regSetString(key.get(), "", "d"));
    const auto records = readAll(key.get());
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].name(), "");
    EXPECT_EQ(records[1].name(), "Named");
    EXPECT_EQ(records[2].name(), "");
    EXPECT_EQ(records[2].bytes().vector(), records[0].bytes().vector());
}

// A key with no values yields nothing, and a 100000-byte value under a 20000-character name comes
// back whole in one record.
TEST_F(RegistryRecords, KeyWithoutValuesGivesNoRecordsAndLargeValuesComeWhole) {
    RegKey key = openRegKeyForWrite(HKEY_CURRENT_USER, "Software\\Empty");
    EXPECT_TRUE(readAll(key.get()).empty());
    std::vector<std::uint8_t> big(100000);
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<std::uint8_t>(i);
    const std::string longName(20000, 'n');
    checkRegistry(regSetValue(key.get(), longName, REG_BINARY, big.data(), big.size()));
    const auto records = readAll(key.get());
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].name(), longName);
    EXPECT_EQ(std::vector<std::uint8_t>(records[0].data(), records[0].data() + records[0].dataSize()), big);
}

// applyRegValue accepts the encoded bytes or the record itself; an empty name writes the default
// value, and the value written as N is expected back under n, one byte long as given.
TEST_F(RegistryRecords, ApplyWritesTheValueAndEmptyNameSetsTheDefault) {
    RegKey key = openRegKeyForWrite(HKEY_CURRENT_USER, "Software\\Apply");
    const std::uint8_t data[] = {'x', 0, 0, 0};
    applyRegValue(key.get(), RegValueRecord("", REG_SZ, data, sizeof data).bytes());
    applyRegValue(key.get(), RegValueRecord("N", REG_BINARY, data, 1));
    std::string text;
    checkRegistry(regGetString(key.get(), "", &text));
    EXPECT_EQ(text, "x");
    std::uint32_t type = 0;
    std::vector<std::uint8_t> got;
    checkRegistry(regQueryValue(key.get(), "n", &type, &got));
    EXPECT_EQ(type, REG_BINARY);
    EXPECT_EQ(got, std::vector<std::uint8_t>{'x'});
}

// Opening for write creates the missing nested key, which a plain open then finds; a key under
// HKEY_USERS and a root outside the table both raise.
TEST_F(RegistryRecords, OpenForWriteCreatesAMissingKeyAndFailuresRaise) {
    RegKey key = openRegKeyForWrite(HKEY_CURRENT_USER, "Software\\Made\\Here");
    EXPECT_TRUE(key);
    HKEY h = HKEY_NULL;
    EXPECT_EQ(regOpenKey(HKEY_CURRENT_USER, "Software\\Made\\Here", &h), ERROR_SUCCESS);
    regCloseKey(h);
    EXPECT_THROW(openRegKeyForWrite(HKEY_USERS, "Nobody"), std::runtime_error);
    EXPECT_THROW(openRegKeyForWrite(0x4242, "x"), std::runtime_error);
    // An opened key's handle is not a root: stored data cannot steer writes into it.
    RegKey open = openRegKeyForWrite(HKEY_CURRENT_USER, "Software\\Made");
    EXPECT_THROW(openRegKeyForWrite(open.get(), "Inner"), std::runtime_error);
    // The refused call leaves no Inner key behind.
    EXPECT_EQ(regOpenKey(HKEY_CURRENT_USER, "Software\\Made\\Inner", &h), ERROR_FILE_NOT_FOUND);
}

} // namespace
} // namespace sb
