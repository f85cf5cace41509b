// The scheduler's item list as a program that configures the service holds it: paths and registry keys, each
// with the application it belongs to, in the order they will be sent. The Items page and the command line both
// build it from the service's reply and from profiles and custom items, and replace the service's list with it
// by the same lines, so the two cannot drift apart.
#pragma once

#include "scheduler_protocol/commands.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace sb {
struct CustomItems;
struct Profile;
} // namespace sb

namespace x {

// The application name custom items travel under in the scheduler's list (archives call them "Custom items").
inline constexpr const char* custom_item_app = "Custom item";

struct list_item {
    bool is_path = true;
    std::string item; // a path, a registry key as root name ";" key path, or a profile's name
    std::string app;  // for a profile item, the profile's name too
    // For a registry item the service sent whose root is none of the five, the text as it came: item and app are
    // read as parse_reg_item reads them, which puts the key under HKEY_CURRENT_USER, where nobody chose it.
    std::optional<std::string> unknown_root_text;
    // A profile, kept by name: the service runs the profile scripts at each run to learn what it holds.
    bool is_profile = false;

    bool operator==(const list_item&) const = default;
};

// The text a "path" or "reg" line carries: the item, "|", the application name; a "profile" line carries the
// profile's name alone.
std::string item_value(const list_item& item);

// The item a "ret:path", "ret:reg" or "ret:profile" command of the service's reply stands for.
list_item received_item(const command& cmd);

// Why the item cannot travel as one line (see item_send_problem), or nothing.
std::optional<std::string> send_problem(const list_item& item);

// The item that stands for a profile by its name.
list_item profile_item(const std::string& name);
// Appends what a profile stands for today: each of its paths with its references expanded, then each registry
// key, all under the profile's name.
void append_profile_items(std::vector<list_item>& out, const sb::Profile& profile);
// The same for the custom items, under custom_item_app.
void append_custom_items(std::vector<list_item>& out, const sb::CustomItems& items);

class item_list {
public:
    const std::vector<list_item>& items() const { return m_items; }
    std::size_t size() const { return m_items.size(); }
    bool empty() const { return m_items.empty(); }
    const list_item& operator[](std::size_t row) const { return m_items[row]; }

    // Appends the item as it is, as the service's own list may hold the same text twice.
    void append(list_item item);
    // Appends the item unless an item of its kind with its text is listed already; false when it was.
    bool add(list_item item);
    // Adds each item that can be sent (as add does) and leaves out the others; their problems, in order.
    std::vector<std::string> add_sendable(const std::vector<list_item>& items);
    // Removes one row; a row out of range is ignored.
    void remove(std::size_t row);
    void clear() { m_items.clear(); }

    // The first item's send problem, or nothing.
    std::optional<std::string> send_problem() const;
    // The lines that replace the service's list with this one: request:req_clr_str, then a set line per item.
    std::vector<std::string> replace_lines() const;

private:
    std::vector<list_item> m_items;
};

} // namespace x
