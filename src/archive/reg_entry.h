// Registry keys as the archive and the programs hold them: the root name table, the "ROOT;key\path" text form,
// path joining, the registry failure text, and the serialised value record that forms a registry value box.
//
// A value record is 12 + n + d bytes, all integers little-endian unsigned 32-bit:
//   name length n in bytes | name in UTF-16LE without terminator (empty = default value) |
//   type | data length d | data exactly as the registry returns it.
// Records are validated before use: lengths that do not fit the blob are refused with a clear failure and
// nothing is ever read past its end.
#pragma once

#include "archive/shared_bytes.h"
#include "platform/reg_types.h"
#include "platform/registry.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sb {

// A registry key: a predefined root (HKEY_NULL when a script named an unknown root index) and the path below
// it without leading backslash (empty means the root itself).
struct RegKeyRef {
    HKEY root = HKEY_NULL;
    std::string path;

    friend bool operator==(const RegKeyRef&, const RegKeyRef&) = default;
};

// "HKEY_CURRENT_USER" etc.; "(err)" for any handle that is not one of the five roots.
std::string rootKeyName(HKEY root);
// Exact, case-sensitive comparison with the five names; any other text gives HKEY_CURRENT_USER.
HKEY rootKeyFromName(const std::string& name);
// The script interface's numbering: 0 HKCR, 1 HKCU, 2 HKLM, 3 HKU, 4 HKCC; anything else HKEY_NULL.
HKEY rootKeyFromIndex(std::int64_t index);

// "HKEY_CURRENT_USER;Software\Example".
std::string formatRegEntry(HKEY root, const std::string& path);
std::string formatRegEntry(const RegKeyRef& ref);
// Splits at the first ";" (the whole text must match "^(.*?);(.*)$"); the root goes through rootKeyFromName.
// A text without ";" does not parse.
std::optional<RegKeyRef> parseRegEntry(const std::string& text);
bool parseRegEntry(const std::string& text, RegKeyRef* out);

// parent + name with exactly one "\" between them; an empty parent gives just name.
std::string joinRegPath(const std::string& parent, const std::string& name);

// "Registry failed, err=<code>" for a nonzero result.
std::string registryFailureText(LSTATUS code);
// Throws std::runtime_error with registryFailureText(code) when code is nonzero; zero does nothing.
void checkRegistry(LSTATUS code);

// Opens the key, or creates it when it cannot be opened; a failed create throws through checkRegistry. root must
// be one of the five root keys (anything else fails with "Registry failed, err=6").
RegKey openRegKeyForWrite(HKEY root, const std::string& path);

// One serialised registry value. A default-constructed record is empty (no value).
class RegValueRecord {
public:
    RegValueRecord() = default;
    // Builds the serialised form from a UTF-8 name.
    RegValueRecord(const std::string& name, std::uint32_t type, const std::uint8_t* data, std::size_t size);
    RegValueRecord(const std::string& name, std::uint32_t type, const std::vector<std::uint8_t>& data);
    // Takes a stored blob; throws std::runtime_error when its lengths do not fit it exactly.
    static RegValueRecord fromBytes(const SharedBytes& bytes);

    bool empty() const { return m_bytes.empty(); }
    const SharedBytes& bytes() const { return m_bytes; }

    // The name (UTF-8) up to its first zero code unit; empty for the default value.
    std::string name() const;
    // The name bytes exactly as stored (UTF-16LE, no terminator).
    std::vector<std::uint8_t> nameUtf16Le() const;
    std::uint32_t type() const;
    const std::uint8_t* data() const;
    std::size_t dataSize() const;

private:
    SharedBytes m_bytes;
    std::size_t m_nameLength = 0;
    std::size_t m_dataLength = 0;
};

// Reads the values of one open key: first the default value by query, then every value by enumeration (so a
// set default value appears twice). Values are read whole whatever their size. A call that fails for another
// reason than "no default value" / "no more values" throws through checkRegistry rather than producing a
// record from data it did not get.
class RegValueIterator {
public:
    explicit RegValueIterator(HKEY key)
        : m_key(key) {}

    // The next record, or an empty one (no default value, or the end was reached; see atEnd()).
    RegValueRecord next();
    bool atEnd() const { return m_end; }

private:
    HKEY m_key;
    std::int64_t m_nextIndex = -1;
    bool m_end = false;
};

// Writes one record into an open key (the empty name sets the default value); failures throw through
// checkRegistry, malformed records throw std::runtime_error.
void applyRegValue(HKEY key, const RegValueRecord& record);
void applyRegValue(HKEY key, const SharedBytes& record);

} // namespace sb
