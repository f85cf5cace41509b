// One backup run in steps (see backup_run.h).
#include "backup/backup_run.h"

#include "backup/custom_items.h"
#include "common/util.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>

namespace sb {

namespace {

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

// Removes from items (and the states read for them) each item that takeOut(index, kept) takes, kept being the
// index the item would have had in the list left.
template <typename TakeOut>
void leaveOut(std::vector<FileItem>& items, std::vector<FileFacts>& facts, TakeOut takeOut) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (takeOut(i, kept))
            continue;
        if (kept != i) {
            items[kept] = std::move(items[i]);
            facts[kept] = facts[i];
        }
        ++kept;
    }
    items.resize(kept);
    facts.resize(kept);
}

// Why create() refused the path.
std::string creationFailureReason(const std::string& path) {
    std::error_code ec;
    const std::filesystem::path parent = std::filesystem::absolute(path, ec).parent_path();
    if (!ec && !std::filesystem::is_directory(parent, ec))
        return "the folder \"" + parent.string() + "\" does not exist";
    return "\"" + path + "\" cannot be written";
}

// How long the states the scan read serve an update's decisions.
constexpr std::chrono::seconds kScanStateLife{2};

} // namespace

// The states of the files an update decides on from items[first] on, read by threads of their own a little ahead of
// the decisions: in a run that finds most files unchanged, the stat calls are most of the work. The files are read
// in blocks, by two threads taking turns when there are many; no block starts more than kAhead files ahead of the
// decisions, so each state is read moments before its file's turn, as the content pipeline opens files ahead of
// the writer.
class BackupRun::StatAhead {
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
    for (const char* suffix : kDatabaseCompanions) {
        const std::string s = suffix;
        if (path.size() > s.size() && path.compare(path.size() - s.size(), s.size(), s) == 0) {
            const std::string base = path.substr(0, path.size() - s.size());
            if (isOutput(base, statFile(base)))
                return true;
        }
    }
    return false;
}

BackupRun::BackupRun(BackupRunOptions options, BackupEventSink& sink, std::stop_token stop)
    : m_options(std::move(options))
    , m_sink(sink)
    , m_stop(std::move(stop)) {
    m_scanner.skip_names = m_options.skipNames;
    m_scanner.refused = [this](const std::string& path, const std::string& reason) {
        report(backup_event::PathSkipped{path, reason});
    };
}

BackupRun::~BackupRun() {
    // The stat readers go before the list they read; the writer then rolls back whatever was not committed.
    m_statAhead.reset();
}

bool BackupRun::open(std::string* reason) {
    // Where no lock file can be made, no archive can be made either: the opening below says why in its words.
    if (m_lock.acquire(m_options.outputPath, kArchiveLockWait) == ArchiveLock::Result::Busy) {
        m_busy = true;
        if (reason)
            *reason = kArchiveBusyText;
        return false;
    }
    std::string failure;
    bool ready = false;
    try {
        ready = openArchiveForRun(m_writer, m_options.outputPath, m_options.incremental, &m_updating);
    } catch (const std::exception& e) {
        failure = e.what();
    }
    if (ready) {
        m_writer.setProgressCallback([this](std::uint32_t rawBytes) {
            m_processed += rawBytes;
            report(backup_event::Progress{m_processed, m_total});
            return !stopRequested();
        });
        return true;
    }
    if (reason)
        *reason = failure.empty() ? creationFailureReason(m_options.outputPath) : failure;
    return false;
}

std::int64_t BackupRun::app(const std::string& name) {
    return m_writer.appId(name);
}

void BackupRun::scanProfile(const Profile& profile, std::int64_t appId) {
    expandProfile(profile, appId, m_scanner, m_regs, [this] { return stopRequested(); });
}

void BackupRun::scanCustomItems(const CustomItems& custom, std::int64_t appId) {
    expandCustomItems(custom, appId, m_scanner, m_regs);
}

void BackupRun::scanPath(std::int64_t appId, const std::string& path) {
    expandPath(m_scanner, appId, path);
}

void BackupRun::scanRegKey(std::int64_t appId, const RegKeyRef& key) {
    expandRegKey(appId, key, m_regs);
}

void BackupRun::finishScan() {
    // The archive (and SQLite's journal beside it) may lie inside a folder being backed up; it is never stored
    // into itself, and leaving it out here keeps it out of the total as well. Each file is stat'ed once for this
    // check, the size total and the plan of an update.
    std::vector<OutputFileMatcher> outputs{OutputFileMatcher(m_options.outputPath, m_writer.workingPath())};
    for (const std::string& other : m_options.otherOutputs)
        outputs.emplace_back(other);
    std::vector<FileItem>& items = m_scanner.items;
    m_facts = statItems(items);
    m_scanned = std::chrono::steady_clock::now();
    // The run's lock file is no content of anyone's: it is left out without a word.
    const std::optional<OutputFileMatcher> lock =
        m_lock.held() ? std::optional<OutputFileMatcher>(std::in_place, m_lock.path()) : std::nullopt;
    leaveOut(items, m_facts, [&](std::size_t i, std::size_t kept) {
        if (lock && lock->matches(items[i].path, m_facts[i]))
            return true;
        const bool own = std::any_of(outputs.begin(), outputs.end(), [&](const OutputFileMatcher& output) {
            return output.matches(items[i].path, m_facts[i]);
        });
        if (own)
            m_ownOutputs.emplace_back(kept, std::move(items[i].path));
        return own;
    });

    m_processed = 0;
    m_total = 0;
    m_total = totalSize(
        items, m_facts, [this] { return stopRequested(); },
        [this](const std::string& path) { report(backup_event::SizeUnreadable{path}); });
    report(backup_event::ScanTotal{m_total});
    holdCompanions();
}

namespace {

// The file a companion path belongs to ("x.sqlite" for "x.sqlite-wal"), or empty when path is none.
std::string companionBase(const std::string& path, std::string* suffix = nullptr) {
    for (const char* s : kDatabaseCompanions) {
        const std::size_t n = std::strlen(s);
        if (path.size() > n && path.compare(path.size() - n, n, s) == 0 && path[path.size() - n - 1] != '/') {
            if (suffix)
                *suffix = s;
            return path.substr(0, path.size() - n);
        }
    }
    return {};
}

} // namespace

void BackupRun::holdCompanions() {
    std::vector<FileItem>& items = m_scanner.items;
    std::unordered_map<std::string, std::size_t> first;
    for (std::size_t i = 0; i < items.size(); ++i)
        first.emplace(items[i].path, i);
    // Each companion waits for the first listing of its file; indexes are those after the companions have left.
    std::vector<std::ptrdiff_t> belongsTo(items.size(), -1);
    bool any = false;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const std::string base = companionBase(items[i].path);
        if (base.empty() || !companionBase(base).empty())
            continue;
        const auto found = first.find(base);
        if (found != first.end()) {
            belongsTo[i] = static_cast<std::ptrdiff_t>(found->second);
            any = true;
        }
    }
    if (!any)
        return;
    std::vector<std::size_t> newIndex(items.size());
    std::size_t kept = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        newIndex[i] = kept;
        if (belongsTo[i] < 0)
            ++kept;
    }
    leaveOut(items, m_facts, [&](std::size_t i, std::size_t) {
        if (belongsTo[i] < 0)
            return false;
        m_companions[newIndex[static_cast<std::size_t>(belongsTo[i])]].push_back(std::move(items[i]));
        return true;
    });
}

void BackupRun::releaseCompanions(std::size_t index, FileStep step) {
    const auto found = m_companions.find(index);
    const FileItem& item = m_scanner.items[index];
    const ContentKind kind = step == FileStep::Stored ? m_writer.lastContent().kind : ContentKind::Plain;
    if (kind == ContentKind::DatabaseSnapshot) {
        // The snapshot holds what they held; rows an earlier run stored for them would be laid over it.
        if (m_updating)
            for (const char* suffix : kDatabaseCompanions)
                m_writer.forgetStoredRows(item.path + suffix);
        if (found != m_companions.end())
            m_companions.erase(found);
        return;
    }
    if (kind == ContentKind::DatabaseAsIs)
        report(backup_event::DatabaseStoredAsIs{item.path, m_writer.lastContent().reason});
    if (found == m_companions.end())
        return;
    for (FileItem& companion : found->second) {
        std::string suffix;
        companionBase(companion.path, &suffix);
        // The shared-memory index is rebuilt by SQLite from the -wal file; a database stored as it is needs
        // only that one (or its -journal).
        if (kind == ContentKind::DatabaseAsIs && suffix == "-shm")
            continue;
        // What an unchanged file had beside it is decided as before: a companion the archive holds is updated,
        // one it does not hold belongs to a database stored as a snapshot.
        if (step == FileStep::Unchanged && !m_writer.hasStoredRow(companion.path))
            continue;
        if (step == FileStep::Stopped)
            break;
        m_pending.push_back(std::move(companion));
        ++m_companionsTaken;
    }
    m_companions.erase(found);
}

void BackupRun::storeNextReg() {
    const RegItem& item = m_regs.at(m_nextReg++);
    try {
        m_writer.addRegItem(item.root, item.key_path, item.app_id);
        ++m_stored;
    } catch (const RunAborted&) {
        throw;
    } catch (const std::exception& e) {
        report(backup_event::RegistryItemFailed{item.root, item.key_path, e.what()});
    }
}

std::optional<ArchiveWriter::DiskState> BackupRun::withWal(std::size_t i,
                                                           std::optional<ArchiveWriter::DiskState> state) const {
    // A program in WAL mode writes only the -wal file until a checkpoint: the database has changed when either
    // file has, and its snapshot's size is not the size on disk.
    const auto found = m_companions.find(i);
    if (!state || found == m_companions.end())
        return state;
    const std::string wal = m_scanner.items[i].path + "-wal";
    for (const FileItem& companion : found->second) {
        if (companion.path != wal)
            continue;
        const FileFacts facts = statFile(wal);
        if (facts.ok && facts.regular) {
            state->size = -1;
            state->modSeconds = std::max(state->modSeconds, facts.modSeconds);
        }
    }
    return state;
}

std::optional<ArchiveWriter::DiskState> BackupRun::stateOf(std::size_t i) {
    // An update decides on each file by its state: the one the scan read serves while it is recent; in a run that
    // has gone on longer (storing much), the states are read again just ahead of the decisions, so that a file
    // changed since the scan is judged as it is now.
    if (!m_statAhead && std::chrono::steady_clock::now() - m_scanned < kScanStateLife) {
        if (m_facts[i].ok && m_facts[i].regular)
            return withWal(i, ArchiveWriter::DiskState{m_facts[i].size, m_facts[i].modSeconds});
        return std::nullopt;
    }
    if (!m_statAhead)
        m_statAhead = std::make_unique<StatAhead>(m_scanner.items, i);
    return withWal(i, m_statAhead->take(i));
}

BackupRun::FileStep BackupRun::storeNextFile() {
    if (!m_pending.empty()) {
        const FileItem companion = std::move(m_pending.front());
        m_pending.pop_front();
        const FileFacts facts = statFile(companion.path);
        return storeItem(companion, facts.ok && facts.regular
                                        ? std::optional(ArchiveWriter::DiskState{facts.size, facts.modSeconds})
                                        : std::nullopt);
    }
    if (m_nextOwn < m_ownOutputs.size() && m_ownOutputs[m_nextOwn].first == m_nextFile) {
        report(backup_event::OwnOutputSkipped{m_ownOutputs[m_nextOwn++].second});
        return FileStep::Skipped;
    }
    if (!m_planned) {
        planContent(m_writer, m_scanner.items, m_facts, m_updating, m_options.threads);
        m_planned = true;
    }
    const std::size_t i = m_nextFile++;
    const FileStep step = storeItem(m_scanner.items.at(i), m_updating ? stateOf(i) : std::nullopt);
    releaseCompanions(i, step);
    return step;
}

BackupRun::FileStep BackupRun::storeItem(const FileItem& item, const std::optional<ArchiveWriter::DiskState>& state) {
    try {
        const ArchiveWriter::FileOutcome outcome = m_updating ? m_writer.addFileIfChanged(item.path, item.app_id, state)
                                                              : m_writer.addFileWhole(item.path, item.app_id);
        switch (outcome) {
        case ArchiveWriter::FileOutcome::Stored:
            ++m_stored;
            if (m_writer.lastFileChanged())
                report(backup_event::FileChangedWhileRead{item.path});
            return FileStep::Stored;
        case ArchiveWriter::FileOutcome::Unchanged:
            return FileStep::Unchanged;
        case ArchiveWriter::FileOutcome::Stopped:
            return FileStep::Stopped;
        }
    } catch (const RunAborted&) {
        throw;
    } catch (const std::exception& e) {
        report(backup_event::FileFailed{item.path, e.what()});
    }
    return FileStep::Failed;
}

void BackupRun::commit() {
    // An update numbers its profiles afresh; the files it kept are pointed at their profiles before the commit,
    // and a failure there commits nothing rather than leave files under another profile's name.
    m_writer.finishIncremental();
    m_writer.commit();
}

void BackupRun::commitStopped() {
    struct stat st {};
    if (m_updating || ::lstat(m_options.outputPath.c_str(), &st) != 0) {
        commit();
        return;
    }
    if (m_stored == 0) {
        // Destroying the run removes the temporary file.
        report(backup_event::StoppedRunDiscarded{m_options.outputPath});
        return;
    }
    report(backup_event::KeptApart{m_options.outputPath, m_writer.commitApart()});
}

} // namespace sb
