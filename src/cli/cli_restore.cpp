// stowbox-cli list and restore: the archive browser's loader and its restore by profiles, on the command line.
// Both drive the same code as the browser's windows, so what they print is what the windows show.
#include "cli/commands.h"
#include "cli/interrupt_signals.h"

#include "archive/archive_reader.h"
#include "archive/reg_entry.h"
#include "common/text.h"
#include "restore/archive_loader.h"
#include "restore/restore_engine.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <pthread.h>
#include <set>
#include <thread>
#include <unistd.h>

namespace sb::cli {

namespace {

constexpr const char* kListUsage =
    "Usage: stowbox-cli list [--profile NAME] ARCHIVE\n"
    "\n"
    "Lists what ARCHIVE holds, one tab-separated line per stored item, files first:\n"
    "  File|Registry <TAB> size in bytes <TAB> profile <TAB> path as stored\n"
    "(a registry item shows ROOT\\key\\path; a profile the archive does not name shows\n"
    "\"(none)\"). --profile lists one profile only. Control characters inside a profile\n"
    "name or path (tab, newline, ...) and Unicode direction controls are written as \\xHH\n"
    "(two lower-case hex digits per byte) so that every item stays on one line and reads\n"
    "in stored order; every other byte, backslashes included, is written as stored.\n"
    "\n"
    "Exit status: 0 when the archive was listed, 2 when it cannot be read or for a\n"
    "usage error.\n";

constexpr const char* kRestoreUsage =
    "Usage: stowbox-cli restore [--profile NAME]... [--erase-dirs] [--no-trash] [--dry-run] [--target-root DIR]\n"
    "                           ARCHIVE\n"
    "\n"
    "Puts the files and registry keys of ARCHIVE back where they came from, for the current user (a stored path's\n"
    "leading %USERPROFILE%, %APPDATA% or %LOCALAPPDATA% is expanded for this user; the rest of it is taken as\n"
    "written). An existing file with other content is moved to the trash (~/.local/share/Trash) before it is\n"
    "replaced; one with the same content is left as it is. Files restore creates are readable by their owner only.\n"
    "  --profile NAME     restore this profile (repeatable); default: every item in the archive, also the\n"
    "                     items whose profile the archive does not name (\"(none)\" in list)\n"
    "  --erase-dirs       first move the contents of the folders the files go into to the trash: only folders\n"
    "                     that the profile of the same name in your current profiles declares as folders (or\n"
    "                     folders inside them), only below the home folder, or below DIR with --target-root;\n"
    "                     never the home folder itself or a user folder such as Documents; the trash can put\n"
    "                     them back\n"
    "  --no-trash         replace existing files without keeping their current content in the trash\n"
    "  --dry-run          print where each item would go; change nothing\n"
    "  --target-root DIR  restore files below DIR (the expanded path appended) and leave the registry alone\n"
    "\n"
    "Failure lines start with \"[err] \"; control characters in a line are written as \\xHH.\n"
    "Ctrl-C stops after the current item and tells how far the restore got.\n"
    "Exit status: 0 when every item was restored, 1 when some failed, 2 when the archive cannot be read or for a\n"
    "usage error, 130 when the restore was stopped.\n";

int usageError(const char* command, const char* usage, const std::string& message) {
    std::fprintf(stderr, "stowbox-cli %s: %s\n\n%s", command, message.c_str(), usage);
    return 2;
}

// Prints the loader's rows as they arrive; the loader runs on the calling thread.
class ListHost : public LoaderHost {
public:
    void loadStarted(const std::string&) override {}
    void logLine(const std::string& text) override {
        if (text == "Failed to load archive file!")
            m_failed = true;
    }
    void busy(bool) override {}
    void workProgress(int) override {}
    void addProfile(std::int64_t, const std::string&) override {}
    void addFileRows(std::vector<LoadedFileRow> rows) override {
        for (const LoadedFileRow& row : rows)
            std::printf("File\t%lld\t%s\t%s\n", static_cast<long long>(row.record->size), oneLine(row.profile).c_str(),
                        oneLine(row.record->path_name).c_str());
    }
    void addRegRows(std::vector<LoadedRegRow> rows) override {
        for (const LoadedRegRow& row : rows)
            std::printf("Registry\t%lld\t%s\t%s\\%s\n", static_cast<long long>(row.record->size),
                        oneLine(row.profile).c_str(), rootKeyName(static_cast<HKEY>(row.record->root_key)).c_str(),
                        oneLine(row.record->path_name).c_str());
    }
    void workDone() override {}

    bool failed() const { return m_failed; }

private:
    bool m_failed = false;
};

// Prints every result line of the restore; all calls come from the worker thread.
class RestoreHost : public RestorePageHost {
public:
    void logLine(int image, const std::string& text) override {
        if (image == kLineFailure)
            ++m_failures;
        std::printf("%s%s\n", image == kLineFailure ? "[err] " : "", oneLine(text).c_str());
        std::fflush(stdout);
    }
    void pageProgress(int) override {}
    void mainProgress(int) override {}
    void stepText(const std::string&) override {}
    void workDone() override { m_done = true; }

    int failures() const { return m_failures.load(); }
    bool done() const { return m_done.load(); }

private:
    std::atomic<int> m_failures{0};
    std::atomic<bool> m_done{false};
};

// The ids of the profiles called name (an archive normally holds each name once).
std::vector<std::int64_t> profileIds(ArchiveReader& reader, const std::string& name) {
    std::vector<std::int64_t> ids;
    reader.listApps([&](std::int64_t id, const std::string& appName) {
        if (appName == name)
            ids.push_back(id);
    });
    return ids;
}

} // namespace

int runList(const Args& args) {
    std::string profile;
    bool haveProfile = false;
    std::string archive;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kListUsage, stdout);
            return 0;
        } else if (arg == "--profile") {
            if (i + 1 >= args.size())
                return usageError("list", kListUsage, "--profile needs a value");
            profile = args[++i];
            haveProfile = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            return usageError("list", kListUsage, "unknown option '" + arg + "'");
        } else if (archive.empty()) {
            archive = arg;
        } else {
            return usageError("list", kListUsage, "only one ARCHIVE may be given");
        }
    }
    if (archive.empty())
        return usageError("list", kListUsage, "the ARCHIVE to list is missing");

    std::int32_t filter = kAllProfiles;
    if (haveProfile) {
        std::vector<std::int64_t> ids;
        try {
            ArchiveReader reader(archive);
            ids = profileIds(reader, profile);
        } catch (const std::exception&) {
            std::fprintf(stderr, "stowbox-cli list: Failed to load archive file! (%s)\n", archive.c_str());
            return 2;
        }
        if (ids.empty()) {
            std::fprintf(stderr, "stowbox-cli list: the archive holds no profile called '%s'\n", profile.c_str());
            return 2;
        }
        filter = static_cast<std::int32_t>(ids.front());
    }

    ListHost host;
    LoaderThread(archive, filter, host);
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
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kRestoreUsage, stdout);
            return 0;
        } else if (arg == "--profile" || arg == "--target-root") {
            if (i + 1 >= args.size())
                return usageError("restore", kRestoreUsage, arg + " needs a value");
            if (arg == "--profile")
                profiles.push_back(args[++i]);
            else
                options.targetRoot = args[++i];
        } else if (arg == "--erase-dirs") {
            eraseDirs = true;
        } else if (arg == "--dry-run") {
            options.dryRun = true;
        } else if (arg == "--no-trash") {
            options.trashReplaced = false;
        } else if (arg.size() > 1 && arg[0] == '-') {
            return usageError("restore", kRestoreUsage, "unknown option '" + arg + "'");
        } else if (archive.empty()) {
            archive = arg;
        } else {
            return usageError("restore", kRestoreUsage, "only one ARCHIVE may be given");
        }
    }
    if (archive.empty())
        return usageError("restore", kRestoreUsage, "the ARCHIVE to restore is missing");
    if (!options.targetRoot.empty()) {
        std::error_code ec;
        const std::filesystem::path root = std::filesystem::absolute(options.targetRoot, ec);
        if (ec)
            return usageError("restore", kRestoreUsage, "cannot use --target-root " + options.targetRoot);
        options.targetRoot = root.lexically_normal().string();
    }

    auto reader = std::make_shared<ArchiveReader>();
    std::vector<std::int64_t> chosen;
    try {
        reader->open(archive);
        reader->countFiles();
        reader->countRegs();
        if (profiles.empty()) {
            // Every item, not only those of the profiles the archive names: an incremental update rewrites the
            // profile table, so items kept from earlier runs can belong to no named profile, and a restore of the
            // whole archive must not silently skip them.
            Statement ids(reader->connection(), "select app_id from files union select app_id from regs");
            while (ids.step())
                chosen.push_back(ids.columnInt64(0));
        } else {
            for (const std::string& name : profiles) {
                const std::vector<std::int64_t> ids = profileIds(*reader, name);
                if (ids.empty()) {
                    std::fprintf(stderr, "stowbox-cli restore: the archive holds no profile called '%s'\n",
                                 name.c_str());
                    return 2;
                }
                chosen.insert(chosen.end(), ids.begin(), ids.end());
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "stowbox-cli restore: cannot read the archive %s: %s\n", archive.c_str(), e.what());
        return 2;
    }

    RestoreHost host;
    RestoreSummary summary;
    bool stopped = false;
    {
        InterruptSignals signals;
        std::jthread worker([&](std::stop_token stop) {
            summary = restoreByProfiles(*reader, chosen, eraseDirs, host, std::move(stop), options);
        });
        while (!host.done()) {
            if (signals.wait(100) && !stopped) {
                stopped = true;
                worker.request_stop();
                std::fprintf(stderr, "Stopping after the current item ...\n");
            }
        }
        worker.join();
    }
    if (stopped) {
        std::fprintf(stderr, "Restore stopped: %d %s and %d registry %s restored, %d failed; %s.\n",
                     summary.filesRestored, summary.filesRestored == 1 ? "file" : "files", summary.regsRestored,
                     summary.regsRestored == 1 ? "key" : "keys", summary.filesFailed + summary.regsFailed,
                     summary.stopped ? "the remaining items were not restored" : "no item was left undone");
        return 130;
    }
    return host.failures() > 0 ? 1 : 0;
}

} // namespace sb::cli
