/*
 * Lists, prunes and fills a remote folder of time-stamped archives through the rclone helpers.
 * listRemoteHistory keeps only files whose names parse as archive stamps and records for each its
 * size, whether a matching log name was listed, and either its read content or an archive check on
 * its first bytes. pruneRemoteFolder plans from that cheap listing and deletes what the plan
 * drops. copyArchiveOffsite uploads the archive before its log.
 */
#include "offsite/remote_history.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <sys/stat.h>

namespace sb {

namespace {

// The first bytes of every SQLite database file.
constexpr char kSqliteMagic[] = "SQLite format 3";

// Reads one byte more than the 15 visible characters, so a match needs exactly 16 bytes back: the
// text followed by the zero byte that ends kSqliteMagic. A shorter file, or any other 16th byte,
// is not an archive.
bool startsAsArchive(const std::string& remoteFile) {
    const std::string head = rcloneHead(remoteFile, sizeof kSqliteMagic);
    return head.size() == sizeof kSqliteMagic && head.compare(0, sizeof kSqliteMagic - 1, kSqliteMagic) == 0 &&
           head.back() == '\0';
}

} // namespace

std::vector<HistoryEntry> listRemoteHistory(const std::string& remoteFolder, bool readContent,
                                            const StampNames& stampNames) {
    const std::vector<RemoteFile> files = rcloneListFiles(remoteFolder);
    // Every listed name goes into this map, so the log check below is a lookup rather than a scan
    // over all files per archive.
    std::map<std::string, bool> names;
    for (const RemoteFile& f : files)
        names[f.name] = true;
    std::vector<HistoryEntry> entries;
    for (const RemoteFile& f : files) {
        const auto time = parseArchiveStamp(f.name, stampNames);
        if (!time)
            continue;
        HistoryEntry entry;
        entry.name = f.name;
        entry.path = remoteChild(remoteFolder, f.name);
        entry.time = *time;
        entry.size = f.size;
        entry.hasLog = names.count(logNameOf(f.name)) > 0;
        // The local copy made by fetched is used only inside this block; without readContent only
        // the head of the remote file is read.
        if (readContent) {
            FetchedFile fetched(entry.path);
            readHistoryContent(entry, fetched.path());
        } else {
            entry.archive = startsAsArchive(entry.path);
        }
        entries.push_back(std::move(entry));
    }
    sortByTime(entries);
    return entries;
}

PruneResult pruneRemoteFolder(const std::string& remoteFolder, const KeepRule& rule, bool dryRun,
                              const StampNames& names) {
    PruneResult result;
    // Planning uses the listing without content, so archive status comes from startsAsArchive and
    // no archive is downloaded.
    result.decisions = planPrune(listRemoteHistory(remoteFolder, false, names), rule);
    // A dry run returns the decisions with nothing deleted.
    if (dryRun)
        return result;
    removeUnkept(result, [&](const PruneDecision& d, const std::string& name, bool isLog) {
        // A log is deleted only when the listing saw one; otherwise false is returned without any
        // delete call.
        if (isLog && !d.hasLog)
            return false;
        rcloneDeleteFile(remoteChild(remoteFolder, name));
        return true;
    });
    return result;
}

std::string copyArchiveOffsite(const std::string& archive, const std::string& log, const std::string& remoteFolder,
                               const RcloneProgress& progress, std::stop_token stop) {
    checkRemoteLocation(remoteFolder);
    const std::string target = remoteChild(remoteFolder, std::filesystem::path(archive).filename().string());
    rcloneCopyTo(archive, target, progress, stop);
    struct stat st {};
    // An empty log path, a missing log or a non-regular file skips the log copy; the log gets no
    // progress callback but shares the stop token.
    if (!log.empty() && ::stat(log.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        rcloneCopyTo(log, remoteChild(remoteFolder, std::filesystem::path(log).filename().string()), {}, stop);
    return target;
}

} // namespace sb
