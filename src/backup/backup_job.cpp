// The archive creation job.
#include "backup/backup_job.h"

#include "backup/custom_items.h"
#include "backup/file_scanner.h"
#include "common/util.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>

namespace sb {

namespace {

// The selected identifiers, each converted as strtol does (text without digits counts as 0).
std::set<long> selectedIds(const std::vector<std::string>& texts) {
    std::set<long> ids;
    for (const std::string& text : texts)
        ids.insert(std::strtol(text.c_str(), nullptr, 10));
    return ids;
}

bool samePathText(const std::string& a, const std::string& b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const char x = a[i] == '\\' ? '/' : a[i];
        const char y = b[i] == '\\' ? '/' : b[i];
        if (x != y)
            return false;
    }
    return true;
}

// Why create() refused the path, for the line after the creation failure.
std::string creationFailureReason(const std::string& path) {
    std::error_code ec;
    const std::filesystem::path parent = std::filesystem::absolute(path, ec).parent_path();
    if (!ec && !std::filesystem::is_directory(parent, ec))
        return "the folder \"" + parent.string() + "\" does not exist";
    return "\"" + path + "\" cannot be written";
}

constexpr const char* kCompanionSuffixes[] = {"-journal", "-wal", "-shm"};

// How long the states the scan read serve an update's decisions.
constexpr std::chrono::seconds kScanStateLife{2};

// The states of the files an update decides on from items[first] on, read by threads of their own a little ahead of
// the decisions: in a run that finds most files unchanged, the stat calls are most of the work. The files are read
// in blocks, by two threads taking turns when there are many; no block starts more than kAhead files ahead of the
// decisions, so each state is read moments before its file's turn, as the content pipeline opens files ahead of
// the writer.
class StatAhead {
public:
    StatAhead(const std::vector<FileItem>& items, std::size_t first)
        : m_items(items)
        , m_states(items.size())
        , m_first(first)
        , m_readers(items.size() - std::min(first, items.size()) >= kWorthASecondThread ? 2 : 1)
        , m_taken(first) {
        for (std::size_t t = 0; t < m_readers; ++t)
            m_threads.emplace_back([this, t] { readAll(t); });
    }
    ~StatAhead() {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_readerWake.notify_all();
        for (std::thread& t : m_threads)
            t.join();
    }
    StatAhead(const StatAhead&) = delete;
    StatAhead& operator=(const StatAhead&) = delete;

    // The state of items[index]; indexes are taken in increasing order.
    std::optional<ArchiveWriter::DiskState> take(std::size_t index) {
        m_taken = index;
        std::atomic<std::size_t>& done = m_done[((index - m_first) / kBlock) % m_readers];
        if (done.load() <= index) {
            std::unique_lock lock(m_mutex);
            m_readerWake.notify_all();
            m_takerWaiting = true;
            m_takerWake.wait(lock, [&] { return done.load() > index; });
            m_takerWaiting = false;
        } else if (index % kBlock == 0 && m_readersWaiting.load() > 0) {
            std::lock_guard lock(m_mutex);
            m_readerWake.notify_all();
        }
        return m_states[index];
    }

private:
    static constexpr std::size_t kBlock = 64;
    static constexpr std::size_t kAhead = 512;
    static constexpr std::size_t kWorthASecondThread = 4096;

    // Reader t reads the blocks t, t + readers, ... from first on; m_done[t] is the end of the last one it finished.
    void readAll(std::size_t t) {
        FolderStat stat;
        for (std::size_t from = m_first + t * kBlock; from < m_items.size(); from += m_readers * kBlock) {
            if (from >= m_taken.load() + kAhead) {
                std::unique_lock lock(m_mutex);
                ++m_readersWaiting;
                m_readerWake.wait(lock, [&] { return m_stopping || from < m_taken.load() + kAhead / 2; });
                --m_readersWaiting;
            }
            if (m_stopping)
                return;
            const std::size_t to = std::min(from + kBlock, m_items.size());
            for (std::size_t i = from; i < to; ++i) {
                const FileFacts facts = stat(m_items[i].path);
                if (facts.ok && facts.regular)
                    m_states[i] = ArchiveWriter::DiskState{facts.size, facts.modSeconds};
            }
            std::lock_guard lock(m_mutex);
            m_done[t] = to;
            if (m_takerWaiting)
                m_takerWake.notify_one();
        }
    }

    const std::vector<FileItem>& m_items;
    std::vector<std::optional<ArchiveWriter::DiskState>> m_states;
    const std::size_t m_first;
    const std::size_t m_readers;
    std::atomic<std::size_t> m_done[2] = {0, 0};
    std::atomic<std::size_t> m_taken;
    // Set under the lock by the side that waits; the other side changes what it waits for first and then looks
    // (sequentially consistent), so a wake-up is never missed.
    std::atomic<int> m_readersWaiting{0};
    bool m_takerWaiting = false;
    std::atomic<bool> m_stopping{false};
    std::mutex m_mutex;
    std::condition_variable m_readerWake;
    std::condition_variable m_takerWake;
    std::vector<std::thread> m_threads;
};

} // namespace

void planContent(ArchiveWriter& writer, const std::vector<FileItem>& items, bool updating, unsigned threads) {
    if (ChunkPipeline::workersFor(threads) <= 1)
        return; // no plan, so no states to read for it
    planContent(writer, items, updating ? statItems(items) : std::vector<FileFacts>(items.size()), updating, threads);
}

void planContent(ArchiveWriter& writer, const std::vector<FileItem>& items, const std::vector<FileFacts>& facts,
                 bool updating, unsigned threads) {
    // One worker compresses on the run's own thread, as a plain loop does: no reader or encoder threads.
    const unsigned workers = ChunkPipeline::workersFor(threads);
    if (workers <= 1)
        return;
    std::vector<std::string> plan;
    plan.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        const FileFacts& f = facts.at(i);
        if (!updating || !f.ok || !f.regular ||
            writer.wouldStore(items[i].path, items[i].app_id, {f.size, f.modSeconds}))
            plan.push_back(items[i].path);
    }
    writer.planFiles(std::move(plan), workers);
}

bool openArchiveForRun(ArchiveWriter& writer, const std::string& path, bool incremental, bool* updating) {
    const bool update = incremental && path_is_usable(path);
    if (updating)
        *updating = update;
    if (update) {
        writer.openExisting(path);
        // The clean-up shares the run's transaction: a run that never reaches its commit leaves the archive as
        // it was, profile list and registry items included.
        writer.begin();
        writer.prepareIncremental();
        return true;
    }
    if (!writer.create(path))
        return false;
    writer.begin();
    return true;
}

OutputFileMatcher::Name OutputFileMatcher::identify(const std::string& path) {
    Name name{path};
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        name.haveId = true;
        name.dev = st.st_dev;
        name.ino = st.st_ino;
    }
    return name;
}

OutputFileMatcher::OutputFileMatcher(const std::string& outputPath, const std::string& workingPath) {
    m_names.push_back(identify(outputPath));
    if (!workingPath.empty() && workingPath != outputPath)
        m_names.push_back(identify(workingPath));
}

bool OutputFileMatcher::isOutput(const std::string& path, const FileFacts& facts) const {
    for (const Name& name : m_names) {
        if (samePathText(path, name.path))
            return true;
        if (name.haveId && facts.ok && facts.dev == name.dev && facts.ino == name.ino)
            return true;
    }
    return false;
}

bool OutputFileMatcher::matches(const std::string& path) const {
    return matches(path, statFile(path));
}

bool OutputFileMatcher::matches(const std::string& path, const FileFacts& facts) const {
    if (isOutput(path, facts))
        return true;
    for (const char* suffix : kCompanionSuffixes) {
        const std::string s = suffix;
        if (path.size() > s.size() && path.compare(path.size() - s.size(), s.size(), s) == 0) {
            const std::string base = path.substr(0, path.size() - s.size());
            if (isOutput(base, statFile(base)))
                return true;
        }
    }
    return false;
}

BackupJob::BackupJob(BackupRequest& request, ProfileList profiles, BackupHost& host)
    : m_request(request)
    , m_profiles(std::move(profiles))
    , m_host(host) {
    std::stable_sort(m_profiles.begin(), m_profiles.end(),
                     [](const NumberedProfile& a, const NumberedProfile& b) { return a.id < b.id; });
}

int BackupJob::percentage(std::int64_t processed, std::int64_t total) {
    if (total <= 0)
        return processed > 0 ? 100 : 0;
    const double value = static_cast<double>(processed) * 100.0 / static_cast<double>(total);
    return std::clamp(static_cast<int>(value), 0, 100);
}

std::string BackupJob::statusText(std::int64_t processed, std::int64_t total, int percentage) {
    return group_digits(static_cast<std::uint64_t>(std::max<std::int64_t>(processed, 0))) + " bytes processed / " +
           group_digits(static_cast<std::uint64_t>(std::max<std::int64_t>(total, 0))) + " bytes total, " +
           std::to_string(percentage) + "% completed ...";
}

bool BackupJob::onChunk(std::uint32_t rawBytes, const std::stop_token& stop) {
    const std::int64_t processed = m_processed += rawBytes;
    const std::int64_t total = m_total.load();
    const int pct = percentage(processed, total);
    m_host.jobProgress(pct);
    m_host.jobStatus(statusText(processed, total, pct));
    return !stop.stop_requested();
}

void BackupJob::run(std::stop_token stop) {
    try {
        runSteps(stop);
    } catch (const RunAborted& e) {
        // The writer is gone by now: its transaction rolled back, a new archive's temporary file removed.
        m_request.success = false;
        log(LogMark::Error, std::string("Cannot write the archive, nothing of this run was saved: ") + e.what());
        log(LogMark::Error, "Failed! Backup program cannot read files or registry items!");
    } catch (const std::exception& e) {
        // Nothing unforeseen may end the program; the writer has been closed, rolling back what was not
        // committed.
        m_request.success = false;
        log(LogMark::Error, e.what());
        log(LogMark::Error, "Failed! Backup program cannot read files or registry items!");
    }
    m_host.jobFinished();
}

void BackupJob::runSteps(const std::stop_token& stop) {
    const auto cancelled = [&stop] { return stop.stop_requested(); };
    const std::string& outputPath = m_request.output_path;

    log(LogMark::Info, "Create archive");
    ArchiveWriter writer;
    bool updating = false;
    std::string reason;
    bool ready = false;
    try {
        ready = openArchiveForRun(writer, outputPath, m_request.incremental, &updating);
    } catch (const std::exception& e) {
        reason = e.what();
    }
    if (!ready) {
        if (reason.empty())
            reason = creationFailureReason(outputPath);
        m_request.success = false;
        log(LogMark::Info, kCreateFailedLine);
        if (!reason.empty())
            log(LogMark::Error, "Reason: " + reason);
        return;
    }
    m_archiveReady = true;

    log(LogMark::Info, "Scanning ...");
    FileScanner scanner;
    std::vector<RegItem> regs;
    if (m_request.ignore_desktop_ini)
        scanner.skip_names.push_back("desktop.ini");
    bool scanFailed = false;

    const std::set<long> selected = selectedIds(m_request.selected_profiles);
    for (const NumberedProfile& entry : m_profiles) {
        if (cancelled()) {
            m_cancelled = true;
            break;
        }
        if (!entry.profile || !selected.count(static_cast<long>(entry.id)))
            continue;
        std::int64_t appId = 0;
        try {
            appId = writer.appId(entry.profile->name);
        } catch (const RunAborted&) {
            throw;
        } catch (const std::exception& e) {
            scanFailed = true;
            log(LogMark::Error, "Cannot save profile, name=" + entry.profile->name + ", reason: " + e.what());
            continue;
        }
        expandProfile(*entry.profile, appId, scanner, regs, cancelled);
        if (cancelled())
            m_cancelled = true;
    }

    if (m_request.include_custom_items) {
        std::int64_t appId = 0;
        bool haveApp = true;
        try {
            appId = writer.appId(kCustomItemsAppName);
        } catch (const RunAborted&) {
            throw;
        } catch (const std::exception& e) {
            haveApp = false;
            scanFailed = true;
            log(LogMark::Error,
                std::string("Cannot save profile, name=") + kCustomItemsAppName + ", reason: " + e.what());
        }
        log(LogMark::Info, "Scanning custom items ...");
        if (haveApp) {
            CustomItems custom;
            try {
                custom.load();
            } catch (const std::exception& e) {
                // The items read before the failing value are still backed up.
                scanFailed = true;
                log(LogMark::Error, std::string("Cannot read custom items, reason: ") + e.what());
            }
            expandCustomItems(custom, appId, scanner, regs);
        }
    }

    // The archive (and SQLite's journal beside it) may lie inside a folder being backed up; it is never stored
    // into itself, and leaving it out here keeps it out of the total as well.
    // Each file is stat'ed once for this check, the size total and the plan of an update.
    const OutputFileMatcher output(outputPath, writer.workingPath());
    std::vector<FileFacts> facts = statItems(scanner.items);
    const auto scanned = std::chrono::steady_clock::now();
    {
        std::size_t kept = 0;
        for (std::size_t i = 0; i < scanner.items.size(); ++i) {
            if (output.matches(scanner.items[i].path, facts[i]))
                continue;
            if (kept != i) {
                scanner.items[kept] = std::move(scanner.items[i]);
                facts[kept] = facts[i];
            }
            ++kept;
        }
        scanner.items.resize(kept);
        facts.resize(kept);
    }
    m_fileCount = scanner.items.size();
    m_nothingFound = scanner.items.empty() && regs.empty() && !m_cancelled;

    m_processed = 0;
    m_total = 0;
    m_total =
        totalSize(scanner.items, facts, cancelled, [this](const std::string& line) { log(LogMark::Error, line); });
    if (cancelled())
        m_cancelled = true;
    log(LogMark::Info, "Total " + group_digits(static_cast<std::uint64_t>(m_total.load())) + " bytes");

    writer.setProgressCallback([this, &stop](std::uint32_t rawBytes) { return onChunk(rawBytes, stop); });
    m_request.success = !scanFailed;

    log(LogMark::Info, "Backing up registry items ...");
    for (const RegItem& item : regs) {
        try {
            writer.addRegItem(item.root, item.key_path, item.app_id);
        } catch (const RunAborted&) {
            throw;
        } catch (const std::exception&) {
            m_request.success = false;
            log(LogMark::Error, "Cannot save registry item, path=" + rootKeyName(item.root) + "\\" + item.key_path);
        }
    }

    log(LogMark::Info, "Backing up files ...");
    planContent(writer, scanner.items, facts, updating, m_request.threads);
    // An update decides on each file by its state: the one the scan read serves while it is recent; in a run that
    // has gone on longer (storing much), the states are read again just ahead of the decisions, so that a file
    // changed since the scan is judged as it is now.
    std::optional<StatAhead> states;
    const auto stateOf = [&](std::size_t i) -> std::optional<ArchiveWriter::DiskState> {
        if (!states && std::chrono::steady_clock::now() - scanned < kScanStateLife) {
            if (facts[i].ok && facts[i].regular)
                return ArchiveWriter::DiskState{facts[i].size, facts[i].modSeconds};
            return std::nullopt;
        }
        if (!states)
            states.emplace(scanner.items, i);
        return states->take(i);
    };
    for (std::size_t i = 0; i < scanner.items.size(); ++i) {
        const FileItem& item = scanner.items[i];
        if (cancelled()) {
            m_cancelled = true;
            break;
        }
        try {
            const ArchiveWriter::FileOutcome outcome = updating
                                                           ? writer.addFileIfChanged(item.path, item.app_id, stateOf(i))
                                                           : writer.addFileWhole(item.path, item.app_id);
            if (outcome == ArchiveWriter::FileOutcome::Stopped) {
                m_cancelled = true;
                break;
            }
        } catch (const RunAborted&) {
            throw;
        } catch (const std::exception& e) {
            m_request.success = false;
            log(LogMark::Error, "Cannot read file: " + item.path + ", reason: " + e.what());
        }
        ++m_filesDone;
    }

    if (m_nothingFound && !updating && path_is_usable(outputPath)) {
        // Replacing an archive by one that holds nothing (a typing mistake in a profile name) would lose it all.
        m_request.success = false;
        log(LogMark::Error, "Nothing to back up: the archive at the output path is left as it was.");
        log(LogMark::Error, "Failed! Backup program cannot read files or registry items!");
        writer.setProgressCallback({});
        return;
    }

    try {
        // An update numbers its profiles afresh; the files it kept are pointed at their profiles before the
        // commit, and a failure there commits nothing rather than leave files under another profile's name.
        writer.finishIncremental();
        writer.commit();
    } catch (const std::exception& e) {
        m_request.success = false;
        log(LogMark::Error, "Cannot commit!");
        log(LogMark::Error, std::string("Reason: ") + e.what());
    }

    if (m_request.success)
        log(LogMark::Info, "Done.");
    else
        log(LogMark::Error, "Failed! Backup program cannot read files or registry items!");
    writer.setProgressCallback({});
}

} // namespace sb
