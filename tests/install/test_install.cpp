// `cmake --install` into a temporary prefix: the tree it leaves, and that the installed programs find what was
// installed with them.
#include "support/run_process.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

namespace sb::test {
namespace {

namespace fs = std::filesystem;

std::set<std::string> tree(const fs::path& root) {
    std::set<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (!entry.is_directory())
            out.insert(entry.path().lexically_relative(root).string());
    return out;
}

// `stowbox-cli profiles` as a user with HOME given and no setting that points elsewhere for data, so only what the
// program finds from where it stands is listed; the registry and scratch folders are under `work`.
ProcessResult listProfiles(const fs::path& cli, const fs::path& home, const fs::path& work) {
    return runProcess({cli.string(), "profiles"},
                      {{"HOME", home.string()},
                       {"XDG_CONFIG_HOME", std::nullopt},
                       {"XDG_DATA_HOME", std::nullopt},
                       {"STOWBOX_DATA_DIR", std::nullopt},
                       {"STOWBOX_REGISTRY", (work / "registry").string()},
                       {"WINEPREFIX", std::nullopt}},
                      work / "scratch");
}

// `cmake --install` of this build into the folder "prefix" of dir; empty, with the failure recorded, when it
// fails.
fs::path installBuild(const TempDir& dir) {
    const fs::path prefix = dir.path() / "prefix";
    const ProcessResult install =
        runProcess({"cmake", "--install", STOWBOX_BINARY_DIR, "--prefix", prefix.string()}, {}, dir.path() / "scratch");
    if (install.status == 0)
        return prefix;
    ADD_FAILURE() << "cmake --install failed: " << install.out << install.err;
    return {};
}

TEST(Install, PutsEveryProgramItsDataManPagesCompletionsAndUnitInPlace) {
    TempDir dir;
    const fs::path prefix = installBuild(dir);
    ASSERT_FALSE(prefix.empty());
    const std::set<std::string> installed = tree(prefix);

    std::vector<std::string> expected = {
        "bin/stowbox-cli",
        "bin/stowboxsch",
        "share/man/man1/stowbox.1",
        "share/man/man1/cofferview.1",
        "share/man/man1/stowbox-cli.1",
        "share/man/man1/stowboxsch.1",
        "share/bash-completion/completions/stowbox-cli",
        "share/bash-completion/completions/stowboxsch",
        "share/zsh/vendor-completions/_stowbox-cli",
        "share/zsh/vendor-completions/_stowboxsch",
        "lib/systemd/user/stowbox-scheduler.service",
        "lib/systemd/user/stowbox-scheduler.socket",
        "share/doc/Stowbox/LICENSE",
        "share/stowbox/help/index.html",
    };
    for (const char* folder : {"scripts", "icons"})
        for (const auto& entry : fs::directory_iterator(fs::path(STOWBOX_SOURCE_DIR) / "data" / folder))
            if (entry.is_regular_file())
                expected.push_back("share/stowbox/" + std::string(folder) + "/" + entry.path().filename().string());
    for (const std::string& path : expected)
        EXPECT_EQ(installed.count(path), 1u) << path;
    // Nothing outside the usual folders of a prefix.
    for (const std::string& path : installed)
        EXPECT_TRUE(path.starts_with("bin/") || path.starts_with("share/") || path.starts_with("lib/")) << path;

    EXPECT_NE(readFile(prefix / "lib/systemd/user/stowbox-scheduler.service")
                  .find("\nExecStart=" + (prefix / "bin/stowboxsch").string() + "\n"),
              std::string::npos);
    // A user unit knows no network.target; the socket is all the service waits for.
    EXPECT_EQ(readFile(prefix / "lib/systemd/user/stowbox-scheduler.service").find("network.target"),
              std::string::npos);
    EXPECT_NE(fs::status(prefix / "bin/stowboxsch").permissions() & fs::perms::owner_exec, fs::perms::none);

    // The installed program reads the installed profiles, and copies nothing into the user's folders.
    const fs::path home = dir.path() / "home";
    writeFile(home / ".gitconfig", "[user]\n");
    const ProcessResult profiles = listProfiles(prefix / "bin/stowbox-cli", home, dir.path());
    EXPECT_EQ(profiles.status, 0) << profiles.err;
    EXPECT_NE(profiles.out.find("\ton\tGit\t"), std::string::npos) << profiles.out;
    EXPECT_FALSE(fs::exists(home / ".config/stowbox"));
}

#ifdef STOWBOX_WINDOWED_PROGRAMS
// The text between the first open and the next close of an element, or nothing.
std::string element(const std::string& xml, const std::string& open, const std::string& close) {
    const std::size_t start = xml.find(open);
    if (start == std::string::npos)
        return {};
    const std::size_t end = xml.find(close, start + open.size());
    return end == std::string::npos ? std::string() : xml.substr(start + open.size(), end - start - open.size());
}

// Software centres find the main program by one id: the metadata's file and id, and the desktop entry it
// launches, named as AppStream wants. The validators a distribution runs pass, and the screenshot's
// address is the picture's place in the repository.
TEST(Install, DesktopEntriesAndAppStreamMetadataShareTheProgramsIds) {
    TempDir dir;
    const fs::path prefix = installBuild(dir);
    ASSERT_FALSE(prefix.empty());

    const fs::path metainfo = prefix / "share/metainfo" / (STOWBOX_APP_ID ".metainfo.xml");
    ASSERT_TRUE(fs::exists(metainfo)) << metainfo;
    const std::string xml = readFile(metainfo);
    EXPECT_EQ(element(xml, "<id>", "</id>"), STOWBOX_APP_ID);
    EXPECT_EQ(element(xml, "<launchable type=\"desktop-id\">", "</launchable>"), STOWBOX_APP_ID ".desktop");
    for (const char* id : {STOWBOX_APP_ID, COFFERVIEW_APP_ID}) {
        const fs::path entry = prefix / "share/applications" / (std::string(id) + ".desktop");
        ASSERT_TRUE(fs::exists(entry)) << entry;
        const ProcessResult valid = runProcess({"desktop-file-validate", entry.string()}, {}, dir.path() / "scratch");
        EXPECT_EQ(valid.status, 0) << valid.out << valid.err;
    }
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(prefix / "share/applications"))
        ++entries;
    EXPECT_EQ(entries, 2u);

    const std::string repository = "https://github.com/" STOWBOX_REPOSITORY;
    EXPECT_EQ(element(xml, "<url type=\"vcs-browser\">", "</url>"), repository);
    const std::string published = "https://raw.githubusercontent.com/" STOWBOX_REPOSITORY "/main/";
    const std::string image = element(xml, "<image>", "</image>");
    ASSERT_TRUE(image.starts_with(published)) << image;
    EXPECT_TRUE(fs::is_regular_file(fs::path(STOWBOX_SOURCE_DIR) / image.substr(published.size()))) << image;

    const ProcessResult valid =
        runProcess({"appstreamcli", "validate", "--no-net", metainfo.string()}, {}, dir.path() / "scratch");
    EXPECT_EQ(valid.status, 0) << valid.out << valid.err;
}
#endif

// A program copied away from its build folder finds the shipped profiles only where an installation keeps them
// beside it, never in the source tree it was built from.
TEST(Install, ACopiedProgramFindsOnlyTheProfilesBesideIt) {
    if (fs::exists(STOWBOX_INSTALLED_DATA_DIR "/scripts"))
        GTEST_SKIP() << "Stowbox is installed on this machine (" STOWBOX_INSTALLED_DATA_DIR ")";
    TempDir dir;
    const fs::path bin = dir.path() / "copy/bin";
    fs::create_directories(bin);
    fs::copy_file(STOWBOX_CLI, bin / "stowbox-cli");
    fs::create_directories(dir.path() / "registry");
    const auto profiles = [&] { return listProfiles(bin / "stowbox-cli", dir.path() / "home", dir.path()); };
    ProcessResult alone = profiles();
    EXPECT_EQ(alone.status, 0) << alone.err;
    EXPECT_EQ(alone.out, "");

    writeFile(dir.path() / "copy/share/stowbox/scripts/mine.lua", R"(profile_add("Mine", "Beside the copy", ""))");
    const ProcessResult beside = profiles();
    EXPECT_EQ(beside.status, 0) << beside.err;
    EXPECT_EQ(beside.out, "1\ton\tMine\tBeside the copy\n");
}

} // namespace
} // namespace sb::test
