// The shipped profile scripts, each run (with all the others, as users run them) against a fake home folder
// that holds its application's files: the profile must appear and cover those files, and nothing it must not.
#include "profile_test_support.h"

#include "backup/file_scanner.h"
#include "platform/registry.h"
#include "profiles/shipped_data.h"

#include <algorithm>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <tuple>

namespace sb::test {
namespace {

// Folder that every run_folder call in this file reads as one set. Each case therefore sees all
// shipped scripts together, and a failure here can come from a script that declares or hides
// another program's files. The path is built from the STOWBOX_SOURCE_DIR macro, so the tests read
// the source tree directly and not an installed copy.
const std::string kShippedScripts = std::string(STOWBOX_SOURCE_DIR) + "/data/scripts";
// Folder that profile icons must resolve against. FindsItsApplicationsFiles checks that each
// declared profile's icon names a file here. ShipsAnIconForEveryScriptsProfile checks every ".svg"
// name quoted in a script.
const std::string kShippedIcons = std::string(STOWBOX_SOURCE_DIR) + "/data/icons";

// One row of the tables below, filled by aggregate initialization in field order. A row lists
// name, profile, files, covered, notCovered and registryKeys in that order. off and env have
// defaults, so a row that sets env must also spell out off, as the rows with a literal false
// before their variables do.
struct ShippedCase {
    const char* name;                                          // test name
    const char* profile;                                       // profile name the script declares
    std::vector<std::pair<std::string, std::string>> files;    // relative to home ("$HOME" is replaced in content)
    std::vector<std::string> covered;                          // files (relative to home) the profile must back up
    std::vector<std::string> notCovered;                       // files it must leave alone
    std::vector<std::string> registryKeys;                     // HKCU keys to create; the profile must cover every one
    bool off = false;                                          // the profile stays off until the user enables it
    std::vector<std::pair<std::string, std::string>> env = {}; // variables set while the scripts run ("$HOME" replaced)
};

// Replaces every "$HOME" in text with the absolute sandbox home, searching again from the start
// after each replacement. For example, "$HOME/xdg" with home "/tmp/h" becomes "/tmp/h/xdg". It is
// applied to file contents and variable values only, so a script reading such a file sees the
// expanded absolute path, not the literal variable.
std::string withHome(std::string text, const std::string& home) {
    // at is assigned in the condition before each use. The 5 is the length of "$HOME", so only the
    // marker is replaced and the rest of the text is kept.
    for (std::size_t at; (at = text.find("$HOME")) != std::string::npos;)
        text.replace(at, 5, home);
    return text;
}

// The id of the profile with this name, or 0.
int idNamed(const ProfileCatalogue& catalogue, const std::string& name) {
    // Stays 0 when no profile has the name. Callers treat 0 as "not declared", as the
    // ASSERT_NE(id, 0) checks show.
    int found = 0;
    catalogue.for_each([&](int id, const Profile& p) {
        if (p.name == name)
            found = id;
        // Returning false once a match is found ends the walk; the other callbacks return true to
        // go on. When two profiles share a name, the first one visited wins.
        return found == 0;
    });
    return found;
}

// GoogleTest finds this overload by argument-dependent lookup and uses it to print a parameter in
// failure output. A failing case then shows its row name instead of a byte dump of the whole
// struct.
void PrintTo(const ShippedCase& c, std::ostream* os) {
    *os << c.name;
}

// Profiles are listed out of numeric order: two are relative to the ini's folder and one is
// absolute. The row that writes this expects both relative folders and ff-elsewhere covered, so
// the script must read every Profile section, not only the default one, and must accept an
// absolute Path. The "$HOME" here is replaced by withHome when the file is written, giving a real
// absolute folder.
const char* kFirefoxIni = "[Install4F96D1932A9F858E]\nDefault=efgh.default-release\nLocked=1\n\n"
                          "[Profile1]\nName=default\nIsRelative=1\nPath=abcd.default\n\n"
                          "[Profile0]\nName=default-release\nIsRelative=1\nPath=efgh.default-release\nDefault=1\n\n"
                          "[Profile2]\nName=elsewhere\nIsRelative=0\nPath=$HOME/ff-elsewhere\n\n"
                          "[General]\nStartWithLastProfile=1\nVersion=2\n";
// Uses CRLF line endings throughout. The row that writes it expects the xyz.default folder
// covered, so the ini reading in the scripts must not keep the carriage return at the end of
// "Path=xyz.default".
const char* kThunderbirdIni = "[General]\r\nStartWithLastProfile=1\r\n\r\n"
                              "[Profile0]\r\nName=default\r\nIsRelative=1\r\nPath=xyz.default\r\nDefault=1\r\n";

// Rows for the Applications suite: each program in its usual native layout, one test per row, each
// in its own empty home. Several rows reuse a profile name from an earlier row with another
// layout, such as Gimp28 or AlacrittySingleFile, so one profile must find each layout alone. Some
// rows pair a kept file with a neighbour that must be left out. In the Vim row, "after/undo" is
// kept while the top-level "undo" folder is not, so that exclusion must match only its own level.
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
         {{".vimrc", "set nu"},
          {".vim/autoload/plug.vim", ""},
          {".vim/colors/x.vim", ""},
          {".vim/after/undo/keep.vim", ""},
          {".vim/pack/mine/opt/tool/plugin/tool.vim", ""},
          {".vim/undo/%home%notes.txt", ""},
          {".vim/swap/%home%notes.txt.swp", ""},
          {".vim/.netrwhist", ""},
          {".vim/plugged/vim-fugitive/plugin/fugitive.vim", ""},
          {".vim/pack/plugins/start/nerdtree/plugin/NERD_tree.vim", ""}},
         {".vimrc", ".vim/autoload/plug.vim", ".vim/colors/x.vim", ".vim/after/undo/keep.vim",
          ".vim/pack/mine/opt/tool/plugin/tool.vim"},
         {".vim/undo/%home%notes.txt", ".vim/swap/%home%notes.txt.swp", ".vim/.netrwhist",
          ".vim/plugged/vim-fugitive/plugin/fugitive.vim", ".vim/pack/plugins/start/nerdtree/plugin/NERD_tree.vim"},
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
          {".config/libreoffice/4/user/autocorr/acor_en-US.dat", ""},
          {".config/libreoffice/4/user/extensions/shared/registry.xml", ""},
          {".config/libreoffice/4/user/backup/letter_0.odt", ""},
          {".config/libreoffice/4/user/temp/lu1234.tmp", ""},
          {".config/libreoffice/4/user/extensions/tmp/extensions/x.oxt", ""},
          {".config/libreoffice/4/user/uno_packages/cache/registry/x.rdb", ""}},
         {".config/libreoffice/4/user/registrymodifications.xcu", ".config/libreoffice/4/user/autocorr/acor_en-US.dat",
          ".config/libreoffice/4/user/extensions/shared/registry.xml"},
         {".config/libreoffice/4/user/backup/letter_0.odt", ".config/libreoffice/4/user/temp/lu1234.tmp",
          ".config/libreoffice/4/user/extensions/tmp/extensions/x.oxt",
          ".config/libreoffice/4/user/uno_packages/cache/registry/x.rdb"},
         {}},
        {"Gimp",
         "GIMP",
         {{".config/GIMP/2.10/gimprc", ""},
          {".config/GIMP/2.10/brushes/b.gbr", ""},
          {".config/GIMP/2.10/backups/backup-1.xcf", ""}},
         {".config/GIMP/2.10/gimprc", ".config/GIMP/2.10/brushes/b.gbr"},
         {".config/GIMP/2.10/backups/backup-1.xcf"},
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
         {{".config/mpv/mpv.conf", ""},
          {".config/mpv/scripts/s.lua", ""},
          {".config/mpv/watch_later/0123456789ABCDEF", "start=12"}},
         {".config/mpv/mpv.conf", ".config/mpv/scripts/s.lua"},
         {".config/mpv/watch_later/0123456789ABCDEF"},
         {}},
        {"Htop", "htop", {{".config/htop/htoprc", ""}}, {".config/htop/htoprc"}, {}, {}},
        {"Fonts",
         "Fonts",
         {{".local/share/fonts/My.ttf", "font"}, {".config/fontconfig/fonts.conf", ""}},
         {".local/share/fonts/My.ttf", ".config/fontconfig/fonts.conf"},
         {},
         {}},
        {"Documents", "Documents", {{"Documents/letter.odt", "x"}}, {"Documents/letter.odt"}, {}, {}, true},
        {"Wine",
         "Wine",
         {{".wine-unused/drive_c/windows/win.ini", "[windows]"}},
         {".wine-unused/drive_c/windows/win.ini"},
         {},
         {"Software\\Wine", "Software\\Wine\\Direct3D", "Software\\Wine\\DllOverrides"}},
        {"Notepad", "Notepad (Wine)", {}, {}, {}, {"Software\\Microsoft\\Notepad"}},
        {"SevenZip",
         "7-Zip (Wine)",
         {},
         {},
         {},
         {"Software\\7-Zip", "Software\\7-Zip\\FM", "Software\\7-Zip\\Compression"}},
        {"Gimp28",
         "GIMP",
         {{".gimp-2.8/gimprc", ""}, {".gimp-2.8/scripts/s.scm", ""}},
         {".gimp-2.8/gimprc", ".gimp-2.8/scripts/s.scm"},
         {},
         {}},
        {"KdeWindowRules", "KDE Plasma", {{".config/kwinrulesrc", ""}}, {".config/kwinrulesrc"}, {}, {}},
        {"AlacrittySingleFile", "Alacritty", {{".config/alacritty.toml", ""}}, {".config/alacritty.toml"}, {}, {}},
        {"FontsConfigOnly",
         "Fonts",
         {{".config/fontconfig/fonts.conf", ""}, {".config/fontconfig/conf.d/10-mine.conf", ""}},
         {".config/fontconfig/fonts.conf", ".config/fontconfig/conf.d/10-mine.conf"},
         {},
         {}},
        {"Chromium",
         "Chromium",
         {{".config/chromium/Local State", "{}"},
          {".config/chromium/Default/Preferences", "{}"},
          {".config/chromium/Default/Bookmarks", "{}"},
          {".config/chromium/Profile 2/Preferences", "{}"},
          {".config/chromium/Default/Cookies", "c"},
          {".config/chromium/Default/Login Data", "p"},
          {".config/chromium/Default/Web Data", "w"},
          {".config/chromium/Default/Cache/data_0", ""}},
         {".config/chromium/Local State", ".config/chromium/Default/Preferences", ".config/chromium/Default/Bookmarks",
          ".config/chromium/Profile 2/Preferences"},
         {".config/chromium/Default/Cookies", ".config/chromium/Default/Login Data",
          ".config/chromium/Default/Web Data", ".config/chromium/Default/Cache/data_0"},
         {}},
        {"GoogleChrome",
         "Google Chrome",
         {{".config/google-chrome/Default/Preferences", "{}"},
          {".config/google-chrome/Default/Secure Preferences", "{}"},
          {".config/google-chrome/Default/Cookies", "c"},
          {".config/google-chrome/Default/Login Data", "p"}},
         {".config/google-chrome/Default/Preferences", ".config/google-chrome/Default/Secure Preferences"},
         {".config/google-chrome/Default/Cookies", ".config/google-chrome/Default/Login Data"},
         {}},
        {"VsCodeExtensionsList",
         "Visual Studio Code",
         {{".vscode/extensions/extensions.json", "[]"}, {".vscode/extensions/ms-python.python-1.0/package.json", "{}"}},
         {".vscode/extensions/extensions.json"},
         {".vscode/extensions/ms-python.python-1.0/package.json"},
         {}},
        {"Nano", "nano", {{".nanorc", ""}, {".config/nano/nanorc", ""}}, {".nanorc", ".config/nano/nanorc"}, {}, {}},
        {"Starship", "Starship", {{".config/starship.toml", ""}}, {".config/starship.toml"}, {}, {}},
        {"GnomeShellExtensions",
         "GNOME Shell extensions",
         {{".local/share/gnome-shell/extensions/x@y.org/metadata.json", "{}"}},
         {".local/share/gnome-shell/extensions/x@y.org/metadata.json"},
         {},
         {}},
    };
}

// Programs installed as a Flatpak, each alone in the home folder, and the places older versions or the
// program's own variables choose.
const char* kOneProfileIni = "[Profile0]\nName=default\nIsRelative=1\nPath=p.default\nDefault=1\n";

// Rows for the Places suite. They cover the same programs under their ".var/app/<id>" folders,
// where a native config folder moves to "config" and a data folder to "data". They also cover
// older dotfile names, and folders chosen by a variable, either set in env or written into a shell
// start-up file the script must read. The ZshDotDir rows write ZDOTDIR in different forms: double
// quotes with a trailing comment, "${XDG_CONFIG_HOME:-~/.config}", a trailing separator, a bare
// "~" and single quotes.
std::vector<ShippedCase> placesCases() {
    // MpvXdgConfigHome writes both xdg/mpv and .config/mpv but expects only the first covered, so
    // a set XDG_CONFIG_HOME replaces the default folder rather than adding to it.
    // ZshDotDirWithATrailingSeparator names the same folder in .zshenv and in ZDOTDIR, and the
    // test's count check allows .zshrc only once. TmuxSourcedFiles expects "source-file" and
    // "source -q" lines to be followed, and a wildcard source-file and the "run" line not to be.
    return {
        {"GimpFlatpak",
         "GIMP",
         {{".var/app/org.gimp.GIMP/config/GIMP/2.10/gimprc", ""},
          {".var/app/org.gimp.GIMP/config/GIMP/2.10/brushes/b.gbr", ""}},
         {".var/app/org.gimp.GIMP/config/GIMP/2.10/gimprc", ".var/app/org.gimp.GIMP/config/GIMP/2.10/brushes/b.gbr"},
         {},
         {}},
        {"InkscapeFlatpak",
         "Inkscape",
         {{".var/app/org.inkscape.Inkscape/config/inkscape/preferences.xml", ""}},
         {".var/app/org.inkscape.Inkscape/config/inkscape/preferences.xml"},
         {},
         {}},
        {"LibreOfficeFlatpak",
         "LibreOffice",
         {{".var/app/org.libreoffice.LibreOffice/config/libreoffice/4/user/registrymodifications.xcu", ""},
          {".var/app/org.libreoffice.LibreOffice/config/libreoffice/4/user/backup/letter_0.odt", ""}},
         {".var/app/org.libreoffice.LibreOffice/config/libreoffice/4/user/registrymodifications.xcu"},
         {".var/app/org.libreoffice.LibreOffice/config/libreoffice/4/user/backup/letter_0.odt"},
         {}},
        {"VlcFlatpak",
         "VLC media player",
         {{".var/app/org.videolan.VLC/config/vlc/vlcrc", ""}},
         {".var/app/org.videolan.VLC/config/vlc/vlcrc"},
         {},
         {}},
        {"MpvFlatpak",
         "mpv",
         {{".var/app/io.mpv.Mpv/config/mpv/mpv.conf", ""}},
         {".var/app/io.mpv.Mpv/config/mpv/mpv.conf"},
         {},
         {}},
        {"VsCodeFlatpak",
         "Visual Studio Code",
         {{".var/app/com.visualstudio.code/config/Code/User/settings.json", "{}"},
          {".var/app/com.visualstudio.code/data/vscode/extensions/extensions.json", "[]"},
          {".var/app/com.visualstudio.code/data/vscode/extensions/ms-python.python-1.0/package.json", "{}"}},
         {".var/app/com.visualstudio.code/config/Code/User/settings.json",
          ".var/app/com.visualstudio.code/data/vscode/extensions/extensions.json"},
         {".var/app/com.visualstudio.code/data/vscode/extensions/ms-python.python-1.0/package.json"},
         {}},
        {"VsCodium",
         "Visual Studio Code",
         {{".config/VSCodium/User/settings.json", "{}"}, {".vscode-oss/extensions/extensions.json", "[]"}},
         {".config/VSCodium/User/settings.json", ".vscode-oss/extensions/extensions.json"},
         {},
         {}},
        {"VsCodiumFlatpak",
         "Visual Studio Code",
         {{".var/app/com.vscodium.codium/config/VSCodium/User/keybindings.json", "[]"},
          {".var/app/com.vscodium.codium/data/codium/extensions/extensions.json", "[]"}},
         {".var/app/com.vscodium.codium/config/VSCodium/User/keybindings.json",
          ".var/app/com.vscodium.codium/data/codium/extensions/extensions.json"},
         {},
         {}},
        {"WezTermFlatpak",
         "WezTerm",
         {{".var/app/org.wezfurlong.wezterm/config/wezterm/wezterm.lua", ""}},
         {".var/app/org.wezfurlong.wezterm/config/wezterm/wezterm.lua"},
         {},
         {}},
        {"NeovimFlatpak",
         "Neovim",
         {{".var/app/io.neovim.nvim/config/nvim/init.lua", ""}, {".var/app/io.neovim.nvim/config/nvim/lua/k.lua", ""}},
         {".var/app/io.neovim.nvim/config/nvim/init.lua", ".var/app/io.neovim.nvim/config/nvim/lua/k.lua"},
         {},
         {}},
        {"EmacsFlatpak",
         "GNU Emacs",
         {{".var/app/org.gnu.emacs/config/emacs/init.el", ""}, {".var/app/org.gnu.emacs/config/emacs/elpa/x.el", ""}},
         {".var/app/org.gnu.emacs/config/emacs/init.el"},
         {".var/app/org.gnu.emacs/config/emacs/elpa/x.el"},
         {}},
        {"FirefoxFlatpak",
         "Mozilla Firefox",
         {{".var/app/org.mozilla.firefox/.mozilla/firefox/profiles.ini", kOneProfileIni},
          {".var/app/org.mozilla.firefox/.mozilla/firefox/p.default/prefs.js", ""}},
         {".var/app/org.mozilla.firefox/.mozilla/firefox/profiles.ini",
          ".var/app/org.mozilla.firefox/.mozilla/firefox/p.default/prefs.js"},
         {},
         {}},
        {"FirefoxXdg",
         "Mozilla Firefox",
         {{".config/mozilla/firefox/profiles.ini", kOneProfileIni}, {".config/mozilla/firefox/p.default/prefs.js", ""}},
         {".config/mozilla/firefox/profiles.ini", ".config/mozilla/firefox/p.default/prefs.js"},
         {},
         {}},
        {"ThunderbirdFlatpak",
         "Mozilla Thunderbird",
         {{".var/app/org.mozilla.Thunderbird/.thunderbird/profiles.ini", kOneProfileIni},
          {".var/app/org.mozilla.Thunderbird/.thunderbird/p.default/Mail/Inbox", "mail"}},
         {".var/app/org.mozilla.Thunderbird/.thunderbird/profiles.ini",
          ".var/app/org.mozilla.Thunderbird/.thunderbird/p.default/Mail/Inbox"},
         {},
         {}},
        {"ChromiumFlatpak",
         "Chromium",
         {{".var/app/org.chromium.Chromium/config/chromium/Default/Preferences", "{}"},
          {".var/app/org.chromium.Chromium/config/chromium/Default/Cookies", "c"}},
         {".var/app/org.chromium.Chromium/config/chromium/Default/Preferences"},
         {".var/app/org.chromium.Chromium/config/chromium/Default/Cookies"},
         {}},
        {"KonsoleFlatpak",
         "Konsole",
         {{".var/app/org.kde.konsole/config/konsolerc", ""},
          {".var/app/org.kde.konsole/data/konsole/Mine.profile", ""}},
         {".var/app/org.kde.konsole/config/konsolerc", ".var/app/org.kde.konsole/data/konsole/Mine.profile"},
         {},
         {}},
        {"NeovimLegacy", "Neovim", {{".nvimrc", "set nu"}}, {".nvimrc"}, {}, {}},
        {"HtopLegacy", "htop", {{".htoprc", ""}}, {".htoprc"}, {}, {}},
        {"MpvLegacy",
         "mpv",
         {{".mpv/config", ""}, {".mpv/input.conf", ""}},
         {".mpv/config", ".mpv/input.conf"},
         {},
         {}},
        {"BashAliases", "Bash", {{".aliases", "alias g=git"}}, {".aliases"}, {}, {}},
        {"MpvXdgConfigHome",
         "mpv",
         {{"xdg/mpv/mpv.conf", ""}, {".config/mpv/mpv.conf", ""}},
         {"xdg/mpv/mpv.conf"},
         {".config/mpv/mpv.conf"},
         {},
         false,
         {{"XDG_CONFIG_HOME", "$HOME/xdg"}}},
        {"ZshDotDirFromZshenv",
         "Zsh",
         {{".zshenv", "export ZDOTDIR=\"$HOME/.config/zsh\"  # moved\n"},
          {".config/zsh/.zshrc", ""},
          {".config/zsh/.zprofile", ""}},
         {".zshenv", ".config/zsh/.zshrc", ".config/zsh/.zprofile"},
         {},
         {}},
        {"ZshDotDirFromXdgConfigHome",
         "Zsh",
         {{".zshenv", "ZDOTDIR=${XDG_CONFIG_HOME:-~/.config}/zsh\n"}, {"xdg/zsh/.zshrc", ""}},
         {".zshenv", "xdg/zsh/.zshrc"},
         {},
         {},
         false,
         {{"XDG_CONFIG_HOME", "$HOME/xdg"}}},
        {"ZshDotDirWithATrailingSeparator",
         "Zsh",
         {{".zshenv", "export ZDOTDIR=~/.config/zsh/\n"}, {".config/zsh/.zshrc", ""}},
         {".zshenv", ".config/zsh/.zshrc"},
         {},
         {},
         false,
         {{"ZDOTDIR", "$HOME/.config/zsh"}}},
        {"ZshDotDirFromHome",
         "Zsh",
         {{".zshenv", "export ZDOTDIR=~\n"}, {".zshrc", ""}},
         {".zshenv", ".zshrc"},
         {},
         {}},
        {"ZshDotDirFromEnvironment",
         "Zsh",
         {{"zdot/.zshrc", ""}},
         {"zdot/.zshrc"},
         {},
         {},
         false,
         {{"ZDOTDIR", "$HOME/zdot"}}},
        {"ZshHistoryInDotDir",
         "Shell history",
         {{".zshenv", "export ZDOTDIR='~/.config/zsh'\n"}, {".config/zsh/.zsh_history", ": 1:0;ls"}},
         {".config/zsh/.zsh_history"},
         {},
         {},
         true},
        {"StarshipFromEnvironment",
         "Starship",
         {{"prompt/mine.toml", ""}},
         {"prompt/mine.toml"},
         {},
         {},
         false,
         {{"STARSHIP_CONFIG", "$HOME/prompt/mine.toml"}}},
        {"GnuPGHomeFromBashrc",
         "GnuPG",
         {{".bashrc", "export GNUPGHOME=\"$HOME/keys\"\n"}, {"keys/gpg.conf", ""}, {"keys/pubring.kbx", "keys"}},
         {"keys/gpg.conf"},
         {"keys/pubring.kbx"},
         {}},
        {"StarshipFromZshrc",
         "Starship",
         {{".zshrc", "eval \"$(starship init zsh)\"\nexport STARSHIP_CONFIG=~/.config/prompt.toml # mine\n"},
          {".config/prompt.toml", ""}},
         {".config/prompt.toml"},
         {},
         {}},
        {"IPythonDirFromProfile",
         "IPython",
         {{".profile", "IPYTHONDIR=${XDG_DATA_HOME:-~/.local/share}/ipython; export IPYTHONDIR\n"},
          {".local/share/ipython/profile_default/ipython_config.py", ""}},
         {".local/share/ipython/profile_default/ipython_config.py"},
         {},
         {}},
        {"IPythonHistoryFromProfile",
         "Shell history",
         {{".profile", "export IPYTHONDIR='~/.local/share/ipython'\n"},
          {".local/share/ipython/profile_default/history.sqlite", "history"}},
         {".local/share/ipython/profile_default/history.sqlite"},
         {},
         {},
         true},
        {"MicroConfigHomeFromFish",
         "micro",
         {{".config/fish/config.fish", "set -gx MICRO_CONFIG_HOME $HOME/.micro\n"}, {".micro/settings.json", "{}"}},
         {".micro/settings.json"},
         {},
         {}},
        {"TmuxSourcedFiles",
         "tmux",
         {{".config/tmux/tmux.conf",
           "set -g @plugin 'tmux-plugins/tpm'\nsource-file ~/.config/tmux/theme.conf\n"
           "source -q \"${XDG_CONFIG_HOME}/tmux/keys.conf\" # keys\nsource-file ~/.config/tmux/conf.d/*.conf\n"
           "run '~/.config/tmux/plugins/tpm/tpm'\n"},
          {".config/tmux/theme.conf", ""},
          {".config/tmux/keys.conf", ""},
          {".config/tmux/conf.d/a.conf", ""},
          {".config/tmux/plugins/tpm/tpm", ""}},
         {".config/tmux/tmux.conf", ".config/tmux/theme.conf", ".config/tmux/keys.conf"},
         {".config/tmux/conf.d/a.conf", ".config/tmux/plugins/tpm/tpm"},
         {}},
    };
}

// The programs each alone in the home folder, in their real layouts (native and Flatpak): the settings are
// covered, the keys, tokens, histories, caches and downloads beside them are not, and the profiles that hold
// secrets stay off until enabled.
std::vector<ShippedCase> breadthCases() {
    // Names the last positional field, so the rows below read "off" where a profile must stay off
    // until enabled. Rows that also need env pass it as off too, as KubeconfigVariable does.
    const bool off = true;
    // Many programs appear twice. One row is for the program's profile, which covers the settings
    // and lists tokens, keys and histories as notCovered. The other is for a separate profile,
    // named with a suffix such as "(accounts)" or "(credentials)" or the shared "Shell history",
    // which covers exactly those files and is off. KubeconfigListFromBashrc puts three entries in
    // one colon-separated KUBECONFIG, in "~/" and "$HOME" forms, and expects all three covered.
    // GnuPGHomeIsTheDefault points GNUPGHOME at the default folder, so gpg.conf must still be
    // counted once.
    return {
        {"GnuPG",
         "GnuPG",
         {{".gnupg/gpg.conf", "keyserver hkps://keys.openpgp.org"},
          {".gnupg/gpg-agent.conf", ""},
          {".gnupg/scdaemon.conf", ""},
          {".gnupg/private-keys-v1.d/0123ABCD.key", "PRIVATE"},
          {".gnupg/pubring.kbx", "keys"},
          {".gnupg/trustdb.gpg", "trust"},
          {".gnupg/openpgp-revocs.d/0123.rev", "revoke"}},
         {".gnupg/gpg.conf", ".gnupg/gpg-agent.conf", ".gnupg/scdaemon.conf"},
         {".gnupg/private-keys-v1.d/0123ABCD.key", ".gnupg/pubring.kbx", ".gnupg/trustdb.gpg",
          ".gnupg/openpgp-revocs.d/0123.rev"},
         {}},
        {"GnuPGHome",
         "GnuPG",
         {{"keys/gpg.conf", ""}, {"keys/pubring.kbx", "keys"}},
         {"keys/gpg.conf"},
         {"keys/pubring.kbx"},
         {},
         false,
         {{"GNUPGHOME", "$HOME/keys"}}},
        {"GnuPGHomeIsTheDefault",
         "GnuPG",
         {{".gnupg/gpg.conf", ""}},
         {".gnupg/gpg.conf"},
         {},
         {},
         false,
         {{"GNUPGHOME", "$HOME/.gnupg"}}},
        {"I3",
         "i3",
         {{".config/i3/config", "bindsym $mod+Return exec i3-sensible-terminal"},
          {".config/i3/scripts/bar.sh", ""},
          {".config/i3status/config", ""}},
         {".config/i3/config", ".config/i3/scripts/bar.sh", ".config/i3status/config"},
         {},
         {}},
        {"I3HomeFolder", "i3", {{".i3/config", ""}, {".i3status.conf", ""}}, {".i3/config", ".i3status.conf"}, {}, {}},
        {"Sway",
         "Sway",
         {{".config/sway/config", "include ~/.config/sway/config.d/*"}, {".config/sway/config.d/10-outputs", ""}},
         {".config/sway/config", ".config/sway/config.d/10-outputs"},
         {},
         {}},
        {"Waybar",
         "Waybar",
         {{".config/waybar/config.jsonc", "{}"}, {".config/waybar/style.css", ""}},
         {".config/waybar/config.jsonc", ".config/waybar/style.css"},
         {},
         {}},
        {"Rofi",
         "Rofi",
         {{".config/rofi/config.rasi", ""}, {".local/share/rofi/themes/nord.rasi", ""}},
         {".config/rofi/config.rasi", ".local/share/rofi/themes/nord.rasi"},
         {},
         {}},
        {"Polybar",
         "Polybar",
         {{".config/polybar/config.ini", "[bar/main]"}, {".config/polybar/launch.sh", ""}},
         {".config/polybar/config.ini", ".config/polybar/launch.sh"},
         {},
         {}},
        {"X11",
         "X11 resources",
         {{".Xresources", "XTerm*faceName: Mono"},
          {".xinitrc", "exec i3"},
          {".Xmodmap", ""},
          {".Xauthority", "cookie"},
          {".xsession-errors", "log"}},
         {".Xresources", ".xinitrc", ".Xmodmap"},
         {".Xauthority", ".xsession-errors"},
         {}},
        {"SublimeText",
         "Sublime Text",
         {{".config/sublime-text/Packages/User/Preferences.sublime-settings", "{}"},
          {".config/sublime-text/Packages/User/Package Control.sublime-settings", "{}"},
          {".config/sublime-text/Installed Packages/A File Icon.sublime-package", "zip"},
          {".config/sublime-text/Local/Session.sublime_session", "{}"}},
         {".config/sublime-text/Packages/User/Preferences.sublime-settings",
          ".config/sublime-text/Packages/User/Package Control.sublime-settings"},
         {".config/sublime-text/Installed Packages/A File Icon.sublime-package",
          ".config/sublime-text/Local/Session.sublime_session"},
         {}},
        {"SublimeTextFlatpak",
         "Sublime Text",
         {{".var/app/com.sublimetext.three/config/sublime-text-3/Packages/User/Preferences.sublime-settings", "{}"}},
         {".var/app/com.sublimetext.three/config/sublime-text-3/Packages/User/Preferences.sublime-settings"},
         {},
         {}},
        {"Zed",
         "Zed",
         {{".config/zed/settings.json", "{}"},
          {".config/zed/keymap.json", "[]"},
          {".config/zed/themes/mine.json", "{}"},
          {".local/share/zed/db/0-stable/db.sqlite", "db"},
          {".local/share/zed/extensions/installed/html/extension.toml", ""}},
         {".config/zed/settings.json", ".config/zed/keymap.json", ".config/zed/themes/mine.json"},
         {".local/share/zed/db/0-stable/db.sqlite", ".local/share/zed/extensions/installed/html/extension.toml"},
         {}},
        {"ZedFlatpak",
         "Zed",
         {{".var/app/dev.zed.Zed/config/zed/settings.json", "{}"}},
         {".var/app/dev.zed.Zed/config/zed/settings.json"},
         {},
         {}},
        {"Helix",
         "Helix",
         {{".config/helix/config.toml", "theme = \"onedark\""},
          {".config/helix/languages.toml", ""},
          {".config/helix/themes/mine.toml", ""},
          {".config/helix/runtime/grammars/rust.so", "ELF"}},
         {".config/helix/config.toml", ".config/helix/languages.toml", ".config/helix/themes/mine.toml"},
         {".config/helix/runtime/grammars/rust.so"},
         {}},
        {"HelixFlatpak",
         "Helix",
         {{".var/app/com.helix_editor.Helix/config/helix/config.toml", ""}},
         {".var/app/com.helix_editor.Helix/config/helix/config.toml"},
         {},
         {}},
        {"Micro",
         "micro",
         {{".config/micro/settings.json", "{}"},
          {".config/micro/bindings.json", "{}"},
          {".config/micro/colorschemes/mine.micro", ""},
          {".config/micro/buffers/history", "open x"},
          {".config/micro/backups/%home%u%notes.txt", "draft"}},
         {".config/micro/settings.json", ".config/micro/bindings.json", ".config/micro/colorschemes/mine.micro"},
         {".config/micro/buffers/history", ".config/micro/backups/%home%u%notes.txt"},
         {}},
        {"MicroConfigHome",
         "micro",
         {{"mc/settings.json", "{}"}},
         {"mc/settings.json"},
         {},
         {},
         false,
         {{"MICRO_CONFIG_HOME", "$HOME/mc"}}},
        {"Ghostty",
         "Ghostty",
         {{".config/ghostty/config", "font-size = 12"}, {".config/ghostty/themes/mine", ""}},
         {".config/ghostty/config", ".config/ghostty/themes/mine"},
         {},
         {}},
        {"Btop",
         "btop",
         {{".config/btop/btop.conf", ""}, {".config/btop/themes/mine.theme", ""}, {".config/btop/btop.log", "log"}},
         {".config/btop/btop.conf", ".config/btop/themes/mine.theme"},
         {".config/btop/btop.log"},
         {}},
        {"Ranger",
         "ranger",
         {{".config/ranger/rc.conf", "set preview_images true"},
          {".config/ranger/commands.py", ""},
          {".local/share/ranger/bookmarks", "a:/tmp"},
          {".local/share/ranger/history", "cd /secret"}},
         {".config/ranger/rc.conf", ".config/ranger/commands.py", ".local/share/ranger/bookmarks"},
         {".local/share/ranger/history"},
         {}},
        {"Yazi",
         "yazi",
         {{".config/yazi/yazi.toml", ""},
          {".config/yazi/keymap.toml", ""},
          {".config/yazi/plugins/git.yazi/main.lua", ""}},
         {".config/yazi/yazi.toml", ".config/yazi/keymap.toml", ".config/yazi/plugins/git.yazi/main.lua"},
         {},
         {}},
        {"YaziConfigHome",
         "yazi",
         {{"yz/theme.toml", ""}},
         {"yz/theme.toml"},
         {},
         {},
         false,
         {{"YAZI_CONFIG_HOME", "$HOME/yz"}}},
        {"Lazygit",
         "lazygit",
         {{".config/lazygit/config.yml", "gui:"}, {".config/lazygit/state.yml", "recentrepos:"}},
         {".config/lazygit/config.yml"},
         {".config/lazygit/state.yml"},
         {}},
        {"GithubCli",
         "GitHub CLI",
         {{".config/gh/config.yml", "git_protocol: ssh"}, {".config/gh/hosts.yml", "oauth_token: gho_x"}},
         {".config/gh/config.yml"},
         {".config/gh/hosts.yml"},
         {}},
        {"GithubCliAccounts",
         "GitHub CLI (accounts)",
         {{".config/gh/hosts.yml", "oauth_token: gho_x"}},
         {".config/gh/hosts.yml"},
         {},
         {},
         off},
        {"GithubCliConfigDir",
         "GitHub CLI",
         {{"ghc/config.yml", ""}},
         {"ghc/config.yml"},
         {},
         {},
         false,
         {{"GH_CONFIG_DIR", "$HOME/ghc"}}},
        {"Docker",
         "Docker",
         {{".docker/daemon.json", "{}"}, {".docker/config.json", "{\"auths\":{}}"}},
         {".docker/daemon.json"},
         {".docker/config.json"},
         {}},
        {"DockerRootless", "Docker", {{".config/docker/daemon.json", "{}"}}, {".config/docker/daemon.json"}, {}, {}},
        {"DockerLogins",
         "Docker (registry logins)",
         {{".docker/config.json", "{\"auths\":{}}"}},
         {".docker/config.json"},
         {},
         {},
         off},
        {"Kubectl",
         "kubectl",
         {{".kube/config", "apiVersion: v1"}, {".kube/cache/discovery/x.json", "{}"}},
         {".kube/config"},
         {".kube/cache/discovery/x.json"},
         {},
         off},
        {"KubeconfigVariable",
         "kubectl",
         {{"clusters.yaml", "apiVersion: v1"}},
         {"clusters.yaml"},
         {},
         {},
         off,
         {{"KUBECONFIG", "$HOME/clusters.yaml"}}},
        {"KubeconfigListFromBashrc",
         "kubectl",
         {{".bashrc", "export KUBECONFIG=~/.kube/config:~/clusters/work.yaml:$HOME/clusters/lab.yaml\n"},
          {".kube/config", "apiVersion: v1"},
          {"clusters/work.yaml", "apiVersion: v1"},
          {"clusters/lab.yaml", "apiVersion: v1"}},
         {".kube/config", "clusters/work.yaml", "clusters/lab.yaml"},
         {},
         {},
         off},
        {"AwsCli",
         "AWS CLI",
         {{".aws/config", "[default]"}, {".aws/credentials", "aws_secret_access_key"}, {".aws/sso/cache/x.json", "{}"}},
         {".aws/config"},
         {".aws/credentials", ".aws/sso/cache/x.json"},
         {}},
        {"AwsCliCredentials",
         "AWS CLI (credentials)",
         {{".aws/credentials", "aws_secret_access_key"}},
         {".aws/credentials"},
         {},
         {},
         off},
        {"Npm", "npm", {{".npmrc", "//registry.npmjs.org/:_authToken=x"}}, {".npmrc"}, {}, {}, off},
        {"Pip", "pip", {{".config/pip/pip.conf", "[global]"}}, {".config/pip/pip.conf"}, {}, {}},
        {"PipHomeFolder", "pip", {{".pip/pip.conf", "[global]"}}, {".pip/pip.conf"}, {}, {}},
        {"IPython",
         "IPython",
         {{".ipython/profile_default/ipython_config.py", ""},
          {".ipython/profile_default/startup/00-imports.py", ""},
          {".ipython/profile_default/history.sqlite", "history"},
          {".ipython/profile_default/security/kernel-1.json", "{\"key\":\"x\"}"}},
         {".ipython/profile_default/ipython_config.py", ".ipython/profile_default/startup/00-imports.py"},
         {".ipython/profile_default/history.sqlite", ".ipython/profile_default/security/kernel-1.json"},
         {}},
        {"IPythonHistory",
         "Shell history",
         {{".ipython/profile_default/history.sqlite", "history"}},
         {".ipython/profile_default/history.sqlite"},
         {},
         {},
         off},
        {"Nushell",
         "Nushell",
         {{".config/nushell/config.nu", ""}, {".config/nushell/env.nu", ""}, {".config/nushell/history.txt", "ls"}},
         {".config/nushell/config.nu", ".config/nushell/env.nu"},
         {".config/nushell/history.txt"},
         {}},
        {"NushellHistory",
         "Shell history",
         {{".config/nushell/history.sqlite3", "history"}},
         {".config/nushell/history.sqlite3"},
         {},
         {},
         off},
        {"Spacemacs",
         "Spacemacs",
         {{".spacemacs", "(defun dotspacemacs/layers ())"},
          {".spacemacs.env", "GITHUB_TOKEN=x"},
          {".emacs.d/private/mine/packages.el", ""},
          {".emacs.d/core/core-spacemacs.el", ""}},
         {".spacemacs", ".emacs.d/private/mine/packages.el"},
         {".spacemacs.env", ".emacs.d/core/core-spacemacs.el"},
         {}},
        {"SpacemacsFolder", "Spacemacs", {{".spacemacs.d/init.el", ""}}, {".spacemacs.d/init.el"}, {}, {}},
        {"Qutebrowser",
         "qutebrowser",
         {{".config/qutebrowser/config.py", "config.load_autoconfig()"},
          {".config/qutebrowser/quickmarks", ""},
          {".local/share/qutebrowser/greasemonkey/dark.user.js", ""},
          {".local/share/qutebrowser/history.sqlite", "history"},
          {".local/share/qutebrowser/webengine/Cookies", "cookies"},
          {".cache/qutebrowser/webengine/Cache/data_0", ""}},
         {".config/qutebrowser/config.py", ".config/qutebrowser/quickmarks",
          ".local/share/qutebrowser/greasemonkey/dark.user.js"},
         {".local/share/qutebrowser/history.sqlite", ".local/share/qutebrowser/webengine/Cookies",
          ".cache/qutebrowser/webengine/Cache/data_0"},
         {}},
        {"QutebrowserFlatpak",
         "qutebrowser",
         {{".var/app/org.qutebrowser.qutebrowser/config/qutebrowser/autoconfig.yml", ""}},
         {".var/app/org.qutebrowser.qutebrowser/config/qutebrowser/autoconfig.yml"},
         {},
         {}},
        {"QutebrowserHistory",
         "qutebrowser history and cookies",
         {{".local/share/qutebrowser/history.sqlite", "history"},
          {".local/share/qutebrowser/webengine/Cookies", "cookies"},
          {".local/share/qutebrowser/sessions/default.yml", ""},
          {".var/app/org.qutebrowser.qutebrowser/data/qutebrowser/history.sqlite", "history"}},
         {".local/share/qutebrowser/history.sqlite", ".local/share/qutebrowser/webengine/Cookies",
          ".local/share/qutebrowser/sessions/default.yml",
          ".var/app/org.qutebrowser.qutebrowser/data/qutebrowser/history.sqlite"},
         {},
         {},
         off},
        {"Transmission",
         "Transmission",
         {{".config/transmission/settings.json", "{}"},
          {".config/transmission/torrents/x.torrent", "d8:announce"},
          {".config/transmission/resume/x.resume", "d"},
          {".config/transmission/dht.dat", "peers"}},
         {".config/transmission/settings.json"},
         {".config/transmission/torrents/x.torrent", ".config/transmission/resume/x.resume",
          ".config/transmission/dht.dat"},
         {}},
        {"TransmissionDaemon",
         "Transmission",
         {{".config/transmission-daemon/settings.json", "{}"}},
         {".config/transmission-daemon/settings.json"},
         {},
         {}},
        {"TransmissionFlatpak",
         "Transmission",
         {{".var/app/com.transmissionbt.Transmission/config/transmission/settings.json", "{}"}},
         {".var/app/com.transmissionbt.Transmission/config/transmission/settings.json"},
         {},
         {}},
        {"Flameshot",
         "Flameshot",
         {{".config/flameshot/flameshot.ini", "[General]"}},
         {".config/flameshot/flameshot.ini"},
         {},
         {}},
        {"FlameshotFlatpak",
         "Flameshot",
         {{".var/app/org.flameshot.Flameshot/config/flameshot/flameshot.ini", "[General]"}},
         {".var/app/org.flameshot.Flameshot/config/flameshot/flameshot.ini"},
         {},
         {}},
        {"Blender",
         "Blender",
         {{".config/blender/4.2/config/userpref.blend", "BLENDER"},
          {".config/blender/4.2/config/bookmarks.txt", "[Bookmarks]"},
          {".config/blender/4.2/config/recent-files.txt", "/home/u/secret.blend"},
          {".config/blender/4.2/scripts/addons/mine.py", ""},
          {".config/blender/4.2/extensions/user_default/x/blender_manifest.toml", ""},
          {".config/blender/3.6/config/startup.blend", "BLENDER"}},
         {".config/blender/4.2/config/userpref.blend", ".config/blender/4.2/config/bookmarks.txt",
          ".config/blender/4.2/scripts/addons/mine.py", ".config/blender/3.6/config/startup.blend"},
         {".config/blender/4.2/config/recent-files.txt",
          ".config/blender/4.2/extensions/user_default/x/blender_manifest.toml"},
         {}},
        {"BlenderFlatpak",
         "Blender",
         {{".var/app/org.blender.Blender/config/blender/2.93/config/userpref.blend", "BLENDER"}},
         {".var/app/org.blender.Blender/config/blender/2.93/config/userpref.blend"},
         {},
         {}},
        {"Calibre",
         "calibre",
         {{".config/calibre/global.py", "library_path = '/home/u/Calibre Library'"},
          {".config/calibre/gui.json", "{}"},
          {".config/calibre/plugins/Mine.zip", "zip"},
          {".config/calibre/server-users.sqlite", "passwords"},
          {".config/calibre/metadata-sources-cache.json", "{}"},
          {"Calibre Library/metadata.db", "books"}},
         {".config/calibre/global.py", ".config/calibre/gui.json", ".config/calibre/plugins/Mine.zip"},
         {".config/calibre/server-users.sqlite", ".config/calibre/metadata-sources-cache.json",
          "Calibre Library/metadata.db"},
         {}},
        {"CalibreFlatpak",
         "calibre",
         {{".var/app/com.calibre_ebook.calibre/config/calibre/gui.py", ""}},
         {".var/app/com.calibre_ebook.calibre/config/calibre/gui.py"},
         {},
         {}},
        {"Tilix",
         "Tilix",
         {{".config/tilix/schemes/mine.json", "{}"}, {".config/tilix/bookmarks.json", "{}"}},
         {".config/tilix/schemes/mine.json", ".config/tilix/bookmarks.json"},
         {},
         {}},
        {"Hyprland",
         "Hyprland",
         {{".config/hypr/hyprland.conf", "monitor=,preferred,auto,1"}, {".config/hypr/hyprlock.conf", ""}},
         {".config/hypr/hyprland.conf", ".config/hypr/hyprlock.conf"},
         {},
         {}},
        {"Xfce",
         "Xfce",
         {{".config/xfce4/xfconf/xfce-perchannel-xml/xfce4-panel.xml", "<channel/>"},
          {".config/xfce4/panel/launcher-7/firefox.desktop", ""},
          {".config/xfce4/terminal/terminalrc", ""},
          {".config/Thunar/uca.xml", "<actions/>"}},
         {".config/xfce4/xfconf/xfce-perchannel-xml/xfce4-panel.xml", ".config/xfce4/panel/launcher-7/firefox.desktop",
          ".config/xfce4/terminal/terminalrc", ".config/Thunar/uca.xml"},
         {},
         {}},
        {"Foot", "foot", {{".config/foot/foot.ini", "[main]"}}, {".config/foot/foot.ini"}, {}, {}},
        {"Dunst",
         "dunst",
         {{".config/dunst/dunstrc", "[global]"}, {".config/dunst/dunstrc.d/50-theme.conf", ""}},
         {".config/dunst/dunstrc", ".config/dunst/dunstrc.d/50-theme.conf"},
         {},
         {}},
        {"Picom", "picom", {{".config/picom/picom.conf", "shadow = true;"}}, {".config/picom/picom.conf"}, {}, {}},
        {"Zellij",
         "Zellij",
         {{".config/zellij/config.kdl", ""}, {".config/zellij/layouts/dev.kdl", ""}},
         {".config/zellij/config.kdl", ".config/zellij/layouts/dev.kdl"},
         {},
         {}},
        {"KeePassXC",
         "KeePassXC",
         {{".config/keepassxc/keepassxc.ini", "[General]"}, {".cache/keepassxc/keepassxc.ini", "LastOpenedDatabases"}},
         {".config/keepassxc/keepassxc.ini"},
         {".cache/keepassxc/keepassxc.ini"},
         {}},
        {"KeePassXCFlatpak",
         "KeePassXC",
         {{".var/app/org.keepassxc.KeePassXC/config/keepassxc/keepassxc.ini", "[General]"}},
         {".var/app/org.keepassxc.KeePassXC/config/keepassxc/keepassxc.ini"},
         {},
         {}},
        {"MidnightCommander",
         "Midnight Commander",
         {{".config/mc/ini", "[Midnight-Commander]"},
          {".config/mc/hotlist", ""},
          {".local/share/mc/skins/mine.ini", ""},
          {".local/share/mc/history", "cd /secret"},
          {".local/share/mc/filepos", ""}},
         {".config/mc/ini", ".config/mc/hotlist", ".local/share/mc/skins/mine.ini"},
         {".local/share/mc/history", ".local/share/mc/filepos"},
         {}},
        {"Bat",
         "bat",
         {{".config/bat/config", "--theme=TwoDark"},
          {".config/bat/themes/mine.tmTheme", ""},
          {".cache/bat/themes.bin", ""}},
         {".config/bat/config", ".config/bat/themes/mine.tmTheme"},
         {".cache/bat/themes.bin"},
         {}},
        {"Lf",
         "lf",
         {{".config/lf/lfrc", "set hidden"}, {".local/share/lf/marks", "a:/tmp"}, {".local/share/lf/history", "cd x"}},
         {".config/lf/lfrc", ".local/share/lf/marks"},
         {".local/share/lf/history"},
         {}},
        {"Fastfetch",
         "fastfetch",
         {{".config/fastfetch/config.jsonc", "{}"}},
         {".config/fastfetch/config.jsonc"},
         {},
         {}},
        {"Atuin",
         "Atuin",
         {{".config/atuin/config.toml", ""},
          {".local/share/atuin/history.db", "history"},
          {".local/share/atuin/key", "secret"},
          {".local/share/atuin/session", "secret"}},
         {".config/atuin/config.toml"},
         {".local/share/atuin/history.db", ".local/share/atuin/key", ".local/share/atuin/session"},
         {}},
        {"AtuinHistory",
         "Shell history",
         {{".local/share/atuin/history.db", "history"}},
         {".local/share/atuin/history.db"},
         {},
         {},
         off},
        {"Cargo",
         "Cargo",
         {{".cargo/config.toml", "[alias]"},
          {".cargo/credentials.toml", "token = \"x\""},
          {".cargo/bin/ripgrep", "ELF"},
          {".cargo/registry/index/x/config.json", "{}"}},
         {".cargo/config.toml"},
         {".cargo/credentials.toml", ".cargo/bin/ripgrep", ".cargo/registry/index/x/config.json"},
         {}},
        {"CargoTokens",
         "Cargo (registry tokens)",
         {{".cargo/credentials.toml", "token = \"x\""}},
         {".cargo/credentials.toml"},
         {},
         {},
         off},
        {"Newsboat",
         "Newsboat",
         {{".newsboat/urls", "https://example.org/feed"}, {".newsboat/config", ""}, {".newsboat/cache.db", "cache"}},
         {".newsboat/urls", ".newsboat/config"},
         {".newsboat/cache.db"},
         {}},
        {"NewsboatXdg",
         "Newsboat",
         {{".config/newsboat/urls", "https://example.org/feed"}, {".local/share/newsboat/cache.db", "cache"}},
         {".config/newsboat/urls"},
         {".local/share/newsboat/cache.db"},
         {}},
        {"Audacity",
         "Audacity",
         {{".config/audacity/audacity.cfg", "[Version]"},
          {".config/audacity/pluginsettings.cfg", ""},
          {".config/audacity/pluginregistry.cfg", "scanned"},
          {".local/share/audacity/Macros/Fade Ends.txt", ""},
          {".local/share/audacity/AutoSave/x.aup3", "project"}},
         {".config/audacity/audacity.cfg", ".config/audacity/pluginsettings.cfg",
          ".local/share/audacity/Macros/Fade Ends.txt"},
         {".config/audacity/pluginregistry.cfg", ".local/share/audacity/AutoSave/x.aup3"},
         {}},
        {"AudacityOlder",
         "Audacity",
         {{".audacity-data/audacity.cfg", ""}, {".audacity-data/Macros/m.txt", ""}},
         {".audacity-data/audacity.cfg", ".audacity-data/Macros/m.txt"},
         {},
         {}},
        {"AudacityFlatpak",
         "Audacity",
         {{".var/app/org.audacityteam.Audacity/config/audacity/audacity.cfg", ""}},
         {".var/app/org.audacityteam.Audacity/config/audacity/audacity.cfg"},
         {},
         {}},
        {"Kdenlive",
         "Kdenlive",
         {{".config/kdenliverc", "[version]"},
          {".local/share/kdenlive/titles/t.kdenlivetitle", ""},
          {".local/share/kdenlive/effects/e.xml", ""}},
         {".config/kdenliverc", ".local/share/kdenlive/titles/t.kdenlivetitle", ".local/share/kdenlive/effects/e.xml"},
         {},
         {}},
        {"KdenliveFlatpak",
         "Kdenlive",
         {{".var/app/org.kde.kdenlive/config/kdenliverc", ""},
          {".var/app/org.kde.kdenlive/data/kdenlive/profiles/p", ""}},
         {".var/app/org.kde.kdenlive/config/kdenliverc", ".var/app/org.kde.kdenlive/data/kdenlive/profiles/p"},
         {},
         {}},
        {"Krita",
         "Krita",
         {{".config/kritarc", "[General]"},
          {".config/kritashortcutsrc", ""},
          {".local/share/krita/brushes/mine.gbr", ""},
          {".local/share/krita/pykrita/plugin.py", ""},
          {".local/share/krita/resourcecache.sqlite", "cache"}},
         {".config/kritarc", ".config/kritashortcutsrc", ".local/share/krita/brushes/mine.gbr",
          ".local/share/krita/pykrita/plugin.py"},
         {".local/share/krita/resourcecache.sqlite"},
         {}},
        {"KritaFlatpak",
         "Krita",
         {{".var/app/org.kde.krita/config/kritarc", ""}, {".var/app/org.kde.krita/data/krita/palettes/p.kpl", ""}},
         {".var/app/org.kde.krita/config/kritarc", ".var/app/org.kde.krita/data/krita/palettes/p.kpl"},
         {},
         {}},
        {"FileZilla",
         "FileZilla",
         {{".config/filezilla/filezilla.xml", "<FileZilla3/>"},
          {".config/filezilla/sitemanager.xml", "<Pass encoding=\"base64\">c2VjcmV0</Pass>"},
          {".config/filezilla/recentservers.xml", "<Pass>secret</Pass>"},
          {".config/filezilla/queue.sqlite3", "queue"}},
         {".config/filezilla/filezilla.xml"},
         {".config/filezilla/sitemanager.xml", ".config/filezilla/recentservers.xml",
          ".config/filezilla/queue.sqlite3"},
         {}},
        {"FileZillaSites",
         "FileZilla sites",
         {{".config/filezilla/sitemanager.xml", "<Pass encoding=\"base64\">c2VjcmV0</Pass>"},
          {".var/app/org.filezillaproject.Filezilla/config/filezilla/sitemanager.xml", "<Servers/>"}},
         {".config/filezilla/sitemanager.xml",
          ".var/app/org.filezillaproject.Filezilla/config/filezilla/sitemanager.xml"},
         {},
         {},
         off},
        {"TilixFlatpak",
         "Tilix",
         {{".var/app/com.gexperts.Tilix/config/tilix/schemes/mine.json", "{}"}},
         {".var/app/com.gexperts.Tilix/config/tilix/schemes/mine.json"},
         {},
         {}},
    };
}

// Gives every instantiated test its own ProfileSandbox, built before the test body and torn down
// after it. Files, keys and variables from one row never reach the next. The same fixture serves
// the three suites below.
class ShippedScript : public ::testing::TestWithParam<ShippedCase> {
protected:
    // The fake home, scripts folder and log that every step of the test reads. home() is the
    // folder that all row paths are relative to.
    ProfileSandbox m_box;
};

// Runs the shipped scripts twice on the same catalogue. The first run is on an empty home, where
// the row's profile must not appear. The second comes after writing the row's files and keys.
// There the profile must appear with a description, an existing icon and the row's off state, and
// must cover each covered path exactly once, no notCovered path, and each listed registry key.
TEST_P(ShippedScript, FindsItsApplicationsFiles) {
    const ShippedCase& c = GetParam();
    const std::string home = m_box.home().string();
    // Keeps each variable setting alive for the whole test, so both script runs see it. With one
    // unique_ptr per setting, the vector only moves pointers when it grows, never a ScopedEnv.
    std::vector<std::unique_ptr<ScopedEnv>> env;
    for (const auto& [name, value] : c.env)
        env.push_back(std::make_unique<ScopedEnv>(name.c_str(), withHome(value, home)));

    // Without the application's files the profile is not declared (documents are always offered).
    ProfileCatalogue catalogue;
    // Emptied before the first run and again before the second, so each result reflects only that
    // run's declarations.
    catalogue.clear();
    // The run must return 0. On failure the sandbox log is printed, so the script error is
    // visible.
    EXPECT_EQ(ScriptHost(catalogue).run_folder(kShippedScripts), 0) << m_box.logText();
    // Only the Documents profile is expected on an empty home. For every other row the check below
    // fails if the profile appears before its files exist, which catches a script that declares
    // its profile unconditionally.
    const bool alwaysThere = c.profile == std::string("Documents");
    EXPECT_EQ(profileNamed(catalogue, c.profile) != nullptr, alwaysThere);

    // Only the contents pass through withHome. The paths stay relative to home and are joined as
    // filesystem paths.
    for (const auto& [path, content] : c.files)
        writeFile(m_box.home() / path, withHome(content, home));
    // Each key gets one DWORD value named "Setting", so none of them is an empty key. The registry
    // rows then expect every listed key, subkeys included, to come back as its own RegItem.
    for (const std::string& key : c.registryKeys) {
        RegKey k;
        ASSERT_EQ(regCreateKey(HKEY_CURRENT_USER, key, k.put()), ERROR_SUCCESS);
        regSetDword(k.get(), "Setting", 1);
    }

    // Drops the first run's result, so the lookup below cannot succeed on a profile declared while
    // the home was empty.
    catalogue.clear();
    EXPECT_EQ(ScriptHost(catalogue).run_folder(kShippedScripts), 0) << m_box.logText();
    const Profile* profile = profileNamed(catalogue, c.profile);
    // ASSERT stops the test here, because every line below dereferences profile.
    ASSERT_NE(profile, nullptr) << c.profile;
    EXPECT_FALSE(profile->description.empty());
    EXPECT_TRUE(std::filesystem::exists(kShippedIcons + "/" + profile->icon)) << profile->icon;
    // c.off is false unless the row says otherwise, so this fails if a default-on profile is
    // marked off, or the reverse. The id lookup cannot return 0 here, because the ASSERT above
    // already found the name.
    EXPECT_EQ(catalogue.offByDefault(idNamed(catalogue, c.profile)), c.off);

    FileScanner scanner;
    std::vector<RegItem> regs;
    // Fills scanner.items with the files the profile covers and regs with its registry items; both
    // are read below.
    expandProfile(*profile, 0, scanner, regs);
    std::vector<std::string> found;
    for (const FileItem& item : scanner.items)
        found.push_back(std::filesystem::path(item.path).lexically_normal().string());
    for (const std::string& path : c.covered)
        EXPECT_EQ(std::count(found.begin(), found.end(), home + "/" + path), 1) << path; // once, not twice
    for (const std::string& path : c.notCovered)
        EXPECT_EQ(std::find(found.begin(), found.end(), home + "/" + path), found.end()) << path;
    // Each key must appear as its own item under HKEY_CURRENT_USER with the exact path. An item
    // for Software\Wine alone does not satisfy a row that also lists Software\Wine\Direct3D.
    for (const std::string& key : c.registryKeys) {
        EXPECT_TRUE(std::any_of(regs.begin(), regs.end(), [&](const RegItem& r) {
            return r.root == HKEY_CURRENT_USER && r.key_path == key;
        })) << key;
    }
}

// One suite per table, all running the same test. The generator names each test after its row's
// name, which GoogleTest requires to be unique within the suite and made only of letters, digits
// and underscores. A new row needs a name that meets both rules.
INSTANTIATE_TEST_SUITE_P(Applications, ShippedScript, ::testing::ValuesIn(shippedCases()),
                         [](const ::testing::TestParamInfo<ShippedCase>& info) {
                             return std::string(info.param.name);
                         });
// Same test over placesCases. Its row names must be unique within this table but may repeat names
// from other tables, since the suite prefix keeps them apart.
INSTANTIATE_TEST_SUITE_P(Places, ShippedScript, ::testing::ValuesIn(placesCases()),
                         [](const ::testing::TestParamInfo<ShippedCase>& info) {
                             return std::string(info.param.name);
                         });
// Same test over breadthCases, whose rows also carry the off flag and variables.
INSTANTIATE_TEST_SUITE_P(Breadth, ShippedScript, ::testing::ValuesIn(breadthCases()),
                         [](const ::testing::TestParamInfo<ShippedCase>& info) {
                             return std::string(info.param.name);
                         });

// The registry folder is a prefix Wine wrote itself, where HKCU\Software\Wine exists only through its subkeys.
TEST(ShippedWine, BacksUpTheSettingsOfARealWinePrefix) {
    // Builds the registry from hive files rather than API calls. The three files of a prefix are
    // copied into the home's ".wine-unused" folder, which the Wine row of shippedCases also writes
    // to.
    ProfileSandbox box;
    const std::filesystem::path prefix = std::string(STOWBOX_FIXTURES_DIR) + "/wine-prefix";
    // copy_file does not create missing folders, hence create_directories first. With default
    // options it also fails on an existing target, which a fresh sandbox rules out.
    for (const char* hive : {"system.reg", "user.reg", "userdef.reg"}) {
        const auto target = box.root() / "home/.wine-unused" / hive;
        std::filesystem::create_directories(target.parent_path());
        std::filesystem::copy_file(prefix / hive, target);
        // Adds owner write permission to each copy, so the copies are writable whatever the mode
        // of the fixture files they came from.
        std::filesystem::permissions(target, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
    }
    ProfileCatalogue catalogue;
    // No other home files are written before this run.
    EXPECT_EQ(ScriptHost(catalogue).run_folder(kShippedScripts), 0) << box.logText();
    const Profile* wine = profileNamed(catalogue, "Wine");
    ASSERT_NE(wine, nullptr);
    FileScanner scanner;
    std::vector<RegItem> regs;
    expandProfile(*wine, 0, scanner, regs);
    // The parent key is required as an item even without values of its own. The "External Fonts"
    // entry checks that a key name containing a space comes through intact.
    for (const char* key :
         {"Software\\Wine", "Software\\Wine\\DllOverrides", "Software\\Wine\\Fonts\\External Fonts"}) {
        EXPECT_TRUE(std::any_of(regs.begin(), regs.end(), [&](const RegItem& r) {
            return r.root == HKEY_CURRENT_USER && r.key_path == key;
        })) << key;
    }
}

// A settings key that holds only values of its own (7-Zip's language choice, Wine's ShowDotFiles) is a profile
// that stores those values.
TEST(ShippedWine, ProfilesOfAKeyWithOnlyValuesStoreTheKey) {
    ProfileSandbox box;
    // Each key is paired with the name of the profile expected to store it.
    const std::vector<std::pair<const char*, const char*>> keys{{"Software\\7-Zip", "7-Zip (Wine)"},
                                                                {"Software\\Wine", "Wine"},
                                                                {"Software\\Microsoft\\Notepad", "Notepad (Wine)"}};
    // Each key gets a single DWORD and no subkeys.
    for (const auto& [key, name] : keys) {
        RegKey k;
        ASSERT_EQ(regCreateKey(HKEY_CURRENT_USER, key, k.put()), ERROR_SUCCESS);
        regSetDword(k.get(), "Setting", 1);
    }
    ProfileCatalogue catalogue;
    // Runs all shipped scripts against a home that holds only these keys, so each profile must be
    // declared from its key alone.
    EXPECT_EQ(ScriptHost(catalogue).run_folder(kShippedScripts), 0) << box.logText();
    for (const auto& [key, name] : keys) {
        const Profile* profile = profileNamed(catalogue, name);
        ASSERT_NE(profile, nullptr) << name;
        FileScanner scanner;
        std::vector<RegItem> regs;
        expandProfile(*profile, 0, scanner, regs);
        // Exactly one item per profile: the key itself and nothing beside it. One item per value,
        // or an empty list, fails here.
        ASSERT_EQ(regs.size(), 1u) << name;
        EXPECT_EQ(regs[0].key_path, key);
    }
}

TEST(ShippedData, ShipsAScriptPerApplicationAndNonEmptyIcons) {
    // The shipped folder must hold at least 26 scripts. The bound is a floor, so adding scripts
    // never breaks it.
    const auto scripts = ScriptHost::listScripts(kShippedScripts);
    EXPECT_GE(scripts.size(), 26u);
    // Subfolders hold the windows' own drawings; profile icons are the files at the top.
    for (const auto& entry : std::filesystem::directory_iterator(kShippedIcons)) {
        if (entry.is_regular_file()) {
            EXPECT_GT(std::filesystem::file_size(entry.path()), 0u) << entry.path();
        }
    }
}

// Profiles that must stay off until enabled: each application's script with and without the files that hold
// secrets (or bulky data); the application's own profile never covers them, and caches are covered by none.
struct OffCase {
    // Used as the test name by the generator, so it must be unique among offCases and made only of
    // letters, digits and underscores.
    const char* name;
    const char* profile;                                               // the application's profile
    std::vector<std::string> base;                                     // files that make the application appear
    std::vector<std::pair<std::string, std::vector<std::string>>> off; // off profile -> the files it covers
    std::vector<std::string> never;                                    // files no profile may cover
};

// Same role as the ShippedCase overload: failure output names the row.
void PrintTo(const OffCase& c, std::ostream* os) {
    *os << c.name;
}

// Profile folders relative to home, ending in a separator so a file name can be appended. The
// folder names must match what the test writes into profiles.ini: abcd.default when the profile is
// "Mozilla Firefox", and xyz.default otherwise.
const std::string kFfProfile = ".mozilla/firefox/abcd.default/";
const std::string kTbProfile = ".thunderbird/xyz.default/";

// The Thunderbird row has two off profiles, one for passwords and one for offline mail. The Emacs
// row has none and only lists the elpa and eln-cache files under never. The Firefox row puts
// caches both inside the profile folder and under .cache in never.
std::vector<OffCase> offCases() {
    return {
        {"Bash", "Bash", {".bashrc"}, {{"Shell history", {".bash_history"}}}, {}},
        {"Zsh", "Zsh", {".zshrc"}, {{"Shell history", {".zsh_history"}}}, {}},
        {"Fish", "fish", {".config/fish/config.fish"}, {{"Shell history", {".local/share/fish/fish_history"}}}, {}},
        {"Vim", "Vim", {".vimrc"}, {{"Shell history", {".viminfo"}}}, {}},
        {"Firefox",
         "Mozilla Firefox",
         {".mozilla/firefox/profiles.ini", kFfProfile + "prefs.js", kFfProfile + "places.sqlite"},
         {{"Firefox passwords and cookies",
           {kFfProfile + "logins.json", kFfProfile + "key4.db", kFfProfile + "cookies.sqlite",
            kFfProfile + "sessionstore.jsonlz4", kFfProfile + "sessionstore-backups/recovery.jsonlz4",
            kFfProfile + "formhistory.sqlite", kFfProfile + "formhistory.sqlite-wal"}}},
         {kFfProfile + "cache2/entries/ABC", kFfProfile + "startupCache/startupCache.8.little",
          ".cache/mozilla/firefox/abcd.default/cache2/entries/DEF"}},
        {"Thunderbird",
         "Mozilla Thunderbird",
         {".thunderbird/profiles.ini", kTbProfile + "prefs.js", kTbProfile + "Mail/Local Folders/Inbox"},
         {{"Thunderbird passwords and cookies", {kTbProfile + "logins.json", kTbProfile + "key4.db"}},
          {"Thunderbird offline mail",
           {kTbProfile + "ImapMail/imap.example.org/INBOX",
            kTbProfile + "ImapMail/imap.example.org/msgFilterRules.dat"}}},
         {}},
        {"Emacs",
         "GNU Emacs",
         {".emacs.d/init.el"},
         {},
         {".emacs.d/elpa/magit-3.3/magit.el", ".emacs.d/eln-cache/29.1/x.eln"}},
    };
}

// Shares the sandbox setup of ShippedScript and adds coverage, which the test calls once after its
// second run.
class ShippedOffProfiles : public ::testing::TestWithParam<OffCase> {
protected:
    // Every file each profile of the catalogue covers, by profile name.
    std::map<std::string, std::vector<std::string>> coverage(const ProfileCatalogue& catalogue) {
        // Expands every profile, off ones included, and records its files under its name. A list
        // can hold the same path twice, which the test removes before comparing. Two profiles with
        // the same name would share one list.
        std::map<std::string, std::vector<std::string>> out;
        catalogue.for_each([&](int, const Profile& profile) {
            FileScanner scanner;
            std::vector<RegItem> regs;
            expandProfile(profile, 0, scanner, regs);
            for (const FileItem& item : scanner.items)
                out[profile.name].push_back(std::filesystem::path(item.path).lexically_normal().string());
            // Returning true keeps the walk going over every profile.
            return true;
        });
        return out;
    }

    ProfileSandbox m_box;
};

TEST_P(ShippedOffProfiles, KeepSecretsInProfilesThatAreOffUntilEnabled) {
    const OffCase& c = GetParam();
    const std::string home = m_box.home().string();
    // One prefs line whose directory-rel value points at "[ProfD]ImapMail/imap.example.org". It is
    // written only into the xyz.default prefs.js. The offline-mail row expects the files under
    // ImapMail covered, so the script must read this value and resolve it inside the profile
    // folder.
    const char* kPrefs = "user_pref(\"mail.server.server2.directory-rel\", \"[ProfD]ImapMail/imap.example.org\");\n";
    // PATH is a placeholder that regex_replace swaps for the profile folder name below.
    const char* kProfilesIni = "[Profile0]\nName=default\nIsRelative=1\nPath=PATH\nDefault=1\n";
    // Each base file gets content by its role. profiles.ini gets the filled template, the
    // xyz.default prefs.js gets kPrefs, and every other file gets an empty string, which is enough
    // to make its program appear.
    for (const std::string& file : c.base) {
        std::string text;
        if (file.ends_with("profiles.ini"))
            text = std::regex_replace(kProfilesIni, std::regex("PATH"),
                                      c.profile == std::string("Mozilla Firefox") ? "abcd.default" : "xyz.default");
        else if (file == kTbProfile + "prefs.js")
            text = kPrefs;
        writeFile(m_box.home() / file, text);
    }
    // The same catalogue serves both runs and is cleared before the second.
    ProfileCatalogue catalogue;

    // Without the secret files: only the application's profile.
    EXPECT_EQ(ScriptHost(catalogue).run_folder(kShippedScripts), 0) << m_box.logText();
    // Before any secret file exists, the program's own profile must appear and none of the off
    // profiles may. An off profile is therefore declared only when its files are present.
    ASSERT_NE(profileNamed(catalogue, c.profile), nullptr);
    for (const auto& [off, files] : c.off)
        EXPECT_EQ(profileNamed(catalogue, off), nullptr) << off;

    // With them: each off profile covers exactly its files and stays off under the default (empty) list and
    // under a list of the user's own choices, until the list names it.
    for (const auto& [off, files] : c.off)
        for (const std::string& file : files)
            writeFile(m_box.home() / file, "secret");
    // Cache files are written only now, beside the secrets, so the second run is the one that must
    // leave them out.
    for (const std::string& file : c.never)
        writeFile(m_box.home() / file, "cache");
    catalogue.clear();
    EXPECT_EQ(ScriptHost(catalogue).run_folder(kShippedScripts), 0) << m_box.logText();
    // Computed once after the second run; every check below reads this map.
    auto covered = coverage(catalogue);
    for (const auto& [off, files] : c.off) {
        const int id = idNamed(catalogue, off);
        // ASSERT, because the id is used in every call below.
        ASSERT_NE(id, 0) << off;
        // These four checks pin the rule for an off profile. It reports off by default. An empty
        // list, meaning the defaults, leaves it off. A user's list naming only the program leaves
        // it off. Only a list that names it turns it on.
        EXPECT_TRUE(catalogue.offByDefault(id));
        EXPECT_FALSE(catalogue.isEnabled(EnabledProfileList(), id));
        EXPECT_FALSE(catalogue.isEnabled(EnabledProfileList({c.profile}), id));
        EXPECT_TRUE(catalogue.isEnabled(EnabledProfileList({c.profile, off}), id));
        std::vector<std::string> expected;
        for (const std::string& file : files)
            expected.push_back(home + "/" + file);
        // Copied, sorted and deduplicated, so the comparison ignores order and repeats. Once
        // expected is sorted too, equality means the off profile covers exactly those files and
        // nothing more.
        auto got = covered[off];
        std::sort(got.begin(), got.end());
        got.erase(std::unique(got.begin(), got.end()), got.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(got, expected) << off;
        for (const std::string& file : files) {
            // An IMAP account's filter rules file is the one listed file that the program's
            // profile must also cover. The end of the test checks it appears there exactly once.
            if (file.ends_with("msgFilterRules.dat"))
                continue; // an IMAP account's mail filters belong to both (checked below)
            const auto& app = covered[c.profile];
            // Every other secret file must be missing from the program's own profile, so enabling
            // only the program never backs up a secret.
            EXPECT_EQ(std::count(app.begin(), app.end(), home + "/" + file), 0) << file;
        }
    }
    // The program's own profile is on under the default empty list, in contrast to the off
    // profiles above.
    EXPECT_TRUE(catalogue.isEnabled(EnabledProfileList(), idNamed(catalogue, c.profile)));
    // Checks every profile, off ones included, so a cache file is left out of all of them.
    for (const std::string& file : c.never)
        for (const auto& [name, files] : covered)
            EXPECT_EQ(std::count(files.begin(), files.end(), home + "/" + file), 0) << name << ": " << file;
    // Only the Thunderbird row writes msgFilterRules.dat. The program's profile must cover it
    // once, beside the offline-mail profile that covers it too.
    if (c.profile == std::string("Mozilla Thunderbird")) {
        const auto& app = covered[c.profile];
        EXPECT_EQ(std::count(app.begin(), app.end(),
                             home + "/" + kTbProfile + "ImapMail/imap.example.org/msgFilterRules.dat"),
                  1);
    }
}

// Test names come from OffCase::name, through the same kind of generator as the ShippedScript
// suites.
INSTANTIATE_TEST_SUITE_P(Applications, ShippedOffProfiles, ::testing::ValuesIn(offCases()),
                         [](const ::testing::TestParamInfo<OffCase>& info) { return std::string(info.param.name); });

// Every case of the tables together.
std::vector<ShippedCase> allCases() {
    // Rows keep table order: shippedCases, then placesCases, then breadthCases. Names and profiles
    // can repeat across tables.
    std::vector<ShippedCase> all = shippedCases();
    // Each table is copied out of the initializer list before its rows are appended.
    for (auto more : {placesCases(), breadthCases()})
        all.insert(all.end(), more.begin(), more.end());
    return all;
}

// Fills the home folder with every program of the tables at once (their settings and the files each must
// leave alone, plus keys, histories and caches beside them) and returns the files that the off-until-enabled
// cases cover. Cases that need a variable set are tested alone.
std::vector<std::string> writeEveryProgram(const ProfileSandbox& box) {
    // Absolute home, used to build the returned paths in the form the tests compare against.
    const std::string home = box.home().string();
    std::vector<std::string> heldBack;
    for (const ShippedCase& c : allCases()) {
        // A row that needs a variable is skipped, because its files are laid out for a variable
        // that is not set here.
        if (!c.env.empty())
            continue;
        // Rows are written in table order, so when two rows write the same path, the later content
        // wins. For example, .zshenv ends up as "export ZDOTDIR='~/.config/zsh'" from
        // ZshHistoryInDotDir, since the other env-free rows that write it come earlier. Likewise,
        // .profile ends up with the IPYTHONDIR line from IPythonHistoryFromProfile.
        for (const auto& [path, content] : c.files)
            writeFile(box.home() / path, withHome(content, home));
        // notCovered paths are written again with "x". This creates any that the row's files did
        // not list and overwrites the content of those it did.
        for (const std::string& path : c.notCovered)
            writeFile(box.home() / path, "x");
        // Registry rows create their keys here too, each with a "Setting" value.
        for (const std::string& key : c.registryKeys) {
            RegKey k;
            EXPECT_EQ(regCreateKey(HKEY_CURRENT_USER, key, k.put()), ERROR_SUCCESS);
            regSetDword(k.get(), "Setting", 1);
        }
        // Files of off rows are collected as absolute home paths. The defaults test then requires
        // that no default-on profile covers any of them.
        if (c.off)
            for (const std::string& path : c.covered)
                heldBack.push_back(home + "/" + path);
    }
    // Secrets, histories and caches laid beside the programs. Some repeat files the rows already
    // wrote; others, such as .bash_history or .gnupg/secring.gpg, are written only here. None of
    // them join the returned list.
    for (const char* path :
         {".ssh/id_ed25519", ".ssh/id_rsa", ".bash_history", ".zsh_history", ".viminfo",
          ".mozilla/firefox/abcd.default/logins.json", ".mozilla/firefox/abcd.default/key4.db",
          ".mozilla/firefox/abcd.default/cookies.sqlite", ".config/Code/CachedData/x",
          ".config/chromium/Default/Cache/data_0", ".config/chromium/Default/Login Data", ".gnupg/secring.gpg",
          ".local/share/fish/fish_history", ".thunderbird/xyz.default/logins.json",
          ".thunderbird/xyz.default/ImapMail/imap.example.org/INBOX"})
        writeFile(box.home() / path, "x");
    // Holds only the covered files of rows whose off flag is set.
    return heldBack;
}

// One home folder that holds every program of the tables at once, with every key, token, history and cache
// beside them: no profile that is on by default covers a file whose name marks a secret or a cache, nor a file
// that an off-until-enabled profile of the tables holds.
TEST(ShippedDefaults, NoDefaultProfileCoversASecretOrACache) {
    // A fresh sandbox, into which every env-free program is written at once.
    ProfileSandbox box;
    const std::string home = box.home().string();
    // Kept for the final check that every program's profile turned up.
    const std::vector<ShippedCase> all = allCases();
    const std::vector<std::string> heldBack = writeEveryProgram(box);

    // A label for the failure message, and the pattern matched against a path relative to home.
    struct Forbidden {
        const char* what;
        std::regex pattern;
    };
    // Each pattern matches by name only. For example, "(^|/)id_(rsa|dsa|ecdsa|ed25519)(_sk)?$"
    // catches ".ssh/id_rsa" but not ".ssh/id_ed25519.pub", because "$" requires the name to end
    // after the key type. The cache pattern catches ".config/chromium/Default/Cache/data_0"
    // through a component containing "Cache" followed by "/".
    const std::vector<Forbidden> forbidden{
        {"GnuPG keys", std::regex(R"((private-keys-v1\.d|openpgp-revocs\.d)/|(pubring|secring)\.|trustdb\.gpg$)")},
        {"SSH private keys", std::regex(R"((^|/)id_(rsa|dsa|ecdsa|ed25519)(_sk)?$)")},
        {"sign-in tokens",
         std::regex(
             R"((^|/)hosts\.yml$|\.docker/config\.json$|\.npmrc$|(^|/)credentials(\.toml)?$|sitemanager\.xml$|recentservers\.xml$)")},
        {"cluster credentials", std::regex(R"(\.kube/)")},
        {"passwords and cookies", std::regex(R"(logins\.json$|key4\.db$|[Cc]ookies|Login Data$|server-users)")},
        {"session secrets", std::regex(R"(\.Xauthority$|\.spacemacs\.env$|/security/|atuin/(key|session)$)")},
        {"histories", std::regex(R"((^|/)[^/]*(history|_history|histfile)[^/]*$|\.viminfo$|recent-files)")},
        {"caches", std::regex(R"((^|/)[^/]*[Cc]ache[^/]*(/|\.sqlite$)|\.cache/|pluginregistry\.cfg$)")},
        {"downloaded parts", std::regex(R"(Installed Packages/|/runtime/grammars/|/extensions/installed/)")},
    };

    // A single run over the full home.
    ProfileCatalogue catalogue;
    EXPECT_EQ(ScriptHost(catalogue).run_folder(kShippedScripts), 0) << box.logText();
    // Names of the default-on profiles, for the check at the end.
    std::set<std::string> seen;
    catalogue.for_each([&](int id, const Profile& profile) {
        // Off profiles may hold secrets; ShippedOffProfiles checks them instead.
        if (catalogue.offByDefault(id))
            return true;
        seen.insert(profile.name);
        FileScanner scanner;
        std::vector<RegItem> regs;
        expandProfile(profile, 0, scanner, regs);
        for (const FileItem& item : scanner.items) {
            // Normalized as in the parameterized test, so the home prefix and the heldBack
            // comparison both hold.
            const std::string path = std::filesystem::path(item.path).lexically_normal().string();
            // Strips "home/" when the path lies under home, so patterns anchored with "^" apply to
            // home-relative names. For home "/h", "/h/.ssh/id_rsa" becomes ".ssh/id_rsa". A path
            // outside home is kept whole.
            const std::string inHome =
                path.substr(0, home.size() + 1) == home + "/" ? path.substr(home.size() + 1) : path;
            // Every pattern is checked against every covered file. The message names the profile,
            // the kind of file and the path.
            for (const Forbidden& f : forbidden)
                EXPECT_FALSE(std::regex_search(inHome, f.pattern))
                    << profile.name << " covers " << f.what << ": " << inHome;
            // Compares absolute normalized paths, the form that writeEveryProgram returned.
            EXPECT_EQ(std::count(heldBack.begin(), heldBack.end(), path), 0)
                << profile.name << " covers what an off profile holds: " << inHome;
        }
        return true;
    });
    // Every program of the tables is there, on by default unless its case says otherwise.
    for (const ShippedCase& c : all)
        if (!c.off && c.env.empty() && c.registryKeys.empty())
            EXPECT_EQ(seen.count(c.profile), 1u) << c.profile;
}

// The coverage page lists every shipped profile, under its exact name, and says whether it is on by default as
// the scripts do.
TEST(ShippedDefaults, CoveragePageListsEveryProfile) {
    // The same full home as the defaults test, so every profile this home yields must be
    // documented.
    ProfileSandbox box;
    writeEveryProgram(box);
    ProfileCatalogue catalogue;
    EXPECT_EQ(ScriptHost(catalogue).run_folder(kShippedScripts), 0) << box.logText();

    // Table rows: "| Profile | Program | Kept | Left out | On |".
    const std::string page = readFile(std::string(STOWBOX_SOURCE_DIR) + "/docs/profiles.md");
    // Maps a profile name to the leading word of its last column: "yes" or "off until enabled".
    std::map<std::string, std::string> onColumn;
    // Captures the first cell without its surrounding spaces, because the lazy "+?" stops before "
    // |". It also captures the last cell's leading word, allowing further text in that cell. A
    // header row whose last cell is "On" does not match and is skipped. For "| Git | ... | yes |"
    // the map gets Git → yes. A later row with the same name overwrites an earlier one.
    static const std::regex row(R"(^\| ([^|]+?) \|.*\| (yes|off until enabled)[^|]*\|$)");
    std::istringstream lines(page);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_match(line, m, row))
            onColumn[m[1].str()] = m[2].str();
    }
    std::set<std::string> names;
    // Every profile needs a row whose state matches offByDefault. A missing row adds one failure,
    // and the walk moves on.
    catalogue.for_each([&](int id, const Profile& profile) {
        names.insert(profile.name);
        const auto it = onColumn.find(profile.name);
        if (it == onColumn.end()) {
            ADD_FAILURE() << "docs/profiles.md has no row for " << profile.name;
            return true;
        }
        EXPECT_EQ(it->second, catalogue.offByDefault(id) ? "off until enabled" : "yes") << profile.name;
        return true;
    });
    // A floor on how many profiles this home yields, so a script that stops declaring its profile
    // shows up.
    EXPECT_GT(names.size(), 70u);
    // The reverse direction: each documented name must be declared in this home.
    for (const auto& [name, on] : onColumn)
        EXPECT_EQ(names.count(name), 1u) << "docs/profiles.md lists " << name << ", which no script declares here";
}

// The documents folder is user data and can be huge: it is offered, off until enabled, and a user who enabled it
// by name (or chose from a list that named it) keeps it.
TEST(ShippedDocuments, StaysOffUntilEnabledByName) {
    // Only a documents file and a Git config are written, so the two profiles compared are an
    // off-by-default one and a default-on one.
    ProfileSandbox box;
    writeFile(box.home() / "Documents/letter.odt", "x");
    writeFile(box.home() / ".gitconfig", "[user]");
    ProfileCatalogue catalogue;
    EXPECT_EQ(ScriptHost(catalogue).run_folder(kShippedScripts), 0) << box.logText();
    const int documents = idNamed(catalogue, "Documents");
    const int git = idNamed(catalogue, "Git");
    ASSERT_NE(documents, 0);
    ASSERT_NE(git, 0);
    // Each entry is a list of enabled names, with the expected state of Documents and of Git. The
    // entries show the rule: an empty list means the defaults, so Git is on and Documents off. A
    // non-empty list turns on exactly the names it holds, so {"Documents"} turns Documents on and
    // Git off.
    const std::vector<std::tuple<std::vector<std::string>, bool, bool>> lists{
        {{}, false, true},
        {{"Git"}, false, true},
        {{"Documents"}, true, false},
        {{"Git", "Documents"}, true, true},
    };
    for (const auto& [names, documentsOn, gitOn] : lists) {
        const EnabledProfileList list(names);
        // Prints the list's length on failure. That tells every entry apart except the two
        // one-name lists.
        EXPECT_EQ(catalogue.isEnabled(list, documents), documentsOn) << names.size();
        EXPECT_EQ(catalogue.isEnabled(list, git), gitOn) << names.size();
    }
}

// A script may test for a folder, and testing reads nothing: a pipe, which cannot be read as a file, counts.
// Runs the shared helpers and a probe that declares one profile per call of the given helper, named after its
// result ("nil" for none), and expects the results of the table in call order.
void expectHelperResults(const std::string& call, const std::vector<std::pair<std::string, std::string>>& cases) {
    // Runs in its own sandbox with only the shared helper script copied in, so nothing else
    // declares profiles into the catalogue.
    ProfileSandbox box;
    // Copies the shipped helpers into the sandbox scripts folder. Their file name sorts ahead of
    // probe.lua in name order, so the helpers are defined before the probe calls them.
    writeFile(box.scripts() / "00_common.lua", readFile(kShippedScripts + "/00_common.lua"));
    std::string probe;
    std::vector<std::string> expected;
    for (const auto& [argument, result] : cases) {
        // Each case becomes one Lua line, with the argument in a level-2 long bracket so quotes,
        // backslashes, "$" and "~" reach the helper unchanged. For call sb_shell_path and argument
        // "~", the line is local r = sb_shell_path([==[~]==]) profile_add(r == nil and 'nil' or r,
        // '', ''). A nil result declares a profile named "nil".
        probe += "local r = " + call + "([==[" + argument + "]==]) profile_add(r == nil and 'nil' or r, '', '')\n";
        // The expected names keep repeats, so the comparison below holds only if each profile_add
        // call yields its own profile, even when an earlier call used the same name.
        // ShellPathsBecomeProfilePaths expects "nil" four times.
        expected.push_back(result);
    }
    box.script("probe.lua", probe);
    ProfileCatalogue catalogue;
    // runScripts runs the sandbox's own scripts folder, not the shipped one.
    EXPECT_EQ(runScripts(box, catalogue), 0) << box.logText();
    std::vector<std::string> names;
    catalogue.for_each([&](int, const Profile& p) {
        names.push_back(p.name);
        return true;
    });
    // The comparison is by position, so it also requires for_each to visit profiles in the order
    // they were declared.
    EXPECT_EQ(names, expected) << call;
}

// Folders as shell start-up files and configuration files write them, and the paths the profiles use for them.
TEST(ShippedCommon, ShellPathsBecomeProfilePaths) {
    // "~", "$HOME" and "${HOME}" become %USERPROFILE%. XDG_CONFIG_HOME becomes %APPDATA% whatever
    // its default text, and XDG_DATA_HOME becomes %LOCALAPPDATA%. Trailing or doubled separators
    // are dropped, and an absolute path is kept. A "~user" form, an unknown variable, a relative
    // path, or a variable inside an absolute path all give nil.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"~", "%USERPROFILE%"},
        {"~/.config/zsh", "%USERPROFILE%/.config/zsh"},
        {"~/.config/zsh/", "%USERPROFILE%/.config/zsh"},
        {"$HOME/keys", "%USERPROFILE%/keys"},
        {"${HOME}/keys//", "%USERPROFILE%/keys"},
        {"$XDG_CONFIG_HOME/zsh", "%APPDATA%/zsh"},
        {"${XDG_CONFIG_HOME:-$HOME/.config}/zsh", "%APPDATA%/zsh"},
        {"${XDG_CONFIG_HOME:-~/.config}/zsh", "%APPDATA%/zsh"},
        {"${XDG_DATA_HOME:-$HOME/.local/share}/ipython", "%LOCALAPPDATA%/ipython"},
        {"/srv/dots/zsh", "/srv/dots/zsh"},
        {"~user/zsh", "nil"},
        {"$OTHER/zsh", "nil"},
        {"relative/zsh", "nil"},
        {"/srv/$USER/zsh", "nil"},
    };
    // Passed by name, so each probe line calls sb_shell_path directly.
    expectHelperResults("sb_shell_path", cases);
}

// A native install's paths and where the Flatpak of the same program keeps them.
TEST(ShippedCommon, FlatpakPathsFollowTheAppsFolders) {
    // %APPDATA% becomes the app's ".var/app/<id>/config" folder, %LOCALAPPDATA% its "data" folder,
    // and anything else under %USERPROFILE% the same path inside the app folder. For example,
    // "%APPDATA%/mpv" gives "%USERPROFILE%/.var/app/io.mpv.Mpv/config/mpv". "%APPDATAX%" shows
    // that only the whole variable name matches, and an absolute path gives nil.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"%APPDATA%/mpv", "%USERPROFILE%/.var/app/io.mpv.Mpv/config/mpv"},
        {"%APPDATA%", "%USERPROFILE%/.var/app/io.mpv.Mpv/config"},
        {"%LOCALAPPDATA%/mpv/x", "%USERPROFILE%/.var/app/io.mpv.Mpv/data/mpv/x"},
        {"%USERPROFILE%/.mpv", "%USERPROFILE%/.var/app/io.mpv.Mpv/.mpv"},
        {"%APPDATAX%/mpv", "nil"},
        {"/etc/mpv", "nil"},
    };
    // The probe passes a single argument, so the helper is wrapped in a Lua function expression
    // that adds the application id. The parentheses let the probe line call it directly.
    expectHelperResults("(function(p) return sb_flatpak_path(p, 'io.mpv.Mpv') end)", cases);
}

// Checks sb_exists on a folder, a named pipe and a missing path. The pipe must count as present,
// so the helper has to test existence without opening it, since opening a pipe for reading with no
// writer blocks.
TEST(ShippedCommon, ExistsTestsFilesAndFoldersWithoutReadingThem) {
    ProfileSandbox box;
    // mkfifo creates the pipe with owner read and write (0600). ASSERT, because the rest of the
    // test means nothing without the pipe.
    ASSERT_EQ(::mkfifo((box.home() / "locked").c_str(), 0600), 0);
    std::filesystem::create_directories(box.home() / "folder");
    // As in expectHelperResults, only the helpers and this probe run.
    writeFile(box.scripts() / "00_common.lua", readFile(kShippedScripts + "/00_common.lua"));
    box.script("probe.lua", "if sb_exists('%USERPROFILE%/folder') then profile_add('folder', '', '') end\n"
                            "if sb_exists('%USERPROFILE%/locked') then profile_add('locked', '', '') end\n"
                            "if sb_exists('%USERPROFILE%/missing') then profile_add('missing', '', '') end\n");
    ProfileCatalogue catalogue;
    EXPECT_EQ(runScripts(box, catalogue), 0) << box.logText();
    EXPECT_NE(profileNamed(catalogue, "folder"), nullptr);
    EXPECT_NE(profileNamed(catalogue, "locked"), nullptr);
    EXPECT_EQ(profileNamed(catalogue, "missing"), nullptr);
}

TEST(ShippedData, ShipsAnIconForEveryScriptsProfile) {
    // Reads each entry at the top of the shipped scripts folder. Every double-quoted ".svg" file
    // name in its text must exist among the shipped icons. The check is purely textual, so a name
    // inside a comment counts too.
    for (const auto& entry : std::filesystem::directory_iterator(kShippedScripts)) {
        const std::string text = readFile(entry.path());
        // Matches a double-quoted name made of letters, digits, dots, underscores and hyphens,
        // ending in ".svg". A name in single quotes or containing a slash is not seen. The custom
        // raw-string delimiter lets the pattern itself contain a closing parenthesis followed by a
        // quote.
        static const std::regex icon(R"re("([A-Za-z0-9._-]+\.svg)")re");
        for (std::sregex_iterator it(text.begin(), text.end(), icon), end; it != end; ++it)
            EXPECT_TRUE(std::filesystem::exists(kShippedIcons + "/" + (*it)[1].str()))
                << entry.path() << " " << (*it)[1];
    }
}

// The user's scripts folder overlays the shipped one: same name replaces, an empty file disables, other files
// join, all in one name order; nothing is copied anywhere.
TEST(ShippedData, UserScriptsOverlayTheShippedOnes) {
    // Builds a shipped folder and a user folder by hand, each with a subfolder, and checks the
    // merged list that profileScripts returns.
    ProfileSandbox box;
    const auto shipped = box.root() / "shipped";
    const auto user = box.root() / "user";
    writeFile(shipped / "00_common.lua", "-- helpers");
    writeFile(shipped / "bash.lua", "-- shipped bash");
    writeFile(shipped / "Git.lua", "-- shipped git");
    writeFile(shipped / "kde/kwin.lua", "-- shipped kwin");
    writeFile(shipped / "vim.lua", "-- shipped vim");
    writeFile(user / "bash.lua", "-- my bash");
    // An empty user file with the same name removes the shipped vim.lua from the list altogether.
    writeFile(user / "vim.lua", "");
    writeFile(user / "emacs.lua", "-- my emacs");
    writeFile(user / "kde/plasma.lua", "-- my plasma");
    // The order ignores case. By byte value "Git.lua" would come before "bash.lua", yet it sits
    // between "emacs.lua" and "kde/kwin.lua". User kde/plasma.lua follows shipped kde/kwin.lua, so
    // scripts in subfolders sort by their path relative to their own top folder.
    const std::vector<std::string> expected = {
        (shipped / "00_common.lua").string(), (user / "bash.lua").string(),        (user / "emacs.lua").string(),
        (shipped / "Git.lua").string(),       (shipped / "kde/kwin.lua").string(), (user / "kde/plasma.lua").string(),
    };
    EXPECT_EQ(profileScripts(user.string(), shipped.string()), expected);
    // With no user folder, the five shipped files come back unchanged, vim.lua included.
    EXPECT_EQ(profileScripts((box.root() / "missing").string(), shipped.string()).size(), 5u);
    // With no shipped folder, three user files remain. The empty vim.lua is still dropped even
    // though there is nothing for it to replace.
    EXPECT_EQ(profileScripts(user.string(), std::string()).size(), 3u); // no shipped data: the user's files only
}

TEST(ShippedData, ReloadRunsTheShippedScriptsWithoutCopyingThem) {
    // Uses the process-wide catalogue singleton, which is cleared at the end so it does not carry
    // into other tests.
    ProfileSandbox box;
    // The test program is no installation: the shipped data is named, as a relocated installation would.
    const ScopedEnv shipped("STOWBOX_DATA_DIR", std::string(STOWBOX_SOURCE_DIR) + "/data");
    // A Git config alone, which is enough for the Git profile to appear after reloading.
    writeFile(box.home() / ".gitconfig", "[user]");
    ASSERT_TRUE(shippedDataFolder().has_value());
    reloadCatalogue();
    EXPECT_NE(profileNamed(ProfileCatalogue::instance(), "Git"), nullptr) << box.logText();
    // Reloading must not create the user's configuration folder, so the shipped scripts run from
    // where they are, not from a copy.
    EXPECT_FALSE(std::filesystem::exists(box.home() / ".config/stowbox"));

    // A user's script of the same name replaces the shipped one; an empty one switches it off.
    writeFile(box.home() / ".config/stowbox/scripts/git.lua", "profile_add('My Git', 'mine', 'git.svg')");
    // An empty user documents.lua removes the Documents profile, which is otherwise declared even
    // on an empty home.
    writeFile(box.home() / ".config/stowbox/scripts/documents.lua", "");
    reloadCatalogue();
    EXPECT_EQ(profileNamed(ProfileCatalogue::instance(), "Git"), nullptr);
    EXPECT_NE(profileNamed(ProfileCatalogue::instance(), "My Git"), nullptr);
    EXPECT_EQ(profileNamed(ProfileCatalogue::instance(), "Documents"), nullptr);

    // Icons: the user's own first, then the shipped one.
    const std::string icons = iconsFolder();
    // With no user copy, the path in the shipped icons folder is returned.
    EXPECT_EQ(profileIconPath(icons, "git.svg"), *shippedDataFolder() + "/icons/git.svg");
    writeFile(icons + "/git.svg", "mine");
    // A user file with the same name takes over.
    EXPECT_EQ(profileIconPath(icons, "git.svg"), icons + "/git.svg");
    // A name found in neither folder still yields the path in the user folder.
    EXPECT_EQ(profileIconPath(icons, "none.svg"), icons + "/none.svg");
    // The icon's file name without ".svg" is the theme name.
    EXPECT_EQ(iconThemeName("firefox.svg"), "firefox"); // what a window falls back on when the file is missing
    // Leaves the singleton empty for later tests.
    ProfileCatalogue::instance().clear();
}

} // namespace
} // namespace sb::test
