// A list of paths held compactly (see path_list.h).
#include "archive/path_list.h"

#include <algorithm>
#include <limits>

namespace sb {

namespace {

// The start value that hashAt and hashOf both begin from, so hashing an entry in parts and hashing
// its whole path agree.
constexpr std::uint64_t kHashStart = 14695981039346656037ull;

// Folds the text into hash one byte at a time (xor, then multiply). Because the state is carried
// from byte to byte, hashing a folder and then carrying on with a name gives the same value as
// hashing their concatenation.
std::uint64_t hashOn(std::uint64_t hash, std::string_view text) {
    for (const char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    return hash;
}

} // namespace

void PathList::add(std::int64_t tag, std::string_view path) {
    // Splits after the last slash: "a/b/c.txt" gives folder "a/b/" and name "c.txt". A path with
    // no slash gets an empty folder, and "dir/" gets an empty name.
    const std::size_t slash = path.rfind('/');
    const std::size_t split = slash == std::string_view::npos ? 0 : slash + 1;
    add(tag, path.substr(0, split), path.substr(split));
}

void PathList::add(std::int64_t tag, std::string_view folder, std::string_view name) {
    // A folder's text would not fit a group's size field only for a path no file system takes; such a path gets
    // no folder of its own and is kept whole as its name.
    if (folder.size() > std::numeric_limits<std::uint32_t>::max()) {
        add(tag, {}, std::string(folder) + std::string(name));
        return;
    }
    // Only the last group is compared, so a folder that shows up again after another folder gets a
    // second copy of its text. Entries added folder by folder share one copy.
    if (m_groups.empty() || m_groups.back().tag != tag || folderOf(m_groups.back()) != folder) {
        m_groups.push_back(Group{m_names.size(), m_text.size(), static_cast<std::uint32_t>(folder.size()), tag});
        m_text.append(folder);
    }
    // The name's start is taken after any folder text has been appended, so a group's folder lies
    // directly before its first name.
    m_names.push_back(m_text.size());
    m_text.append(name);
}

void PathList::clear() {
    m_text.clear();
    m_names.clear();
    m_groups.clear();
}

void PathList::reserve(std::size_t entries, std::size_t nameBytes) {
    m_names.reserve(m_names.size() + entries);
    m_text.reserve(m_text.size() + nameBytes);
}

std::size_t PathList::groupOf(std::size_t index) const {
    // The last group that starts at or before index.
    const auto after = std::upper_bound(m_groups.begin(), m_groups.end(), index,
                                        [](std::size_t i, const Group& group) { return i < group.first; });
    // Requires index < size(). The first group always starts at entry 0, so the result is never
    // below zero. With groups starting at 0, 3 and 7, index 5 stops at the group starting at 7 and
    // returns 1.
    return static_cast<std::size_t>(after - m_groups.begin()) - 1;
}

std::string_view PathList::nameAt(std::size_t index) const {
    // The last entry's name runs to the end of m_text.
    std::uint64_t end = m_text.size();
    if (index + 1 < m_names.size()) {
        // The next entry's text starts with its folder when it begins a group.
        const std::size_t next = groupOf(index + 1);
        end = m_groups[next].first == index + 1 ? m_groups[next].folderStart : m_names[index + 1];
    }
    return std::string_view(m_text).substr(m_names[index], end - m_names[index]);
}

std::string PathList::path(std::size_t index) const {
    const std::string_view folder = folderOf(m_groups[groupOf(index)]);
    const std::string_view name = nameAt(index);
    std::string out;
    out.reserve(folder.size() + name.size());
    out.append(folder).append(name);
    return out;
}

bool PathList::equals(std::size_t index, std::string_view path) const {
    const std::string_view folder = folderOf(m_groups[groupOf(index)]);
    const std::string_view name = nameAt(index);
    // The lengths are compared first, then the folder and name parts are compared in place.
    return path.size() == folder.size() + name.size() && path.substr(0, folder.size()) == folder &&
           path.substr(folder.size()) == name;
}

std::uint64_t PathList::hashOf(std::string_view path) {
    return hashOn(kHashStart, path);
}

std::uint64_t PathList::hashAt(std::size_t index) const {
    // This continues the folder's hash with the name, which gives the same value as hashOf on the
    // joined path.
    return hashOn(hashOn(kHashStart, folderOf(m_groups[groupOf(index)])), nameAt(index));
}

void PathList::compact(const std::vector<bool>& kept) {
    PathList left;
    // The list is rebuilt through add, so kept entries with the same tag and folder merge into one
    // group when only removed entries stood between them. For example, groups (1,"a/"), (2,"b/"),
    // (1,"a/") become one group once the middle one is dropped.
    for (std::size_t g = 0; g < m_groups.size(); ++g) {
        const std::size_t end = g + 1 < m_groups.size() ? m_groups[g + 1].first : m_names.size();
        for (std::size_t i = m_groups[g].first; i < end; ++i)
            if (kept[i])
                left.add(m_groups[g].tag, folderOf(m_groups[g]), nameAt(i));
    }
    *this = std::move(left);
}

} // namespace sb
