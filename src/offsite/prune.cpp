/*
 * Plans and carries out the removal of the archives a KeepRule does not keep. planPrune turns a
 * listing into decisions, and removeUnkept walks them and deletes through a callback. pruneFolder
 * joins the two for a local folder, with a callback that checks each file again before unlink.
 */
#include "offsite/prune.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace sb {

std::string logNameOf(const std::string& archiveName) {
    // archiveName must end in the three-character ".bk", as every stamp name does.
    return archiveName.substr(0, archiveName.size() - 3) + ".log";
}

std::vector<PruneDecision> planPrune(const std::vector<HistoryEntry>& entries, const KeepRule& rule) {
    std::vector<PruneDecision> decisions;
    std::vector<StampTime> stamps;
    for (const HistoryEntry& e : entries) {
        // decisions and stamps grow together, so kept[i] and reasons[i] belong to decisions[i], in
        // the order of entries.
        if (!e.archive)
            continue;
        PruneDecision d;
        d.name = e.name;
        d.time = e.time;
        d.size = e.size;
        d.hasLog = e.hasLog;
        decisions.push_back(d);
        stamps.push_back(e.time);
    }
    std::vector<std::string> reasons;
    const std::vector<bool> kept = keptByRule(stamps, rule, &reasons);
    for (std::size_t i = 0; i < decisions.size(); ++i) {
        decisions[i].keep = kept[i];
        decisions[i].reason = reasons[i];
    }
    return decisions;
}

void removeUnkept(PruneResult& result, const RemoveFile& remove) {
    for (const PruneDecision& d : result.decisions) {
        if (d.keep)
            continue;
        // The archive goes first; a break after a refusal or a throw leaves its log in place.
        for (const bool isLog : {false, true}) {
            const std::string name = isLog ? logNameOf(d.name) : d.name;
            try {
                if (!remove(d, name, isLog))
                    break;
                result.removed.push_back(name);
            } catch (const std::exception& e) {
                result.failures.push_back(name + ": " + e.what());
                break;
            }
        }
    }
}

PruneResult pruneFolder(const std::string& folder, const KeepRule& rule, bool dryRun, const StampNames& names) {
    PruneResult result;
    // Content is not read, because only the archive flag is needed to plan.
    result.decisions = planPrune(listHistory(folder, false, names), rule);
    if (dryRun)
        return result;
    // Adds a separator only when the folder does not already end in one.
    const std::string base = folder.empty() || folder.back() == '/' ? folder : folder + "/";
    removeUnkept(result, [&](const PruneDecision&, const std::string& name, bool isLog) {
        const std::string path = base + name;
        if (isLog) {
            struct stat st {};
            // A missing log, or one that is not a regular file, is left alone without a failure.
            if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
                return false;
        } else if (!holdsArchive(path)) {
            // What was an archive when the folder was listed must still be one now.
            result.failures.push_back(name + ": no longer an archive; left alone");
            return false;
        }
        // The throw reaches removeUnkept, which records it as "name: message".
        if (::unlink(path.c_str()) != 0)
            throw std::runtime_error(std::strerror(errno));
        return true;
    });
    return result;
}

} // namespace sb
