// Which time-stamped archives a keep rule keeps. The rule is the one of the usual snapshot tools' prune
// commands: the archives are taken newest first, and
//   keep-last N    keeps the N newest archives;
//   keep-daily N   keeps the newest archive of each of the N newest days that have one;
//   keep-weekly N  the same for ISO weeks (Monday to Sunday);
//   keep-monthly N the same for calendar months.
// The rules are applied independently and an archive is kept when any rule keeps it; an archive kept by one rule
// also counts for the others (the newest archive of a day is that day's archive for keep-daily even when
// keep-last keeps it already). Days, weeks and months are those of the local time in the archive's name. The
// newest archive is always kept, whatever the rule.
#pragma once

#include "offsite/archive_history.h"

#include <string>
#include <vector>

namespace sb {

struct KeepRule {
    int last = 0;
    int daily = 0;
    int weekly = 0;
    int monthly = 0;

    // True when the rule keeps something beyond the newest archive; a rule of all zeros prunes nothing.
    bool any() const { return last > 0 || daily > 0 || weekly > 0 || monthly > 0; }
    // "last 3, daily 7, weekly 4, monthly 6", naming only the rules that are set.
    std::string text() const;
    bool operator==(const KeepRule&) const = default;
};

// For stamps in any order, whether each is kept (same index). Equal stamps count as one period each for
// keep-last. Why each was kept is put in reasons, when given ("last", "daily", ...; several joined by ", ").
std::vector<bool> keptByRule(const std::vector<StampTime>& stamps, const KeepRule& rule,
                             std::vector<std::string>* reasons = nullptr);

// The ISO week of a date as year * 100 + week (2013-12-30 is in week 1 of 2014: 201401).
int isoWeek(const StampTime& t);

} // namespace sb
