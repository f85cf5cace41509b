/*
 * Unit tests for the shared helpers: digit grouping, path checks, time text, one-line escaping,
 * UTF-8 and UTF-16 conversion, environment-folded paths, the owning file descriptor, private file
 * opening, restore temporary names and textual path operations. Tests that change environment
 * variables do so through ScopedEnv, and the EnvPathTest fixture lays out one user's folders so
 * that folding and expanding can be checked as a round trip. Several tests check against an
 * outside reference instead of fixed text: std::filesystem for path text, and the kernel's
 * lowest-free-number rule for descriptors.
 */
#include "common/env_path.h"
#include "common/fd_io.h"
#include "common/path_text.h"
#include "common/temp_names.h"
#include "common/text.h"
#include "common/time_text.h"
#include "common/util.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>

using sb::PrivateOpen;
using sb::UniqueFd;
using sb::test::ScopedEnv;
using sb::test::TempDir;

namespace {

// F_GETFD fails with -1 when the number names no open descriptor, so this tells whether a number
// is open without changing anything.
bool isOpen(int fd) {
    return ::fcntl(fd, F_GETFD) != -1;
}

// Returns -1 on failure; callers either assert on the result or hand it straight to a UniqueFd.
int openToRead(const std::filesystem::path& path) {
    return ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

} // namespace

// The cases cover each length where a new comma first appears, plus the largest uint64 value,
// 2^64-1, whose 20 digits need six commas.
TEST(GroupDigits, InsertsCommasBetweenGroupsOfThree) {
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "0"},
        {12, "12"},
        {999, "999"},
        {1000, "1,000"},
        {12345, "12,345"},
        {1234567, "1,234,567"},
        {18446744073709551615ull, "18,446,744,073,709,551,615"},
    };
    // Streaming the value into the failure message names the case that failed.
    for (const auto& [value, text] : cases)
        EXPECT_EQ(sb::group_digits(value), text) << value;
}

TEST(PathIsUsable, AcceptsFoldersAndRegularFilesOnly) {
    TempDir dir;
    sb::test::writeFile(dir.path() / "f.txt", "x");
    ::mkfifo(dir.str("fifo").c_str(), 0600);
    // The FIFO made just above exists on disk but is neither a folder nor a regular file, so it
    // must be rejected just like a missing path.
    EXPECT_TRUE(sb::path_is_usable(dir.str()));
    EXPECT_TRUE(sb::path_is_usable(dir.str("f.txt")));
    EXPECT_FALSE(sb::path_is_usable(dir.str("missing")));
    EXPECT_FALSE(sb::path_is_usable(dir.str("fifo")));
}

TEST(TimeText, UtcFormUsesEnglishMonthsAndPadding) {
    // Zero seconds is the Unix epoch itself.
    EXPECT_EQ(sb::utcTimeText(0), "1970-Jan-01 00:00:00");
    EXPECT_EQ(sb::utcTimeText(1330956207), "2012-Mar-05 14:03:27");
    // Past the 32-bit range the text goes on counting instead of wrapping.
    EXPECT_EQ(sb::utcTimeText(4102444800), "2100-Jan-01 00:00:00");
}

// POSIX TZ offsets count west as positive, so "UTC-2" is two hours ahead of UTC and epoch 0 reads
// 02:00.
TEST(TimeText, LocalFormFollowsTimeZone) {
    ScopedEnv tz("TZ", "UTC-2");
    ::tzset();
    EXPECT_EQ(sb::localTimeText(0), "1970-Jan-01 02:00:00");
    // TZ is set back and tzset is run again before the test ends, because the C library keeps the
    // zone it read at the last tzset call.
    ScopedEnv back("TZ", "UTC");
    ::tzset();
}

// Every bidirectional control (U+202A..U+202E, U+2066..U+2069) and control character is escaped byte by byte;
// their neighbours (U+2029, U+202F, U+2065, U+206A) and other text stay as they are.
TEST(OneLine, EscapesControlsAndBidiControls) {
    // The last case shows that a multi-byte sequence cut short at the end of the text is passed
    // through unchanged, not escaped.
    const std::pair<std::string, std::string> cases[] = {
        {"plain \\ text \xC3\xA4", "plain \\ text \xC3\xA4"},
        {"a\tb\nc\x7F\x1B[31m", "a\\x09b\\x0ac\\x7f\\x1b[31m"},
        {"\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD\xE2\x80\xAE",
         "\\xe2\\x80\\xaa\\xe2\\x80\\xab\\xe2\\x80\\xac\\xe2\\x80\\xad\\xe2\\x80\\xae"},
        {"\xE2\x81\xA6x\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9.txt",
         "\\xe2\\x81\\xa6x\\xe2\\x81\\xa7\\xe2\\x81\\xa8\\xe2\\x81\\xa9.txt"},
        {"\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA", "\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA"},
        {"cut \xE2\x80", "cut \xE2\x80"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(sb::oneLine(in), out) << in;
}

TEST(Utf16, RoundTripsAndReplacesMalformedInput) {
    const std::string text = "Grüße \xF0\x9F\x98\x80 ß";
    EXPECT_EQ(sb::utf16ToUtf8(sb::utf8ToUtf16(text)), text);
    // A four-byte UTF-8 sequence lies outside the basic plane, so it needs a surrogate pair of two
    // UTF-16 units.
    EXPECT_EQ(sb::utf8ToUtf16("\xF0\x9F\x98\x80").size(), 2u);
    // One invalid byte becomes one U+FFFD, and its neighbours survive intact.
    EXPECT_EQ(sb::utf8ToUtf16("a\xFF"
                              "b"),
              u"a\uFFFDb");
    // Two bytes of a three-byte sequence with nothing after them give one replacement per byte,
    // two in all.
    EXPECT_EQ(sb::utf8ToUtf16("\xE2\x82"), u"\uFFFD\uFFFD");
    // A lone high surrogate has no UTF-8 form, so it comes out as the three-byte encoding of
    // U+FFFD.
    EXPECT_EQ(sb::utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
    // Little-endian order writes each unit low byte first, so 'A' is 0x41 0x00 and the second
    // letter fits in one unit.
    const auto bytes = sb::utf8ToUtf16LeBytes("A\xC3\x9F");
    EXPECT_EQ(bytes, (std::vector<std::uint8_t>{0x41, 0x00, 0xDF, 0x00}));
    EXPECT_EQ(sb::utf16LeBytesToUtf8(bytes.data(), bytes.size()), "A\xC3\x9F");
}

// Names that are not UTF-8 come back byte for byte; valid UTF-8 converts as the plain conversion does, and a
// real U+FFFD stays one.
TEST(Utf16, KeepingBytesRoundTripsAnyBytes) {
    const std::string cases[] = {
        "Grüße \xF0\x9F\x98\x80",        // valid
        "out-\xFF\xFE-caf\xC3\xA9",      // stray bytes around a valid letter
        "\xE9t\xE9",                     // Latin-1
        "\xC0\xAF overlong",             // an overlong "/"
        "\xED\xA0\x80 surrogate",        // a surrogate written as UTF-8
        "\xF4\x90\x80\x80 beyond",       // above U+10FFFF
        "cut \xE2\x82",                  // a sequence cut short at the end
        "real \xEF\xBF\xBD replacement", // U+FFFD itself
        std::string("nul \0 inside", 13),
    };
    for (const std::string& text : cases) {
        // Each case must come back byte for byte through the keeping pair, including the embedded
        // NUL, which is why that case is built with an explicit length of 13.
        const std::u16string wide = sb::utf8ToUtf16KeepingBytes(text);
        EXPECT_EQ(sb::utf16ToUtf8KeepingBytes(wide), text) << text;
    }
    // For valid UTF-8 the keeping variant gives exactly what the plain conversion gives.
    EXPECT_EQ(sb::utf8ToUtf16KeepingBytes(cases[0]), sb::utf8ToUtf16(cases[0]));
    // A stray byte is carried as 0xDC00 plus its value, here 0xDC00 + 0xFF = 0xDCFF, a lone low
    // surrogate that the reverse direction turns back into the byte.
    EXPECT_EQ(sb::utf8ToUtf16KeepingBytes("a\xFF"), u"a\xDCFF");
    // Surrogates already present in UTF-16 input become U+FFFD: the unpaired 0xD800, and 0xDC41,
    // which would stand for the ASCII byte 0x41 that the forward direction never escapes.
    EXPECT_EQ(sb::utf16ToUtf8KeepingBytes(u"\xD800 \xDC41"), "\xEF\xBF\xBD \xEF\xBF\xBD");
}

// Every folder lies under /home/ann, so the tests can see which variable wins when several folders
// match the same path.
class EnvPathTest : public ::testing::Test {
protected:
    ScopedEnv home{"HOME", "/home/ann"};
    ScopedEnv config{"XDG_CONFIG_HOME", "/home/ann/.config"};
    ScopedEnv data{"XDG_DATA_HOME", "/home/ann/.local/share"};
    ScopedEnv user{"USERPROFILE", "/home/ann"};
    ScopedEnv app{"APPDATA", "/home/ann/.config"};
    ScopedEnv local{"LOCALAPPDATA", "/home/ann/.local/share"};
    // The trailing slash checks that a configured folder still matches as a whole path element;
    // the cases below fold "/home/ann/games/prefix" without one.
    ScopedEnv prefix{"WINEPREFIX", "/home/ann/games/prefix/"};
};

// APPDATA, LOCALAPPDATA and WINEPREFIX all lie under USERPROFILE, so the longest match must win.
// "/home/ann/games/prefixes/x" and "/home/annex/file" show that a match must end at a separator.
// HOME and the XDG values are never produced, even where they have the same value.
TEST_F(EnvPathTest, UnexpandsTheLongestLeadingFolder) {
    const std::pair<const char*, const char*> cases[] = {
        {"/home/ann/notes.txt", "%USERPROFILE%/notes.txt"},
        {"/home/ann/.config/git/config", "%APPDATA%/git/config"},
        {"/home/ann/.local/share/fonts/a.ttf", "%LOCALAPPDATA%/fonts/a.ttf"},
        {"/home/ann", "%USERPROFILE%"},
        {"/home/ann/games/prefix/drive_c/windows/win.ini", "%WINEPREFIX%/drive_c/windows/win.ini"},
        {"/home/ann/games/prefix", "%WINEPREFIX%"},
        {"/home/ann/games/prefixes/x", "%USERPROFILE%/games/prefixes/x"},
        {"/home/annex/file", "/home/annex/file"},
        {"/etc/fstab", "/etc/fstab"},
    };
    for (const auto& [path, folded] : cases) {
        EXPECT_EQ(sb::unexpandEnvironmentStrings(path), folded) << path;
        // Every folded form, and every path left unfolded, must expand back to the original path.
        EXPECT_EQ(sb::expandEnvironmentStrings(folded), path) << folded;
    }
}

TEST_F(EnvPathTest, ExpandsDefinedNamesCaseInsensitivelyAndKeepsOthers) {
    EXPECT_EQ(sb::expandEnvironmentStrings("%userprofile%/a"), "/home/ann/a");
    EXPECT_EQ(sb::expandEnvironmentStrings("%NO_SUCH_NAME%/a"), "%NO_SUCH_NAME%/a");
    EXPECT_EQ(sb::expandEnvironmentStrings("100%"), "100%");
    // The first pair of '%' names an undefined variable, so its leading '%' stays literal and the
    // scan goes on from the second '%', which pairs with the last one: "%NOPE" + "/home/ann".
    EXPECT_EQ(sb::expandEnvironmentStrings("%NOPE%USERPROFILE%"), "%NOPE/home/ann");
    // An empty name between two '%' is left as written.
    EXPECT_EQ(sb::expandEnvironmentStrings("%%"), "%%");
}

// A stored path is data: only the leading folder the writer folds in is expanded, and only when it is a whole
// path element.
TEST_F(EnvPathTest, StoredPathsExpandOnlyTheirLeadingFoldedFolder) {
    // PWD and TMP are defined here to show that a defined variable outside the folded set is still
    // not expanded in a stored path.
    ScopedEnv pwd("PWD", "/srv/work");
    ScopedEnv tmp("TMP", "/tmp");
    const std::pair<const char*, const char*> cases[] = {
        {"%USERPROFILE%/50%HOME%off.txt", "/home/ann/50%HOME%off.txt"},
        {"%USERPROFILE%/x%HOME%y", "/home/ann/x%HOME%y"},
        {"%USERPROFILE%/a%USER%b", "/home/ann/a%USER%b"},
        {"%USERPROFILE%/%UNDEFINED%", "/home/ann/%UNDEFINED%"},
        {"%USERPROFILE%/100%", "/home/ann/100%"},
        {"%USERPROFILE%/%%", "/home/ann/%%"},
        {"%USERPROFILE%/%USERPROFILE%x", "/home/ann/%USERPROFILE%x"},
        {"%appdata%/git/config", "/home/ann/.config/git/config"},
        {"%LOCALAPPDATA%", "/home/ann/.local/share"},
        {"%WinePrefix%/drive_c/x", "/home/ann/games/prefix/drive_c/x"},
        {"%WINEPREFIX%x/y", "%WINEPREFIX%x/y"},
        {"%PWD%/x", "%PWD%/x"},
        {"a%TMP%b", "a%TMP%b"},
        {"%USERPROFILE%x/y", "%USERPROFILE%x/y"},
        {"/etc/100%/%HOME%", "/etc/100%/%HOME%"},
        {"%", "%"},
    };
    const sb::StoredPathExpansion run; // a restore's: the folders looked up once
    for (const auto& [stored, expanded] : cases) {
        EXPECT_EQ(sb::expandStoredPath(stored), expanded) << stored;
        // The one-off function and the reusable run object must agree on every case.
        EXPECT_EQ(run.expand(stored), expanded) << stored;
    }
}

// What list, the restore log and the archive browser show: the folder the item goes to, in the user's words.
TEST_F(EnvPathTest, StoredPathsReadAsTheUserKnowsThem) {
    // The stored folder is expanded and the home folder is then shown as '~'; names outside the
    // folded set and paths with no folder are shown unchanged.
    const std::pair<const char*, const char*> cases[] = {
        {"%USERPROFILE%/notes.txt", "~/notes.txt"},
        {"%APPDATA%/git/config", "~/.config/git/config"},
        {"%LOCALAPPDATA%/fonts", "~/.local/share/fonts"},
        {"%USERPROFILE%", "~"},
        {"%WINEPREFIX%/drive_c/x", "~/games/prefix/drive_c/x"},
        {"%PWD%/x", "%PWD%/x"},
        {"/etc/fstab", "/etc/fstab"},
        {"/home/annex/file", "/home/annex/file"},
    };
    for (const auto& [stored, shown] : cases)
        EXPECT_EQ(sb::displayPath(stored), shown) << stored;
    // Once APPDATA no longer lies under HOME, the expanded path is shown in full instead of with
    // '~'.
    ScopedEnv elsewhere("APPDATA", "/srv/config");
    EXPECT_EQ(sb::displayPath("%APPDATA%/git/config"), "/srv/config/git/config");
    EXPECT_EQ(sb::homeFolded("/home/ann/x"), "~/x");
    // "/home/annex" shares its first characters with HOME but is not below it as a path element.
    EXPECT_EQ(sb::homeFolded("/home/annex"), "/home/annex");
}

// With only HOME and TMPDIR set, the folders fall back as follows: USERPROFILE is HOME, APPDATA is
// HOME/.config, LOCALAPPDATA is HOME/.local/share, TEMP and TMP are TMPDIR, and WINEPREFIX is
// HOME/.wine.
TEST(EnvPathDefaults, FollowTheDesktopFolders) {
    ScopedEnv home("HOME", "/home/bo");
    ::unsetenv("USERPROFILE");
    ::unsetenv("APPDATA");
    ::unsetenv("LOCALAPPDATA");
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("WINEPREFIX");
    ScopedEnv tmp("TMPDIR", "/var/tmp");
    EXPECT_EQ(sb::expandEnvironmentStrings("%USERPROFILE%|%APPDATA%|%LOCALAPPDATA%|%TEMP%|%TMP%|%WINEPREFIX%"),
              "/home/bo|/home/bo/.config|/home/bo/.local/share|/var/tmp|/var/tmp|/home/bo/.wine");
    // EnvPath keeps both forms of one path: the folded text and the real path.
    const sb::EnvPath path("/home/bo/.config/x");
    EXPECT_EQ(path.unexpanded, "%APPDATA%/x");
    EXPECT_EQ(path.expanded, "/home/bo/.config/x");
    EXPECT_EQ(sb::unexpandEnvironmentStrings("/home/bo/.wine/drive_c"), "%WINEPREFIX%/drive_c");
}

// A configured prefix (the registry's WinePrefix setting) comes before $WINEPREFIX; an empty one falls back.
TEST(EnvPathDefaults, AConfiguredWinePrefixComesFirst) {
    ScopedEnv home("HOME", "/home/bo");
    ScopedEnv env("WINEPREFIX", "/home/bo/from-env");
    // The variable is static so that the lambda below can read it without capturing anything.
    static std::string configured;
    sb::setWinePrefixSource([] { return configured; });
    configured = "/srv/prefixes/office/";
    EXPECT_EQ(sb::expandStoredPath("%WINEPREFIX%/drive_c/a.ini"), "/srv/prefixes/office/drive_c/a.ini");
    EXPECT_EQ(sb::unexpandEnvironmentStrings("/srv/prefixes/office/drive_c"), "%WINEPREFIX%/drive_c");
    // An empty configured value makes expansion fall back to $WINEPREFIX.
    configured.clear();
    EXPECT_EQ(sb::expandStoredPath("%WINEPREFIX%/drive_c/a.ini"), "/home/bo/from-env/drive_c/a.ini");
    // Removes the source before the test ends, so the lambda is not left installed.
    sb::setWinePrefixSource(nullptr);
}

// Every hand-over leaves exactly one owner: a moved-from owner closes nothing, an owner that is assigned to closes
// what it held, and the last owner closes the descriptor once. A number freed early is taken by a new descriptor
// that no owner may close later.
TEST(UniqueFd, MovesHandTheDescriptorOnAndCloseItOnce) {
    TempDir dir;
    sb::test::writeFile(dir.path() / "a", "a");
    sb::test::writeFile(dir.path() / "b", "b");
    const int first = openToRead(dir.path() / "a");
    const int second = openToRead(dir.path() / "b");
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    UniqueFd reuser;
    {
        UniqueFd owner(first);
        UniqueFd other(second);
        {
            UniqueFd moved(std::move(owner));
            EXPECT_FALSE(owner.valid());
            EXPECT_EQ(moved.get(), first);
            // Move-assigning into other closes the descriptor other held, second, which the next
            // checks confirm.
            other = std::move(moved);
            EXPECT_FALSE(moved.valid());
            EXPECT_EQ(other.get(), first);
            EXPECT_FALSE(isOpen(second));
            // The kernel gives the lowest free number, so this reopen reuses second. Because
            // reuser lives outside these scopes, a stale close of that number by any earlier owner
            // would make the check at the end fail.
            reuser.reset(openToRead(dir.path() / "b"));
            EXPECT_EQ(reuser.get(), second); // the lowest free number
        }
        // moved has gone out of scope, but other still holds first, so it must stay open.
        EXPECT_TRUE(isOpen(first));
    }
    // Destroying other closes first exactly once.
    EXPECT_FALSE(isOpen(first));
    EXPECT_TRUE(isOpen(reuser.get()));

    UniqueFd given(openToRead(dir.path() / "a"));
    // release hands the number back without closing it, and reset on an empty owner then closes
    // nothing.
    const int kept = given.release();
    EXPECT_FALSE(given.valid());
    given.reset();
    EXPECT_TRUE(isOpen(kept));
    given.reset(kept);
    // close reports success and leaves the owner empty; a second close on an empty owner also
    // returns true.
    EXPECT_TRUE(given.close());
    EXPECT_FALSE(isOpen(kept));
    EXPECT_FALSE(given.valid());
    EXPECT_TRUE(given.close()); // nothing left to close
}

// reset runs on cleanup paths while a failure is being reported, so it must leave errno as it was;
// ENOSPC set by hand plays that failure.
TEST(UniqueFd, ResetKeepsTheErrnoOfTheFailureBeingReported) {
    TempDir dir;
    sb::test::writeFile(dir.path() / "a", "a");
    UniqueFd fd(openToRead(dir.path() / "a"));
    ASSERT_TRUE(fd);
    errno = ENOSPC;
    fd.reset();
    EXPECT_EQ(errno, ENOSPC);
}

// What openPrivate meets at the name, how it is opened, and what must come of it. A planted symlink or pipe is
// never written through; a regular file is emptied and made owner-only only when truncating is asked for.
struct PrivateOpenCase {
    // One of "nothing", "regular", "symlink", "fifo" or "fifo with reader"; "nothing" leaves the
    // name free.
    const char* planted;
    PrivateOpen mode;
    int error; // 0: the open succeeds
};

class OpenPrivate : public ::testing::TestWithParam<PrivateOpenCase> {};

TEST_P(OpenPrivate, WritesOnlyARegularFileOfItsOwnWithModeOwnerOnly) {
    const PrivateOpenCase& c = GetParam();
    TempDir dir;
    const std::filesystem::path path = dir.path() / "private";
    const std::filesystem::path elsewhere = dir.path() / "elsewhere";
    // This is the symlink's target; it must still read "keep" afterwards, which proves nothing was
    // written through the link.
    sb::test::writeFile(elsewhere, "keep");
    ::chmod(elsewhere.c_str(), 0644);
    UniqueFd reader;
    const std::string planted = c.planted;
    // A regular file with content and mode 0644 shows whether opening empties it and tightens the
    // mode, or leaves it alone.
    if (planted == "regular") {
        sb::test::writeFile(path, "keep");
        ::chmod(path.c_str(), 0644);
    } else if (planted == "symlink") {
        ASSERT_EQ(::symlink(elsewhere.c_str(), path.c_str()), 0);
    } else if (planted.starts_with("fifo")) {
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        // A non-blocking reader is opened first; POSIX gives ENXIO when a FIFO is opened for
        // writing without blocking and has no reader, and here the case expects EINVAL instead.
        if (planted == "fifo with reader")
            reader.reset(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    }

    // errno is cleared so that a stale value cannot match the expected error.
    errno = 0;
    UniqueFd fd = sb::openPrivate(path.string(), c.mode);
    // errno is captured at once, because the reads and lstat below may change it.
    const int error = errno;
    EXPECT_EQ(sb::test::readFile(elsewhere), "keep");
    struct stat st {};
    // lstat looks at the name itself rather than a symlink's target, and the name must exist in
    // every case.
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    if (c.error != 0) {
        EXPECT_FALSE(fd.valid());
        EXPECT_EQ(error, c.error) << std::strerror(error);
        if (planted == "regular") {
            EXPECT_EQ(sb::test::readFile(path), "keep");
            // A refused open must leave an existing regular file with both its content and its
            // mode unchanged.
            EXPECT_EQ(st.st_mode & 07777, 0644u);
        }
        return;
    }
    ASSERT_TRUE(fd.valid()) << std::strerror(error);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the file
    // type bits.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // The size is 0 even where a regular file with content was planted and Truncate was asked for.
    EXPECT_EQ(st.st_size, 0);
    ASSERT_TRUE(sb::writeAll(fd.get(), std::string("new")));
    EXPECT_TRUE(fd.close());
    EXPECT_EQ(sb::test::readFile(path), "new");
}

// ELOOP is what O_NOFOLLOW reports on Linux when the final name is a symlink, and EEXIST is what
// O_EXCL reports for any existing name.
INSTANTIATE_TEST_SUITE_P(Cases, OpenPrivate,
                         ::testing::Values(PrivateOpenCase{"nothing", PrivateOpen::CreateNew, 0},
                                           PrivateOpenCase{"nothing", PrivateOpen::Truncate, 0},
                                           PrivateOpenCase{"regular", PrivateOpen::CreateNew, EEXIST},
                                           PrivateOpenCase{"regular", PrivateOpen::Truncate, 0},
                                           PrivateOpenCase{"symlink", PrivateOpen::CreateNew, EEXIST},
                                           PrivateOpenCase{"symlink", PrivateOpen::Truncate, ELOOP},
                                           PrivateOpenCase{"fifo", PrivateOpen::CreateNew, EEXIST},
                                           PrivateOpenCase{"fifo", PrivateOpen::Truncate, ENXIO},
                                           PrivateOpenCase{"fifo with reader", PrivateOpen::Truncate, EINVAL}),
                         [](const ::testing::TestParamInfo<PrivateOpenCase>& info) {
                             // gtest parameter names allow only letters, digits and underscores,
                             // so the planted text and mode are joined and spaces are replaced.
                             std::string name =
                                 std::string(info.param.planted) +
                                 (info.param.mode == PrivateOpen::CreateNew ? "_CreateNew" : "_Truncate");
                             for (char& ch : name)
                                 if (ch == ' ')
                                     ch = '_';
                             return name;
                         });

namespace sb {
namespace {

// Restore's temporary names are told apart from every other name, whatever the target's name holds.
TEST(RestoreTemporaryName, IsRecognisedWithItsProcessAndNothingElseIs) {
    // A 300-byte target is longer than the usual 255-byte name limit, yet the temporary name must
    // fit within 255 bytes and still give back its owner number.
    const std::string longName(300, 'x');
    for (const std::string& target : {std::string("config"), std::string(".bashrc"), std::string("a.stowbox-1-2"),
                                      longName, std::string("é ü.txt")}) {
        const std::string name = restoreTemporaryName(target, 4242, 17);
        // The owner read back from the name is the second argument, 4242.
        EXPECT_EQ(restoreTemporaryOwner(name), 4242) << name;
        EXPECT_LE(name.size(), 255u);
    }
    // The name has the form "." + target + ".stowbox-" + owner + "-" + counter.
    EXPECT_EQ(restoreTemporaryName("notes.txt", 12, 3), ".notes.txt.stowbox-12-3");
    // These must be rejected: a missing leading dot, a missing or empty number, a non-digit,
    // trailing text, an empty stem, a zero owner, an owner too long to be a number, and a sign.
    for (const char* other : {"notes.txt", ".notes.txt", ".notes.stowbox-12", ".notes.stowbox-12-", ".notes.stowbox--3",
                              ".notes.stowbox-x-3", ".notes.stowbox-12-3x", "notes.stowbox-12-3", ".stowbox-12-3",
                              ".a.stowbox-0-1", ".a.stowbox-99999999999999999999-1", ".a.stowbox-+5-1"})
        EXPECT_FALSE(isRestoreTemporaryName(other)) << other;
    // The pattern alone would match here, so recognition must also check the stem's length.
    EXPECT_FALSE(isRestoreTemporaryName("." + std::string(101, 'x') + ".stowbox-12-3")) << "a stem we never make";
}

} // namespace
} // namespace sb

// Paths as text, as a restore makes and compares its targets: the same answers std::filesystem gives.
TEST(PathText, NormalFormFolderAndBelow) {
    // Each path is compared with std::filesystem's lexical normal form, covering doubled slashes,
    // ".", a trailing slash, a leading "//" and "..".
    for (const char* path : {"/a/b", "/a//b", "/a/./b", "/a/b/", "/a/b/.", "/", "//a", "/a/../b", "/.config/x..y"})
        EXPECT_EQ(sb::normalPathText(path), std::filesystem::path(path).lexically_normal().string()) << path;
    const std::pair<const char*, const char*> folders[] = {{"/a/b", "/a"}, {"/a", "/"}, {"/a/b c/d", "/a/b c"}};
    for (const auto& [path, folder] : folders) {
        EXPECT_EQ(sb::folderText(path), folder) << path;
        EXPECT_EQ(sb::folderText(path), std::filesystem::path(path).parent_path().string()) << path;
    }
    // A path is at or below itself, and everything is below "/", but "/ab" is not below "/a",
    // because a match must end at a separator.
    const std::tuple<const char*, const char*, bool> below[] = {
        {"/a/b", "/a", true}, {"/a", "/a", true}, {"/ab", "/a", false}, {"/a", "/a/b", false}, {"/x/y", "/", true},
    };
    for (const auto& [path, folder, expected] : below)
        EXPECT_EQ(sb::atOrBelowText(path, folder), expected) << path << " in " << folder;
}
