// The process's one settings record and the text form of its items.
#include "scheduler_protocol/scheduler_settings.h"

#include "common/text.h"

namespace x {

void scheduler_settings::clear_fixed() {
    enable = false;
    type = 0;
    start_hour = 0;
    start_minute = 0;
    hours = 0;
    days = 0;
    week_days.fill(0);
    month_days.fill(0);
    output_folder.clear();
    incremental = false;
    after = {};
}

// clear_fixed runs first so that every field not named below ends at zero.
void scheduler_settings::reset_fixed_to_defaults() {
    clear_fixed();
    hours = 1;
    days = 1;
    week_days.fill(1);
    month_days.fill(1);
}

// The path, registry and profile lists are not compared, so records that differ only in their
// lists count as equal.
bool scheduler_settings::fixed_equals(const scheduler_settings& o) const {
    return enable == o.enable && type == o.type && start_hour == o.start_hour && start_minute == o.start_minute &&
           hours == o.hours && days == o.days && week_days == o.week_days && month_days == o.month_days &&
           output_folder == o.output_folder && incremental == o.incremental && after == o.after;
}

// A function-local static is built on the first call, and every later caller gets the same object.
scheduler_settings& settings() {
    static scheduler_settings record;
    return record;
}

bool output_folder_fits(const std::string& text) {
    // The text is measured in UTF-16 units, not bytes, and the strict "<" leaves one unit for the
    // terminator. So 10239 units fit and 10240 do not; a character outside the Basic Multilingual
    // Plane counts as two.
    return sb::utf8ToUtf16(text).size() < output_folder_units;
}

namespace {

// Splits at the last "|": the item text before, the application name after. Text without "|" gives nothing.
bool splitAtLastBar(const std::string& text, std::string* item, std::string* app) {
    // Splitting at the last bar lets the item hold "|" but not the app: "a|b|Mail" gives item
    // "a|b" and app "Mail".
    const auto bar = text.rfind('|');
    if (bar == std::string::npos)
        return false;
    *item = text.substr(0, bar);
    *app = text.substr(bar + 1);
    return true;
}

} // namespace

std::string path_item_text(const path_item& item) {
    return item.path + "|" + item.app;
}

std::string reg_item_text(const reg_item& item) {
    return sb::formatRegEntry(item.key) + "|" + item.app;
}

path_item parse_path_item(const std::string& text) {
    path_item item;
    if (!splitAtLastBar(text, &item.path, &item.app))
        return {};
    return item;
}

reg_item parse_reg_item(const std::string& text) {
    reg_item item;
    std::string keyText;
    if (!splitAtLastBar(text, &keyText, &item.app))
        return {};
    // A key text that parseRegEntry rejects leaves a default key but keeps the app.
    if (!sb::parseRegEntry(keyText, &item.key))
        item.key = sb::RegKeyRef{};
    return item;
}

std::optional<reg_item> parse_known_reg_item(const std::string& text) {
    reg_item item;
    std::string keyText;
    if (!splitAtLastBar(text, &keyText, &item.app))
        return std::nullopt;
    const auto semicolon = keyText.find(';');
    if (semicolon == std::string::npos)
        return std::nullopt;
    const std::string rootName = keyText.substr(0, semicolon);
    const sb::HKEY root = sb::rootKeyFromName(rootName);
    // The name must survive a round trip from name to root and back to name exactly, so any
    // spelling that rootKeyName would write differently is refused.
    if (sb::rootKeyName(root) != rootName)
        return std::nullopt;
    // The key path is everything after the first ";", so it may contain further semicolons.
    item.key = sb::RegKeyRef{root, keyText.substr(semicolon + 1)};
    return item;
}

} // namespace x
