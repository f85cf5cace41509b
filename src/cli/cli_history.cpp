// stowbox-cli history and prune: the time-stamped archives of an output folder, and removing the ones a keep
// rule no longer names.
#include "cli/commands.h"
#include "cli/json_output.h"
#include "cli/offsite_cli.h"
#include "cli/options.h"

#include "common/text.h"
#include "common/util.h"
#include "offsite/archive_history.h"
#include "offsite/prune.h"
#include "offsite/remote_history.h"

#include <cstdio>
#include <filesystem>
#include <unistd.h>

namespace sb::cli {

namespace {

constexpr const char* kHistoryFooter =
    "Lists the archives of FOLDER whose names are the local start time of a scheduled run (2013-1-5_9-3-7.bk,\n"
    "or zero-padded) or the backup wizard's automatic names with its configured prefix before or after the time\n"
    "(Docs_2013-01-05_09-03-07.bk, 20130105_090307_Docs.bk), oldest first, ordered by that time. One\n"
    "tab-separated line per archive:\n"
    "  time (YYYY-MM-DD HH:MM:SS) <TAB> size in bytes <TAB> files <TAB> registry keys <TAB> profiles <TAB> path\n"
    "(profiles joined by \", \"). -H shows sizes as 1.5 KiB; --json prints one JSON array of {\"time\", \"name\",\n"
    "\"path\", \"size\", \"files\", \"registry\", \"profiles\", \"log\"} objects instead. A file with such a name "
    "that\n"
    "holds no archive is named on stderr and left out. FOLDER may be an rclone remote and path (REMOTE:PATH, as\n"
    "rclone config names it): each archive is then fetched into a private temporary file to be read, and removed.\n"
    "\n"
    "Exit status: 0 when the folder was listed, 2 when it cannot be read or for a usage error.";

// The exit statuses named here match runPrune: 2 for a usage error, a missing keep option or an
// unreadable folder, and 1 when any location reports failures.
constexpr const char* kPruneFooter =
    "Removes the archives of FOLDER that the keep rule does not name, with their .log files. Only files whose\n"
    "names are the time stamps of scheduled runs (2013-1-5_9-3-7.bk) or the backup wizard's automatic names with\n"
    "its configured prefix (Docs_2013-01-05_09-03-07.bk, 20130105_090307_Docs.bk) and that hold an archive take\n"
    "part; nothing else in the folder is touched, and the newest archive is always kept. The archives are taken newest "
    "first:\n"
    "--keep-last N keeps the N newest; --keep-daily N the newest archive of each of the N newest days that have\n"
    "one; --keep-weekly N the same for ISO weeks (Monday to Sunday), --keep-monthly N for calendar months. An\n"
    "archive is kept when any rule keeps it, and one archive can count for several rules. Days, weeks and months\n"
    "are those of the time in the name. --dry-run prints the decisions and removes nothing.\n"
    "FOLDER may be an rclone remote and path (REMOTE:PATH); --remote REMOTE:PATH prunes that remote folder with the\n"
    "same rule after FOLDER (a remote file takes part when its name is a time stamp and it starts as an archive).\n"
    "One line per archive: keep|remove <TAB> time <TAB> name <TAB> why it is kept.\n"
    "\n"
    "Exit status: 0 when everything the rule names was removed, 1 when something could not be removed, 2 when\n"
    "the folder cannot be read, no keep option was given, or for a usage error.";

// Adds ", " only once out already holds text, so {"Docs", "Mail"} gives "Docs, Mail" and an empty
// list gives "". A leading empty name adds no separator, so {"", "Mail"} gives "Mail".
std::string joinProfiles(const std::vector<std::string>& profiles) {
    std::string out;
    for (const std::string& p : profiles)
        out += (out.empty() ? "" : ", ") + p;
    return out;
}

// Binds the four counts straight into rule and checks only that each is non-negative; runPrune
// refuses the run afterwards when rule.any() is false.
void addKeepOptions(CLI::App& app, KeepRule& rule) {
    app.add_option("--keep-last", rule.last, "keep the N newest archives")->check(CLI::NonNegativeNumber);
    app.add_option("--keep-daily", rule.daily, "keep the newest archive of each of the last N days")
        ->check(CLI::NonNegativeNumber);
    app.add_option("--keep-weekly", rule.weekly, "keep the newest archive of each of the last N weeks")
        ->check(CLI::NonNegativeNumber);
    app.add_option("--keep-monthly", rule.monthly, "keep the newest archive of each of the last N months")
        ->check(CLI::NonNegativeNumber);
}

// Text mode prints each line as it goes. JSON mode collects every record and writes them in one
// piece after the loop, so --json output appears only once all entries are handled.
void printHistory(const std::vector<HistoryEntry>& entries, bool json, bool human) {
    Json records = Json::array();
    for (const HistoryEntry& e : entries) {
        // An entry whose file holds no archive is reported and skipped in both modes, so it never
        // reaches stdout.
        if (!e.archive) {
            std::fprintf(stderr, "stowbox-cli history: %s holds no archive; left out\n", oneLine(e.name).c_str());
            continue;
        }
        // An entry with an error text is still listed after this warning; the error itself goes
        // only to stderr.
        if (!e.error.empty())
            std::fprintf(stderr, "stowbox-cli history: %s: %s\n", oneLine(e.name).c_str(), oneLine(e.error).c_str());
        if (json) {
            Json profiles = Json::array();
            for (const std::string& p : e.profiles)
                profiles.push_back(Json::parse(jsonString(p)));
            records.push_back(Json{{"time", e.time.text()},
                                   {"name", Json::parse(jsonString(e.name))},
                                   {"path", Json::parse(jsonString(e.path))},
                                   {"size", e.size},
                                   {"files", e.files},
                                   {"registry", e.regs},
                                   {"profiles", profiles},
                                   {"log", e.hasLog}});
            continue;
        }
        // -H changes only the size column; the file and registry counts stay decimal and are cast
        // to long long to match %lld.
        const std::string size = human ? humanSize(e.size) : std::to_string(e.size);
        std::printf("%s\t%s\t%lld\t%lld\t%s\t%s\n", e.time.text().c_str(), size.c_str(),
                    static_cast<long long>(e.files), static_cast<long long>(e.regs),
                    oneLine(joinProfiles(e.profiles)).c_str(), oneLine(e.path).c_str());
    }
    if (json)
        std::fputs(jsonRecordLines(records).c_str(), stdout);
}

// Prints one line per decision, in the order the prune call returned them. The reason is printed
// as given, without oneLine.
void printPruneDecisions(const std::vector<PruneDecision>& decisions) {
    for (const PruneDecision& d : decisions)
        std::printf("%s\t%s\t%s\t%s\n", d.keep ? "keep" : "remove", d.time.text().c_str(), oneLine(d.name).c_str(),
                    d.reason.c_str());
}

} // namespace

// The callback captures status by reference, so status must outlive every call of it. The second
// argument is ignored and only the percentage is shown, e.g. "Fetching r:box/a.bk: 40%".
RcloneProgress terminalProgress(TerminalStatus& status, const std::string& what) {
    return [&status, what](int percent, const std::string&) {
        status.show(oneLine(what) + ": " + std::to_string(percent) + "%");
    };
}

// Returns nullptr and leaves archive untouched unless archive is in remote form and no local entry
// of that name exists; symlink_status makes even a dangling link count as local. Otherwise archive
// is rewritten to fetched->path(), the copy the returned object holds, so the caller keeps that
// object while it uses archive.
std::unique_ptr<FetchedFile> fetchRemoteArchive(std::string& archive) {
    std::error_code ec;
    if (!isRemoteLocation(archive) || std::filesystem::exists(std::filesystem::symlink_status(archive, ec)))
        return nullptr;
    // Passes whether stderr is a terminal.
    TerminalStatus status(::isatty(STDERR_FILENO) == 1);
    auto fetched = std::make_unique<FetchedFile>(archive, terminalProgress(status, "Fetching " + archive));
    // Clears the progress line once construction returns, before the caller prints anything.
    status.clear();
    archive = fetched->path();
    return fetched;
}

// Exit 2 covers usage errors from parseArgs and any exception while reading the configured name
// patterns or listing the folder. Once the folder is listed the exit is 0, even when entries were
// left out.
int runHistory(const Args& args) {
    std::string folder;
    bool json = false;
    bool human = false;
    auto app =
        makeApp("stowbox-cli history", "Lists the time-stamped archives of FOLDER, oldest first.", kHistoryFooter);
    app->add_flag("--json", json, "print JSON for scripts");
    app->add_flag("-H", human, "sizes a human reads (1.5 KiB)");
    app->add_option("FOLDER", folder, "the output folder of the scheduled runs")->required();
    // A status from parseArgs ends the command with that status; an empty optional means the
    // arguments were accepted.
    if (const auto status = parseArgs(*app, args))
        return *status;
    std::vector<HistoryEntry> entries;
    try {
        const StampNames names = StampNames::configured();
        // A FOLDER in REMOTE:PATH form is listed through rclone; anything else is listed as a
        // local folder.
        entries = isRemoteLocation(folder) ? listRemoteHistory(folder, true, names) : listHistory(folder, true, names);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "stowbox-cli history: %s\n", e.what());
        return 2;
    }
    printHistory(entries, json, human);
    return 0;
}

int runPrune(const Args& args) {
    std::string folder;
    KeepRule rule;
    bool dryRun = false;
    auto app = makeApp("stowbox-cli prune",
                       "Removes the time-stamped archives of FOLDER that the keep rule does not "
                       "name.",
                       kPruneFooter);
    addKeepOptions(*app, rule);
    app->add_flag("--dry-run", dryRun, "print what would be kept and removed; remove nothing");
    std::string remote;
    app->add_option("--remote", remote, "also prune this rclone remote folder (REMOTE:PATH) with the same rule");
    app->add_option("FOLDER", folder, "the output folder of the scheduled runs")->required();
    if (const auto status = parseArgs(*app, args))
        return *status;
    // Checked before any folder is read, so a missing keep option removes nothing in either
    // location.
    if (!rule.any())
        return usageFailure(*app, "give at least one of --keep-last, --keep-daily, --keep-weekly, --keep-monthly "
                                  "above 0; nothing was removed");
    std::vector<std::string> folders = {folder};
    if (!remote.empty()) {
        // --remote is validated before FOLDER is pruned, so a malformed remote ends in a usage
        // failure with nothing removed.
        try {
            checkRemoteLocation(remote);
        } catch (const std::exception& e) {
            return usageFailure(*app, std::string("--remote: ") + e.what());
        }
        folders.push_back(remote);
    }
    bool failed = false;
    const StampNames names = StampNames::configured();
    // FOLDER is pruned first, then the remote. An exception returns 2 at once, so if the remote
    // fails after FOLDER was pruned, the removals already made in FOLDER stand.
    for (const std::string& where : folders) {
        PruneResult result;
        try {
            // Each location is dispatched on its own form, so a remote FOLDER also goes through
            // pruneRemoteFolder.
            result = isRemoteLocation(where) ? pruneRemoteFolder(where, rule, dryRun, names)
                                             : pruneFolder(where, rule, dryRun, names);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "stowbox-cli prune: %s\n", oneLine(e.what()).c_str());
            return 2;
        }
        // A heading names the location only when two were given, and it is printed after that
        // location's pruning has finished.
        if (folders.size() > 1)
            std::printf("%s:\n", oneLine(where).c_str());
        printPruneDecisions(result.decisions);
        for (const std::string& failure : result.failures)
            std::fprintf(stderr, "stowbox-cli prune: cannot remove %s\n", oneLine(failure).c_str());
        // Failures in the first location do not stop the second; failures in either one make the
        // exit status 1.
        failed = failed || !result.failures.empty();
    }
    return failed ? 1 : 0;
}

} // namespace sb::cli
