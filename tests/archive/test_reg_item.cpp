// Registry keys stored in an archive as value boxes and written back on restore.
#include "archive/archive_reader.h"
#include "archive/archive_writer.h"
#include "archive/reg_entry.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace sb {
namespace {

// Each test archives into a.bk in a fresh folder, with the registry kept in its own registry
// subfolder.
class RegItem : public ::testing::Test {
protected:
    test::TempDir dir;
    test::ScopedEnv env{"STOWBOX_REGISTRY", dir.str("registry")};
    std::string archive = dir.str("a.bk");

    // Creates the archive anew, adds one app and one registry item for the given root and path
    // under it, commits, and returns the app id.
    std::int64_t store(HKEY root, const std::string& path) {
        ArchiveWriter writer;
        EXPECT_TRUE(writer.create(archive));
        writer.begin();
        const std::int64_t app = writer.appId("App");
        writer.addRegItem(root, path, app);
        writer.commit();
        return app;
    }

    // Returns the raw value boxes of one registry row in the order readRegValues delivers them.
    std::vector<SharedBytes> records(std::int64_t regId) {
        ArchiveReader reader(archive);
        std::vector<SharedBytes> out;
        reader.readRegValues(regId, [&](const SharedBytes& r) { out.push_back(r); });
        return out;
    }

    // Gives the id of the registry row listRegs reports, or -1 if it reports none.
    std::int64_t onlyRegId() {
        ArchiveReader reader(archive);
        std::int64_t id = -1;
        reader.listRegs(-1, [&](const x::archive_reginfo& info) {
            id = info.id;
            return true;
        });
        return id;
    }
};

// Two values give three boxes: the first two carry the default value's empty name, and the last is
// the DWORD record matched byte for byte.
TEST_F(RegItem, DefaultAndNamedValueGiveThreeBoxes) {
    {
        RegKey key = openRegKeyForWrite(HKEY_CURRENT_USER, "Software\\Item");
        checkRegistry(regSetString(key.get(), "", "dflt"));
        checkRegistry(regSetDword(key.get(), "A", 1));
    }
    store(HKEY_CURRENT_USER, "Software\\Item");
    const auto stored = records(onlyRegId());
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_EQ(RegValueRecord::fromBytes(stored[0]).name(), "");
    EXPECT_EQ(RegValueRecord::fromBytes(stored[1]).name(), "");
    EXPECT_EQ(stored[2].vector(), (std::vector<std::uint8_t>{0x02, 0x00, 0x00, 0x00, 0x41, 0x00, 0x04, 0x00, 0x00, 0x00,
                                                             0x04, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00}));
}

// A key never created in this registry still gets a registry row with a positive id, but no value
// boxes.
TEST_F(RegItem, KeyWithoutValuesStoresItsRowOnly) {
    store(HKEY_LOCAL_MACHINE, "Software\\Vanished");
    const std::int64_t id = onlyRegId();
    ASSERT_GT(id, 0);
    EXPECT_TRUE(records(id).empty());
}

// A 70000-byte binary value and an expandable string with non-ASCII text must survive storing and
// restoring.
TEST_F(RegItem, RestoreWritesEveryValueBackIntoAnotherRegistry) {
    std::vector<std::uint8_t> big(70000, 0x5a);
    {
        RegKey key = openRegKeyForWrite(HKEY_CURRENT_USER, "Software\\Round");
        checkRegistry(regSetString(key.get(), "Text", "Gr\u00fc\u00dfe", REG_EXPAND_SZ));
        checkRegistry(regSetValue(key.get(), "Big", REG_BINARY, big.data(), big.size()));
        checkRegistry(regSetDword(key.get(), "Kept", 1));
    }
    store(HKEY_CURRENT_USER, "Software\\Round");

    // Points the registry at another folder, so the restore writes into a registry that holds only
    // this key and its extra value.
    test::ScopedEnv other("STOWBOX_REGISTRY", dir.str("restored"));
    {
        RegKey key = openRegKeyForWrite(HKEY_CURRENT_USER, "Software\\Round");
        checkRegistry(regSetDword(key.get(), "Only here", 9));
    }
    RegKey key = openRegKeyForWrite(HKEY_CURRENT_USER, "Software\\Round");
    ArchiveReader reader(archive);
    // Each stored box is applied to the opened key in turn, and the result of close also goes
    // through checkRegistry.
    reader.readRegValues(onlyRegId(), [&](const SharedBytes& r) { applyRegValue(key.get(), r); });
    checkRegistry(key.close());

    RegKey check;
    ASSERT_EQ(regOpenKey(HKEY_CURRENT_USER, "Software\\Round", check.put()), ERROR_SUCCESS);
    std::string text;
    EXPECT_EQ(regGetString(check.get(), "Text", &text), ERROR_SUCCESS);
    EXPECT_EQ(text, "Gr\u00fc\u00dfe");
    std::uint32_t type = 0;
    std::vector<std::uint8_t> data;
    EXPECT_EQ(regQueryValue(check.get(), "Big", &type, &data), ERROR_SUCCESS);
    EXPECT_EQ(data, big);
    std::uint32_t v = 0;
    EXPECT_EQ(regGetDword(check.get(), "Only here", &v), ERROR_SUCCESS); // values not in the archive stay
}

} // namespace
} // namespace sb
