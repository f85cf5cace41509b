// Root names, registry entry texts, the registry failure text and the serialised value record.
#include "archive/reg_entry.h"

#include "common/text.h"

#include <boost/regex.hpp>

#include <array>
#include <stdexcept>

namespace sb {

namespace {

// Pairs each predefined root with the name used in entry texts. rootKeyName and rootKeyFromName
// both search this table, so for these five roots each function undoes the other.
struct RootName {
    HKEY root;
    const char* name;
};

constexpr std::array<RootName, 5> kRootNames{{
    {HKEY_CLASSES_ROOT, "HKEY_CLASSES_ROOT"},
    {HKEY_CURRENT_USER, "HKEY_CURRENT_USER"},
    {HKEY_LOCAL_MACHINE, "HKEY_LOCAL_MACHINE"},
    {HKEY_USERS, "HKEY_USERS"},
    {HKEY_CURRENT_CONFIG, "HKEY_CURRENT_CONFIG"},
}};

// The script interface numbers the roots in this order.
constexpr std::array<HKEY, 5> kRootsByIndex{HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_USERS,
                                            HKEY_CURRENT_CONFIG};

// Reads four bytes as little-endian whatever the host's byte order; putLe32 writes the same
// layout.
std::uint32_t getLe32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void putLe32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}

} // namespace

std::string rootKeyName(HKEY root) {
    for (const auto& entry : kRootNames)
        if (entry.root == root)
            return entry.name;
    // openRegKeyForWrite tests for this text to refuse handles that are not roots. Because it is
    // not a root name, an entry formatted with it parses back as HKEY_CURRENT_USER.
    return "(err)";
}

HKEY rootKeyFromName(const std::string& name) {
    for (const auto& entry : kRootNames)
        if (name == entry.name)
            return entry.root;
    // Unknown names fall back here rather than failing. This includes the empty name and case
    // variants such as "hkey_users".
    return HKEY_CURRENT_USER;
}

HKEY rootKeyFromIndex(std::int64_t index) {
    // Both negative and too-large indexes are refused. Casting the size keeps the comparison
    // signed.
    if (index < 0 || index >= static_cast<std::int64_t>(kRootsByIndex.size()))
        return HKEY_NULL;
    return kRootsByIndex[static_cast<std::size_t>(index)];
}

std::string formatRegEntry(HKEY root, const std::string& path) {
    return rootKeyName(root) + ";" + path;
}

std::string formatRegEntry(const RegKeyRef& ref) {
    return formatRegEntry(ref.root, ref.path);
}

std::optional<RegKeyRef> parseRegEntry(const std::string& text) {
    // The lazy first group stops at the first ";" and the second group takes the rest, semicolons
    // included: "HKEY_USERS;a;b" gives HKEY_USERS with path "a;b". The pattern is built once and
    // shared by all calls.
    static const boost::regex pattern("^(.*?);(.*)$");
    boost::smatch match;
    if (!boost::regex_match(text, match, pattern))
        return std::nullopt;
    return RegKeyRef{rootKeyFromName(match[1].str()), match[2].str()};
}

bool parseRegEntry(const std::string& text, RegKeyRef* out) {
    auto parsed = parseRegEntry(text);
    if (!parsed)
        return false;
    // out may be null when only the syntax is being checked.
    if (out)
        *out = std::move(*parsed);
    return true;
}

std::string joinRegPath(const std::string& parent, const std::string& name) {
    if (parent.empty())
        return name;
    // Both "Software\" and "Software" joined with "X" give "Software\X".
    if (parent.back() == '\\')
        return parent + name;
    return parent + "\\" + name;
}

std::string registryFailureText(LSTATUS code) {
    return "Registry failed, err=" + std::to_string(code);
}

void checkRegistry(LSTATUS code) {
    if (code != ERROR_SUCCESS)
        throw std::runtime_error(registryFailureText(code));
}

RegKey openRegKeyForWrite(HKEY root, const std::string& path) {
    // The root comes from stored data (an archive row, a settings file): only the five roots are accepted, so a
    // damaged value can never reach some other key this process has open.
    if (rootKeyName(root) == "(err)")
        checkRegistry(ERROR_INVALID_HANDLE);
    RegKey key;
    // An existing key is opened as it is. Creating is tried only when the open fails, and only a
    // failed create throws.
    if (regOpenKey(root, path, key.put()) == ERROR_SUCCESS)
        return key;
    checkRegistry(regCreateKey(root, path, key.put()));
    return key;
}

RegValueRecord::RegValueRecord(const std::string& name, std::uint32_t type, const std::uint8_t* data,
                               std::size_t size) {
    const std::vector<std::uint8_t> nameBytes = utf8ToUtf16LeBytes(name);
    // The name and data lengths are written into 32-bit fields, so larger values are refused
    // before any buffer is made.
    if (nameBytes.size() > 0xFFFFFFFFu || size > 0xFFFFFFFFu - 12 - nameBytes.size())
        throw std::runtime_error("Registry value is too large to store!");
    m_nameLength = nameBytes.size();
    m_dataLength = size;
    // For example, name "A" (2 UTF-16LE bytes) with 4 data bytes gives 18 bytes. The name length
    // sits at 0, the name at 4, the type at 6, the data length at 10 and the data at 14.
    m_bytes = SharedBytes(12 + m_nameLength + m_dataLength);
    std::uint8_t* p = m_bytes.data();
    putLe32(p, static_cast<std::uint32_t>(m_nameLength));
    std::copy(nameBytes.begin(), nameBytes.end(), p + 4);
    putLe32(p + 4 + m_nameLength, type);
    putLe32(p + 8 + m_nameLength, static_cast<std::uint32_t>(m_dataLength));
    // An empty value may come with a null data pointer, so the copy is skipped for size zero.
    if (size)
        std::copy(data, data + size, p + 12 + m_nameLength);
}

RegValueRecord::RegValueRecord(const std::string& name, std::uint32_t type, const std::vector<std::uint8_t>& data)
    : RegValueRecord(name, type, data.data(), data.size()) {}

RegValueRecord RegValueRecord::fromBytes(const SharedBytes& bytes) {
    const std::size_t size = bytes.size();
    const std::uint8_t* p = bytes.data();
    if (size < 12)
        throw std::runtime_error("Damaged registry value record: shorter than its header!");
    // n and d are widened to 64 bits so that 12 + n + d cannot wrap. An odd n cannot hold whole
    // UTF-16 units, and n ≤ size − 12 keeps the type and data-length fields inside the blob before
    // they are read.
    const std::uint64_t n = getLe32(p);
    if (n % 2 != 0 || n > size - 12)
        throw std::runtime_error("Damaged registry value record: its name length does not fit!");
    const std::uint64_t d = getLe32(p + 8 + n);
    // The lengths must cover the blob exactly. With n = 2, an 18-byte blob needs d = 4; d = 5
    // would claim 19 bytes and is refused.
    if (12 + n + d != size)
        throw std::runtime_error("Damaged registry value record: its data length does not fit!");
    RegValueRecord record;
    // The record shares the caller's buffer instead of copying it. The offsets are checked once
    // here, so the accessors read without checking again.
    record.m_bytes = bytes;
    record.m_nameLength = static_cast<std::size_t>(n);
    record.m_dataLength = static_cast<std::size_t>(d);
    return record;
}

std::vector<std::uint8_t> RegValueRecord::nameUtf16Le() const {
    if (empty())
        return {};
    const std::uint8_t* p = m_bytes.data() + 4;
    return {p, p + m_nameLength};
}

std::string RegValueRecord::name() const {
    if (empty())
        return {};
    // The name ends at its first zero code unit, as a zero-terminated wide string would.
    const std::uint8_t* p = m_bytes.data() + 4;
    std::size_t units = 0;
    // For example, the bytes of "A" followed by a zero unit (n = 4) stop after one unit and give
    // "A".
    while (units * 2 < m_nameLength && (p[units * 2] != 0 || p[units * 2 + 1] != 0))
        ++units;
    return utf16LeBytesToUtf8(p, units * 2);
}

std::uint32_t RegValueRecord::type() const {
    return empty() ? 0 : getLe32(m_bytes.data() + 4 + m_nameLength);
}

const std::uint8_t* RegValueRecord::data() const {
    return empty() ? nullptr : m_bytes.data() + 12 + m_nameLength;
}

std::size_t RegValueRecord::dataSize() const {
    // This is zero for an empty record, because the default constructor leaves m_dataLength at
    // zero.
    return m_dataLength;
}

RegValueRecord RegValueIterator::next() {
    if (m_end)
        return {};
    std::string name;
    std::uint32_t type = 0;
    std::vector<std::uint8_t> data;
    // A negative index means the default value has not been asked for yet. It is queried by the
    // empty name, and enumeration then begins at index 0.
    if (m_nextIndex < 0) {
        m_nextIndex = 0;
        const LSTATUS status = regQueryValue(m_key, std::string(), &type, &data);
        // A key with no default value yields an empty record but does not end the iteration, so a
        // caller looping on atEnd() goes on to the enumerated values.
        if (status == ERROR_FILE_NOT_FOUND)
            return {};
        checkRegistry(status);
        return RegValueRecord(std::string(), type, data);
    }
    const LSTATUS status = regEnumValue(m_key, static_cast<std::uint32_t>(m_nextIndex), &name, &type, &data);
    // The index advances even when the call failed.
    ++m_nextIndex;
    if (status == ERROR_NO_MORE_ITEMS) {
        m_end = true;
        return {};
    }
    // Any other failure marks the end before throwing, so a caller that catches and keeps looping
    // on atEnd() stops instead of retrying the same index.
    if (status != ERROR_SUCCESS)
        m_end = true;
    checkRegistry(status);
    return RegValueRecord(name, type, data);
}

void applyRegValue(HKEY key, const RegValueRecord& record) {
    if (record.empty())
        throw std::runtime_error("Damaged registry value record: it is empty!");
    checkRegistry(regSetValue(key, record.name(), record.type(), record.data(), record.dataSize()));
}

void applyRegValue(HKEY key, const SharedBytes& record) {
    applyRegValue(key, RegValueRecord::fromBytes(record));
}

} // namespace sb
