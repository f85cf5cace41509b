// The scheduler item list without a window or a connection: what profiles and custom items expand into, how rows
// are added once, what the service's reply reads as, and the exact lines that replace the service's list.
#include "scheduler_protocol/item_list.h"

#include "backup/custom_items.h"
#include "backup/items.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace {

using x::list_item;
using Lines = std::vector<std::string>;

list_item path(std::string item, std::string app) {
    return {true, std::move(item), std::move(app)};
}

list_item reg(std::string item, std::string app) {
    return {false, std::move(item), std::move(app)};
}

TEST(ItemList, ProfilesAndCustomItemsExpandToPathsThenKeys) {
    sb::test::ScopedEnv home("HOME", "/home/tester");
    const sb::Profile profile{"Docs",
                              "",
                              "",
                              {"%USERPROFILE%/docs", "/srv/%UNKNOWN%"},
                              {{sb::HKEY_CURRENT_USER, "Software\\Docs"}, {sb::HKEY_LOCAL_MACHINE, "Software\\X"}}};
    sb::CustomItems custom;
    custom.regs = {{sb::HKEY_CURRENT_USER, "Software\\Foo"}};
    custom.paths = {"%USERPROFILE%/notes"};

    std::vector<list_item> items;
    x::append_profile_items(items, profile);
    x::append_custom_items(items, custom);
    EXPECT_EQ(items, (std::vector<list_item>{
                         path("/home/tester/docs", "Docs"),
                         path("/srv/%UNKNOWN%", "Docs"),
                         reg("HKEY_CURRENT_USER;Software\\Docs", "Docs"),
                         reg("HKEY_LOCAL_MACHINE;Software\\X", "Docs"),
                         path("/home/tester/notes", "Custom item"),
                         reg("HKEY_CURRENT_USER;Software\\Foo", "Custom item"),
                     }));
}

// Rows are told apart by their item text alone: the same path under another application, or as another kind,
// is not added again. The service's own reply is kept as it is, repeats included.
TEST(ItemList, AddsEachItemTextOnceButAppendsTheReplyAsItIs) {
    x::item_list list;
    EXPECT_TRUE(list.add(path("/a", "A")));
    EXPECT_TRUE(list.add(reg("HKEY_CURRENT_USER;Software\\A", "A")));
    EXPECT_FALSE(list.add(path("/a", "B")));
    EXPECT_FALSE(list.add(reg("/a", "A")));
    list.append(path("/a", "A"));
    EXPECT_EQ(list.items(),
              (std::vector<list_item>{path("/a", "A"), reg("HKEY_CURRENT_USER;Software\\A", "A"), path("/a", "A")}));

    list.remove(1);
    list.remove(7);
    EXPECT_EQ(list.items(), (std::vector<list_item>{path("/a", "A"), path("/a", "A")}));
    list.clear();
    EXPECT_TRUE(list.empty());
}

TEST(ItemList, LeavesOutWhatCannotBeSentAndNamesEachInOrder) {
    x::item_list list;
    list.add(path("/kept", "Docs"));
    const std::vector<std::string> refused = list.add_sendable({
        path("/kept", "Other"),
        path("/a\nrequest:req_reset", "Docs"),
        path("/new", "Bad|Name"),
        reg("HKEY_CURRENT_USER;Software\\R", "Docs"),
        path("/new", "Docs"),
        path("/b", "App\r"),
    });
    EXPECT_EQ(refused,
              (std::vector<std::string>{
                  "\"/a\nrequest:req_reset\" holds a line break, which the scheduler service cannot receive.",
                  "The application name \"Bad|Name\" holds \"|\", which the scheduler service cannot tell apart from "
                  "the separator before it.",
                  "The application name \"App\r\" holds a line break, which the scheduler service cannot receive.",
              }));
    EXPECT_EQ(list.items(), (std::vector<list_item>{path("/kept", "Docs"), reg("HKEY_CURRENT_USER;Software\\R", "Docs"),
                                                    path("/new", "Docs")}));
    EXPECT_EQ(list.send_problem(), std::nullopt);

    // A list received from the service may hold what could not be sent back; the first such item is named.
    list.append(path("/c", "A|B"));
    list.append(path("/d\n", "A"));
    EXPECT_EQ(list.send_problem(), x::send_problem(path("/c", "A|B")));
}

TEST(ItemList, ReplacesTheServiceListWithClearThenOneSetLinePerItem) {
    x::item_list list;
    EXPECT_EQ(list.replace_lines(), Lines{"request:req_clr_str"});
    list.add(path("/data/notes", "Notes"));
    list.add(reg("HKEY_CURRENT_USER;Software\\Z", "Registry"));
    list.add(path("C:\\a|b", "Custom item"));
    // A profile travels by its name alone, and is listed once; a path of the same text is another item.
    EXPECT_TRUE(list.add(x::profile_item("Mozilla Firefox")));
    EXPECT_FALSE(list.add(x::profile_item("Mozilla Firefox")));
    EXPECT_TRUE(list.add(path("Mozilla Firefox", "Custom item")));
    EXPECT_EQ(
        list.replace_lines(),
        (Lines{"request:req_clr_str", "set:path=/data/notes|Notes", "set:reg=HKEY_CURRENT_USER;Software\\Z|Registry",
               "set:path=C:\\a|b|Custom item", "set:profile=Mozilla Firefox", "set:path=Mozilla Firefox|Custom item"}));
    // "|" is no separator in a profile line; a line break still cannot travel.
    EXPECT_FALSE(x::send_problem(x::profile_item("A|B")));
    EXPECT_TRUE(x::send_problem(x::profile_item("A\nB")));
}

struct ReplyCase {
    std::string line;
    list_item item;
};

class ItemListReply : public ::testing::TestWithParam<ReplyCase> {};

// Each row of the service's reply reads as one item whose value is the text the service sent, so sending the
// list back leaves every row as it was.
TEST_P(ItemListReply, ReadsAsOneItemWithTheTextSent) {
    const ReplyCase& c = GetParam();
    const auto cmd = x::create_command(c.line);
    const list_item item = x::received_item(*cmd);
    EXPECT_EQ(item, c.item);
    EXPECT_EQ(x::item_value(item), x::split_command_line(c.line).value);
}

INSTANTIATE_TEST_SUITE_P(Lines, ItemListReply,
                         ::testing::Values(ReplyCase{"ret:path=/data/notes|Notes", path("/data/notes", "Notes")},
                                           ReplyCase{"ret:path=C:\\a|b|Custom item", path("C:\\a|b", "Custom item")},
                                           ReplyCase{"ret:path=/no/app|", path("/no/app", "")},
                                           ReplyCase{"ret:reg=HKEY_CURRENT_USER;Software\\Z|Registry",
                                                     reg("HKEY_CURRENT_USER;Software\\Z", "Registry")},
                                           ReplyCase{"ret:reg=HKEY_USERS;a;b|x|App", reg("HKEY_USERS;a;b|x", "App")},
                                           ReplyCase{"ret:profile=Mozilla Firefox", x::profile_item("Mozilla Firefox")},
                                           ReplyCase{"ret:profile=A|B", x::profile_item("A|B")}));

// A root that is none of the five reads as HKEY_CURRENT_USER; the text as sent is kept beside it, so a program can
// show the row as the service holds it and refuse to send the other key back.
TEST(ItemList, KeepsTheTextOfAnItemWithAnUnknownRoot) {
    for (const std::string text : {"(err);Software|Bad", "hkey_current_user;Software|Bad", "Software|Bad"}) {
        const auto item = x::received_item(*x::create_command("ret:reg=" + text));
        EXPECT_EQ(item.unknown_root_text, text);
        EXPECT_FALSE(item.is_path);
    }
    EXPECT_EQ(x::received_item(*x::create_command("ret:reg=(err);Software|Bad")),
              (list_item{false, "HKEY_CURRENT_USER;Software", "Bad", "(err);Software|Bad"}));
}

} // namespace
