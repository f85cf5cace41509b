// stowbox-cli reg: read and change the registry Stowbox uses (its own folder, or a Wine prefix through
// STOWBOX_REGISTRY).
//
//   reg list KEY                 every value of KEY in its order, then one line "[subkey] NAME" per subkey
//   reg get KEY [NAME]           one value, or all values of KEY in their order
//   reg set KEY NAME TYPE DATA   creates KEY if needed and sets the value
//   reg delete KEY [NAME]        deletes KEY with everything below it, or only the value NAME
//
// KEY is a root name and a path, "HKEY_CURRENT_USER\Software\X" (HKCU, HKLM, HKCR, HKU and HKCC work too).
// NAME "" or "(default)" is the key's default value. A value prints as one line of three tab-separated
// fields: name ("(default)" for the empty name), type name, data as text (strings as written with control
// characters escaped, REG_MULTI_SZ parts joined by "\0", numbers in decimal, other types as hex bytes).
// TYPE is REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ (parts separated by "\0"), REG_DWORD, REG_QWORD (decimal or
// 0x-hex), REG_BINARY or REG_NONE (hex bytes, optionally separated by spaces or commas).
// Exit status: 0 done, 1 registry failure (the failure text and the reason are printed), 2 wrong arguments.
#include "archive/reg_entry.h"
#include "cli/commands.h"
#include "cli/options.h"
#include "common/text.h"
#include "platform/hive.h"
#include "platform/registry.h"

#include <array>
#include <cctype>
#include <cstdio>
#include <optional>

namespace sb::cli {

namespace {

struct RootAlias {
    const char* name;
    const char* alias;
    HKEY root;
};

constexpr std::array<RootAlias, 5> kRoots{{
    {"HKEY_CLASSES_ROOT", "HKCR", HKEY_CLASSES_ROOT},
    {"HKEY_CURRENT_USER", "HKCU", HKEY_CURRENT_USER},
    {"HKEY_LOCAL_MACHINE", "HKLM", HKEY_LOCAL_MACHINE},
    {"HKEY_USERS", "HKU", HKEY_USERS},
    {"HKEY_CURRENT_CONFIG", "HKCC", HKEY_CURRENT_CONFIG},
}};

struct TypeName {
    const char* name;
    std::uint32_t type;
};

constexpr std::array<TypeName, 9> kTypes{{
    {"REG_NONE", REG_NONE},
    {"REG_SZ", REG_SZ},
    {"REG_EXPAND_SZ", REG_EXPAND_SZ},
    {"REG_BINARY", REG_BINARY},
    {"REG_DWORD", REG_DWORD},
    {"REG_DWORD_BIG_ENDIAN", REG_DWORD_BIG_ENDIAN},
    {"REG_LINK", REG_LINK},
    {"REG_MULTI_SZ", REG_MULTI_SZ},
    {"REG_QWORD", REG_QWORD},
}};

constexpr const char* kFooter =
    "A value prints as one line: name ((default) for the default value), type name, data as text, separated by\n"
    "tabs. KEY may begin with HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_CLASSES_ROOT, HKEY_USERS or\n"
    "HKEY_CURRENT_CONFIG, or HKCU, HKLM, HKCR, HKU, HKCC. REG_MULTI_SZ parts are separated by \\0; REG_DWORD and\n"
    "REG_QWORD take decimal or 0x-hex numbers; REG_BINARY and REG_NONE hex bytes.\n"
    "Stowbox's own keys (HKCU\\Software\\Stowbox, HKCU\\Software\\Cofferview) are in its own registry folder\n"
    "($STOWBOX_REGISTRY, else ~/.local/share/stowbox/registry); every other key is in the Wine prefix.\n"
    "Exit status: 0 done, 1 registry failure (\"Registry failed, err=N\" and the reason), 2 wrong arguments.";

int usage(const char* why) {
    std::fprintf(stderr, "stowbox-cli reg: %s\nRun 'stowbox-cli reg --help' for more information.\n", why);
    return 2;
}

// Prints the failure text of a registry result, with the reason a change was refused when there is one.
int failure(LSTATUS status) {
    std::fprintf(stderr, "%s\n", registryFailureText(status).c_str());
    if (status != ERROR_FILE_NOT_FOUND && status != ERROR_NO_MORE_ITEMS) {
        const std::string problem = registryProblem();
        if (!problem.empty())
            std::fprintf(stderr, "%s\n", problem.c_str());
    }
    return 1;
}

std::string valueName(const std::string& arg) {
    return arg == "(default)" ? std::string() : arg;
}

std::string typeName(std::uint32_t type) {
    for (const auto& t : kTypes)
        if (t.type == type)
            return t.name;
    return "REG_TYPE_" + std::to_string(type);
}

std::optional<std::uint32_t> typeFromName(const std::string& name) {
    for (const auto& t : kTypes)
        if (iequals(name, t.name))
            return t.type;
    return std::nullopt;
}

std::uint64_t readLe(const std::vector<std::uint8_t>& data, std::size_t bytes) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < bytes; ++i)
        v |= static_cast<std::uint64_t>(data[i]) << (8 * i);
    return v;
}

std::string hexBytes(const std::vector<std::uint8_t>& data) {
    std::string out;
    char buf[4];
    for (std::size_t i = 0; i < data.size(); ++i) {
        std::snprintf(buf, sizeof buf, i ? " %02x" : "%02x", data[i]);
        out += buf;
    }
    return out;
}

// Control characters would break the one-line-per-value output.
std::string printable(const std::string& text) {
    std::string out;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\t')
            out += "\\t";
        else if (u < 0x20 || u == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", u);
            out += buf;
        } else
            out += c;
    }
    return out;
}

std::u16string units(const std::vector<std::uint8_t>& data) {
    std::u16string out;
    for (std::size_t i = 0; i + 1 < data.size(); i += 2)
        out.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
    return out;
}

std::string dataText(std::uint32_t type, const std::vector<std::uint8_t>& data) {
    if ((type == REG_SZ || type == REG_EXPAND_SZ) && data.size() % 2 == 0) {
        std::u16string text = units(data);
        const std::size_t end = text.find(u'\0');
        if (end != std::u16string::npos)
            text.resize(end);
        return printable(utf16ToUtf8(text));
    }
    if (type == REG_MULTI_SZ && data.size() % 2 == 0) {
        std::u16string text = units(data);
        // The list ends with an empty string: drop the terminators, keep the separators.
        while (!text.empty() && text.back() == u'\0')
            text.pop_back();
        std::string out;
        std::size_t start = 0;
        for (;;) {
            const std::size_t end = text.find(u'\0', start);
            out += printable(utf16ToUtf8(text.substr(start, end == std::u16string::npos ? end : end - start)));
            if (end == std::u16string::npos)
                break;
            out += "\\0";
            start = end + 1;
        }
        return out;
    }
    if (type == REG_DWORD && data.size() == 4)
        return std::to_string(readLe(data, 4));
    if (type == REG_QWORD && data.size() == 8)
        return std::to_string(readLe(data, 8));
    return hexBytes(data);
}

void printValue(const std::string& name, std::uint32_t type, const std::vector<std::uint8_t>& data) {
    const std::string shown = name.empty() ? "(default)" : printable(name);
    std::printf("%s\t%s\t%s\n", shown.c_str(), typeName(type).c_str(), dataText(type, data).c_str());
}

std::optional<std::uint64_t> parseNumber(const std::string& text, std::uint64_t max) {
    if (text.empty())
        return std::nullopt;
    std::uint64_t v = 0;
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    for (std::size_t i = hex ? 2 : 0; i < text.size(); ++i) {
        const char c = text[i];
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (hex && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return std::nullopt;
        const std::uint64_t base = hex ? 16 : 10;
        if (v > (max - static_cast<std::uint64_t>(digit)) / base)
            return std::nullopt;
        v = v * base + static_cast<std::uint64_t>(digit);
    }
    return v;
}

std::optional<std::vector<std::uint8_t>> parseHex(const std::string& text) {
    std::vector<std::uint8_t> out;
    std::string digits;
    for (const char c : text) {
        if (c == ' ' || c == ',' || c == ':')
            continue;
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return std::nullopt;
        digits += c;
    }
    if (digits.size() % 2 != 0)
        return std::nullopt;
    for (std::size_t i = 0; i < digits.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return out;
}

void appendUtf16(std::vector<std::uint8_t>& out, const std::string& text) {
    const std::vector<std::uint8_t> bytes = utf8ToUtf16LeBytes(text);
    out.insert(out.end(), bytes.begin(), bytes.end());
    out.push_back(0);
    out.push_back(0);
}

std::optional<std::vector<std::uint8_t>> encodeData(std::uint32_t type, const std::string& text) {
    std::vector<std::uint8_t> out;
    switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ:
        appendUtf16(out, text);
        return out;
    case REG_MULTI_SZ: {
        std::size_t start = 0;
        for (;;) {
            const std::size_t sep = text.find("\\0", start);
            const std::string part = text.substr(start, sep == std::string::npos ? sep : sep - start);
            // "a\0b\0" (a trailing separator, as written by some tools) is the same list as "a\0b".
            if (!part.empty() || sep != std::string::npos)
                appendUtf16(out, part);
            if (sep == std::string::npos || sep + 2 == text.size())
                break;
            start = sep + 2;
        }
        out.push_back(0);
        out.push_back(0);
        return out;
    }
    case REG_DWORD:
    case REG_QWORD: {
        const std::size_t bytes = type == REG_DWORD ? 4 : 8;
        const auto v = parseNumber(text, bytes == 4 ? 0xFFFFFFFFull : ~0ull);
        if (!v)
            return std::nullopt;
        for (std::size_t i = 0; i < bytes; ++i)
            out.push_back(static_cast<std::uint8_t>(*v >> (8 * i)));
        return out;
    }
    default:
        return parseHex(text);
    }
}

// Every value of an open key, one line each, in the key's order.
LSTATUS printValues(HKEY key) {
    std::string valueName;
    std::uint32_t type = 0;
    std::vector<std::uint8_t> data;
    for (std::uint32_t i = 0;; ++i) {
        const LSTATUS status = regEnumValue(key, i, &valueName, &type, &data);
        if (status == ERROR_NO_MORE_ITEMS)
            return ERROR_SUCCESS;
        if (status != ERROR_SUCCESS)
            return status;
        printValue(valueName, type, data);
    }
}

int regList(const RegKeyRef& ref) {
    RegKey key;
    if (const LSTATUS status = regOpenKey(ref.root, ref.path, key.put()); status != ERROR_SUCCESS)
        return failure(status);
    if (const LSTATUS status = printValues(key.get()); status != ERROR_SUCCESS)
        return failure(status);
    std::string name;
    for (std::uint32_t i = 0;; ++i) {
        const LSTATUS status = regEnumKey(key.get(), i, &name);
        if (status == ERROR_NO_MORE_ITEMS)
            break;
        if (status != ERROR_SUCCESS)
            return failure(status);
        std::printf("[subkey] %s\n", printable(name).c_str());
    }
    return 0;
}

int regGet(const RegKeyRef& ref, const std::optional<std::string>& name) {
    RegKey key;
    if (const LSTATUS status = regOpenKey(ref.root, ref.path, key.put()); status != ERROR_SUCCESS)
        return failure(status);
    std::uint32_t type = 0;
    std::vector<std::uint8_t> data;
    if (name) {
        if (const LSTATUS status = regQueryValue(key.get(), *name, &type, &data); status != ERROR_SUCCESS)
            return failure(status);
        // Show the name as stored, which may differ in case from the one asked for.
        std::string stored = *name;
        const std::u16string wanted = hive::foldName(utf8ToUtf16(*name));
        std::string candidate;
        for (std::uint32_t i = 0; regEnumValue(key.get(), i, &candidate, nullptr, nullptr) == ERROR_SUCCESS; ++i) {
            if (hive::foldName(utf8ToUtf16(candidate)) == wanted) {
                stored = candidate;
                break;
            }
        }
        printValue(stored, type, data);
        return 0;
    }
    if (const LSTATUS status = printValues(key.get()); status != ERROR_SUCCESS)
        return failure(status);
    return 0;
}

int regSet(const RegKeyRef& ref, const std::string& name, const std::string& typeText, const std::string& dataArg) {
    const auto type = typeFromName(typeText);
    if (!type)
        return usage(("unknown type '" + typeText + "'").c_str());
    const auto data = encodeData(*type, dataArg);
    if (!data)
        return usage(("'" + dataArg + "' is not valid data for " + typeText).c_str());
    RegKey key;
    if (const LSTATUS status = regCreateKey(ref.root, ref.path, key.put()); status != ERROR_SUCCESS)
        return failure(status);
    if (const LSTATUS status = regSetValue(key.get(), name, *type, data->data(), data->size()); status != ERROR_SUCCESS)
        return failure(status);
    return 0;
}

int regDelete(const RegKeyRef& ref, const std::optional<std::string>& name) {
    if (name) {
        RegKey key;
        if (const LSTATUS status = regOpenKey(ref.root, ref.path, key.put()); status != ERROR_SUCCESS)
            return failure(status);
        if (const LSTATUS status = regDeleteValue(key.get(), *name); status != ERROR_SUCCESS)
            return failure(status);
        return 0;
    }
    // Deleting a whole root would empty a hive at one typo; it is refused rather than done.
    bool hasPath = false;
    for (const char c : ref.path)
        hasPath = hasPath || c != '\\';
    if (!hasPath)
        return usage("a root key cannot be deleted; name a key below it");
    if (const LSTATUS status = regDeleteTree(ref.root, ref.path); status != ERROR_SUCCESS)
        return failure(status);
    return 0;
}

// A damaged hive is still read as far as it goes; the reader is told that what it sees may be incomplete.
int warnIfDamaged(int status) {
    const std::string problem = registryProblem();
    if (status == 0 && !problem.empty())
        std::fprintf(stderr, "stowbox-cli reg: warning: %s\n", problem.c_str());
    return status;
}

} // namespace

std::optional<RegKeyRef> parseKeyArgument(const std::string& text) {
    const std::size_t sep = text.find('\\');
    const std::string rootText = text.substr(0, sep);
    for (const auto& r : kRoots) {
        if (iequals(rootText, r.name) || iequals(rootText, r.alias))
            return RegKeyRef{r.root, sep == std::string::npos ? std::string() : text.substr(sep + 1)};
    }
    return std::nullopt;
}

int runReg(const Args& args) {
    auto app = makeApp("stowbox-cli reg", "Reads and changes the registry.", kFooter);
    app->require_subcommand(1);
    std::string keyText;
    std::optional<std::string> name;
    std::string typeText, data;
    CLI::App* list =
        app->add_subcommand("list", "prints every value of KEY, then one line \"[subkey] NAME\" per subkey");
    CLI::App* get = app->add_subcommand("get", "prints the value NAME of KEY, or every value of KEY without NAME");
    CLI::App* set = app->add_subcommand("set", "creates KEY if needed and sets the value NAME");
    CLI::App* del = app->add_subcommand("delete", "deletes KEY with everything below it, or only its value NAME");
    for (CLI::App* sub : {list, get, set, del}) {
        sub->set_version_flag("--version", app->version());
        sub->add_option("KEY", keyText, "HKEY_CURRENT_USER\\Software\\Example, or HKCU\\Software\\Example")->required();
    }
    for (CLI::App* sub : {get, del})
        sub->add_option("NAME", name, "a value name; \"\" or (default) is the default value");
    set->add_option("NAME", name, "a value name; \"\" or (default) is the default value")->required();
    set->add_option("TYPE", typeText, "REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ, REG_DWORD, REG_QWORD, REG_BINARY, REG_NONE")
        ->required();
    set->add_option("DATA", data, "the data as text (put -- before data that begins with -)")->required();
    if (const auto status = parseArgs(*app, args))
        return *status;

    const auto ref = parseKeyArgument(keyText);
    if (!ref)
        return usage(("unknown root key in '" + keyText + "'").c_str());
    const std::optional<std::string> value = name ? std::optional<std::string>(valueName(*name)) : std::nullopt;
    if (list->parsed())
        return warnIfDamaged(regList(*ref));
    if (get->parsed())
        return warnIfDamaged(regGet(*ref, value));
    if (set->parsed())
        return regSet(*ref, *value, typeText, data);
    return regDelete(*ref, value);
}

} // namespace sb::cli
