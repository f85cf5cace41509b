// The registry: a small library with the calling shape and result codes of the Windows registry, stored as
// folders of hive files in Wine's text format ("WINE REGISTRY Version 2"), so a person can read the files and
// profiles reach the settings of Windows programs run under Wine.
//
// Two registries, split by key so that every caller sees one:
// - Stowbox's own keys, HKEY_CURRENT_USER\Software\Stowbox and HKEY_CURRENT_USER\Software\Cofferview with
//   everything below them, live in its own folder: $STOWBOX_REGISTRY when set (a leading "~/" is the home
//   folder), else $XDG_DATA_HOME/stowbox/registry, which is ~/.local/share/stowbox/registry when XDG_DATA_HOME
//   is not set;
// - every other key lives in the Wine prefix named by the setting WinePrefix (REG_SZ under
//   HKEY_CURRENT_USER\Software\Stowbox\Stowbox\Settings), else $WINEPREFIX, else ~/.wine when it holds a
//   user.reg, else Stowbox's own folder. A prefix's own copy of Stowbox's keys is neither read nor written.
// HKEY_CURRENT_USER and its Software key list the subkeys of both; deleting them deletes from both.
// Both folders are looked up again whenever a root key is used, so a change takes effect for keys opened
// afterwards; an opened key stays with the folder it was opened in.
//   system.reg   HKEY_LOCAL_MACHINE; HKEY_CLASSES_ROOT is its Software\Classes and HKEY_CURRENT_CONFIG its
//                System\CurrentControlSet\Hardware Profiles\Current
//   user.reg     HKEY_CURRENT_USER
//   userdef.reg  HKEY_USERS\.Default (HKEY_USERS itself lists only ".Default")
//
// Guarantees:
// - results are 0, ERROR_FILE_NOT_FOUND (2), ERROR_ACCESS_DENIED (5), ERROR_NO_MORE_ITEMS (259), plus
//   ERROR_INVALID_HANDLE (6) for a handle that is not open,
//   ERROR_INVALID_PARAMETER (87) for malformed arguments (also a key path deeper than 512 levels) and
//   ERROR_BADDB (1009) for a change refused because the hive file is damaged (see below);
// - names (UTF-8) compare case-insensitively and keep the case they were created with; subkeys enumerate in
//   case-insensitive name order, values in the order they were created; data are returned whole, however big, so
//   ERROR_MORE_DATA (234) never occurs;
// - every change is written whole to a temporary file beside the hive, flushed and renamed over it while
//   holding flock() on the hive's folder; before each change the hive is reloaded if its bytes changed (not
//   only its file times, so no change is missed however close together), so two processes changing different
//   values both keep their change, and nothing half-written is ever visible. No lock or other file of ours is
//   left in the folder;
// - a hive file or folder that cannot be written gives ERROR_ACCESS_DENIED for every change;
// - a Wine prefix whose wineserver is running (Wine holds the registry in memory and would overwrite us)
//   refuses every change with ERROR_ACCESS_DENIED and the problem "Wine is running in PREFIX: close its
//   programs (wineserver -k) and restore again."; reading still works. platform/wine_server.h says how the
//   server is recognised;
// - a hive file that is not well-formed is read as far as it is well-formed and then refuses every change
//   with ERROR_BADDB, so it is never overwritten with less than it holds. registryProblem() says why.
//
// Keys that Wine marks as symbolic links ("#link") are kept as they are and not followed; HKEY_CURRENT_CONFIG
// is the stored System\CurrentControlSet\Hardware Profiles\Current key.
//
// Handles: the five root constants are always valid "open keys" for their root. Opened keys receive handle
// values from one process-wide table; every call is thread-safe. An open key stays bound to its path: if the
// key is deleted meanwhile, calls on it report ERROR_FILE_NOT_FOUND (changes recreate nothing).
#pragma once

#include "platform/reg_types.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace sb {

inline constexpr LSTATUS ERROR_INVALID_HANDLE = 6;
inline constexpr LSTATUS ERROR_INVALID_PARAMETER = 87;
inline constexpr LSTATUS ERROR_BADDB = 1009;

// Opens an existing key below root (or below an opened key). An empty path opens the key itself again.
// Paths use "\" between names; leading and doubled separators are ignored.
LSTATUS regOpenKey(HKEY root, const std::string& path, HKEY* out);
// Opens the key, creating it and any missing parent keys first.
LSTATUS regCreateKey(HKEY root, const std::string& path, HKEY* out);
// The subkey at index in case-insensitive order; ERROR_NO_MORE_ITEMS past the end.
LSTATUS regEnumKey(HKEY key, std::uint32_t index, std::string* name);
// The value at index in creation order (the default value, if set, is one of them with the empty name).
// Any of the out pointers may be null.
LSTATUS regEnumValue(HKEY key, std::uint32_t index, std::string* name, std::uint32_t* type,
                     std::vector<std::uint8_t>* data);
// The value called name; the empty name is the default value. ERROR_FILE_NOT_FOUND when it is not set.
LSTATUS regQueryValue(HKEY key, const std::string& name, std::uint32_t* type, std::vector<std::uint8_t>* data);
// Creates or replaces a value. A replaced value keeps its place in the order.
LSTATUS regSetValue(HKEY key, const std::string& name, std::uint32_t type, const std::uint8_t* data, std::size_t size);
LSTATUS regDeleteValue(HKEY key, const std::string& name);
// Deletes the key at path below root with everything under it; an empty path deletes what is under the key
// (its subkeys and values) but keeps the key itself.
LSTATUS regDeleteTree(HKEY root, const std::string& path);
LSTATUS regCloseKey(HKEY key);

// One value for regReplaceKey.
struct RegValueEntry {
    std::string name;
    std::uint32_t type = REG_NONE;
    std::vector<std::uint8_t> data;
};
// Makes the key at path below root hold exactly these values and no subkeys, creating it if needed, in one
// change: other processes see either the old key or the new one, never a part.
LSTATUS regReplaceKey(HKEY root, const std::string& path, const std::vector<RegValueEntry>& values);

// The full name of an opened key ("HKEY_CURRENT_USER\Software\X"), empty for an unknown handle.
std::string regKeyName(HKEY key);
// Why the last refused change or damaged hive of this process happened, in a sentence for the user
// (for example a running wineserver, a read-only folder, or a malformed line with its number); empty if none.
std::string registryProblem();
// What a change of the Wine prefix's keys would be refused with now because Wine is running in the prefix,
// empty when Wine is not running there: a restore asks before it writes anything, so it never writes part of
// what Wine would then overwrite.
std::string wineRunningProblem();
// Stowbox's own registry folder as it is resolved now.
std::string registryFolder();
// The names of a key path as the calls above read it: split at "\", empty names (leading, trailing or doubled
// separators) left out.
std::vector<std::string> regPathNames(const std::string& path);
// True when the key at path below root is one of Stowbox's own (HKEY_CURRENT_USER\Software\Stowbox or
// ...\Software\Cofferview, or a key below them), named in any case and with any separators the calls above
// accept: exactly the keys that live in Stowbox's own folder.
bool isOwnKey(HKEY root, const std::string& path);
// The Wine prefix that holds every other key, as it is resolved now (Stowbox's own folder when there is none).
std::string winePrefixFolder();

// Convenience readers and writers over the calls above.
LSTATUS regSetString(HKEY key, const std::string& name, const std::string& text, std::uint32_t type = REG_SZ);
LSTATUS regSetDword(HKEY key, const std::string& name, std::uint32_t value);
// Reads REG_SZ or REG_EXPAND_SZ text up to its first zero; ERROR_FILE_NOT_FOUND for any other type.
LSTATUS regGetString(HKEY key, const std::string& name, std::string* text);
// Reads a REG_DWORD (or 4-byte REG_BINARY); ERROR_FILE_NOT_FOUND for any other form.
LSTATUS regGetDword(HKEY key, const std::string& name, std::uint32_t* value);

// Owner of an opened key: closes it on every exit path. Root constants are never closed.
class RegKey {
public:
    RegKey() = default;
    explicit RegKey(HKEY key)
        : m_key(key) {}
    ~RegKey() { close(); }
    RegKey(const RegKey&) = delete;
    RegKey& operator=(const RegKey&) = delete;
    RegKey(RegKey&& other) noexcept
        : m_key(other.release()) {}
    RegKey& operator=(RegKey&& other) noexcept {
        if (this != &other) {
            close();
            m_key = other.release();
        }
        return *this;
    }

    HKEY get() const { return m_key; }
    explicit operator bool() const { return m_key != HKEY_NULL; }
    // For calls that fill a handle: closes what is held first.
    HKEY* put() {
        close();
        return &m_key;
    }
    HKEY release() { return std::exchange(m_key, HKEY_NULL); }
    LSTATUS close() {
        LSTATUS status = ERROR_SUCCESS;
        if (m_key != HKEY_NULL)
            status = regCloseKey(release());
        return status;
    }

private:
    HKEY m_key = HKEY_NULL;
};

} // namespace sb
