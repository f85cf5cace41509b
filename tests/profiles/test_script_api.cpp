// The script functions, driven by real Lua scripts. Each case script reports its results with out(),
// which files them as one-path profiles under the ids -1, -2, ... so the catalogue carries them back.
#include "profile_test_support.h"

#include "common/text.h"
#include "platform/registry.h"

#include <cstdint>
#include <sys/stat.h>

namespace sb::test {
namespace {

// Prepended to every case script. out() turns each value into text with "" .. v, which needs no
// library function (the NoStandardLibrary case expects tostring to be nil); it names nil, true and
// false itself, since concatenating those raises an error. The nth call files the text as the
// single path of profile id -n. outt() writes a table as "T", then "[t[0]]" if index 0 is set,
// then "|" and each of t[1..#t]; for example {[0]="key=val","key","val"} gives
// "T[key=val]|key|val".
const char* kPrelude = R"lua(
OUTN = 0
function out(v)
    local s
    if v == nil then s = "nil" elseif v == true then s = "true" elseif v == false then s = "false" else s = "" .. v end
    OUTN = OUTN + 1
    path_add(-OUTN, s)
end
function outt(t)
    if t == nil then out(nil) return end
    local s = "T"
    if t[0] ~= nil then s = s .. "[" .. t[0] .. "]" end
    for i = 1, #t do s = s .. "|" .. t[i] end
    out(s)
end
-- The number of values a call returned (Lua 5.1 fills arg.n for vararg functions that use arg).
function nres(...) return arg.n end
)lua";

// Collects the texts out() filed, reading ids -1, -2, ... in order. It stops at the first id that
// is missing or does not hold exactly one path, so a lost output shortens the list and the joined
// comparison fails.
std::vector<std::string> outputs(const ProfileCatalogue& catalogue) {
    std::vector<std::string> out;
    for (int i = 1;; ++i) {
        const Profile* p = catalogue.find(-i);
        if (p == nullptr || p->paths.size() != 1)
            break;
        out.push_back(p->paths[0]);
    }
    return out;
}

// Joins with commas and no trailing separator: {"1","2"} gives "1,2", and an empty list gives "".
std::string joined(const std::vector<std::string>& items) {
    std::string all;
    for (const std::string& s : items)
        all += (all.empty() ? "" : ",") + s;
    return all;
}

// One table-driven case: the name becomes the test name, the script runs after kPrelude, and
// expected is the comma-joined list of out() texts, where "$HOME" stands for the sandbox home
// folder.
struct ApiCase {
    const char* name;
    const char* script;
    const char* expected;
};

// Lets googletest print a parameter by its case name.
void PrintTo(const ApiCase& c, std::ostream* os) {
    *os << c.name;
}

class ScriptApi : public ::testing::TestWithParam<ApiCase> {
protected:
    // Builds the registry and files that every case may read, before each case runs. All of them
    // live under HKEY_CURRENT_USER\Software\Test, which the scripts reach as root 1.
    void SetUp() override {
        // Registry data the reg_* cases read.
        RegKey key;
        // ASSERT_EQ ends SetUp at once if the key cannot be made, so no value is written under a
        // missing key.
        ASSERT_EQ(regCreateKey(HKEY_CURRENT_USER, "Software\\Test", key.put()), ERROR_SUCCESS);
        regSetString(key.get(), "Text", "hello");
        regSetString(key.get(), "Expand", "%USERPROFILE%\\x", REG_EXPAND_SZ);
        // UTF-16LE "one" and "two", each ending in a zero code unit, then one more zero unit that
        // closes the list. RegRead expects only "one" back.
        const std::vector<std::uint8_t> multi = {'o', 0, 'n', 0, 'e', 0, 0, 0, 't', 0, 'w', 0, 'o', 0, 0, 0, 0, 0};
        regSetValue(key.get(), "Multi", REG_MULTI_SZ, multi.data(), multi.size());
        // RegRead expects this value to come back as -1 and Five as 5, while Binary and Qword give
        // nil.
        regSetDword(key.get(), "AllOnes", 0xFFFFFFFFu);
        regSetDword(key.get(), "Five", 5);
        const std::uint8_t binary[] = {1, 2, 3, 4};
        regSetValue(key.get(), "Binary", REG_BINARY, binary, sizeof binary);
        const std::uint8_t qword[] = {1, 0, 0, 0, 0, 0, 0, 0};
        regSetValue(key.get(), "Qword", REG_QWORD, qword, sizeof qword);

        // Created in the order b, A, Empty, yet RegEnum expects "A|b|Empty". That is neither
        // creation order nor plain byte order (which would put "Empty" before "b").
        RegKey sub;
        regCreateKey(key.get(), "b", sub.put());
        regCreateKey(key.get(), "A", sub.put());
        regCreateKey(key.get(), "Empty", sub.put());

        // A most-recently-used record: 4 bytes of header, then the path at offset 4 in UTF-16LE.
        const std::string target = (m_box.home() / "doc.txt").string();
        // The file exists, so the path stored in the records below names a real file.
        writeFile(target, "x");
        // MRU record: four header bytes, then the UTF-16LE path, so the path starts at an even
        // offset.
        std::vector<std::uint8_t> mru = {0xAA, 0xBB, 0xCC, 0xDD};
        // The numbers 47 and 46 read as "/" and "." (the root and the working folder), which are no finds.
        std::vector<std::uint8_t> noise = {0x2F, 0, 0, 0, 0x2E, 0, 0, 0};
        regSetValue(key.get(), "Noise", REG_BINARY, noise.data(), noise.size());
        const auto path16 = utf8ToUtf16LeBytes(target);
        mru.insert(mru.end(), path16.begin(), path16.end());
        // Two zero bytes end the UTF-16 string with one zero code unit.
        mru.push_back(0);
        mru.push_back(0);
        regSetValue(key.get(), "Mru", REG_BINARY, mru.data(), mru.size());
        // A one-byte header puts the same path at an odd offset; RegDecodePath expects nil for it.
        std::vector<std::uint8_t> odd = {0xAA};
        odd.insert(odd.end(), path16.begin(), path16.end());
        odd.push_back(0);
        odd.push_back(0);
        regSetValue(key.get(), "MruOdd", REG_BINARY, odd.data(), odd.size());
        // The noise bytes come before the path. RegDecodePath expects the path to be found after
        // them.
        noise.insert(noise.end(), path16.begin(), path16.end());
        noise.push_back(0);
        noise.push_back(0);
        regSetValue(key.get(), "MruAfterNoise", REG_BINARY, noise.data(), noise.size());
        // The path ends exactly at byte 10,240 with no terminator. RegDecodePath expects MruBig to
        // decode and MruTooBig, two bytes longer, to give nil.
        std::vector<std::uint8_t> big(10240 - path16.size(), 0x41); // exactly 10,240 bytes, no terminator
        big.insert(big.end(), path16.begin(), path16.end());
        std::vector<std::uint8_t> tooBig = big;
        tooBig.insert(tooBig.begin(), {0x41, 0x41}); // 10,242 bytes
        regSetValue(key.get(), "MruBig", REG_BINARY, big.data(), big.size());
        // Thirteen values are now set, and Text was set first; RegEnum expects a count of 13 and
        // "Text" as the first name.
        regSetValue(key.get(), "MruTooBig", REG_BINARY, tooBig.data(), tooBig.size());

        // FileReadLines expects "a\nb\n" to read as a, b and an empty line, and "a\r\nb" as a and
        // b. It expects an empty file to read as one empty line, and the 25,000-character line to
        // come back whole.
        writeFile(m_box.home() / "lines.txt", "a\nb\n");
        writeFile(m_box.home() / "crlf.txt", "a\r\nb");
        writeFile(m_box.home() / "empty.txt", "");
        writeFile(m_box.home() / "long.txt", std::string(25000, 'x') + "\nend");
        std::filesystem::create_directories(m_box.home() / "folder");
    }

    // A fresh sandbox for each case. Its home() folder stands for %USERPROFILE% and $HOME.
    ProfileSandbox m_box;
};

TEST_P(ScriptApi, GivesDocumentedResults) {
    // The prelude shares the case's globals, so out, outt and nres are defined before the case
    // code runs.
    m_box.script("case.lua", std::string(kPrelude) + GetParam().script);
    ProfileCatalogue catalogue;
    // Zero means no script failed; on a mismatch the sandbox log is printed to show the script
    // error.
    EXPECT_EQ(runScripts(m_box, catalogue), 0) << m_box.logText();
    std::string expected = GetParam().expected;
    const std::string home = m_box.home().string();
    // Replaces every "$HOME", searching again from the start after each replacement:
    // "$HOME,$HOME/Documents" becomes two full home paths.
    for (std::size_t at; (at = expected.find("$HOME")) != std::string::npos;)
        expected.replace(at, 5, home);
    EXPECT_EQ(joined(outputs(catalogue)), expected);
}

// Each expected list is read left to right against the out() calls. For example, PathAddEquality
// expects "true,false,true": "C:/Data" counts as a repeat of "C:\\Data", but "c:\\data" is still
// new.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScriptApi,
    ::testing::Values(
        ApiCase{"ProfileAddIds", R"(out(profile_add("a","b","c")) out(profile_add(1,2,3)))", "1,2"},
        ApiCase{"ProfileAddWrongCount", R"(out(profile_add("a","b")) out(profile_add("a","b","c","d")))", "nil,nil"},
        ApiCase{"ProfileAddBadType", R"(out(profile_add("a",true,"c")) out(profile_add({},"b","c")))", "nil,nil"},
        ApiCase{"DebugPrintReturnsNothing",
                R"(out(nres(debug_print("x"))) out(nres(debug_print({}))) out(nres(debug_print())))", "0,0,1"},
        ApiCase{"PathAddEquality",
                R"(local id = profile_add("p","d","i")
                   out(path_add(id, "C:\\Data")) out(path_add(id, "C:/Data")) out(path_add(id, "c:\\data")))",
                "true,false,true"},
        ApiCase{"PathAddNumberArguments",
                R"(out(path_add("7", "/x")) out(path_add(7.4, "/x")) out(path_add(6.6, "/x")) out(path_add(7, 12)))",
                "true,false,false,true"},
        ApiCase{"PathAddBadArguments",
                R"(out(path_add({}, "/x")) out(path_add(1, nil)) out(path_add("one", "/x")) out(path_add(1)))",
                "nil,nil,nil,nil"},
        ApiCase{"PathExclude",
                R"(local id = profile_add("p","d","i")
                   out(path_exclude(id, "/a", "undo")) out(path_exclude(id, "\\a", "undo"))
                   out(path_exclude(id, "/a", "Undo")) out(path_exclude(id, "/b", "undo"))
                   out(path_exclude("1", "/a", "pack/*/start/*")) out(path_exclude(id, "/a", ""))
                   out(path_exclude(id, "", "x")) out(path_exclude(id, "/a")) out(path_exclude({}, "/a", "x"))
                   out(path_exclude(id, "/a", "x", "y")) out(path_exclude(id, "/a", true)))",
                "true,false,true,true,true,nil,nil,nil,nil,nil,nil"},
        ApiCase{"PathIsBelong",
                R"(out(path_is_belong("/a/b/c.txt", "/a")) out(path_is_belong("/a/b", "/a/"))
                   out(path_is_belong("/a", "/a")) out(path_is_belong("/ab", "/a"))
                   out(path_is_belong("/a//b\\\\c", "/a/b")) out(path_is_belong("/a/b", "/"))
                   out(path_is_belong("a/b", "a")) out(path_is_belong("/a", "/a/b")) out(path_is_belong("/A/b", "/a")))",
                "true,false,true,false,true,true,true,false,false"},
        ApiCase{"PathIsBelongExpandsEnvironment",
                R"(out(path_is_belong("%USERPROFILE%/x/y", path_get_profile()))
                   out(path_is_belong(path_get_profile() .. "/x", "%userprofile%")) out(path_is_belong("/a")))",
                "true,true,nil"},
        ApiCase{"SpecialFolders", R"(out(path_get_profile()) out(path_get_mydocuments()) out(path_get_profile(1)))",
                "$HOME,$HOME/Documents,nil"},
        ApiCase{"RegAdd",
                R"(local id = profile_add("p","","")
                   out(reg_add(id,1,"Software\\A")) out(reg_add(id,1,"Software\\A")) out(reg_add(id,1,"software\\a"))
                   out(reg_add(id,9,"Software\\A")) out(reg_add(id,"1","Software\\A")) out(reg_add(id,0.6,"Software\\A"))
                   out(reg_add(id,1)) out(reg_add(id,false,"x")))",
                "true,false,true,true,false,false,nil,nil"},
        ApiCase{"RegRead",
                R"(out(reg_read(1,"Software\\Test","Text")) out(reg_read(1,"Software\\Test","Expand"))
                   out(reg_read(1,"Software\\Test","Multi")) out(reg_read(1,"Software\\Test","AllOnes"))
                   out(reg_read(1,"Software\\Test","Five")) out(reg_read(1,"Software\\Test","Binary"))
                   out(reg_read(1,"Software\\Test","Qword")) out(reg_read(1,"Software\\Test","Missing"))
                   out(reg_read(1,"Software\\Missing","Text")) out(reg_read(7,"Software\\Test","Text"))
                   out(reg_read("1","software\\test","text")) out(reg_read(1,"Software\\Test")))",
                "hello,%USERPROFILE%\\x,one,-1,5,nil,nil,nil,nil,nil,hello,nil"},
        ApiCase{"RegEnum",
                R"(outt(reg_enum_subkey(1,"Software\\Test")) outt(reg_enum_subkey(1,"Software\\Test\\Empty"))
                   outt(reg_enum_subkey(1,"Software\\Missing")) outt(reg_enum_subkey(7,"Software\\Test"))
                   outt(reg_enum_val_name(1,"Software\\Test\\Empty")) out(#reg_enum_val_name(1,"Software\\Test"))
                   out(reg_enum_val_name(1,"Software\\Test")[1]) outt(reg_enum_val_name(1,"Software\\Missing")))",
                "T|A|b|Empty,T,nil,nil,T,13,Text,nil"},
        ApiCase{"RegDecodePath",
                R"(out(reg_decode_path(1,"Software\\Test","Mru")) out(reg_decode_path(1,"Software\\Test","MruOdd"))
                   out(reg_decode_path(1,"Software\\Test","MruBig")) out(reg_decode_path(1,"Software\\Test","MruTooBig"))
                   out(reg_decode_path(1,"Software\\Test","Binary")) out(reg_decode_path(1,"Software\\Test"))
                   out(reg_decode_path(1,"Software\\Test","Noise")) out(reg_decode_path(1,"Software\\Test","MruAfterNoise")))",
                "$HOME/doc.txt,nil,$HOME/doc.txt,nil,nil,nil,nil,$HOME/doc.txt"},
        ApiCase{"FileReadLines",
                R"(outt(file_read_lines("%USERPROFILE%/lines.txt")) outt(file_read_lines("%USERPROFILE%/crlf.txt"))
                   outt(file_read_lines("%USERPROFILE%/empty.txt")) outt(file_read_lines("%USERPROFILE%/missing.txt"))
                   outt(file_read_lines("%USERPROFILE%/folder")) out(file_read_lines())
                   local t = file_read_lines("%USERPROFILE%/long.txt") out(#t) out(#t[1]) out(t[2]))",
                "T|a|b|,T|a|b,T|,nil,nil,nil,2,25000,end"},
        ApiCase{"ReMatch",
                R"~(outt(re_match("abc", "b")) outt(re_match("key=val", "(\\w+)=(\\w+)"))
                   outt(re_match("b", "(a)|(b)")) outt(re_match(123, "\\d+")) outt(re_match("x"))
                   local t, e = re_match("a", "(") out(t) out(e ~= nil) out(nres(re_match("a", "b"))))~",
                "nil,T[key=val]|key|val,T[b]||b,T[123],nil,nil,true,1"},
        ApiCase{"NoStandardLibrary",
                R"(out(print) out(pairs) out(ipairs) out(tostring) out(string) out(table) out(io) out(os)
                   out(require) out(loadstring) out(dofile) out(pcall) out(setmetatable) out(type))",
                "nil,nil,nil,nil,nil,nil,nil,nil,nil,nil,nil,nil,nil,nil"}),
    [](const ::testing::TestParamInfo<ApiCase>& info) { return std::string(info.param.name); });

// path_add and reg_add on an id that profile_add never returned make an empty-named profile under
// that id.
TEST(ScriptApiCatalogue, PathAddToUnknownIdCreatesEmptyProfile) {
    ProfileSandbox box;
    box.script("a.lua", R"(path_add(5, "/x") reg_add(5, 9, "Key"))");
    ProfileCatalogue catalogue;
    runScripts(box, catalogue);
    const Profile* p = catalogue.find(5);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->name, "");
    EXPECT_EQ(p->paths, std::vector<std::string>{"/x"});
    ASSERT_EQ(p->registry_keys.size(), 1u);
    // Root 9 is not a known root number, yet the key is still kept, under HKEY_NULL.
    EXPECT_EQ(p->registry_keys[0].root, HKEY_NULL); // an unknown root number is stored as the null root
    // Ids made by path_add do not advance the counter that profile_add draws from.
    EXPECT_EQ(catalogue.last_id(), 0);
}

// profile_add with two arguments adds nothing and uses up no id. The three-argument call therefore
// gets id 1 and overwrites the profile path_add made there, dropping its "/old" path.
TEST(ScriptApiCatalogue, RepeatedIdReplacesRecordAndWrongCountAddsNothing) {
    ProfileSandbox box;
    // path_add(1, ...) creates id 1 before profile_add returns it, which then replaces it, lists included.
    box.script("a.lua", R"(path_add(1, "/old") profile_add("x", "y") local id = profile_add("n", "d", "i.svg"))");
    ProfileCatalogue catalogue;
    runScripts(box, catalogue);
    ASSERT_EQ(catalogue.size(), 1u);
    const Profile* p = catalogue.find(1);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->name, "n");
    EXPECT_EQ(p->description, "d");
    EXPECT_EQ(p->icon, "i.svg");
    EXPECT_TRUE(p->paths.empty());
}

// Each debug_print line in the log starts with the script's file name, and a number is written as
// its digits.
TEST(ScriptApiCatalogue, DebugPrintGoesToTheDebugLogOnly) {
    ProfileSandbox box;
    box.script("talk.lua", R"(debug_print("hello from a script") debug_print(42))");
    ProfileCatalogue catalogue;
    EXPECT_EQ(runScripts(box, catalogue), 0);
    const std::string log = box.logText();
    EXPECT_NE(log.find("talk.lua: hello from a script"), std::string::npos) << log;
    EXPECT_NE(log.find("talk.lua: 42"), std::string::npos) << log;
}

// The documents folder is read from user-dirs.dirs, skipping the comment line and expanding $HOME.
// The folder is created if it does not yet exist.
TEST(ScriptApiCatalogue, DocumentsFolderFollowsUserDirsAndIsCreated) {
    ProfileSandbox box;
    writeFile(box.home() / ".config/user-dirs.dirs", "# comment\nXDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n");
    box.script("a.lua", R"(profile_add(path_get_mydocuments(), "", ""))");
    ProfileCatalogue catalogue;
    runScripts(box, catalogue);
    ASSERT_NE(catalogue.find(1), nullptr);
    EXPECT_EQ(catalogue.find(1)->name, (box.home() / "Papers").string());
    EXPECT_TRUE(std::filesystem::is_directory(box.home() / "Papers"));
}

// The prefix a script is given is the one the registry's keys come from: the WinePrefix setting, else
// $WINEPREFIX; a prefix that does not exist holds no files, so there is none, and none is made.
TEST(ScriptApiCatalogue, WinePrefixIsTheConfiguredExistingPrefix) {
    ProfileSandbox box;
    // profile_add takes strings, so a nil prefix is recorded under the name "nil".
    box.script("a.lua", R"(local p = path_get_wineprefix() if p == nil then p = "nil" end profile_add(p, "", ""))");
    // Each call runs the script again into a new catalogue, so folders and settings added between
    // calls are seen. "no profile" means the script made no profile.
    const auto prefixName = [&] {
        ProfileCatalogue catalogue;
        runScripts(box, catalogue);
        return catalogue.find(1) ? catalogue.find(1)->name : std::string("no profile");
    };
    // With no prefix folder present the script sees nil, and looking the prefix up does not create
    // the folder.
    EXPECT_EQ(prefixName(), "nil");
    EXPECT_FALSE(std::filesystem::exists(box.home() / ".wine-unused"));

    // The folder now exists, so the same script reports it.
    std::filesystem::create_directories(box.home() / ".wine-unused");
    EXPECT_EQ(prefixName(), (box.home() / ".wine-unused").string());

    const auto configured = box.root() / "games prefix";
    std::filesystem::create_directories(configured);
    RegKey settings;
    ASSERT_EQ(regCreateKey(HKEY_CURRENT_USER, "Software\\Stowbox\\Stowbox\\Settings", settings.put()), ERROR_SUCCESS);
    // The setting is stored with a trailing "/", but the script is expected to get the path
    // without it. The setting wins over the folder found above.
    ASSERT_EQ(regSetString(settings.get(), "WinePrefix", configured.string() + "/"), ERROR_SUCCESS);
    EXPECT_EQ(prefixName(), configured.string());
}

TEST(ScriptApiCatalogue, FileReadLinesRefusesPipes) {
    ProfileSandbox box;
    const auto fifo = box.home() / "pipe";
    // A named pipe in the home folder, made with owner read and write rights only.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    box.script("a.lua", R"(if file_read_lines("%USERPROFILE%/pipe") == nil then profile_add("nil", "", "") end)");
    ProfileCatalogue catalogue;
    runScripts(box, catalogue); // would block for ever if the pipe were opened for a blocking read
    ASSERT_NE(catalogue.find(1), nullptr);
    // The script names its profile "nil" only if file_read_lines returned nil for the pipe.
    EXPECT_EQ(catalogue.find(1)->name, "nil");
}

} // namespace
} // namespace sb::test
