// stowbox-cli list and restore: the archive browser's loader and its restore by profiles, on the command line.
// Both drive the same code as the browser's windows, so what they print is what the windows show.
#include "cli/commands.h"
#include "cli/interrupt_signals.h"
#include "cli/options.h"
#include "cli/terminal_status.h"

#include "archive/archive_reader.h"
#include "archive/reg_entry.h"
#include "backup/backup_job.h"
#include "common/env_path.h"
#include "common/text.h"
#include "restore/archive_loader.h"
#include "restore/restore_engine.h"
#include "scheduler_protocol/item_list.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <pthread.h>
#include <set>
#include <thread>
#include <unistd.h>

namespace sb::cli {

namespace {

// The help footer that makeApp shows under the list command. It spells out the column order that
// ListHost::print writes and the two exit statuses runList returns (0 and 2), so a change to
// either must change this text too.
constexpr const char* kListFooter =
    "One tab-separated line per stored item, files first:\n"
    "  File|Registry <TAB> size in bytes <TAB> profile <TAB> path\n"
    "A file's path reads as where it goes for you (~/.config/app/x.ini); --raw shows it as stored\n"
    "(%APPDATA%/app/x.ini). A registry item shows ROOT\\key\\path; a profile the archive does not name shows\n"
    "\"(none)\". -H shows sizes as 1.5 KiB and so on; --json prints one JSON array of\n"
    "{\"kind\", \"size\", \"profile\", \"path\"} objects instead, paths as stored. Control characters inside a "
    "profile\n"
    "name or path (tab, newline, ...) and Unicode direction controls are written as \\xHH\n"
    "(two lower-case hex digits per byte) so that every item stays on one line and reads\n"
    "in stored order; every other byte, backslashes included, is written as stored.\n"
    "\n"
    "Exit status: 0 when the archive was listed, 2 when it cannot be read or for a\n"
    "usage error.";

// The help footer for restore. The exit statuses it lists are the ones runRestore returns: 0 when
// no failure line was counted, 1 when some were, 2 when the archive cannot be read, for a usage
// error or when approvePlan declines, and 130 after a Ctrl-C.
constexpr const char* kRestoreFooter =
    "A stored path's leading %USERPROFILE%, %APPDATA% or %LOCALAPPDATA% is expanded for this user and\n"
    "%WINEPREFIX% to the configured Wine prefix; the rest of it is taken as written. An existing file with\n"
    "other content is moved to the trash (~/.local/share/Trash)\n"
    "before it is replaced, unless --no-trash; one with the same content is left as it is. Files restore\n"
    "creates are readable by their owner only. Without --profile every item in the archive is restored, also\n"
    "the items whose profile the archive does not name (\"(none)\" in list). --erase-dirs empties only folders\n"
    "that the profile of the same name in your current profiles declares as folders (or folders inside them),\n"
    "only below the home folder (or below DIR with --target-root), never the home folder itself or a user\n"
    "folder such as Documents; the trash can put them back. Registry keys go to the Wine prefix (Stowbox's\n"
    "own keys to its own registry folder); the log names both. Stowbox's and Coffer Viewer's own settings in an\n"
    "archive are skipped with one line each; --own-settings brings back the profile choices and custom items\n"
    "(replacing the current lists), never the update addresses or key, the Wine prefix or the script limits.\n"
    "Failure lines start with \"[err] \"; control characters in a line are written as \\xHH.\n"
    "Each file and key is created, replaced (its content differs) or kept (the same content is there already;\n"
    "it is not written again); --dry-run tells which for every item, and both end with the totals.\n"
    "--path PATTERN restores only the items whose path as list (or list --raw) shows it matches the shell-style\n"
    "pattern (* and ? also match / and \\), or lie in a folder or below a key that matches it; quote it for the "
    "shell.\n"
    "Files outside your home folder (absolute stored paths) are listed and restored only with --outside-home;\n"
    "a restore that would write more than the free space of a file system is refused. Both are checked before\n"
    "anything is written.\n"
    "On a terminal a status line shows the file being restored and the bytes written.\n"
    "Ctrl-C stops after the current item and tells how far the restore got.\n"
    "Exit status: 0 when every item was restored, 1 when some failed, 2 when the archive cannot be read, for a\n"
    "usage error, or when the restore was refused (outside the home, not enough space), 130 when the restore was\n"
    "stopped.";

// Prints the loader's rows as they arrive; the loader runs on the calling thread.
class ListHost : public LoaderHost {
public:
    // Under --json, print returns before human and raw are looked at, and addFileRows passes the
    // stored path. So --json always shows paths as stored and plain byte counts, whatever -H or
    // --raw say.
    ListHost(bool json, bool human, bool raw)
        : m_json(json)
        , m_human(human)
        , m_raw(raw) {}

    void loadStarted(const std::string&) override {}
    // The loader reports a failed load only as a log line. Failure is recognised by this exact
    // wording, so it has to stay in step with the loader's message; every other line is dropped.
    void logLine(const std::string& text) override {
        if (text == "Failed to load archive file!")
            m_failed = true;
    }
    void busy(bool) override {}
    void workProgress(int) override {}
    void addProfile(std::int64_t, const std::string&) override {}
    // With --json or --raw the stored form (%APPDATA%/app/x.ini) is printed; otherwise
    // displayPath's form for this user (~/.config/app/x.ini). Rows are printed in the order the
    // loader hands them over.
    void addFileRows(std::vector<LoadedFileRow> rows) override {
        for (const LoadedFileRow& row : rows)
            print("File", row.record->size, row.profile,
                  m_json || m_raw ? row.record->path_name : displayPath(row.record->path_name));
    }
    // A registry path is built as rootKeyName of the stored root, a backslash, then the stored key
    // path. --raw changes nothing here.
    void addRegRows(std::vector<LoadedRegRow> rows) override {
        for (const LoadedRegRow& row : rows)
            print("Registry", row.record->size, row.profile,
                  rootKeyName(static_cast<HKEY>(row.record->root_key)) + "\\" + row.record->path_name);
    }
    void workDone() override {}

    // Closes the JSON array.
    void finish() {
        // m_first still true means print never ran, so an empty array "[]" is written. Otherwise
        // the array that the first print opened is closed. runList calls this only when the load
        // did not fail.
        if (m_json)
            std::printf(m_first ? "[]\n" : "\n]\n");
    }
    bool failed() const { return m_failed; }

private:
    // In JSON mode the first object is preceded by "[\n  " and each later one by ",\n  ", so no
    // trailing comma ever appears. For example, two rows give "[\n  {...},\n  {...}", and finish
    // adds "\n]\n". In text mode the profile and path go through oneLine, so a tab or newline in
    // them cannot split a row or shift its columns.
    void print(const char* kind, std::int64_t size, const std::string& profile, const std::string& path) {
        if (m_json) {
            std::printf("%s{\"kind\": \"%s\", \"size\": %lld, \"profile\": %s, \"path\": %s}",
                        m_first ? "[\n  " : ",\n  ", kind, static_cast<long long>(size), jsonString(profile).c_str(),
                        jsonString(path).c_str());
            m_first = false;
            return;
        }
        const std::string sizeText = m_human ? humanSize(static_cast<std::uint64_t>(size)) : std::to_string(size);
        std::printf("%s\t%s\t%s\t%s\n", kind, sizeText.c_str(), oneLine(profile).c_str(), oneLine(path).c_str());
    }

    bool m_json;
    bool m_human;
    bool m_raw;
    // True until the first row is printed; print and finish use it to choose the opening "[" or
    // the empty "[]".
    bool m_first = true;
    // Set only by logLine, when the loader reports it could not load the archive.
    bool m_failed = false;
};

// Prints every result line of the restore, with a live status line on a terminal; all calls but the
// notices come from the worker thread.
class RestoreHost : public RestorePageHost {
public:
    RestoreHost(bool liveStatus, bool outsideHomeAllowed)
        : m_status(liveStatus)
        , m_outsideHomeAllowed(outsideHomeAllowed) {}

    // Called from the worker thread. The failures are counted here so that runRestore can choose
    // exit status 1 after the join, and their lines get the "[err] " prefix the footer promises.
    void logLine(int image, const std::string& text) override {
        if (image == kLineFailure)
            ++m_failures;
        m_status.print(stdout, (image == kLineFailure ? "[err] " : "") + oneLine(text));
    }
    void pageProgress(int) override {}
    void mainProgress(int) override {}
    void stepText(const std::string&) override {}
    // This flag is what ends the polling loop in runRestore; until it is set, the main thread
    // keeps waiting for signals. The status line is cleared first so the totals are not printed
    // over it.
    void workDone() override {
        m_status.clear();
        m_done = true;
    }
    // A transient line that TerminalStatus replaces with the next one, unlike the result lines
    // from logLine that stay on screen.
    void liveStatus(const std::string& text) override { m_status.show(oneLine(text)); }
    // Outside the home only with --outside-home; never past the free space, which would leave files cut short.
    bool approvePlan(const RestorePlan& plan) override {
        // Space is checked before the home rule, so a plan that breaks both is refused for space
        // alone. A false return makes the restore end with summary.declined set, which runRestore
        // turns into exit status 2.
        if (!plan.space.fits()) {
            notice("stowbox-cli restore: not enough free space for this restore (see the lines above); nothing was "
                   "restored");
            return false;
        }
        // The count picks the wording: 1 gives "1 file goes", 3 gives "3 files go".
        if (!plan.outsideHome.empty() && !m_outsideHomeAllowed) {
            notice("stowbox-cli restore: " + std::to_string(plan.outsideHome.size()) +
                   (plan.outsideHome.size() == 1 ? " file goes" : " files go") +
                   " outside your home folder (listed above); nothing was restored. Run again with --outside-home "
                   "to restore them, or choose items with --path.");
            return false;
        }
        return true;
    }
    // Goes to stderr through the same TerminalStatus that writes the result lines to stdout. It is
    // called from the main thread for the stop message and from the worker through approvePlan.
    void notice(const std::string& text) { m_status.print(stderr, oneLine(text)); }

    int failures() const { return m_failures.load(); }
    bool done() const { return m_done.load(); }

private:
    TerminalStatus m_status;
    bool m_outsideHomeAllowed;
    // Atomic because the worker thread increments it while the main thread may read it.
    std::atomic<int> m_failures{0};
    // Set by workDone on the worker and polled by the main thread's wait loop in runRestore.
    std::atomic<bool> m_done{false};
};

// The patterns that match no item of the chosen profiles (all profiles when chosen is empty).
std::vector<std::string> unmatchedPatterns(ArchiveReader& reader, const std::vector<std::string>& patterns,
                                           const std::set<std::int64_t>& chosen) {
    // One flag per pattern. Once a pattern has matched, it is not tested again.
    std::vector<bool> matched(patterns.size(), false);
    // Each item is tested only if its profile is in chosen, or if chosen is empty.
    auto test = [&](std::int64_t appId, const std::string& shown) {
        if (!chosen.empty() && !chosen.count(appId))
            return;
        // Example: patterns {"*.ini", "*.xyz"} against an archive whose only file is
        // %APPDATA%/app/x.ini. "*.ini" matches and "*.xyz" is returned as unmatched.
        for (std::size_t i = 0; i < patterns.size(); ++i)
            if (!matched[i] && shownPathMatches({patterns[i]}, shown))
                matched[i] = true;
    };
    // A file is tried in both its stored form and its displayPath form, because the footer lets
    // --path follow either list or list --raw. Each callback returns true so the listing runs to
    // the end.
    reader.listFiles(kAllProfiles, [&](const x::archive_fileinfo& r) {
        test(r.app_id, r.path_name);
        test(r.app_id, displayPath(r.path_name));
        return true;
    });
    // Registry items are tried only in the form shownPath gives.
    reader.listRegs(kAllProfiles, [&](const x::archive_reginfo& r) {
        test(r.app_id, shownPath(r));
        return true;
    });
    std::vector<std::string> unmatched;
    for (std::size_t i = 0; i < patterns.size(); ++i)
        if (!matched[i])
            unmatched.push_back(patterns[i]);
    return unmatched;
}

// The ids of the profiles the user means by typed (see chooseProfile; an archive normally holds each name once,
// but every profile of the chosen name is taken). Empty, with the reason in error, when none matches.
std::vector<std::int64_t> profileIds(ArchiveReader& reader, const std::string& typed, std::string* error) {
    // Every (id, name) pair the archive's profile table holds, in listing order.
    std::vector<std::pair<long long, std::string>> known;
    reader.listApps([&](std::int64_t id, const std::string& appName) { known.emplace_back(id, appName); });
    std::vector<std::int64_t> ids;
    // The custom items are "Custom items" in archives of the window and the command line and "Custom item" in
    // scheduled ones; either name finds them in both.
    const auto isCustom = [](const std::string& name) {
        const std::string lower = asciiLower(name);
        return lower == asciiLower(kCustomItemsAppName) || lower == asciiLower(x::custom_item_app);
    };
    // If the typed name is either custom-items spelling, every profile bearing either spelling is
    // taken. If the archive has none, the lookup falls through to chooseProfile like any other
    // name.
    if (isCustom(typed)) {
        for (const auto& [id, appName] : known)
            if (isCustom(appName))
                ids.push_back(id);
        if (!ids.empty())
            return ids;
    }
    const auto chosen = chooseProfile(typed, known, error);
    // chooseProfile has left the reason in error, and the empty ids tell the caller there was no
    // match.
    if (!chosen)
        return ids;
    std::string name;
    for (const auto& [id, appName] : known)
        if (id == *chosen)
            name = appName;
    // Every profile with the exact name of the chosen one is returned. For example, ids 3 and 7
    // both named "Firefox" and typed "firefox" give {3, 7}, whichever of the two chooseProfile
    // picked.
    for (const auto& [id, appName] : known)
        if (appName == name)
            ids.push_back(id);
    return ids;
}

// Why path cannot be an archive, in the user's words, or empty when it may be one: both commands say the same
// before SQLite gets to see the file.
std::string archiveProblem(const std::string& path) {
    std::error_code ec;
    // The error_code form does not throw. A status error other than "not found" (a permission
    // problem, say) falls through to the open below, which reports it with strerror.
    const std::filesystem::file_status status = std::filesystem::status(path, ec);
    if (status.type() == std::filesystem::file_type::not_found)
        return "No such archive: " + path;
    if (std::filesystem::is_directory(status))
        return path + " is a folder, not an archive";
    std::ifstream in(path, std::ios::binary);
    // errno here is the one left by the failed open inside the ifstream.
    if (!in)
        return "cannot read the archive " + path + ": " + std::strerror(errno);
    static constexpr char kHeader[] = "SQLite format 3";
    // sizeof kHeader is 16: the 15 visible characters plus the terminating NUL. So the comparison
    // covers SQLite's full 16-byte header, "SQLite format 3" followed by a zero byte. A file
    // shorter than 16 bytes fails the read and is reported as not an archive.
    char head[sizeof kHeader] = {};
    if (!in.read(head, sizeof head) || std::memcmp(head, kHeader, sizeof kHeader) != 0)
        return path + " is not a Stowbox archive";
    return {};
}

} // namespace

int runList(const Args& args) {
    std::string profile;
    std::string archive;
    bool json = false;
    bool human = false;
    auto app = makeApp("stowbox-cli list", "Lists what ARCHIVE holds.", kListFooter);
    CLI::Option* profileOption =
        app->add_option("--profile", profile, "list this profile only (its name, any case, or its id)");
    app->add_flag("--json", json, "print JSON for scripts");
    app->add_flag("-H", human, "sizes a human reads (1.5 KiB)");
    bool raw = false;
    app->add_flag("--raw", raw, "paths as stored (%USERPROFILE%/...), not where they go for you");
    app->add_option("ARCHIVE", archive, "the archive")->required();
    if (const auto status = parseArgs(*app, args))
        return *status;
    // Checked before anything opens the file, so a wrong path yields one of archiveProblem's plain
    // messages instead of a database error.
    if (const std::string problem = archiveProblem(archive); !problem.empty()) {
        std::fprintf(stderr, "stowbox-cli list: %s\n", problem.c_str());
        return 2;
    }
    // count() tells whether the option was given at all, apart from the value it carries.
    const bool haveProfile = profileOption->count() > 0;

    std::int32_t filter = kAllProfiles;
    if (haveProfile) {
        std::vector<std::int64_t> ids;
        std::string error;
        try {
            // This reader is opened only to turn the typed profile into ids and is closed at the
            // end of the try block. The loader below opens the archive on its own.
            ArchiveReader reader(archive);
            ids = profileIds(reader, profile, &error);
        } catch (const std::exception&) {
            std::fprintf(stderr, "stowbox-cli list: Failed to load archive file! (%s)\n", archive.c_str());
            return 2;
        }
        if (ids.empty()) {
            std::fprintf(stderr, "stowbox-cli list: the archive holds %s\n", error.c_str());
            return 2;
        }
        // The loader takes a single profile id, so the list is filtered by the first id profileIds
        // returned.
        filter = static_cast<std::int32_t>(ids.front());
    }

    ListHost host(json, human, raw);
    // Runs the whole load on this thread, calling the host for each batch of rows; by the next
    // line every row has been printed.
    LoaderThread(archive, filter, host);
    if (!host.failed())
        host.finish();
    // stdout is flushed before the failure message goes to stderr, so rows already printed come
    // before it when both streams share a terminal.
    std::fflush(stdout);
    if (host.failed()) {
        std::fprintf(stderr, "stowbox-cli list: Failed to load archive file! (%s)\n", archive.c_str());
        return 2;
    }
    return 0;
}

int runRestore(const Args& args) {
    std::vector<std::string> profiles;
    bool eraseDirs = false;
    RestoreOptions options;
    std::string archive;
    auto app = makeApp("stowbox-cli restore",
                       "Puts the files and registry keys of ARCHIVE back where they came from, for the current user.",
                       kRestoreFooter);
    // With allow_extra_args(false) each --profile takes exactly one value, so the option must be
    // repeated for several profiles, and a following ARCHIVE is not swallowed as another profile
    // name.
    app->add_option("--profile", profiles, "restore this profile (repeatable; its name, any case, or its id)")
        ->allow_extra_args(false);
    app->add_flag("--erase-dirs", eraseDirs, "first move the contents of the folders the files go into to the trash");
    bool noTrash = false;
    app->add_flag("--no-trash", noTrash, "replace existing files without keeping their current content in the trash");
    app->add_flag("--own-settings", options.ownSettings,
                  "also restore Stowbox's profile choices and custom items from the archive");
    app->add_flag("--dry-run", options.dryRun, "print where each item would go; change nothing");
    app->add_option("--target-root", options.targetRoot,
                    "restore files below DIR (the expanded path appended) and leave the registry alone");
    app->add_option("--path", options.pathPatterns,
                    "restore only the items whose path matches PATTERN, or lie below it (repeatable)")
        ->allow_extra_args(false);
    bool outsideHome = false;
    app->add_flag("--outside-home", outsideHome, "also restore files whose path lies outside your home folder");
    app->add_option("--threads", options.threads,
                    "decode with N workers (1 to 64); default: the Threads setting, else one per core")
        ->check(CLI::Range(1, 64));
    app->add_option("ARCHIVE", archive, "the archive")->required();
    if (const auto status = parseArgs(*app, args))
        return *status;
    if (const std::string problem = archiveProblem(archive); !problem.empty()) {
        std::fprintf(stderr, "stowbox-cli restore: %s\n", problem.c_str());
        return 2;
    }
    // Only the flag can turn trashing off; without --no-trash, options.trashReplaced keeps
    // whatever value RestoreOptions gives it.
    if (noTrash)
        options.trashReplaced = false;
    if (!options.targetRoot.empty()) {
        std::error_code ec;
        // Made absolute against the current folder and normalised. For example, "out/../x" run
        // from /home/u becomes "/home/u/x". A failure to resolve it is a usage error.
        const std::filesystem::path root = std::filesystem::absolute(options.targetRoot, ec);
        if (ec)
            return usageFailure(*app, "cannot use --target-root " + options.targetRoot);
        options.targetRoot = root.lexically_normal().string();
    }

    auto reader = std::make_shared<ArchiveReader>();
    std::vector<std::int64_t> chosen;
    try {
        reader->open(archive);
        reader->countFiles();
        reader->countRegs();
        // With no --profile, chosen is every distinct app_id that occurs in files or regs; the
        // union removes duplicates. That includes ids missing from the profile table.
        if (profiles.empty()) {
            // Every item, not only those of the profiles the archive names: an incremental update rewrites the
            // profile table, so items kept from earlier runs can belong to no named profile, and a restore of the
            // whole archive must not silently skip them.
            Statement ids(reader->connection(), "select app_id from files union select app_id from regs");
            while (ids.step())
                chosen.push_back(ids.columnInt64(0));
        } else {
            // Names are resolved in order, and the first one that matches nothing ends the command
            // with status 2 before anything is written. Ids from all names are concatenated.
            for (const std::string& name : profiles) {
                std::string error;
                const std::vector<std::int64_t> ids = profileIds(*reader, name, &error);
                if (ids.empty()) {
                    std::fprintf(stderr, "stowbox-cli restore: the archive holds %s\n", error.c_str());
                    return 2;
                }
                chosen.insert(chosen.end(), ids.begin(), ids.end());
            }
        }
        if (!options.pathPatterns.empty()) {
            // An empty set tells unmatchedPatterns to accept items of every profile, which is what
            // a restore without --profile covers.
            const std::set<std::int64_t> named =
                profiles.empty() ? std::set<std::int64_t>() : std::set<std::int64_t>(chosen.begin(), chosen.end());
            const std::vector<std::string> unmatched = unmatchedPatterns(*reader, options.pathPatterns, named);
            if (!unmatched.empty()) {
                // Only the first unmatched pattern is named, even when several match nothing.
                std::fprintf(stderr, "stowbox-cli restore: no item %s matches --path %s\n",
                             profiles.empty() ? "of the archive" : "of the chosen profiles",
                             oneLine(unmatched.front()).c_str());
                return 2;
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "stowbox-cli restore: cannot read the archive %s: %s\n", archive.c_str(), e.what());
        return 2;
    }

    // The live status line is used only when stderr is a terminal, so output redirected to a file
    // holds only result lines.
    RestoreHost host(::isatty(STDERR_FILENO) == 1, outsideHome);
    RestoreSummary summary;
    bool stopped = false;
    {
        InterruptSignals signals;
        // The worker writes summary; the main thread reads it only after the join below, so the
        // two never touch it at the same time.
        std::jthread worker([&](std::stop_token stop) {
            summary = restoreByProfiles(*reader, chosen, eraseDirs, host, std::move(stop), options);
        });
        // The loop ends only when workDone sets done. signals.wait(100) returns true when a signal
        // came in. Only the first signal requests a stop and prints the notice; later ones change
        // nothing.
        while (!host.done()) {
            if (signals.wait(100) && !stopped) {
                stopped = true;
                worker.request_stop();
                host.notice("Stopping after the current item ...");
            }
        }
        // An explicit join ensures restoreByProfiles has returned and summary is complete before
        // it is read.
        worker.join();
    }
    // 130 is returned for any interrupted run, even one whose stop came after the last item.
    // summary.stopped tells the two cases apart only in the message. The counts choose singular or
    // plural: 1 gives "1 item", any other count gives "items".
    if (stopped) {
        const int done = summary.filesRestored() + summary.regsRestored();
        std::string text = "Restore stopped: " + std::to_string(done) + (done == 1 ? " item" : " items") +
                           " restored (" + std::to_string(summary.filesCreated + summary.regsCreated) + " created, " +
                           std::to_string(summary.filesReplaced + summary.regsReplaced) + " replaced, " +
                           std::to_string(summary.filesKept + summary.regsKept) + " kept), " +
                           std::to_string(summary.failed()) + " failed; ";
        if (summary.stopped)
            text += std::to_string(summary.notRestored) +
                    (summary.notRestored == 1 ? " remaining item was" : " remaining items were") + " not restored.";
        else
            text += "the stop came after the last item, so nothing was left undone.";
        host.notice(text);
        return 130;
    }
    // Set when approvePlan refused the plan, which leaves nothing written.
    if (summary.declined)
        return 2;
    return host.failures() > 0 ? 1 : 0;
}

} // namespace sb::cli
