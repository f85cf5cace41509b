// The script host: runs the profile scripts of a folder in one fresh Lua 5.1 interpreter that offers the core
// language and these functions, and nothing else (no standard library is opened):
//
//   debug_print(value)                      writes the value to the debug log; returns nothing
//   profile_add(name, description, icon)    declares a profile; returns its id
//   path_add(id, path)                      true when added, false when an equal path is already there
//   path_is_belong(path, folder)            true when path is folder or lies below it
//   path_get_mydocuments()                  the documents folder
//   path_get_profile()                      the home folder
//   path_get_wineprefix()                   the configured Wine prefix (WinePrefix setting, $WINEPREFIX,
//                                           ~/.wine), nil when it does not exist
//   reg_add(id, root, key)                  true when added, false when already there
//   reg_read(root, key, name)               text (first string) or signed 32-bit number, else nil
//   reg_enum_val_name(root, key)            table of value names, or nil
//   reg_enum_subkey(root, key)              table of subkey names, or nil
//   reg_decode_path(root, key, name)        the first existing full path stored in the value's data, or nil
//   file_read_lines(path)                   table of the file's lines, or nil
//   re_match(text, pattern)                 table of the whole match (index 0) and groups, or nil
//   path_exists(path)                       true when the file or folder exists (nothing is read)
//   profile_off_by_default(id)              the profile stays off until the user enables it by name
//   path_exclude(id, folder, pattern)       leaves out what lies below folder and whose path relative to it
//                                           matches the shell pattern ("*", "?", "[...]" stop at "/"), with
//                                           everything below a matching folder; true when added, false when
//                                           the same exclude is already there
//
// Roots are numbered 0 HKEY_CLASSES_ROOT, 1 HKEY_CURRENT_USER, 2 HKEY_LOCAL_MACHINE, 3 HKEY_USERS,
// 4 HKEY_CURRENT_CONFIG; any other number is a root on which every access fails. Every function wants its exact
// number of arguments and returns nil otherwise; text arguments take strings or numbers, number arguments
// numbers or numeric strings (rounded to the nearest integer). A call never raises a script error; failures
// give nil (re_match gives nil and the compiler's message for a pattern that does not compile).
//
// Paths compare equal when they have the same length and agree character by character, case-sensitively,
// with "/" and "\" counting as the same character.
//
// Every file below the folder is a script, whatever its name; folders whose name begins with "." are not
// entered. Files run in name order (a subfolder's files at the point its name comes), all sharing one set of
// globals, so helpers defined by an earlier file are visible to later ones. Only source text runs: a precompiled
// chunk fails like a file that does not compile. What scripts declare through profile_add, path_add, reg_add and
// path_exclude counts against the memory limit as well. A file that does not compile,
// raises an error, runs longer than the time limit or needs more than the memory limit stops there and is
// skipped as a whole: every profile, path, key, exclude and off-by-default mark it declared is taken back together with
// the memory they were charged, the user is not told, and the debug log gets the file name and the error. A
// file that ran out of memory also loses the globals it created, so what it hoarded does not starve the files
// after it.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace sb {

class ProfileCatalogue;

struct ScriptLimits {
    // How long one script file may run.
    std::chrono::milliseconds timeout{std::chrono::seconds(10)};
    // How much memory the interpreter may hold for all scripts of one run together.
    std::size_t memoryBytes = 128u * 1024 * 1024;

    // The limits from the settings "ScriptTimeout" (seconds) and "ScriptMemoryLimit" (MiB) under
    // HKEY_CURRENT_USER\Software\Stowbox\Stowbox\Settings, with the defaults above. A value of 0 or less
    // keeps the default; the memory limit is held between 8 and 4,096 MiB.
    static ScriptLimits fromSettings();
};

class ScriptHost {
public:
    explicit ScriptHost(ProfileCatalogue& catalogue, ScriptLimits limits = {});

    // Runs every script below folder (see above), then closes the interpreter. A missing or empty folder runs
    // nothing. Returns the number of files that failed (for tools and tests; the user is never told).
    int run_folder(const std::string& folder);
    // Runs the script files in the order given, as run_folder runs a folder's files.
    int run_files(const std::vector<std::string>& files);

    // The files run_folder would run, in order.
    static std::vector<std::string> listScripts(const std::string& folder);

private:
    ProfileCatalogue& m_catalogue;
    ScriptLimits m_limits;
};

} // namespace sb
