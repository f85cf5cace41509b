// The *.bk association with the archive browser (see file_association.h).
#include "platform/file_association.h"

#include "common/env_path.h"
#include "common/fd_io.h"
#include "common/text.h"
#include "common/util.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Declared here for posix_spawnp in runTool, so the helper tools inherit this process's
// environment.
extern char** environ;

namespace sb {

namespace fs = std::filesystem;

namespace {

constexpr const char* kMimePackageName = "stowbox-archive.xml";
// Compared with trimmed lines in iniValue and withDefaultApplication, so a header must match it
// exactly, case included.
constexpr const char* kDefaultSection = "[Default Applications]";

// APPDATA and LOCALAPPDATA are $XDG_CONFIG_HOME and $XDG_DATA_HOME, with their defaults.
std::string configHome() {
    return envValue("APPDATA").value_or("");
}
std::string dataHome() {
    return envValue("LOCALAPPDATA").value_or("");
}

// The user's data folder first, then the system's, as the mime and desktop entry lookups search them.
std::vector<std::string> dataFolders() {
    std::vector<std::string> folders{dataHome()};
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    // An unset or empty XDG_DATA_DIRS falls back to the two standard system folders; empty
    // entries, as in "a::b", are skipped.
    std::stringstream list(dirs && *dirs ? dirs : "/usr/local/share:/usr/share");
    for (std::string folder; std::getline(list, folder, ':');)
        if (!folder.empty())
            folders.push_back(folder);
    return folders;
}

std::optional<std::string> readText(const fs::path& path) {
    // Reads the whole file in binary mode; a file that cannot be opened gives nullopt, which
    // callers treat as absent.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string trim(const std::string& text) {
    // Strips spaces, tabs and carriage returns at both ends, e.g. "  x = 1\r" becomes "x = 1"; a
    // line of only those characters becomes empty.
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// The value of key in section of an ini-style file (desktop entry, mimeapps.list).
std::optional<std::string> iniValue(const std::string& text, const std::string& section, const std::string& key) {
    std::istringstream lines(text);
    bool inSection = false;
    for (std::string line; std::getline(lines, line);) {
        line = trim(line);
        if (line.empty() || line[0] == '#')
            continue;
        // Any section header ends the previous section; only a header equal to section after
        // trimming opens the one searched.
        if (line[0] == '[') {
            inSection = line == section;
            continue;
        }
        const auto equals = line.find('=');
        // The key is compared exactly after trimming and the first match is returned, so a later
        // duplicate of the key is never seen.
        if (inSection && equals != std::string::npos && trim(line.substr(0, equals)) == key)
            return trim(line.substr(equals + 1));
    }
    return std::nullopt;
}

// The mime type the shared-mime-info database gives *<extension>: the heaviest glob, the user's folder first.
// A mime package of ours that has not been compiled yet (no update-mime-database) still counts.
std::optional<std::string> mimeTypeForExtension(const FileAssociation& association) {
    const std::string glob = "*" + association.extension;
    std::optional<std::string> best;
    // Later matches replace best only when strictly heavier, so of two equal weights in one folder
    // the earlier line stays.
    int bestWeight = -1;
    for (const std::string& folder : dataFolders()) {
        const auto globs = readText(fs::path(folder) / "mime" / "globs2");
        if (!globs)
            continue;
        std::istringstream lines(*globs);
        for (std::string line; std::getline(lines, line);) {
            // weight:type:glob[:flags]
            std::vector<std::string> fields;
            std::stringstream parts(line);
            for (std::string field; std::getline(parts, field, ':');)
                fields.push_back(field);
            // Fields are split before the comment check; a line such as
            // "50:application/x-stowbox-archive:*.bk" gives three fields and matches the glob
            // "*.bk". Only the glob field is lowercased, not the extension.
            if (line.empty() || line[0] == '#' || fields.size() < 3 || asciiLower(fields[2]) != glob)
                continue;
            const int weight = std::atoi(fields[0].c_str());
            if (weight > bestWeight) {
                bestWeight = weight;
                best = fields[1];
            }
        }
        // The first folder with any match decides, so the user's own database shadows the system's
        // even when its weight is lower.
        if (best)
            return best;
    }
    // When no compiled database knows the glob, a plain text search of our own package file for
    // "*<extension>" counts as the association's own type.
    if (const auto package = readText(mimePackagePath()); package && package->find(glob) != std::string::npos)
        return association.mime_type;
    return std::nullopt;
}

std::optional<std::string> findDesktopEntry(const std::string& desktopId) {
    // The first folder holding the id wins, in the same user-first order as the mime lookup.
    for (const std::string& folder : dataFolders())
        if (auto text = readText(fs::path(folder) / "applications" / desktopId))
            return text;
    return std::nullopt;
}

// Writes text to path through a temporary file renamed over it, creating the folder; nothing half-written
// is ever seen by the desktop.
bool writeFileAtomically(const fs::path& path, const std::string& text, std::string* problem) {
    auto fail = [&](const std::string& reason) {
        if (problem)
            *problem = "Cannot write \"" + path.string() + "\": " + reason;
        return false;
    };
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec)
        return fail(ec.message());
    // The temporary file sits beside the target, so the rename stays within one folder and
    // replaces the target in one step.
    const fs::path temporary = path.string() + ".tmp";
    UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd)
        return fail(std::strerror(errno));
    if (!writeAll(fd.get(), text)) {
        // errno is saved before reset closes the descriptor, since closing could change it.
        const std::string reason = std::strerror(errno);
        fd.reset();
        ::unlink(temporary.c_str());
        return fail(reason);
    }
    // close is checked because a write error may only show when the file is closed; either failure
    // removes the temporary and leaves the old target untouched.
    if (!fd.close() || ::rename(temporary.c_str(), path.c_str()) != 0) {
        const std::string reason = std::strerror(errno);
        ::unlink(temporary.c_str());
        return fail(reason);
    }
    return true;
}

std::string mimePackageText(const FileAssociation& association) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
           "  <mime-type type=\"" +
           association.mime_type +
           "\">\n"
           "    <comment>Stowbox archive</comment>\n"
           "    <sub-class-of type=\"application/vnd.sqlite3\"/>\n"
           "    <generic-icon name=\"application-x-stowbox-archive\"/>\n"
           "    <glob pattern=\"*" +
           association.extension +
           "\"/>\n"
           "  </mime-type>\n"
           "</mime-info>\n";
}

std::string desktopEntryText(const FileAssociation& association) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Coffer Viewer\n"
           "GenericName=Archive Browser\n"
           "Comment=Browse a Stowbox archive and restore its files and registry keys\n"
           "Exec=" +
           desktopExecValue(association.program) +
           "\n"
           "Icon=cofferview\n"
           "Terminal=false\n"
           "Categories=Utility;Archiving;\n"
           "MimeType=" +
           association.mime_type + ";\n";
}

// mimeapps.list with the type's default set to the desktop entry; every other line is kept as it was.
std::string withDefaultApplication(const std::string& text, const FileAssociation& association) {
    // For example, with "[Default Applications]\ntext/plain=a.desktop\n[Added Associations]\n" and
    // no line for our type, the entry goes just before "[Added Associations]"; an existing line
    // for our type is replaced where it stands.
    const std::string entry = association.mime_type + "=" + association.desktop_id;
    std::istringstream lines(text);
    std::string result;
    bool inSection = false;
    bool written = false;
    for (std::string line; std::getline(lines, line);) {
        const std::string trimmed = trim(line);
        if (!trimmed.empty() && trimmed[0] == '[') {
            // Leaving the default section without having written the entry: it is added at the end
            // of that section, before the next header.
            if (inSection && !written) {
                result += entry + "\n";
                written = true;
            }
            inSection = trimmed == kDefaultSection;
        } else if (inSection) {
            const auto equals = trimmed.find('=');
            // Every line for our type in the section is dropped; only the first is replaced by the
            // entry, so duplicates collapse to one.
            if (equals != std::string::npos && trim(trimmed.substr(0, equals)) == association.mime_type) {
                if (!written)
                    result += entry + "\n";
                written = true;
                continue;
            }
        }
        result += line + "\n";
    }
    // Reached when the default section was the last one (inSection still true, so the entry is
    // appended to it) or when there was none (a new section is appended, after a blank line unless
    // the text was empty).
    if (!written) {
        if (!inSection)
            result += std::string(result.empty() ? "" : "\n") + kDefaultSection + "\n";
        result += entry + "\n";
    }
    return result;
}

// Runs a helper tool found in PATH with its output discarded; silent when it is not installed.
void runTool(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Both output streams go to /dev/null; stdin is inherited.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // posix_spawnp searches PATH; a non-zero result, as when the tool is not installed, returns
    // without waiting.
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return;
    int status = 0;
    // Waits for the tool to end, retrying when a signal interrupts the wait; its exit status is
    // ignored.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

} // namespace

FileAssociation makeFileAssociation(const std::string& folder) {
    FileAssociation association;
    // The browser is expected at <folder>/cofferview; with no folder the running executable's
    // folder is used.
    association.program = (folder.empty() ? executableFolder() : folder) + "/cofferview";
    return association;
}

std::string mimePackagePath() {
    return dataHome() + "/mime/packages/" + kMimePackageName;
}
std::string desktopEntryPath(const FileAssociation& association) {
    return dataHome() + "/applications/" + association.desktop_id;
}
std::string mimeAppsListPath() {
    return configHome() + "/mimeapps.list";
}

std::string desktopExecValue(const std::string& program) {
    // Inside double quotes the Exec rules escape " ` $ and \ with a backslash; the string rules of the file
    // then double every backslash once more. A % is doubled so it is not read as a field code.
    std::string quoted = "\"";
    // Worked example: program /opt/a$b gives "/opt/a\\$b" %f in the file; the string rules turn
    // the backslash pair into one, giving "/opt/a\$b", and the Exec quoting rules then give
    // /opt/a$b. A backslash in the path becomes four, which the two steps halve twice.
    for (char c : program) {
        if (c == '"' || c == '`' || c == '$')
            quoted += "\\\\";
        if (c == '\\')
            quoted += "\\\\\\";
        if (c == '%')
            quoted += '%';
        quoted += c;
    }
    return quoted + "\" %f";
}

std::string execProgram(const std::string& execValue) {
    // Undo the string escapes of the file first, then read the first argument.
    std::string value;
    // First pass: each pair of backslashes becomes one and a lone backslash is kept for the
    // quoting step, so "/opt/a\\$b" %f becomes "/opt/a\$b" %f.
    for (std::size_t i = 0; i < execValue.size(); ++i) {
        if (execValue[i] == '\\' && i + 1 < execValue.size() && execValue[i + 1] == '\\') {
            value += '\\';
            ++i;
        } else {
            value += execValue[i];
        }
    }
    std::string program;
    std::size_t i = 0;
    while (i < value.size() && value[i] == ' ')
        ++i;
    // Quoted: read to the next unescaped quote, a backslash taking the following character
    // literally, giving /opt/a$b; unquoted: read to the first space, with no unescaping.
    if (i < value.size() && value[i] == '"') {
        for (++i; i < value.size() && value[i] != '"'; ++i) {
            if (value[i] == '\\' && i + 1 < value.size())
                ++i;
            program += value[i];
        }
    } else {
        for (; i < value.size() && value[i] != ' '; ++i)
            program += value[i];
    }
    // Each %% becomes %, so a%%b gives a%b, undoing the doubling in desktopExecValue.
    std::string unpercented;
    for (std::size_t j = 0; j < program.size(); ++j) {
        unpercented += program[j];
        if (program[j] == '%' && j + 1 < program.size() && program[j + 1] == '%')
            ++j;
    }
    return unpercented;
}

bool is_associated(const FileAssociation& association) {
    const auto type = mimeTypeForExtension(association);
    if (!type)
        return false;
    const auto list = readText(mimeAppsListPath());
    if (!list)
        return false;
    const auto defaults = iniValue(*list, kDefaultSection, *type);
    if (!defaults)
        return false;
    // The first entry of the list is the default.
    const std::string desktopId = trim(defaults->substr(0, defaults->find(';')));
    if (desktopId.empty())
        return false;
    const auto entry = findDesktopEntry(desktopId);
    if (!entry)
        return false;
    const auto exec = iniValue(*entry, "[Desktop Entry]", "Exec");
    // Only the Exec program is compared, by iequals; another entry whose Exec runs the same
    // program also counts as associated.
    return exec && iequals(execProgram(*exec), association.program);
}

bool associate(const FileAssociation& association, std::string* problem) {
    // The package is written first, so even before update-mime-database runs, the fallback in
    // mimeTypeForExtension finds our type.
    if (!writeFileAtomically(mimePackagePath(), mimePackageText(association), problem))
        return false;
    if (!writeFileAtomically(desktopEntryPath(association), desktopEntryText(association), problem))
        return false;
    // A missing mimeapps.list reads as empty, which makes withDefaultApplication write a new
    // default section.
    const auto list = readText(mimeAppsListPath());
    if (!writeFileAtomically(mimeAppsListPath(), withDefaultApplication(list.value_or(""), association), problem))
        return false;
    // The databases are refreshed only after all three files are written; runTool returns
    // silently, so a missing tool does not fail the association.
    runTool({"update-mime-database", dataHome() + "/mime"});
    runTool({"update-desktop-database", dataHome() + "/applications"});
    return true;
}

} // namespace sb
