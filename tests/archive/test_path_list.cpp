// The compact path list: every path comes back as it went in, whatever folders, tags and odd names it holds, also
// after entries were left out.
#include "archive/path_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sb {
namespace {

// One listed entry: the tag passed to add and the path text expected back.
struct Listed {
    std::int64_t tag;
    std::string path;
};

// Covers one path under two tags, an exact repeat, an empty path, a relative one, the root, a
// trailing slash and paths sharing long leading folders.
const std::vector<Listed> kPaths = {
    {1, "/home/u/a.txt"},
    {1, "/home/u/b.txt"},
    {2, "/home/u/b.txt"},
    {2, "/home/u/sub/c"},
    {2, "/home/u/d"},
    {2, "relative"},
    {2, ""},
    {3, "/"},
    {3, "/x"},
    {3, "/home/u/dir/"},
    {3, "/home/u/dir/"},
    {3, "/home/u/a.txt"},
    {1, "a/b/c/d/e/f"},
    {1, "a/b/c/d/e/g"},
};

// For each index this checks the text, the tag, a match by equals, no match for the same text plus
// one character, and a stored hash equal to hashOf of the text.
void expectHolds(const PathList& list, const std::vector<Listed>& paths) {
    ASSERT_EQ(list.size(), paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
        EXPECT_EQ(list.path(i), paths[i].path) << i;
        EXPECT_EQ(list.tag(i), paths[i].tag) << i;
        EXPECT_TRUE(list.equals(i, paths[i].path)) << i;
        EXPECT_FALSE(list.equals(i, paths[i].path + "x")) << i;
        EXPECT_EQ(list.hashAt(i), PathList::hashOf(paths[i].path)) << i;
    }
}

TEST(PathList, EveryPathComesBackAsItWentIn) {
    PathList list;
    for (const Listed& listed : kPaths)
        list.add(listed.tag, listed.path);
    expectHolds(list, kPaths);
    // equals looks only at the entry at the given index, and a text missing one slash of the
    // stored path does not match it.
    EXPECT_FALSE(list.equals(0, "/home/u/b.txt"));
    EXPECT_FALSE(list.equals(1, "/home/ub.txt"));
}

TEST(PathList, EntriesLeftOutTakeNothingOfTheOthersWithThem) {
    // Step 1 keeps every entry, 2 every other one and 3 every third.
    for (std::size_t step : {1u, 2u, 3u}) {
        PathList list;
        for (const Listed& listed : kPaths)
            list.add(listed.tag, listed.path);
        std::vector<Listed> left;
        std::vector<std::size_t> seen;
        list.keepIf([&](std::size_t i) {
            seen.push_back(i);
            const bool keep = i % step == 0;
            if (keep)
                left.push_back(kPaths[i]);
            return keep;
        });
        // keepIf must ask about each original index exactly once, in ascending order.
        ASSERT_EQ(seen.size(), kPaths.size());
        for (std::size_t i = 0; i < seen.size(); ++i)
            EXPECT_EQ(seen[i], i);
        expectHolds(list, left);
        // The list goes on taking paths after the gap.
        list.add(9, "/home/u/new");
        left.push_back({9, "/home/u/new"});
        expectHolds(list, left);
    }
}

} // namespace
} // namespace sb
