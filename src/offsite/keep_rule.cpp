/*
 * Decides which stamps a KeepRule keeps, and describes a rule in words. keptByRule sorts indices
 * newest first and then runs the same bucket walk once per rule, each rule with its own way of
 * naming a period. kept and reasons are shared across the walks, so a stamp kept by one rule still
 * uses up a period of another. isoWeek supplies the weekly period.
 */
#include "offsite/keep_rule.h"

#include <algorithm>
#include <functional>
#include <numeric>

namespace sb {

std::string KeepRule::text() const {
    std::string out;
    auto add = [&](const char* name, int n) {
        if (n <= 0)
            return;
        if (!out.empty())
            out += ", ";
        out += std::string(name) + " " + std::to_string(n);
    };
    add("last", last);
    add("daily", daily);
    add("weekly", weekly);
    add("monthly", monthly);
    return out.empty() ? "nothing" : out;
}

int isoWeek(const StampTime& t) {
    const std::int64_t day = t.dayNumber();
    // 1970-01-01 was a Thursday; 0 is Monday.
    const int weekday = static_cast<int>(((day + 3) % 7 + 7) % 7);
    // The week belongs to the year of its Thursday.
    const std::int64_t thursday = day - weekday + 3;
    // Year of that Thursday: step from an estimate.
    int year = t.year + 1;
    auto jan1 = [](int y) {
        StampTime s;
        s.year = y;
        s.month = 1;
        s.day = 1;
        return s.dayNumber();
    };
    while (jan1(year) > thursday)
        --year;
    const int week = static_cast<int>((thursday - jan1(year)) / 7) + 1;
    return year * 100 + week;
}

std::vector<bool> keptByRule(const std::vector<StampTime>& stamps, const KeepRule& rule,
                             std::vector<std::string>* reasons) {
    std::vector<bool> kept(stamps.size(), false);
    if (reasons)
        reasons->assign(stamps.size(), {});
    if (stamps.empty())
        return kept;
    std::vector<std::size_t> order(stamps.size());
    std::iota(order.begin(), order.end(), 0);
    // Newest first; among equal times the later index first, which is stable for the caller's order.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return stamps[a].key() > stamps[b].key(); });

    auto keepFor = [&](std::size_t index, const char* why) {
        kept[index] = true;
        if (reasons) {
            std::string& r = (*reasons)[index];
            r += (r.empty() ? "" : ", ") + std::string(why);
        }
    };
    auto applyBuckets = [&](int count, const char* why, const std::function<std::int64_t(const StampTime&)>& period) {
        bool first = true;
        std::int64_t last = 0;
        for (std::size_t index : order) {
            // Each new period keeps its first, and so its newest, stamp. Example with daily 2 and
            // stamps 01-05 18:00, 01-05 09:00, 01-04 20:00: the first and third are kept, and then
            // the walk stops.
            if (count <= 0)
                break;
            const std::int64_t p = period(stamps[index]);
            if (first || p != last) {
                keepFor(index, why);
                --count;
                last = p;
                first = false;
            }
        }
    };
    std::int64_t sequence = 0;
    // Each call returns a new number, so every stamp is a period of its own and keep-last keeps
    // the N newest.
    applyBuckets(rule.last, "last", [&](const StampTime&) { return sequence++; });
    applyBuckets(rule.daily, "daily", [](const StampTime& t) { return t.dayNumber(); });
    applyBuckets(rule.weekly, "weekly", [](const StampTime& t) { return static_cast<std::int64_t>(isoWeek(t)); });
    applyBuckets(rule.monthly, "monthly", [](const StampTime& t) { return std::int64_t{t.year} * 100 + t.month; });
    // order.front() is the newest stamp; it is kept even under a rule of all zeros.
    if (!kept[order.front()])
        keepFor(order.front(), "newest");
    return kept;
}

} // namespace sb
