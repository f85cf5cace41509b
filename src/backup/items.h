// The records of what a backup covers: profiles (what the profile scripts declare), and the concrete files and
// registry keys they expand into. Profiles are handed between threads as shared, read-only records.
#pragma once

#include "archive/path_list.h"
#include "archive/reg_entry.h"
#include "platform/reg_types.h"

#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace sb {

// A part of a declared folder that is left out: every file or folder below folder whose path relative to folder
// matches pattern, as a shell matches file names ("*", "?" and "[...]" never match a "/"; a leading "." is matched
// like any other character), together with everything below a folder that matches. The folder may hold %NAME%
// references.
struct PathExclude {
    std::string folder;
    std::string pattern;
};

// One backup profile. Paths may hold %NAME% references; the lists keep the order in which they were added.
struct Profile {
    std::string name; // shown to the user and stored as the profile's apps name
    std::string description;
    std::string icon; // file name in the icons folder
    std::vector<std::string> paths;
    std::vector<RegKeyRef> registry_keys;
    std::vector<PathExclude> excludes; // left out of the paths above
};

using ProfilePtr = std::shared_ptr<const Profile>;

// A profile together with the identifier the catalogue gave it; the backup job selects profiles by it.
struct NumberedProfile {
    std::int64_t id = 0;
    ProfilePtr profile;
};

// The catalogue's profiles in ascending identifier order, as the backup job takes them.
using ProfileList = std::vector<NumberedProfile>;

// One file to back up. app_id is the apps identifier it is stored under (0 where no archive is involved).
struct FileItem {
    std::int64_t app_id = 0;
    std::string path; // full path as found, references already expanded
};

// The files a run lists, kept compactly (see PathList): a run may list millions. Items come out as FileItem values.
class FileList {
public:
    FileList() = default;
    FileList(std::initializer_list<FileItem> items) {
        for (const FileItem& item : items)
            push_back(item);
    }
    FileList(const std::vector<FileItem>& items) {
        for (const FileItem& item : items)
            push_back(item);
    }

    void push_back(const FileItem& item) { m_paths.add(item.app_id, item.path); }
    void add(std::int64_t appId, std::string_view path) { m_paths.add(appId, path); }
    std::size_t size() const { return m_paths.size(); }
    bool empty() const { return m_paths.empty(); }
    void clear() { m_paths.clear(); }

    FileItem operator[](std::size_t index) const { return FileItem{m_paths.tag(index), m_paths.path(index)}; }
    FileItem at(std::size_t index) const {
        if (index >= size())
            throw std::out_of_range("FileList::at");
        return (*this)[index];
    }
    std::string path(std::size_t index) const { return m_paths.path(index); }
    std::int64_t appId(std::size_t index) const { return m_paths.tag(index); }
    // Keeps the items for which keep(index) is true (see PathList::keepIf).
    template <typename Keep> void keepIf(Keep keep) { m_paths.keepIf(keep); }

    class const_iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = FileItem;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = FileItem;

        const_iterator(const FileList& list, std::size_t index)
            : m_list(&list)
            , m_index(index) {}
        FileItem operator*() const { return (*m_list)[m_index]; }
        const_iterator& operator++() {
            ++m_index;
            return *this;
        }
        bool operator==(const const_iterator& other) const { return m_index == other.m_index; }
        bool operator!=(const const_iterator& other) const { return m_index != other.m_index; }

    private:
        const FileList* m_list;
        std::size_t m_index;
    };
    const_iterator begin() const { return {*this, 0}; }
    const_iterator end() const { return {*this, size()}; }

private:
    PathList m_paths;
};

// One registry key to back up.
struct RegItem {
    std::int64_t app_id = 0;
    HKEY root = HKEY_NULL;
    std::string key_path; // below root, without a leading backslash
};

} // namespace sb
