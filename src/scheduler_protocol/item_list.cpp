// The scheduler's item list: its rows, their expansion from profiles and custom items, and the lines that send it.
#include "scheduler_protocol/item_list.h"

#include "backup/custom_items.h"
#include "backup/items.h"
#include "common/env_path.h"
#include "scheduler_protocol/time_validation.h"

#include <algorithm>

namespace x {

namespace {

// Paths are sent expanded: the service runs with its own environment and expands nothing.
void append_items(std::vector<list_item>& out, const std::vector<std::string>& paths,
                  const std::vector<sb::RegKeyRef>& keys, const std::string& app) {
    // Every path of the batch is appended before any registry key, and all rows get the same app.
    // A path's references are expanded once, here, so the row keeps what they expanded to at this
    // moment.
    for (const std::string& path : paths)
        out.push_back({true, sb::EnvPath(path).expanded, app});
    for (const sb::RegKeyRef& key : keys)
        out.push_back({false, sb::formatRegEntry(key), app});
}

} // namespace

// For example, item "C:\a" with app "Mail" gives "C:\a|Mail", which parse_path_item splits back at
// the last "|". A profile sends only its name, since its app is the name again.
std::string item_value(const list_item& item) {
    return item.is_profile ? item.item : item.item + "|" + item.app;
}

// The braces fill is_path, item and app in declaration order, so is_profile has to be set
// afterwards. The result has is_path false and the name in both item and app.
list_item profile_item(const std::string& name) {
    list_item item{false, name, name};
    item.is_profile = true;
    return item;
}

list_item received_item(const command& cmd) {
    // Precondition: cmd is a path, reg or profile command, and all three hold a std::string value.
    const auto& text = static_cast<const command_tmpl<std::string>&>(cmd).value();
    if (cmd.name() == cmd_profile_desc::name)
        return profile_item(text);
    if (cmd.name() == cmd_path_desc::name) {
        path_item path = parse_path_item(text);
        return {true, std::move(path.path), std::move(path.app)};
    }
    // Any other name is read as a registry item. A key whose root is not recognised is still
    // listed as parse_reg_item reads it, and its received text is kept beside it.
    const reg_item reg = parse_reg_item(text);
    list_item item{false, sb::formatRegEntry(reg.key), reg.app};
    if (!parse_known_reg_item(text))
        item.unknown_root_text = text;
    return item;
}

std::optional<std::string> send_problem(const list_item& item) {
    // A profile line carries the name alone, so a "|" in it is no separator.
    if (item.is_profile)
        return item_send_problem(item.item, std::string());
    return item_send_problem(item.item, item.app);
}

void append_profile_items(std::vector<list_item>& out, const sb::Profile& profile) {
    append_items(out, profile.paths, profile.registry_keys, profile.name);
}

void append_custom_items(std::vector<list_item>& out, const sb::CustomItems& items) {
    append_items(out, items.paths, items.regs, custom_item_app);
}

void item_list::append(list_item item) {
    m_items.push_back(std::move(item));
}

// Duplicates are matched on text and the profile flag only; is_path and app are not compared. So
// "C:\a" under "Custom item" is refused when "C:\a" under "Mail" is listed.
bool item_list::add(list_item item) {
    const bool listed = std::any_of(m_items.begin(), m_items.end(), [&item](const list_item& row) {
        return row.item == item.item && row.is_profile == item.is_profile;
    });
    if (!listed)
        m_items.push_back(std::move(item));
    return !listed;
}

// Items refused by add because they are already listed do not appear in the returned problems.
std::vector<std::string> item_list::add_sendable(const std::vector<list_item>& items) {
    std::vector<std::string> refused;
    for (const list_item& item : items) {
        if (auto problem = x::send_problem(item))
            refused.push_back(std::move(*problem));
        else
            add(item);
    }
    return refused;
}

// The row is unsigned, so the one upper bound check covers every out-of-range value.
void item_list::remove(std::size_t row) {
    if (row < m_items.size())
        m_items.erase(m_items.begin() + static_cast<std::ptrdiff_t>(row));
}

std::optional<std::string> item_list::send_problem() const {
    for (const list_item& item : m_items) {
        if (auto problem = x::send_problem(item))
            return problem;
    }
    return std::nullopt;
}

// The clear request goes first so that the set lines rebuild the service's list from empty, in row
// order. An empty list gives that single line.
std::vector<std::string> item_list::replace_lines() const {
    std::vector<std::string> lines{make_request_line<cmd_request_clr_str>()};
    for (const list_item& item : m_items) {
        const std::string value = item_value(item);
        if (item.is_profile)
            lines.push_back(make_line<cmd_profile>(command_kind::set, value));
        else
            lines.push_back(item.is_path ? make_line<cmd_path>(command_kind::set, value)
                                         : make_line<cmd_reg>(command_kind::set, value));
    }
    return lines;
}

} // namespace x
