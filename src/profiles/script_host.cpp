// The script host (see script_host.h).
//
// Lua 5.1 is a C library that reports errors with longjmp, which would skip C++ destructors. So no C++ object
// with a destructor is alive in a frame that Lua may unwind: each API function reads its arguments into plain
// buffers, computes its result into C++ objects, and builds the Lua values inside lua_cpcall, which catches any
// memory error; the error is raised only after the C++ objects are gone. C++ exceptions never cross into Lua.
#include "profiles/script_host.h"

#include "archive/reg_entry.h"
#include "common/env_path.h"
#include "common/fd_io.h"
#include "common/text.h"
#include "common/util.h"
#include "platform/settings.h"
#include "profiles/catalogue.h"
#include "profiles/debug_log.h"
#include "profiles/special_folders.h"

#include <algorithm>
#include <boost/regex.hpp>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

namespace sb {

namespace {

// ---------------------------------------------------------------------------------------------------------
// Interpreter state shared by the allocator, the time-limit hook and the API functions. It is reached from
// every callback through the allocator's user pointer.

struct RunState {
    ProfileCatalogue* catalogue = nullptr;
    std::size_t used = 0;
    std::size_t limit = 0;
    std::size_t catalogueCharge = 0; // the part of used that the current file's declarations take
    std::chrono::steady_clock::time_point deadline;
    std::string timeoutText; // "10 seconds", "500 ms"
    bool timedOut = false;
    std::string currentFile;
    bool memoryRefused = false; // the allocator refused a block during the current file
    int resultSlot = LUA_NOREF;
    int secondSlot = LUA_NOREF;
    int globalsSlot = LUA_NOREF; // the names of the globals when the current file started
};

void* boundedAlloc(void* ud, void* ptr, std::size_t osize, std::size_t nsize) {
    auto* state = static_cast<RunState*>(ud);
    if (nsize == 0) {
        std::free(ptr);
        state->used -= std::min(state->used, osize);
        return nullptr;
    }
    // Lua 5.1 assumes that shrinking a block never fails, so only growth is refused.
    if (nsize > osize && state->used - std::min(state->used, osize) + nsize > state->limit) {
        state->memoryRefused = true;
        return nullptr;
    }
    void* block = std::realloc(ptr, nsize);
    if (block == nullptr)
        return nullptr;
    state->used = state->used - std::min(state->used, osize) + nsize;
    return block;
}

RunState& runState(lua_State* L) {
    void* ud = nullptr;
    lua_getallocf(L, &ud);
    return *static_cast<RunState*>(ud);
}

constexpr int kHookInstructions = 10000;
constexpr std::size_t kCleanupHeadroom = 64 * 1024;

void deadlineHook(lua_State* L, lua_Debug*) {
    RunState& state = runState(L);
    if (std::chrono::steady_clock::now() >= state.deadline) {
        state.timedOut = true;
        luaL_error(L, "script stopped: it ran longer than %s", state.timeoutText.c_str());
    }
}

struct LuaStateCloser {
    void operator()(lua_State* L) const { lua_close(L); }
};
using LuaStatePtr = std::unique_ptr<lua_State, LuaStateCloser>;

int panicHandler(lua_State* L) {
    // Reached only by an error outside every protected call, which the host never makes; end loudly rather than
    // continuing with a broken interpreter.
    const char* message = lua_tostring(L, -1);
    debugLog(std::string("Script interpreter panic: ") + (message != nullptr ? message : "(no message)"));
    std::abort();
}

// ---------------------------------------------------------------------------------------------------------
// Arguments as plain data: nothing here owns memory, so a Lua error may unwind past it.

struct Arg {
    int type = LUA_TNONE;
    const char* text = nullptr; // strings, and numbers in their "%.14g" form
    std::size_t length = 0;
    bool isNumber = false; // a number, or a string that converts to one
    double number = 0;
    char numberText[40] = {};
};

constexpr int kMaxArgs = 3;

struct Args {
    int count = 0;
    Arg arg[kMaxArgs];
};

void readArgs(lua_State* L, Args& args) {
    args.count = lua_gettop(L);
    for (int i = 0; i < std::min(args.count, kMaxArgs); ++i) {
        Arg& a = args.arg[i];
        a.type = lua_type(L, i + 1);
        if (a.type == LUA_TNUMBER) {
            a.isNumber = true;
            a.number = lua_tonumber(L, i + 1);
            // The same text Lua itself gives a number, made without asking Lua for memory.
            std::snprintf(a.numberText, sizeof a.numberText, LUA_NUMBER_FMT, a.number);
            a.text = a.numberText;
            a.length = std::strlen(a.numberText);
        } else if (a.type == LUA_TSTRING) {
            a.text = lua_tolstring(L, i + 1, &a.length);
            a.isNumber = lua_isnumber(L, i + 1) != 0;
            if (a.isNumber)
                a.number = lua_tonumber(L, i + 1);
        }
    }
}

// Text as a C string would carry it: up to the first zero byte.
std::optional<std::string> textArg(const Arg& a) {
    if (a.text == nullptr)
        return std::nullopt;
    return std::string(a.text, strnlen(a.text, a.length));
}

// Texts that end up in the user interface or an archive are made valid UTF-8.
std::optional<std::string> displayTextArg(const Arg& a) {
    auto text = textArg(a);
    if (text)
        *text = utf16ToUtf8(utf8ToUtf16(*text));
    return text;
}

std::optional<std::int64_t> integerArg(const Arg& a, std::int64_t low, std::int64_t high) {
    if (!a.isNumber || !std::isfinite(a.number))
        return std::nullopt;
    const double rounded = std::nearbyint(a.number);
    if (rounded < static_cast<double>(low) || rounded > static_cast<double>(high))
        return std::nullopt;
    return static_cast<std::int64_t>(rounded);
}

std::optional<int> profileIdArg(const Arg& a) {
    auto v = integerArg(a, INT32_MIN, INT32_MAX);
    if (!v)
        return std::nullopt;
    return static_cast<int>(*v);
}

// Any finite number names a root; numbers outside 0 to 4 name the root on which every access fails.
std::optional<HKEY> rootArg(const Arg& a) {
    auto v = integerArg(a, INT64_MIN / 2, INT64_MAX / 2);
    if (!v)
        return std::nullopt;
    return rootKeyFromIndex(*v);
}

// ---------------------------------------------------------------------------------------------------------
// Results as C++ data, turned into Lua values in protected mode.

struct Result {
    enum class Kind { Nothing, Nil, Boolean, Number, Text, Table, OutOfMemory } kind = Kind::Nil;
    bool boolean = false;
    double number = 0;
    std::string text;
    std::vector<std::string> items;
    int firstIndex = 1;
    std::optional<std::string> second; // an optional second text result

    static Result nil() { return {}; }
    // nil followed by a text that says why.
    static Result nilWithError(std::string why) {
        Result r;
        r.second = std::move(why);
        return r;
    }
    static Result nothing() {
        Result r;
        r.kind = Kind::Nothing;
        return r;
    }
    // The script is stopped as if the interpreter had run out of memory.
    static Result outOfMemory() {
        Result r;
        r.kind = Kind::OutOfMemory;
        return r;
    }
    static Result ofBool(bool b) {
        Result r;
        r.kind = Kind::Boolean;
        r.boolean = b;
        return r;
    }
    static Result ofNumber(double n) {
        Result r;
        r.kind = Kind::Number;
        r.number = n;
        return r;
    }
    static Result ofText(std::string t) {
        Result r;
        r.kind = Kind::Text;
        r.text = std::move(t);
        return r;
    }
    static Result ofTable(std::vector<std::string> items, int firstIndex = 1) {
        Result r;
        r.kind = Kind::Table;
        r.items = std::move(items);
        r.firstIndex = firstIndex;
        return r;
    }
    int count() const { return kind == Kind::Nothing || kind == Kind::OutOfMemory ? 0 : (second ? 2 : 1); }
};

struct PushRequest {
    const Result* result;
    int resultSlot;
    int secondSlot;
};

int pushResultProtected(lua_State* L) {
    const auto* request = static_cast<const PushRequest*>(lua_touserdata(L, 1));
    const Result& r = *request->result;
    switch (r.kind) {
    case Result::Kind::Nothing:
    case Result::Kind::OutOfMemory: // neither has a value to push; count() keeps them from coming here
    case Result::Kind::Nil:
        lua_pushnil(L);
        break;
    case Result::Kind::Boolean:
        lua_pushboolean(L, r.boolean ? 1 : 0);
        break;
    case Result::Kind::Number:
        lua_pushnumber(L, r.number);
        break;
    case Result::Kind::Text:
        lua_pushlstring(L, r.text.data(), r.text.size());
        break;
    case Result::Kind::Table:
        lua_createtable(L, static_cast<int>(std::min<std::size_t>(r.items.size(), INT32_MAX)), 1);
        for (std::size_t i = 0; i < r.items.size(); ++i) {
            lua_pushlstring(L, r.items[i].data(), r.items[i].size());
            lua_rawseti(L, -2, static_cast<int>(i) + r.firstIndex);
        }
        break;
    }
    lua_rawseti(L, LUA_REGISTRYINDEX, request->resultSlot);
    if (r.second) {
        lua_pushlstring(L, r.second->data(), r.second->size());
        lua_rawseti(L, LUA_REGISTRYINDEX, request->secondSlot);
    }
    return 0;
}

using ApiImpl = Result (*)(RunState&, const Args&);

// The entry Lua calls. Only plain data lives in this frame while Lua may raise an error.
template <ApiImpl Impl> int apiEntry(lua_State* L) {
    Args args;
    readArgs(L, args);
    RunState& state = runState(L);
    int status = 0;
    int resultCount = 0;
    bool outOfMemory = false;
    {
        Result result;
        try {
            result = Impl(state, args);
        } catch (const std::exception& e) {
            debugLog("Script function failed in " + state.currentFile + ": " + e.what());
            result = Result::nil();
        } catch (...) {
            result = Result::nil();
        }
        resultCount = result.count();
        outOfMemory = result.kind == Result::Kind::OutOfMemory;
        if (resultCount > 0) {
            PushRequest request{&result, state.resultSlot, state.secondSlot};
            status = lua_cpcall(L, pushResultProtected, &request);
        }
    }
    if (status != 0)
        return lua_error(L); // the memory error, raised now that no C++ object is left to unwind
    if (outOfMemory)
        return luaL_error(L, "not enough memory");
    for (int i = 0; i < resultCount; ++i) {
        const int slot = i == 0 ? state.resultSlot : state.secondSlot;
        lua_rawgeti(L, LUA_REGISTRYINDEX, slot);
        // Overwriting an existing registry slot needs no memory.
        lua_pushboolean(L, 0);
        lua_rawseti(L, LUA_REGISTRYINDEX, slot);
    }
    return resultCount;
}

// ---------------------------------------------------------------------------------------------------------
// Path helpers.

bool isSeparator(char c) {
    return c == '/' || c == '\\';
}

bool pathsEqual(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i] && !(isSeparator(a[i]) && isSeparator(b[i])))
            return false;
    }
    return true;
}

// Any run of separators becomes its first one, so "a//b" and "a\\\b" lie where "a/b" lies.
std::string collapseSeparators(std::string_view path) {
    std::string out;
    out.reserve(path.size());
    for (char c : path) {
        if (isSeparator(c) && !out.empty() && isSeparator(out.back()))
            continue;
        out.push_back(c);
    }
    return out;
}

// The path without its last element: "/a/b" -> "/a", "/a" -> "/", "/" -> "", "a" -> "", "/a/b/" -> "/a/b".
// Each step is shorter, so walking up always ends.
std::string parentPath(const std::string& path) {
    if (path.empty())
        return {};
    std::size_t last = std::string::npos;
    for (std::size_t i = path.size(); i-- > 0;) {
        if (isSeparator(path[i])) {
            last = i;
            break;
        }
    }
    if (last == std::string::npos)
        return {};
    if (last == 0)
        return path.size() == 1 ? std::string() : path.substr(0, 1);
    return path.substr(0, last);
}

// ---------------------------------------------------------------------------------------------------------
// What scripts put into the catalogue lives outside the interpreter, so it is charged to the same memory limit:
// otherwise a script could grow the program without bound through profile_add, path_add and reg_add.

constexpr std::size_t kEntryOverhead = 64;    // a list slot and a string's own bookkeeping
constexpr std::size_t kProfileOverhead = 256; // a profile record and its place in the catalogue

bool chargeCatalogue(RunState& state, std::size_t bytes) {
    if (bytes > state.limit || state.used > state.limit - bytes) {
        state.memoryRefused = true;
        return false;
    }
    state.used += bytes;
    state.catalogueCharge += bytes;
    return true;
}

// An entry for the profile under id, which path_add and reg_add create when it does not exist yet.
bool chargeEntry(RunState& state, int id, std::size_t textBytes) {
    const std::size_t profile = state.catalogue->find(id) == nullptr ? kProfileOverhead : 0;
    return chargeCatalogue(state, profile + kEntryOverhead + textBytes);
}

// ---------------------------------------------------------------------------------------------------------
// The functions.

Result apiDebugPrint(RunState& state, const Args& args) {
    if (args.count != 1)
        return Result::nil();
    const Arg& a = args.arg[0];
    std::string text;
    if (a.text != nullptr)
        text.assign(a.text, a.length);
    else if (a.type == LUA_TNIL)
        text = "nil";
    else if (a.type == LUA_TBOOLEAN)
        text = "(boolean)";
    else
        text = "(" + std::string(a.type == LUA_TTABLE ? "table" : a.type == LUA_TFUNCTION ? "function" : "value") + ")";
    debugLog("debug_print in " + state.currentFile + ": " + text);
    return Result::nothing();
}

Result apiProfileAdd(RunState& state, const Args& args) {
    if (args.count != 3)
        return Result::nil();
    auto name = displayTextArg(args.arg[0]);
    auto description = displayTextArg(args.arg[1]);
    auto icon = displayTextArg(args.arg[2]);
    if (!name || !description || !icon)
        return Result::nil();
    if (!chargeCatalogue(state, kProfileOverhead + name->size() + description->size() + icon->size()))
        return Result::outOfMemory();
    return Result::ofNumber(state.catalogue->add(*name, *description, *icon));
}

// Appends entry to a list of the profile under id, unless an entry the same as it is already there.
template <typename Entry, typename Same>
Result appendUnlessThere(RunState& state, int id, std::vector<Entry> Profile::*list, Entry entry, std::size_t bytes,
                         Same same, void (ProfileCatalogue::*append)(int, Entry)) {
    if (const Profile* existing = state.catalogue->find(id)) {
        for (const Entry& there : (*existing).*list) {
            if (same(there, entry))
                return Result::ofBool(false);
        }
    }
    if (!chargeEntry(state, id, bytes))
        return Result::outOfMemory();
    (state.catalogue->*append)(id, std::move(entry));
    return Result::ofBool(true);
}

Result apiPathAdd(RunState& state, const Args& args) {
    if (args.count != 2)
        return Result::nil();
    auto id = profileIdArg(args.arg[0]);
    auto path = textArg(args.arg[1]);
    if (!id || !path)
        return Result::nil();
    const std::size_t bytes = path->size();
    return appendUnlessThere(state, *id, &Profile::paths, std::move(*path), bytes, pathsEqual,
                             &ProfileCatalogue::appendPath);
}

// Leaves a part of a declared folder out of the profile: what lies below folder and matches pattern.
Result apiPathExclude(RunState& state, const Args& args) {
    std::optional<int> id;
    std::optional<std::string> folder, pattern;
    if (args.count == 3) {
        id = profileIdArg(args.arg[0]);
        folder = textArg(args.arg[1]);
        pattern = textArg(args.arg[2]);
    }
    if (!id || !folder || !pattern || folder->empty() || pattern->empty())
        return Result::nil();
    const std::size_t bytes = folder->size() + pattern->size();
    const auto same = [](const PathExclude& a, const PathExclude& b) {
        return pathsEqual(a.folder, b.folder) && a.pattern == b.pattern;
    };
    return appendUnlessThere(state, *id, &Profile::excludes, PathExclude{std::move(*folder), std::move(*pattern)},
                             bytes, same, &ProfileCatalogue::appendExclude);
}

Result apiPathIsBelong(RunState&, const Args& args) {
    if (args.count != 2)
        return Result::nil();
    auto path = textArg(args.arg[0]);
    auto folder = textArg(args.arg[1]);
    if (!path || !folder)
        return Result::nil();
    std::string p = expandEnvironmentStrings(collapseSeparators(*path));
    const std::string f = expandEnvironmentStrings(collapseSeparators(*folder));
    if (pathsEqual(p, f))
        return Result::ofBool(true);
    for (p = parentPath(p); !p.empty(); p = parentPath(p)) {
        if (pathsEqual(p, f))
            return Result::ofBool(true);
    }
    return Result::ofBool(false);
}

// path_get_mydocuments, path_get_profile and path_get_wineprefix: a special folder, nil when there is none.
template <std::optional<std::string> (*Folder)()> Result apiSpecialFolder(RunState&, const Args& args) {
    if (args.count != 0)
        return Result::nil();
    auto folder = Folder();
    return folder ? Result::ofText(*folder) : Result::nil();
}

Result apiRegAdd(RunState& state, const Args& args) {
    if (args.count != 3)
        return Result::nil();
    auto id = profileIdArg(args.arg[0]);
    auto root = rootArg(args.arg[1]);
    auto key = textArg(args.arg[2]);
    if (!id || !root || !key)
        return Result::nil();
    const RegKeyRef ref{*root, *key};
    if (const Profile* existing = state.catalogue->find(*id)) {
        const auto& keys = existing->registry_keys;
        if (std::find(keys.begin(), keys.end(), ref) != keys.end())
            return Result::ofBool(false);
    }
    if (!chargeEntry(state, *id, key->size()))
        return Result::outOfMemory();
    state.catalogue->appendRegistryKey(*id, ref);
    return Result::ofBool(true);
}

// Opens root\key for reading; an empty RegKey when that fails.
RegKey openKey(HKEY root, const std::string& key) {
    RegKey opened;
    if (root == HKEY_NULL || regOpenKey(root, key, opened.put()) != ERROR_SUCCESS)
        opened.release();
    return opened;
}

// UTF-16LE data up to its first zero code unit (or its end), as UTF-8.
std::string utf16DataText(const std::uint8_t* data, std::size_t bytes) {
    std::u16string text;
    for (std::size_t i = 0; i + 1 < bytes; i += 2) {
        const char16_t unit = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
        if (unit == 0)
            break;
        text.push_back(unit);
    }
    return utf16ToUtf8(text);
}

// Reads the value the three arguments (root, key, value name) point at; false when an argument is unusable or the
// value cannot be read.
bool readValueArgs(const Args& args, std::uint32_t* type, std::vector<std::uint8_t>* data) {
    if (args.count != 3)
        return false;
    auto root = rootArg(args.arg[0]);
    auto key = textArg(args.arg[1]);
    auto name = textArg(args.arg[2]);
    if (!root || !key || !name)
        return false;
    RegKey opened = openKey(*root, *key);
    return opened && regQueryValue(opened.get(), *name, type, data) == ERROR_SUCCESS;
}

Result apiRegRead(RunState&, const Args& args) {
    std::uint32_t type = 0;
    std::vector<std::uint8_t> data;
    if (!readValueArgs(args, &type, &data))
        return Result::nil();
    if (type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ)
        return Result::ofText(utf16DataText(data.data(), data.size()));
    if (type == REG_DWORD && data.size() >= 4) {
        const std::uint32_t value = data[0] | (data[1] << 8) | (data[2] << 16) | (std::uint32_t(data[3]) << 24);
        return Result::ofNumber(static_cast<std::int32_t>(value));
    }
    return Result::nil();
}

template <bool Subkeys> Result apiRegEnum(RunState&, const Args& args) {
    if (args.count != 2)
        return Result::nil();
    auto root = rootArg(args.arg[0]);
    auto key = textArg(args.arg[1]);
    if (!root || !key)
        return Result::nil();
    RegKey opened = openKey(*root, *key);
    if (!opened)
        return Result::nil();
    std::vector<std::string> names;
    for (std::uint32_t index = 0;; ++index) {
        std::string name;
        const LSTATUS status = Subkeys ? regEnumKey(opened.get(), index, &name)
                                       : regEnumValue(opened.get(), index, &name, nullptr, nullptr);
        if (status != ERROR_SUCCESS)
            break;
        names.push_back(std::move(name));
    }
    return Result::ofTable(std::move(names));
}

constexpr std::size_t kDecodeBufferBytes = 10240;

Result apiRegDecodePath(RunState&, const Args& args) {
    std::uint32_t type = 0;
    std::vector<std::uint8_t> data;
    if (!readValueArgs(args, &type, &data) || data.size() > kDecodeBufferBytes)
        return Result::nil();
    data.push_back(0);
    data.push_back(0);
    for (std::size_t offset = 0; offset + 2 <= data.size(); offset += 2) {
        const std::string candidate = utf16DataText(data.data() + offset, data.size() - offset);
        // Only a full path names something: two bytes 2F 00 or 2E 00 before zeros (the numbers 47 and 46) are
        // common in binary data and would otherwise come back as the root folder or the working folder.
        if (candidate.size() > 1 && candidate.front() == '/' && path_is_usable(candidate))
            return Result::ofText(candidate);
    }
    return Result::nil();
}

Result apiFileReadLines(RunState& state, const Args& args) {
    if (args.count != 1)
        return Result::nil();
    auto path = textArg(args.arg[0]);
    if (!path)
        return Result::nil();
    const std::string expanded = EnvPath(*path).expanded;
    // Only regular files are read: a pipe or a device could block the reload or never end.
    struct stat st {};
    const UniqueFd fd = openRegularForRead(expanded, st);
    if (!fd)
        return Result::nil();
    // A file bigger than the interpreter may hold could never be returned anyway.
    const std::size_t cap = state.limit;
    std::string content;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return Result::nil();
        }
        if (n == 0)
            break;
        if (content.size() + static_cast<std::size_t>(n) > cap)
            return Result::nil();
        content.append(buffer, static_cast<std::size_t>(n));
    }
    // Every line break ends a line, so a final line break leaves one last empty line and an empty file is one
    // empty line. A carriage return before a line break belongs to the break. Long lines come back whole.
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = content.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(content.substr(start));
            break;
        }
        std::size_t lineEnd = end;
        if (lineEnd > start && content[lineEnd - 1] == '\r')
            --lineEnd;
        lines.push_back(content.substr(start, lineEnd - start));
        start = end + 1;
    }
    return Result::ofTable(std::move(lines));
}

Result apiReMatch(RunState&, const Args& args) {
    if (args.count != 2)
        return Result::nil();
    auto text = textArg(args.arg[0]);
    auto pattern = textArg(args.arg[1]);
    if (!text || !pattern)
        return Result::nil();
    boost::regex expression;
    try {
        expression.assign(*pattern);
    } catch (const std::exception& e) {
        return Result::nilWithError(e.what());
    }
    boost::smatch match;
    try {
        if (!boost::regex_match(*text, match, expression))
            return Result::nil();
    } catch (const std::exception& e) {
        // A pattern too complex for this text (Boost stops runaway backtracking).
        return Result::nilWithError(e.what());
    }
    std::vector<std::string> captures;
    captures.reserve(match.size());
    for (std::size_t i = 0; i < match.size(); ++i)
        captures.push_back(match[i].matched ? match[i].str() : std::string());
    return Result::ofTable(std::move(captures), 0);
}

// Whether a file or folder exists, without reading it: scripts test for an application's settings with it.
Result apiPathExists(RunState&, const Args& args) {
    if (args.count != 1)
        return Result::nil();
    auto path = textArg(args.arg[0]);
    if (!path)
        return Result::nil();
    struct stat st {};
    return Result::ofBool(::stat(EnvPath(*path).expanded.c_str(), &st) == 0);
}

// Marks a profile that holds secrets or bulky data: it stays off until the user enables it by name.
Result apiProfileOffByDefault(RunState& state, const Args& args) {
    if (args.count != 1)
        return Result::nil();
    auto id = profileIdArg(args.arg[0]);
    if (!id)
        return Result::nil();
    state.catalogue->setOffByDefault(*id);
    return Result::ofBool(true);
}

struct ApiFunction {
    const char* name;
    lua_CFunction function;
};

// Registered in this order.
const ApiFunction kApi[] = {
    {"debug_print", apiEntry<apiDebugPrint>},
    {"profile_add", apiEntry<apiProfileAdd>},
    {"path_add", apiEntry<apiPathAdd>},
    {"path_is_belong", apiEntry<apiPathIsBelong>},
    {"path_get_mydocuments", apiEntry<apiSpecialFolder<documentsFolder>>},
    {"path_get_profile", apiEntry<apiSpecialFolder<profileFolder>>},
    {"path_get_wineprefix", apiEntry<apiSpecialFolder<winePrefix>>},
    {"reg_add", apiEntry<apiRegAdd>},
    {"reg_read", apiEntry<apiRegRead>},
    {"reg_enum_val_name", apiEntry<apiRegEnum<false>>},
    {"reg_enum_subkey", apiEntry<apiRegEnum<true>>},
    {"reg_decode_path", apiEntry<apiRegDecodePath>},
    {"file_read_lines", apiEntry<apiFileReadLines>},
    {"re_match", apiEntry<apiReMatch>},
    {"path_exists", apiEntry<apiPathExists>},
    {"profile_off_by_default", apiEntry<apiProfileOffByDefault>},
    {"path_exclude", apiEntry<apiPathExclude>},
};

int setUpProtected(lua_State* L) {
    RunState& state = runState(L);
    for (const ApiFunction& f : kApi)
        lua_register(L, f.name, f.function);
    lua_pushboolean(L, 0);
    state.resultSlot = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_pushboolean(L, 0);
    state.secondSlot = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_pushboolean(L, 0);
    state.globalsSlot = luaL_ref(L, LUA_REGISTRYINDEX);
    return 0;
}

// Records the names of the globals before a file runs.
int snapshotGlobalsProtected(lua_State* L) {
    const RunState& state = runState(L);
    lua_newtable(L);
    lua_pushnil(L);
    while (lua_next(L, LUA_GLOBALSINDEX) != 0) {
        lua_pop(L, 1);
        lua_pushvalue(L, -1);
        lua_pushboolean(L, 1);
        lua_rawset(L, -4);
    }
    lua_rawseti(L, LUA_REGISTRYINDEX, state.globalsSlot);
    return 0;
}

// Removes the globals a file created that were not there when it started. After a file ran out of memory this
// frees what it kept in globals, which would otherwise starve every later file.
int dropNewGlobalsProtected(lua_State* L) {
    const RunState& state = runState(L);
    lua_rawgeti(L, LUA_REGISTRYINDEX, state.globalsSlot);
    if (!lua_istable(L, -1))
        return 0;
    lua_pushnil(L);
    while (lua_next(L, LUA_GLOBALSINDEX) != 0) {
        lua_pop(L, 1);
        lua_pushvalue(L, -1);
        lua_rawget(L, -3);
        const bool known = !lua_isnil(L, -1);
        lua_pop(L, 1);
        if (!known) {
            // Clearing a field during the traversal is allowed and needs no memory.
            lua_pushvalue(L, -1);
            lua_pushnil(L);
            lua_rawset(L, LUA_GLOBALSINDEX);
        }
    }
    return 0;
}

std::string errorText(lua_State* L) {
    if (lua_type(L, -1) == LUA_TSTRING)
        return lua_tostring(L, -1);
    return "(error object is not a string)";
}

// Entries of one folder in name order: case-insensitively first, byte order to break ties.
bool nameLess(const std::string& a, const std::string& b) {
    const std::string la = asciiLower(a);
    const std::string lb = asciiLower(b);
    return la != lb ? la < lb : a < b;
}

void listFolder(const std::filesystem::path& folder, std::vector<std::string>& out,
                std::set<std::pair<dev_t, ino_t>>& visited) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !visited.insert({st.st_dev, st.st_ino}).second)
        return; // unreadable, or a link back to a folder already listed
    std::error_code ec;
    std::vector<std::string> names;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end(), nameLess);
    for (const std::string& name : names) {
        const std::filesystem::path child = folder / name;
        if (std::filesystem::is_directory(child, ec)) {
            if (name.front() != '.')
                listFolder(child, out, visited);
        } else if (std::filesystem::is_regular_file(child, ec)) {
            // A pipe or device among the scripts would block the reload for ever.
            out.push_back(child.string());
        }
    }
}

// Pushes an error text; the headroom lets the push succeed even when a script used up the limit.
void pushErrorText(lua_State* L, RunState& state, const std::string& text) {
    state.limit += kCleanupHeadroom;
    lua_pushlstring(L, text.data(), text.size());
    state.limit -= kCleanupHeadroom;
}

// Loads one script file as luaL_loadfile does (a first line starting with "#" is skipped), but only as source
// text: a precompiled chunk (starting with ESC "Lua") is refused, since Lua 5.1 runs malformed bytecode without
// any check. Leaves the chunk or an error text on the stack and returns Lua's status.
int loadScript(lua_State* L, RunState& state, const std::string& file) {
    std::string text;
    {
        std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(file.c_str(), "rb"), &std::fclose);
        if (!in) {
            pushErrorText(L, state, "cannot open " + file);
            return LUA_ERRFILE;
        }
        char buffer[65536];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, in.get())) > 0;) {
            // A script bigger than the interpreter may hold could never be compiled anyway.
            if (text.size() + n > state.limit) {
                pushErrorText(L, state, "script is larger than the memory limit");
                return LUA_ERRFILE;
            }
            text.append(buffer, n);
        }
        if (std::ferror(in.get())) {
            pushErrorText(L, state, "cannot read " + file);
            return LUA_ERRFILE;
        }
    }
    if (!text.empty() && text.front() == '#') // keeps the line break, so line numbers stay right
        text.erase(0, std::min(text.find('\n'), text.size()));
    if (!text.empty() && text.front() == LUA_SIGNATURE[0]) {
        pushErrorText(L, state, "precompiled chunks are not run, only script text");
        return LUA_ERRSYNTAX;
    }
    const std::string chunkName = "@" + file;
    return luaL_loadbuffer(L, text.data(), text.size(), chunkName.c_str());
}

} // namespace

ScriptHost::ScriptHost(ProfileCatalogue& catalogue, ScriptLimits limits)
    : m_catalogue(catalogue)
    , m_limits(limits) {}

std::vector<std::string> ScriptHost::listScripts(const std::string& folder) {
    std::vector<std::string> files;
    std::set<std::pair<dev_t, ino_t>> visited;
    if (!folder.empty())
        listFolder(folder, files, visited);
    return files;
}

int ScriptHost::run_folder(const std::string& folder) {
    return run_files(listScripts(folder));
}

int ScriptHost::run_files(const std::vector<std::string>& files) {
    if (files.empty())
        return 0;

    RunState state;
    state.catalogue = &m_catalogue;
    state.limit = m_limits.memoryBytes;
    const long long timeoutMs = m_limits.timeout.count();
    state.timeoutText =
        timeoutMs % 1000 == 0 ? std::to_string(timeoutMs / 1000) + " seconds" : std::to_string(timeoutMs) + " ms";

    LuaStatePtr L(lua_newstate(boundedAlloc, &state));
    if (!L) {
        debugLog("Scripts not run: the script interpreter could not be created");
        return static_cast<int>(files.size());
    }
    lua_atpanic(L.get(), panicHandler);
    if (lua_cpcall(L.get(), setUpProtected, nullptr) != 0) {
        debugLog("Scripts not run: " + errorText(L.get()));
        return static_cast<int>(files.size());
    }

    int failures = 0;
    for (const std::string& file : files) {
        state.currentFile = file;
        state.timedOut = false;
        if (lua_cpcall(L.get(), snapshotGlobalsProtected, nullptr) != 0) {
            lua_settop(L.get(), 0);
            lua_pushboolean(L.get(), 0); // no snapshot: nothing will be dropped after this file
            lua_rawseti(L.get(), LUA_REGISTRYINDEX, state.globalsSlot);
        }
        state.memoryRefused = false;
        state.catalogueCharge = 0;
        m_catalogue.mark();
        state.deadline = std::chrono::steady_clock::now() + m_limits.timeout;
        lua_sethook(L.get(), deadlineHook, LUA_MASKCOUNT, kHookInstructions);
        int status = loadScript(L.get(), state, file);
        if (status == 0)
            status = lua_pcall(L.get(), 0, 0, 0);
        lua_sethook(L.get(), nullptr, 0, 0);
        if (status != 0) {
            ++failures;
            std::string reason = errorText(L.get());
            // A refusal inside a script function reaches the script as an ordinary error.
            const bool outOfMemory = status == LUA_ERRMEM || state.memoryRefused;
            if (outOfMemory)
                reason = "script stopped: it needed more than " + std::to_string(m_limits.memoryBytes / 1024) +
                         " KiB of memory";
            debugLog("Script failed, file=\"" + file + "\": " + reason + "; nothing it declared is kept");
            lua_settop(L.get(), 0);
            // A failed script is skipped as a whole: its profiles, paths and keys go, and so does their charge.
            m_catalogue.undoToMark();
            state.used -= std::min(state.used, state.catalogueCharge);
            if (outOfMemory) {
                // The clean-up itself needs a few bytes, which the full interpreter may not have left.
                lua_gc(L.get(), LUA_GCCOLLECT, 0);
                state.limit += kCleanupHeadroom;
                lua_cpcall(L.get(), dropNewGlobalsProtected, nullptr);
                lua_settop(L.get(), 0);
                state.limit -= kCleanupHeadroom;
            }
            // Whatever the failed script built is garbage now; give its memory back to the next script.
            lua_gc(L.get(), LUA_GCCOLLECT, 0);
        }
    }
    m_catalogue.dropMark();
    return failures;
}

ScriptLimits ScriptLimits::fromSettings() {
    ScriptLimits limits;
    const int seconds = getProfileInt("Settings", "ScriptTimeout", 10);
    if (seconds > 0)
        limits.timeout = std::chrono::seconds(seconds);
    // Below a few MiB even small scripts fail; the upper bound keeps a typo from lifting the protection.
    const int mebibytes = getProfileInt("Settings", "ScriptMemoryLimit", 128);
    if (mebibytes > 0)
        limits.memoryBytes = static_cast<std::size_t>(std::clamp(mebibytes, 8, 4096)) * 1024 * 1024;
    return limits;
}

} // namespace sb
