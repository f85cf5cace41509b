// stowbox-cli custom: the user's custom items (extra files, folders and registry keys that every full backup
// adds), listed and changed the way the main program's custom item dialog does.
#include "cli/commands.h"
#include "cli/options.h"

#include "backup/custom_items.h"
#include "common/env_path.h"
#include "platform/registry.h"
#include "platform/settings.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

namespace sb::cli {

namespace {

constexpr const char* kFooter = "Paths are numbered first, then registry keys, as 'list' shows them; 'remove N' takes\n"
                                "that number. Exit status: 0 done, 1 the settings could not be written, 2 for a\n"
                                "usage error.";

struct Items {
    std::vector<std::string> paths;
    std::vector<std::string> regs; // "ROOT;key\path"
};

// Both lists are read on every run, even for clear, which does not use them.
Items load() {
    Items items;
    items.paths = loadNumberedList(HKEY_CURRENT_USER, kCustomPathsKey);
    items.regs = loadNumberedList(HKEY_CURRENT_USER, kCustomRegsKey);
    return items;
}

// Writes the whole numbered list, replacing what was stored under key. Returns 0, or 1 after
// reporting the registry failure.
int save(const std::vector<std::string>& list, const char* key) {
    const LSTATUS status = saveNumberedList(HKEY_CURRENT_USER, key, list);
    if (status == ERROR_SUCCESS)
        return 0;
    std::fprintf(stderr, "stowbox-cli custom: %s\n", registryFailureText(status).c_str());
    if (const std::string problem = registryProblem(); !problem.empty())
        std::fprintf(stderr, "%s\n", problem.c_str());
    return 1;
}

// True when path names the same file or folder as a listed item (items may be stored with %NAME% references and
// with or without a trailing "/").
bool isListed(const std::vector<std::string>& items, const std::string& path) {
    // Expands %NAME% references, normalises the path lexically and drops trailing '/' but keeps a
    // lone "/". With HOME=/home/u, "%HOME%/docs/" and "/home/u/docs" compare equal. The comparison
    // is plain string equality: case counts and links are not followed.
    const auto normal = [](const std::string& text) {
        std::string out = std::filesystem::path(expandEnvironmentStrings(text)).lexically_normal().string();
        while (out.size() > 1 && out.back() == '/')
            out.pop_back();
        return out;
    };
    const std::string wanted = normal(path);
    return std::any_of(items.begin(), items.end(), [&](const std::string& item) { return normal(item) == wanted; });
}

} // namespace

int runCustom(const Args& args) {
    auto app =
        makeApp("stowbox-cli custom", "Lists and changes the custom items that every full backup adds.", kFooter);
    app->require_subcommand(1);
    CLI::App* list = app->add_subcommand("list", "prints the items: number, Path or Registry, the item");
    std::string path;
    CLI::App* addPath = app->add_subcommand("add-path", "adds a file or folder (made absolute)");
    addPath->add_option("PATH", path, "the file or folder")->required();
    std::string key;
    CLI::App* addReg = app->add_subcommand("add-reg", "adds a registry key, written like HKCU\\Software\\Example");
    addReg->add_option("KEY", key, "the registry key")->required();
    std::size_t number = 0;
    CLI::App* remove = app->add_subcommand("remove", "removes item N as 'list' numbers it");
    remove->add_option("N", number, "the item's number")->required();
    CLI::App* clear = app->add_subcommand("clear", "removes every custom item");
    for (CLI::App* sub : {list, addPath, addReg, remove, clear})
        sub->set_version_flag("--version", app->version());
    if (const auto status = parseArgs(*app, args))
        return *status;

    Items items = load();
    if (list->parsed()) {
        std::size_t n = 0;
        for (const std::string& item : items.paths)
            std::printf("%zu\tPath\t%s\n", ++n, item.c_str());
        for (const std::string& item : items.regs)
            std::printf("%zu\tRegistry\t%s\n", ++n, item.c_str());
        return 0;
    }
    if (addPath->parsed()) {
        std::error_code ec;
        // If the path cannot be made absolute, it is kept as typed.
        const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
        const std::string text = ec ? path : absolute.lexically_normal().string();
        if (isListed(items.paths, text))
            return usageFailure(*addPath, "'" + text + "' is a custom item already (see 'list')");
        // A path that does not exist only draws a warning; it is added all the same.
        if (!std::filesystem::exists(text, ec))
            std::fprintf(stderr, "stowbox-cli custom: warning: '%s' does not exist (yet); it is added anyway\n",
                         text.c_str());
        items.paths.push_back(text);
        return save(items.paths, kCustomPathsKey);
    }
    if (addReg->parsed()) {
        const auto ref = parseKeyArgument(key);
        if (!ref)
            return usageFailure(*addReg, "unknown root key in '" + key + "' (use HKCU, HKLM, HKCR, HKU or HKCC)");
        const std::string entry = formatRegEntry(*ref);
        // Registry duplicates are found by exact comparison of the formatted entry, without the
        // normalising that paths get.
        if (std::find(items.regs.begin(), items.regs.end(), entry) != items.regs.end())
            return usageFailure(*addReg, "'" + key + "' is a custom item already (see 'list')");
        items.regs.push_back(entry);
        return save(items.regs, kCustomRegsKey);
    }
    if (remove->parsed()) {
        // Numbers start at 1 and run through the paths first, then the registry keys. With 3 paths
        // and 2 keys, N=4 removes regs[4-1-3] = regs[0].
        if (number == 0 || number > items.paths.size() + items.regs.size())
            return usageFailure(*remove, "there is no custom item " + std::to_string(number) + " (see 'list')");
        if (number <= items.paths.size()) {
            items.paths.erase(items.paths.begin() + static_cast<std::ptrdiff_t>(number - 1));
            return save(items.paths, kCustomPathsKey);
        }
        items.regs.erase(items.regs.begin() + static_cast<std::ptrdiff_t>(number - 1 - items.paths.size()));
        return save(items.regs, kCustomRegsKey);
    }
    // Reaching this point means clear was parsed. Both lists are written empty even when the first
    // write fails, and the first failing status is returned.
    const int paths = save({}, kCustomPathsKey);
    const int regs = save({}, kCustomRegsKey);
    return paths != 0 ? paths : regs;
}

} // namespace sb::cli
