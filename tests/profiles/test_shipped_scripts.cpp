// The shipped profile scripts, each run (with all the others, as users run them) against a fake home folder
// that holds its application's files: the profile must appear and cover those files, and nothing it must not.
#include "profile_test_support.h"

#include "backup/file_scanner.h"
#include "platform/registry.h"
#include "profiles/shipped_data.h"

#include <algorithm>

namespace sb::test {
namespace {

const std::string kShippedScripts = std::string(STOWBOX_SOURCE_DIR) + "/data/scripts";
const std::string kShippedIcons = std::string(STOWBOX_SOURCE_DIR) + "/data/icons";

struct ShippedCase {
    const char* name;                                       // test name
    const char* profile;                                    // profile name the script declares
    std::vector<std::pair<std::string, std::string>> files; // relative to home ("$HOME" is replaced in content)
    std::vector<std::string> covered;                       // files (relative to home) the profile must back up
    std::vector<std::string> notCovered;                    // files it must leave alone
    std::vector<std::string> registryKeys;                  // HKCU keys to create; the profile must cover every one
};

void PrintTo(const ShippedCase& c, std::ostream* os) {
    *os << c.name;
}

const char* kFirefoxIni = "[Install4F96D1932A9F858E]\nDefault=efgh.default-release\nLocked=1\n\n"
                          "[Profile1]\nName=default\nIsRelative=1\nPath=abcd.default\n\n"
                          "[Profile0]\nName=default-release\nIsRelative=1\nPath=efgh.default-release\nDefault=1\n\n"
                          "[Profile2]\nName=elsewhere\nIsRelative=0\nPath=$HOME/ff-elsewhere\n\n"
                          "[General]\nStartWithLastProfile=1\nVersion=2\n";
const char* kThunderbirdIni = "[General]\r\nStartWithLastProfile=1\r\n\r\n"
                              "[Profile0]\r\nName=default\r\nIsRelative=1\r\nPath=xyz.default\r\nDefault=1\r\n";

std::vector<ShippedCase> shippedCases() {
    return {
        {"Bash",
         "Bash",
         {{".bashrc", "alias ll='ls -l'"}, {".profile", ""}, {".inputrc", ""}},
         {".bashrc", ".profile", ".inputrc"},
         {},
         {}},
        {"Zsh", "Zsh", {{".zshrc", ""}, {".p10k.zsh", ""}}, {".zshrc", ".p10k.zsh"}, {}, {}},
        {"Fish",
         "fish",
         {{".config/fish/config.fish", ""}, {".config/fish/functions/ll.fish", ""}},
         {".config/fish/config.fish", ".config/fish/functions/ll.fish"},
         {},
         {}},
        {"Git",
         "Git",
         {{".gitconfig", "[user]"}, {".config/git/ignore", "*.o"}},
         {".gitconfig", ".config/git/ignore"},
         {},
         {}},
        {"Vim",
         "Vim",
         {{".vimrc", "set nu"}, {".vim/autoload/plug.vim", ""}, {".vim/colors/x.vim", ""}},
         {".vimrc", ".vim/autoload/plug.vim", ".vim/colors/x.vim"},
         {},
         {}},
        {"Neovim",
         "Neovim",
         {{".config/nvim/init.lua", ""}, {".config/nvim/lua/opts.lua", ""}},
         {".config/nvim/init.lua", ".config/nvim/lua/opts.lua"},
         {},
         {}},
        {"Emacs",
         "GNU Emacs",
         {{".emacs.d/init.el", ""}, {".emacs.d/lisp/mine.el", ""}},
         {".emacs.d/init.el", ".emacs.d/lisp/mine.el"},
         {},
         {}},
        {"VsCode",
         "Visual Studio Code",
         {{".config/Code/User/settings.json", "{}"},
          {".config/Code/User/snippets/c.json", "{}"},
          {".config/Code/CachedData/x", ""}},
         {".config/Code/User/settings.json", ".config/Code/User/snippets/c.json"},
         {".config/Code/CachedData/x"},
         {}},
        {"Tmux", "tmux", {{".tmux.conf", ""}}, {".tmux.conf"}, {}, {}},
        {"Ssh",
         "SSH client",
         {{".ssh/config", "Host x\n  Include ~/.ssh/config.d/work\ninclude config.d/home\nInclude config.d/*\n"},
          {".ssh/config.d/work", ""},
          {".ssh/config.d/home", ""},
          {".ssh/config.d/unnamed", ""},
          {".ssh/known_hosts", ""},
          {".ssh/id_ed25519", "PRIVATE"},
          {".ssh/id_ed25519.pub", "ssh-ed25519 AAAA"},
          {".ssh/id_rsa", "PRIVATE"}},
         {".ssh/config", ".ssh/config.d/work", ".ssh/config.d/home", ".ssh/known_hosts", ".ssh/id_ed25519.pub"},
         {".ssh/id_ed25519", ".ssh/id_rsa", ".ssh/config.d/unnamed"},
         {}},
        {"Firefox",
         "Mozilla Firefox",
         {{".mozilla/firefox/profiles.ini", kFirefoxIni},
          {".mozilla/firefox/installs.ini", ""},
          {".mozilla/firefox/abcd.default/prefs.js", ""},
          {".mozilla/firefox/efgh.default-release/places.sqlite", ""},
          {"ff-elsewhere/prefs.js", ""},
          {".mozilla/firefox/Crash Reports/x", ""}},
         {".mozilla/firefox/profiles.ini", ".mozilla/firefox/installs.ini", ".mozilla/firefox/abcd.default/prefs.js",
          ".mozilla/firefox/efgh.default-release/places.sqlite", "ff-elsewhere/prefs.js"},
         {".mozilla/firefox/Crash Reports/x"},
         {}},
        {"Thunderbird",
         "Mozilla Thunderbird",
         {{".thunderbird/profiles.ini", kThunderbirdIni}, {".thunderbird/xyz.default/Mail/Inbox", "mail"}},
         {".thunderbird/profiles.ini", ".thunderbird/xyz.default/Mail/Inbox"},
         {},
         {}},
        {"LibreOffice",
         "LibreOffice",
         {{".config/libreoffice/4/user/registrymodifications.xcu", ""},
          {".config/libreoffice/4/user/autocorr/acor_en-US.dat", ""}},
         {".config/libreoffice/4/user/registrymodifications.xcu", ".config/libreoffice/4/user/autocorr/acor_en-US.dat"},
         {},
         {}},
        {"Gimp",
         "GIMP",
         {{".config/GIMP/2.10/gimprc", ""}, {".config/GIMP/2.10/brushes/b.gbr", ""}},
         {".config/GIMP/2.10/gimprc", ".config/GIMP/2.10/brushes/b.gbr"},
         {},
         {}},
        {"Inkscape",
         "Inkscape",
         {{".config/inkscape/preferences.xml", ""}},
         {".config/inkscape/preferences.xml"},
         {},
         {}},
        {"Kde",
         "KDE Plasma",
         {{".config/kdeglobals", ""}, {".config/kwinrc", ""}, {".config/other", ""}},
         {".config/kdeglobals", ".config/kwinrc"},
         {".config/other"},
         {}},
        {"Gnome",
         "GNOME",
         {{".config/dconf/user", "GVariant"}, {".config/gtk-3.0/bookmarks", ""}},
         {".config/dconf/user", ".config/gtk-3.0/bookmarks"},
         {},
         {}},
        {"Alacritty",
         "Alacritty",
         {{".config/alacritty/alacritty.toml", ""}, {".config/alacritty/themes/t.toml", ""}},
         {".config/alacritty/alacritty.toml", ".config/alacritty/themes/t.toml"},
         {},
         {}},
        {"Kitty", "kitty", {{".config/kitty/kitty.conf", ""}}, {".config/kitty/kitty.conf"}, {}, {}},
        {"Konsole",
         "Konsole",
         {{".config/konsolerc", ""}, {".local/share/konsole/Mine.profile", ""}},
         {".config/konsolerc", ".local/share/konsole/Mine.profile"},
         {},
         {}},
        {"WezTerm", "WezTerm", {{".wezterm.lua", ""}}, {".wezterm.lua"}, {}, {}},
        {"Terminator", "Terminator", {{".config/terminator/config", ""}}, {".config/terminator/config"}, {}, {}},
        {"Vlc", "VLC media player", {{".config/vlc/vlcrc", ""}}, {".config/vlc/vlcrc"}, {}, {}},
        {"Mpv",
         "mpv",
         {{".config/mpv/mpv.conf", ""}, {".config/mpv/scripts/s.lua", ""}},
         {".config/mpv/mpv.conf", ".config/mpv/scripts/s.lua"},
         {},
         {}},
        {"Htop", "htop", {{".config/htop/htoprc", ""}}, {".config/htop/htoprc"}, {}, {}},
        {"Fonts",
         "Fonts",
         {{".local/share/fonts/My.ttf", "font"}, {".config/fontconfig/fonts.conf", ""}},
         {".local/share/fonts/My.ttf", ".config/fontconfig/fonts.conf"},
         {},
         {}},
        {"Documents", "Documents", {{"Documents/letter.odt", "x"}}, {"Documents/letter.odt"}, {}, {}},
        {"Wine", "Wine", {}, {}, {}, {"Software\\Wine\\Direct3D", "Software\\Wine\\DllOverrides"}},
        {"SevenZip", "7-Zip (Wine)", {}, {}, {}, {"Software\\7-Zip\\FM", "Software\\7-Zip\\Compression"}},
    };
}

class ShippedScript : public ::testing::TestWithParam<ShippedCase> {
protected:
    ProfileSandbox m_box;
};

TEST_P(ShippedScript, FindsItsApplicationsFiles) {
    const ShippedCase& c = GetParam();
    const std::string home = m_box.home().string();

    // Without the application's files the profile is not declared (documents and fonts are always offered).
    ProfileCatalogue catalogue;
    catalogue.clear();
    EXPECT_EQ(ScriptHost(catalogue).run_folder(kShippedScripts), 0) << m_box.logText();
    const bool alwaysThere = c.profile == std::string("Documents") || c.profile == std::string("Fonts");
    EXPECT_EQ(profileNamed(catalogue, c.profile) != nullptr, alwaysThere);

    for (const auto& [path, content] : c.files) {
        std::string text = content;
        for (std::size_t at; (at = text.find("$HOME")) != std::string::npos;)
            text.replace(at, 5, home);
        writeFile(m_box.home() / path, text);
    }
    for (const std::string& key : c.registryKeys) {
        RegKey k;
        ASSERT_EQ(regCreateKey(HKEY_CURRENT_USER, key, k.put()), ERROR_SUCCESS);
        regSetDword(k.get(), "Setting", 1);
    }

    catalogue.clear();
    EXPECT_EQ(ScriptHost(catalogue).run_folder(kShippedScripts), 0) << m_box.logText();
    const Profile* profile = profileNamed(catalogue, c.profile);
    ASSERT_NE(profile, nullptr) << c.profile;
    EXPECT_FALSE(profile->description.empty());
    EXPECT_TRUE(std::filesystem::exists(kShippedIcons + "/" + profile->icon)) << profile->icon;

    FileScanner scanner;
    std::vector<RegItem> regs;
    expandProfile(*profile, 0, scanner, regs);
    std::vector<std::string> found;
    for (const FileItem& item : scanner.items)
        found.push_back(std::filesystem::path(item.path).lexically_normal().string());
    for (const std::string& path : c.covered)
        EXPECT_NE(std::find(found.begin(), found.end(), home + "/" + path), found.end()) << path;
    for (const std::string& path : c.notCovered)
        EXPECT_EQ(std::find(found.begin(), found.end(), home + "/" + path), found.end()) << path;
    for (const std::string& key : c.registryKeys) {
        EXPECT_TRUE(std::any_of(regs.begin(), regs.end(), [&](const RegItem& r) {
            return r.root == HKEY_CURRENT_USER && r.key_path == key;
        })) << key;
    }
}

INSTANTIATE_TEST_SUITE_P(Applications, ShippedScript, ::testing::ValuesIn(shippedCases()),
                         [](const ::testing::TestParamInfo<ShippedCase>& info) {
                             return std::string(info.param.name);
                         });

// The registry folder is a prefix Wine wrote itself, where HKCU\Software\Wine exists only through its subkeys.
TEST(ShippedWine, BacksUpTheSettingsOfARealWinePrefix) {
    ProfileSandbox box;
    const std::filesystem::path prefix = std::string(STOWBOX_FIXTURES_DIR) + "/wine-prefix";
    for (const char* hive : {"system.reg", "user.reg", "userdef.reg"}) {
        const auto target = box.root() / "registry" / hive;
        std::filesystem::copy_file(prefix / hive, target);
        std::filesystem::permissions(target, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
    }
    ProfileCatalogue catalogue;
    EXPECT_EQ(ScriptHost(catalogue).run_folder(kShippedScripts), 0) << box.logText();
    const Profile* wine = profileNamed(catalogue, "Wine");
    ASSERT_NE(wine, nullptr);
    FileScanner scanner;
    std::vector<RegItem> regs;
    expandProfile(*wine, 0, scanner, regs);
    for (const char* key : {"Software\\Wine\\DllOverrides", "Software\\Wine\\Fonts\\External Fonts"}) {
        EXPECT_TRUE(std::any_of(regs.begin(), regs.end(), [&](const RegItem& r) {
            return r.root == HKEY_CURRENT_USER && r.key_path == key;
        })) << key;
    }
}

// A settings key with values but no subkeys would give a profile that backs up nothing.
TEST(ShippedWine, ProfilesNeedASubkeyToBackUp) {
    ProfileSandbox box;
    for (const char* key : {"Software\\7-Zip", "Software\\Wine"}) {
        RegKey k;
        ASSERT_EQ(regCreateKey(HKEY_CURRENT_USER, key, k.put()), ERROR_SUCCESS);
        regSetDword(k.get(), "Setting", 1);
    }
    ProfileCatalogue catalogue;
    EXPECT_EQ(ScriptHost(catalogue).run_folder(kShippedScripts), 0) << box.logText();
    EXPECT_EQ(profileNamed(catalogue, "7-Zip (Wine)"), nullptr);
    EXPECT_EQ(profileNamed(catalogue, "Wine"), nullptr);
}

TEST(ShippedData, ShipsAScriptPerApplicationAndNonEmptyIcons) {
    const auto scripts = ScriptHost::listScripts(kShippedScripts);
    EXPECT_GE(scripts.size(), 26u);
    // Subfolders hold the windows' own drawings; profile icons are the files at the top.
    for (const auto& entry : std::filesystem::directory_iterator(kShippedIcons))
        if (entry.is_regular_file())
            EXPECT_GT(std::filesystem::file_size(entry.path()), 0u) << entry.path();
}

TEST(ShippedData, CopiedOnlyWhenTheScriptsFolderIsMissing) {
    ProfileSandbox box;
    const std::string scripts = (box.root() / "user/scripts").string();
    const std::string icons = (box.root() / "user/icons").string();
    writeFile(box.root() / "user/icons/bash.svg", "mine");
    ASSERT_TRUE(shippedDataFolder().has_value());
    EXPECT_TRUE(installShippedScripts(scripts, icons));
    EXPECT_TRUE(std::filesystem::exists(scripts + "/firefox.lua"));
    EXPECT_TRUE(std::filesystem::exists(icons + "/firefox.svg"));
    EXPECT_EQ(readFile(icons + "/bash.svg"), "mine"); // the user's own icon stays
    std::filesystem::remove(scripts + "/firefox.lua");
    EXPECT_FALSE(installShippedScripts(scripts, icons));
    EXPECT_FALSE(std::filesystem::exists(scripts + "/firefox.lua")); // a removed script stays removed
    EXPECT_EQ(iconThemeName("firefox.svg"), "firefox"); // what a window falls back on when the file is missing
    EXPECT_EQ(profileIconPath(icons, "git.svg"), icons + "/git.svg");
}

} // namespace
} // namespace sb::test
