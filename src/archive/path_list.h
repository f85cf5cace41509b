// A list of paths held compactly, for the lists a run keeps of every file it meets (a home can hold millions of
// small files): each entry keeps only its name, and the folder and the tag (a profile's id) it shares with the
// entries listed next to it are kept once for all of them. A path costs its name's bytes and eight more, instead
// of a string of its own with its whole text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sb {

class PathList {
public:
    void add(std::int64_t tag, std::string_view path);
    std::size_t size() const { return m_names.size(); }
    bool empty() const { return m_names.empty(); }
    void clear();
    // Room for entries more entries whose names take nameBytes in all.
    void reserve(std::size_t entries, std::size_t nameBytes);

    std::string path(std::size_t index) const;
    std::int64_t tag(std::size_t index) const { return m_groups[groupOf(index)].tag; }
    // Whether entry index is path, without building its text.
    bool equals(std::size_t index, std::string_view path) const;
    // The hash of path(index), the same as hashOf(path(index)).
    std::uint64_t hashAt(std::size_t index) const;
    static std::uint64_t hashOf(std::string_view path);

    // Keeps the entries for which keep(index) is true, in their order; keep sees every index once, in increasing
    // order, before any entry moves.
    template <typename Keep> void keepIf(Keep keep) {
        std::vector<bool> kept(size());
        bool all = true;
        for (std::size_t i = 0; i < kept.size(); ++i)
            all = (kept[i] = keep(i)) && all;
        if (!all)
            compact(kept);
    }

private:
    // A run of entries sharing one folder and tag, from entry first on.
    struct Group {
        std::size_t first = 0;
        std::uint64_t folderStart = 0;
        std::uint32_t folderSize = 0;
        std::int64_t tag = 0;
    };
    std::size_t groupOf(std::size_t index) const;
    std::string_view folderOf(const Group& group) const {
        return std::string_view(m_text).substr(group.folderStart, group.folderSize);
    }
    std::string_view nameAt(std::size_t index) const;
    void add(std::int64_t tag, std::string_view folder, std::string_view name);
    void compact(const std::vector<bool>& kept);

    std::string m_text;                 // folders and names, each where the one before it ends
    std::vector<std::uint64_t> m_names; // where each entry's name starts
    std::vector<Group> m_groups;
};

} // namespace sb
