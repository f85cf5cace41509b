// The registry shared between processes and refused where writing would do harm: concurrent writers, folders
// that cannot be written, a running Wine, damaged hive files.
#include "platform/hive.h"
#include "reg_test_util.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace sb::test {
namespace {

// Fixture prefix whose user.reg several tests copy. These tests rely on it holding
// Software\StowboxFixture with a Dword of 0xFFFFFFFF, a Text value, a Sub Key and a default value
// of "default value".
const std::string kPrefix = std::string(STOWBOX_FIXTURES_DIR) + "/wine-prefix";

// Runs fn in a child process and returns its exit status (the child's gtest state is not used).
int inChild(const std::function<int()>& fn, bool dropPrivileges = false) {
    // Flushing stdio first means the child starts with empty buffers and cannot emit output the
    // parent had pending a second time.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        int code = 100;
        // Only root needs to drop privileges, because a normal user is already bound by the modes
        // the tests set. setgroups comes first and setgid before setuid, because once setuid has
        // run the process no longer has the right to change its groups.
        if (dropPrivileges && ::geteuid() == 0) {
            // Root ignores file permissions: the child becomes "nobody" to meet them.
            if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(101);
        }
        // _exit skips atexit handlers and static destructors, so the child does not tear down the
        // parent's temporary folders, environment or gtest state.
        code = fn();
        ::_exit(code);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child killed by a signal gives 200, so a crash fails the caller's assertion instead of
    // passing. A status of 101 means the privilege drop failed.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
}

TEST(RegistryProcesses, TwoWritersAtOnceBothKeepTheirChanges) {
    RegistryFolder folder;
    // Shared is created with one value before the fork, so both writers only open it. The expected
    // count of 81 is this value plus 40 from each writer.
    ASSERT_EQ(setValue(HKEY_CURRENT_USER, "Shared", "start", REG_DWORD, le(0, 4)), ERROR_SUCCESS);
    // This pipe is the start gate. Each child closes its copy of the write end and blocks in read.
    // Once the parent closes both ends, read returns end-of-file in both children at about the
    // same moment.
    int gate[2];
    ASSERT_EQ(::pipe(gate), 0);
    const auto writer = [&](const char* prefix) {
        return [&gate, prefix] {
            ::close(gate[1]);
            char c;
            (void)!::read(gate[0], &c, 1); // all writers start together
            // Each iteration reopens the key and writes one value, so every write is a separate
            // read-modify-write of the hive that can interleave with the other process. A lost
            // update would show up as a missing name.
            for (int i = 0; i < 40; ++i) {
                RegKey key;
                if (regOpenKey(HKEY_CURRENT_USER, "Shared", key.put()) != ERROR_SUCCESS ||
                    regSetDword(key.get(), prefix + std::to_string(i), static_cast<std::uint32_t>(i)) != ERROR_SUCCESS)
                    return 1;
            }
            return 0;
        };
    };
    std::fflush(nullptr);
    std::vector<pid_t> pids;
    for (const char* prefix : {"a", "b"}) {
        const pid_t pid = ::fork();
        if (pid == 0)
            ::_exit(writer(prefix)());
        pids.push_back(pid);
    }
    ::close(gate[0]);
    ::close(gate[1]);
    for (const pid_t pid : pids) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // 1 starting value + 40 "a" values + 40 "b" values = 81.
    EXPECT_EQ(valueNames(HKEY_CURRENT_USER, "Shared").size(), 81u);
    for (int i = 0; i < 40; ++i) {
        EXPECT_EQ(query(HKEY_CURRENT_USER, "Shared", "a" + std::to_string(i)).data, le(i, 4));
        EXPECT_EQ(query(HKEY_CURRENT_USER, "Shared", "b" + std::to_string(i)).data, le(i, 4));
    }
    // Neither a temporary file nor a lock file is left behind.
    for (const auto& entry : std::filesystem::directory_iterator(folder.dir.path()))
        EXPECT_EQ(entry.path().filename(), "user.reg");
}

// Earlier versions locked a hive through a file beside it; the next change takes it out of the folder.
TEST(RegistryProcesses, LockFileOfEarlierVersionsGoesWithTheNextChange) {
    RegistryFolder folder;
    // This plants a leftover lock file beside the hive. After one successful change, the folder
    // must hold only user.reg.
    writeFile(folder.file("user.reg.lock"), std::string(8, '\1'));
    ASSERT_EQ(setValue(HKEY_CURRENT_USER, "K", "v", REG_DWORD, le(1, 4)), ERROR_SUCCESS);
    EXPECT_EQ(folderNames(folder.dir.path()), std::vector<std::string>{"user.reg"});
}

// Another process's change is seen even when the hive file looks exactly as before (same inode, size and
// time, as when a freed inode number is reused within one clock tick): a change made on the stale copy
// would otherwise undo it.
TEST(RegistryProcesses, ChangeOfAnotherProcessIsSeenWhateverTheFileTimes) {
    RegistryFolder folder;
    ASSERT_EQ(setValue(HKEY_CURRENT_USER, "K", "v", REG_DWORD, le(1, 4)), ERROR_SUCCESS);
    const std::string hive = folder.file("user.reg"), kept = folder.file("kept.reg");
    // The inode, size and times are recorded so the changed text can later be given the very same
    // identity.
    struct stat before {};
    ASSERT_EQ(::stat(hive.c_str(), &before), 0);
    // The hard link keeps the old inode alive while the child's change replaces user.reg. It is
    // later renamed back to user.reg.
    ASSERT_EQ(::link(hive.c_str(), kept.c_str()), 0); // keeps the inode alive

    // The child stands in for the other process and changes v from 1 to 2.
    ASSERT_EQ(
        inChild([] { return setValue(HKEY_CURRENT_USER, "K", "v", REG_DWORD, le(2, 4)) == ERROR_SUCCESS ? 0 : 1; }), 0);
    // Put the new text into the old inode and give it back its old time.
    const std::string changed = readFile(hive);
    // Only a dword changed, from 1 to 2, so the text keeps its length. That lets it fit the old
    // inode without truncation.
    ASSERT_EQ(changed.size(), static_cast<std::size_t>(before.st_size));
    {
        const int fd = ::open(kept.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        // The child's text is copied over the old inode's content from offset 0.
        ASSERT_EQ(::pwrite(fd, changed.data(), changed.size(), 0), static_cast<ssize_t>(changed.size()));
        const struct timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(::futimens(fd, times), 0);
        ::close(fd);
    }
    // user.reg now has the original inode, size and modification time, but the child's content.
    ASSERT_EQ(::rename(kept.c_str(), hive.c_str()), 0);

    // If this process trusted its copy from before the child ran, it would write v=1 back and lose
    // the child's 2.
    ASSERT_EQ(setValue(HKEY_CURRENT_USER, "K", "w", REG_DWORD, le(3, 4)), ERROR_SUCCESS);
    // The file is parsed directly with hive::Hive, bypassing the registry under test.
    hive::Hive fresh;
    ASSERT_TRUE(fresh.parse(readFile(hive)).ok);
    const hive::Key* key = fresh.find({u"K"});
    ASSERT_NE(key, nullptr);
    // The two values are v from the child (2) and w from this process (3), in that order.
    ASSERT_EQ(key->values.size(), 2u);
    EXPECT_EQ(key->values[0].data, le(2, 4));
    EXPECT_EQ(key->values[1].data, le(3, 4));
}

// Every kind of change is refused with "access denied"; reading goes on.
int changesAreDenied() {
    // Opening must still succeed, because reading goes on. Each failed step returns its own code
    // (10 to 16), so the parent's assertion shows which step broke.
    RegKey key;
    if (regOpenKey(HKEY_CURRENT_USER, "Software\\StowboxFixture", key.put()) != ERROR_SUCCESS)
        return 10;
    std::uint32_t value = 0;
    // The 0xFFFFFFFF value comes from the fixture hive, which proves the read reached the real
    // file.
    if (regGetDword(key.get(), "Dword", &value) != ERROR_SUCCESS || value != 0xFFFFFFFFu)
        return 11;
    if (regSetDword(key.get(), "Dword", 1) != ERROR_ACCESS_DENIED)
        return 12;
    if (regDeleteValue(key.get(), "Text") != ERROR_ACCESS_DENIED)
        return 13;
    HKEY created = HKEY_NULL;
    if (regCreateKey(HKEY_CURRENT_USER, "Software\\New", &created) != ERROR_ACCESS_DENIED)
        return 14;
    if (regDeleteTree(HKEY_CURRENT_USER, "Software\\StowboxFixture\\Sub Key") != ERROR_ACCESS_DENIED)
        return 15;
    // After the refusals, registryProblem must hold an explanation.
    if (registryProblem().empty())
        return 16;
    return 0;
}

// name labels the case in gtest output. The two modes are applied to the registry folder and to
// its user.reg.
struct DeniedCase {
    const char* name;
    std::filesystem::perms folderPerms;
    std::filesystem::perms filePerms;
};

class RegistryUnwritable : public ::testing::TestWithParam<DeniedCase> {};

TEST_P(RegistryUnwritable, EveryChangeIsDeniedAndTheFileKept) {
    using std::filesystem::perms;
    TempDir dir;
    const std::string folder = dir.str("reg");
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(kPrefix + "/user.reg", folder + "/user.reg");
    // The temporary folder stays writable only by its owner but can be searched by others, so the
    // unprivileged child can reach the registry folder inside it.
    std::filesystem::permissions(dir.path(), perms::owner_all | perms::others_read | perms::others_exec);
    std::filesystem::permissions(folder + "/user.reg", GetParam().filePerms);
    std::filesystem::permissions(folder, GetParam().folderPerms);
    ScopedEnv env("STOWBOX_REGISTRY", folder);
    // dropPrivileges makes the permission bits apply even when the tests run as root.
    EXPECT_EQ(inChild(changesAreDenied, true), 0);
    // The hive must be byte for byte the fixture after every refused change.
    EXPECT_EQ(readFile(folder + "/user.reg"), readFile(kPrefix + "/user.reg"));
}

using P = std::filesystem::perms;
// ReadOnlyFolder leaves user.reg writable by its owner and still expects denial. ReadOnlyFile
// leaves the folder open to all but the file read-only.
INSTANTIATE_TEST_SUITE_P(Cases, RegistryUnwritable,
                         ::testing::Values(DeniedCase{"ReadOnlyFolder", P::owner_all | P::others_read | P::others_exec,
                                                      P::owner_read | P::owner_write | P::others_read},
                                           DeniedCase{"ReadOnlyFile", P::all, P::owner_read | P::others_read}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RegistryProcesses, FolderThatCannotBeCreatedDeniesChanges) {
    using std::filesystem::perms;
    TempDir dir;
    // The child must create both "missing" and "registry" inside a folder that only its owner may
    // write.
    std::filesystem::permissions(dir.path(), perms::owner_all | perms::others_read | perms::others_exec);
    ScopedEnv env("STOWBOX_REGISTRY", dir.str("missing/registry"));
    EXPECT_EQ(inChild(
                  [] {
                      HKEY h = HKEY_NULL;
                      return regCreateKey(HKEY_CURRENT_USER, "Software\\X", &h) == ERROR_ACCESS_DENIED ? 0 : 1;
                  },
                  true),
              0);
}

// Where a wineserver keeps its server folder, below which "server-<dev>-<ino>/lock" is.
enum class ServerLayout {
    Upstream,     // /tmp/.wine-<uid>
    DebianTmpdir, // $TMPDIR/<name in the prefix's "wineserver" file>
    DebianTmp,    // /tmp/<that name>, when the server started with another $TMPDIR
};

struct ServerCase {
    const char* name;
    ServerLayout layout;
};

class RunningWine : public ::testing::TestWithParam<ServerCase> {};

// A wineserver holds a lock on "lock" in its server folder; a child process plays that part here.
TEST_P(RunningWine, RefusesChangesButAllowsReading) {
    RegistryFolder folder;
    TempDir tmpdir;
    // TMPDIR points to a fresh folder, so the DebianTmpdir layout is looked up there.
    ScopedEnv tmpEnv("TMPDIR", tmpdir.str());
    std::filesystem::copy_file(kPrefix + "/user.reg", folder.file("user.reg"));
    struct stat st {};
    // The server folder is named from this stat: the owner's uid for Upstream, and the folder's
    // device and inode for every layout.
    ASSERT_EQ(::stat(folder.dir.str().c_str(), &st), 0);
    std::string base;
    switch (GetParam().layout) {
    case ServerLayout::Upstream:
        base = "/tmp/.wine-" + std::to_string(st.st_uid);
        break;
    case ServerLayout::DebianTmpdir:
    case ServerLayout::DebianTmp: {
        // mkdtemp replaces XXXXXX in place. DebianTmp always uses /tmp, whatever TMPDIR says.
        std::string made = (GetParam().layout == ServerLayout::DebianTmp ? "/tmp" : tmpdir.str()) + "/wine-XXXXXX";
        ASSERT_NE(::mkdtemp(made.data()), nullptr);
        base = made;
        // Only the folder's name, without its path, goes into the prefix's "wineserver" file.
        writeFile(folder.file("wineserver"), std::filesystem::path(made).filename().string());
        break;
    }
    }
    // Whether the base existed is remembered, so cleanup does not remove a /tmp/.wine-<uid> that
    // existed beforehand.
    const bool createdBase = !std::filesystem::exists(base);
    char serverDir[256];
    // Device and inode are written in hex. For example, device 0x803 and inode 0x1a2b give
    // server-803-1a2b.
    std::snprintf(serverDir, sizeof serverDir, "%s/server-%llx-%llx", base.c_str(),
                  static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino));
    std::filesystem::create_directories(serverDir);
    const std::string lockFile = std::string(serverDir) + "/lock";
    writeFile(lockFile, "");

    // fromServer carries whether the lock was taken. toServer keeps the child holding the lock
    // until the parent closes its write end.
    int toServer[2], fromServer[2];
    ASSERT_EQ(::pipe(toServer), 0);
    ASSERT_EQ(::pipe(fromServer), 0);
    std::fflush(nullptr);
    const pid_t server = ::fork();
    if (server == 0) {
        ::close(toServer[1]);
        // A zeroed flock with F_WRLCK and SEEK_SET asks for a write lock over the whole file.
        // F_SETLK does not wait, so a failure reports 'n' at once.
        const int fd = ::open(lockFile.c_str(), O_RDWR);
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        const char ok = (fd >= 0 && ::fcntl(fd, F_SETLK, &fl) == 0) ? 'y' : 'n';
        (void)!::write(fromServer[1], &ok, 1);
        char c;
        (void)!::read(toServer[0], &c, 1);
        ::_exit(0);
    }
    char ok = 0;
    // The test waits for the child's report, so the lock is held before the registry looks for it.
    ASSERT_EQ(::read(fromServer[0], &ok, 1), 1);
    ASSERT_EQ(ok, 'y');

    // A lock file of another user is not Wine's: it must never block changes.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(lockFile.c_str(), 65534, 65534), 0);
        EXPECT_EQ(setValue(HKEY_CURRENT_USER, "Software\\StowboxFixture", "Other", REG_DWORD, le(1, 4)), ERROR_SUCCESS);
        ASSERT_EQ(::chown(lockFile.c_str(), st.st_uid, st.st_gid), 0);
    }
    const std::string refusal =
        "Wine is running in " + folder.dir.str() + ": close its programs (wineserver -k) and restore again.";
    EXPECT_EQ(wineRunningProblem(), refusal);
    const std::string before = readFile(folder.file("user.reg"));
    EXPECT_EQ(setValue(HKEY_CURRENT_USER, "Software\\StowboxFixture", "Dword", REG_DWORD, le(1, 4)),
              ERROR_ACCESS_DENIED);
    EXPECT_EQ(registryProblem(), refusal);
    // regReplaceKey is refused too, even with an empty value list.
    EXPECT_EQ(regReplaceKey(HKEY_CURRENT_USER, "Software\\StowboxFixture", {}), ERROR_ACCESS_DENIED);
    EXPECT_EQ(readFile(folder.file("user.reg")), before);
    // Reading still works under the held lock.
    EXPECT_EQ(query(HKEY_CURRENT_USER, "Software\\StowboxFixture", "Dword").data, le(0xFFFFFFFFu, 4));

    // The lock file stays when the server exits; only a held lock counts.
    ::close(toServer[1]);
    ::waitpid(server, nullptr, 0);
    // The child has exited, which released its lock. The lock file remains, yet nothing is
    // reported.
    EXPECT_EQ(wineRunningProblem(), "");
    EXPECT_EQ(setValue(HKEY_CURRENT_USER, "Software\\StowboxFixture", "Dword", REG_DWORD, le(1, 4)), ERROR_SUCCESS);
    std::error_code ec;
    std::filesystem::remove_all(serverDir, ec);
    // base is removed when this test created it or made it with mkdtemp. An Upstream base that
    // existed before is kept.
    if (createdBase || GetParam().layout != ServerLayout::Upstream)
        std::filesystem::remove_all(base, ec);
    ::close(toServer[0]);
    ::close(fromServer[0]);
    ::close(fromServer[1]);
}

INSTANTIATE_TEST_SUITE_P(Layouts, RunningWine,
                         ::testing::Values(ServerCase{"Upstream", ServerLayout::Upstream},
                                           ServerCase{"DebianTmpdir", ServerLayout::DebianTmpdir},
                                           ServerCase{"DebianTmp", ServerLayout::DebianTmp}),
                         [](const auto& info) { return std::string(info.param.name); });

// content builds the hive text to write. fixtureKeyReadable says whether the fixture key's default
// value should still be read.
struct DamagedCase {
    const char* name;
    std::function<std::string()> content;
    bool fixtureKeyReadable;
};

class RegistryDamagedHive : public ::testing::TestWithParam<DamagedCase> {};

TEST_P(RegistryDamagedHive, IsReadAsFarAsItGoesAndNeverOverwritten) {
    RegistryFolder folder;
    const std::string content = GetParam().content();
    writeFile(folder.file("user.reg"), content);
    // The empty value name reads the key's default value.
    const Read r = query(HKEY_CURRENT_USER, "Software\\StowboxFixture", "");
    if (GetParam().fixtureKeyReadable) {
        EXPECT_EQ(r.status, ERROR_SUCCESS);
        EXPECT_EQ(r.data, sz(u"default value"));
    } else {
        EXPECT_EQ(r.status, ERROR_FILE_NOT_FOUND);
    }
    // Changes are refused with ERROR_BADDB even for a key outside the damaged part.
    EXPECT_EQ(setValue(HKEY_CURRENT_USER, "Software\\Other", "x", REG_DWORD, le(1, 4)), ERROR_BADDB);
    // The message must point at a line. It is printed if the check fails.
    EXPECT_NE(registryProblem().find("line"), std::string::npos) << registryProblem();
    // A damaged hive must never be overwritten.
    EXPECT_EQ(readFile(folder.file("user.reg")), content);
}

std::string cutFixture(const char* marker) {
    const std::string text = readFile(kPrefix + "/user.reg");
    EXPECT_NE(text.find(marker), std::string::npos) << marker;
    // Keeps the fixture text up to and including the first occurrence of marker.
    return text.substr(0, text.find(marker) + std::strlen(marker));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RegistryDamagedHive,
    ::testing::Values(
        DamagedCase{"CutInHexData",
                    [] {
                        // The cut falls after the first line of a hex value continued with a
                        // backslash, so the value is left unfinished.
                        return cutFixture(
                            "\"Binary\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,\\\n");
                    },
                    true},
        DamagedCase{"CutInString", [] { return cutFixture("\"Text\"=\"plain"); }, true},
        DamagedCase{"CutBeforeTheKey", [] { return cutFixture("[Software\\\\Stowbox"); }, false},
        DamagedCase{"Garbage",
                    [] {
                        std::string g;
                        for (int i = 0; i < 4096; ++i)
                            g.push_back(static_cast<char>((i * 131 + 17) % 256));
                        return g;
                    },
                    false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RegistryProcesses, EmptyHiveFileIsWritable) {
    RegistryFolder folder;
    // An empty file does not count as damaged. It is written as a new hive.
    writeFile(folder.file("user.reg"), "");
    EXPECT_EQ(setValue(HKEY_CURRENT_USER, "K", "x", REG_DWORD, le(1, 4)), ERROR_SUCCESS);
    // rfind with position 0 tests that the file starts with this header.
    EXPECT_EQ(
        readFile(folder.file("user.reg"))
            .rfind("WINE REGISTRY Version 2\n;; All keys relative to REGISTRY\\\\User\\\\S-1-5-21-0-0-0-1000\n", 0),
        0u);
}

} // namespace
} // namespace sb::test
