// Pruning a folder of time-stamped archives by a keep rule (keep_rule.h). Only files whose names are our time
// stamps (archive_history.h: the scheduled names and the wizard's automatic ones, mixed and ordered by their
// time) and whose content is an archive take part: anything else in the folder, a stamp-named file that holds
// no archive included, is neither counted nor touched. A removed archive takes its "<stamp>.log" with it.
#pragma once

#include "offsite/archive_history.h"
#include "offsite/keep_rule.h"

#include <functional>
#include <string>
#include <vector>

namespace sb {

struct PruneDecision {
    std::string name; // "2013-1-5_9-3-7.bk"
    StampTime time;
    std::uint64_t size = 0;
    bool keep = false;
    std::string reason; // why it is kept ("daily, weekly"); empty for an archive that goes
    bool hasLog = false;
};

// Oldest first, one decision per archive among entries (entries that hold no archive are left out).
std::vector<PruneDecision> planPrune(const std::vector<HistoryEntry>& entries, const KeepRule& rule);

struct PruneResult {
    std::vector<PruneDecision> decisions;
    std::vector<std::string> removed;  // file names removed (archives and their logs)
    std::vector<std::string> failures; // "name: reason" for what could not be removed
};

// Applies the rule to the archives of folder named as names says (nothing is removed with dryRun). Each archive
// is checked again just before it is removed. Throws std::runtime_error when the folder cannot be read.
PruneResult pruneFolder(const std::string& folder, const KeepRule& rule, bool dryRun, const StampNames& names = {});

// Removes every archive the decisions do not keep, then its log, through remove(decision, name, isLog), noting
// each removed name in result.removed and each failure (remove threw) as "name: reason". remove returns false
// when it left the file alone on purpose (an archive that is no longer one, a log that is not there). A log goes
// only after its archive went.
using RemoveFile = std::function<bool(const PruneDecision& decision, const std::string& name, bool isLog)>;
void removeUnkept(PruneResult& result, const RemoveFile& remove);

// The log name of an archive name: "2013-1-5_9-3-7.bk" gives "2013-1-5_9-3-7.log", "Docs_20130105_090307.bk"
// gives "Docs_20130105_090307.log".
std::string logNameOf(const std::string& archiveName);

} // namespace sb
