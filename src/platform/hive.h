// One registry hive file in memory: the tree of keys with their values, read from and written to Wine's
// registry text format. Keys nobody changed are written back with exactly the text they were read with, so
// what this code does not interpret (header lines, "#time", "#class", "#link", comments) and the order of the
// keys survive; changed and new keys are written the way Wine writes them.
//
// This class knows nothing about files on disk, locking or handles; registry.cpp adds those.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace sb::hive {

// Case folding for registry names: names compare equal when their folded forms are equal, and subkeys sort
// by their folded form (upper case, as Wine and Windows do, so "_" sorts after letters).
char16_t foldUnit(char16_t c);
std::u16string foldName(std::u16string_view name);

// The deepest key path the registry holds, as on Windows; it also keeps a hostile file from nesting keys
// deep enough to exhaust the stack when the tree is freed.
inline constexpr std::size_t kMaxKeyDepth = 512;

struct Value {
    std::u16string name;
    std::u16string folded;
    std::uint32_t type = 0;
    std::vector<std::uint8_t> data;
};

struct Key {
    std::u16string name;
    std::u16string folded;
    Key* parent = nullptr;
    std::vector<std::unique_ptr<Key>> children; // sorted by folded name
    std::vector<Value> values;                  // in creation order

    // How the key looked in the file.
    bool hasSection = false;       // had its own "[...]" section
    std::int64_t fileOrder = -1;   // position of that section among the file's sections
    std::string stamp;             // text after "]" on the section line (" <unix time>")
    std::vector<std::string> meta; // "#time=", "#class=", "#link", comment lines, in file order
    std::string rawText;           // the section's text as read, used while the key is unchanged
    bool dirty = true;

    Key* findChild(std::u16string_view name) const;
    // Returns the existing child or a new empty one.
    Key* childFor(std::u16string_view name);
    bool removeChild(std::u16string_view name);
    Value* findValue(std::u16string_view name);
    // Marks the key changed and gives it a fresh modification time.
    void touch();
};

struct ParseResult {
    bool ok = true;
    std::size_t badLine = 0; // 1-based line number where reading stopped
    std::string reason;
};

class Hive {
public:
    Hive();

    // Replaces the content with the parsed text. Reading stops at the first line that is not well-formed;
    // everything before it is kept and the result says where and why.
    ParseResult parse(std::string_view text);
    // The whole file text.
    std::string format() const;
    // A fresh file for one of the standard hives ("relative to" names the hive's place in Wine's tree).
    void setPreamble(std::string preamble) { m_preamble = std::move(preamble); }
    const std::string& preamble() const { return m_preamble; }

    Key& root() { return *m_root; }
    const Key& root() const { return *m_root; }

    // Finds a key by its path components (empty = root); null when missing.
    Key* find(const std::vector<std::u16string>& path) const;
    // Finds or creates the key (and its parents); reports through created whether anything was added.
    Key* create(const std::vector<std::u16string>& path, bool* created);

private:
    std::unique_ptr<Key> m_root;
    std::string m_preamble;
};

// The standard preamble of a new hive file.
std::string standardPreamble(std::string_view relativeTo);

// The text of one value line as Wine writes it (without the line end).
std::string formatValue(const Value& value);
// The text of one section (header, meta lines, values), each line ending in "\n"; path is relative to the
// hive root.
std::string formatSection(const Key& key);
// Escapes a name or string for the file: Wine's escape rules, with the two extra characters that must be
// escaped in this position ("\"" for strings and value names, "[]" for key names).
std::string escapeText(std::u16string_view text, std::string_view extraEscapes);

} // namespace sb::hive
