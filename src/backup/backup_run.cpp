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
template <typename State, typename TakeOut>
void leaveOut(FileList& items, std::vector<State>& states, TakeOut takeOut) {
    std::size_t kept = 0;
    items.keepIf([&](std::size_t i) {
        if (takeOut(i, kept))
            return false;
        states[kept++] = states[i];
        return true;
    });
    states.resize(kept);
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
    StatAhead(const FileList& items, std::size_t first)
        : m_items(items)
        , m_states(kRing)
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
        return m_states[index % kRing];
    }

private:
    static constexpr std::size_t kBlock = 64;
    static constexpr std::size_t kAhead = 512;
    static constexpr std::size_t kWorthASecondThread = 4096;
    // No block starts kAhead or more past the index taken last, so the states of the blocks being read and of those
    // not yet taken fit a ring this long: a state is overwritten only once its index has been passed.
    static constexpr std::size_t kRing = kAhead + 2 * kBlock;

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
                const FileFacts facts = stat(m_items.path(i));
                m_states[i % kRing] = facts.ok && facts.regular
                                          ? std::optional(ArchiveWriter::DiskState{facts.size, facts.modSeconds})
                                          : std::nullopt;
            }
            std::lock_guard lock(m_mutex);
            m_done[t] = to;
            if (m_takerWaiting)
                m_takerWake.notify_one();
        }
    }

    const FileList& m_items;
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

namespace {

// The planned files of a run's list, as the pipeline reads them: a view of the list, which the run keeps until the
// plan has gone (BackupRun drops it first).
class ItemPlan : public ChunkPipeline::Plan {
public:
    ItemPlan(const FileList& items, std::vector<std::uint32_t> planned, bool all)
        : m_items(items)
        , m_planned(std::move(planned))
        , m_all(all) {}
    std::size_t size() const override { return m_all ? m_items.size() : m_planned.size(); }
    std::string path(std::size_t index) const override { return m_items.path(itemOf(index)); }

private:
    std::size_t itemOf(std::size_t index) const { return m_all ? index : m_planned[index]; }

    const FileList& m_items;
    std::vector<std::uint32_t> m_planned;
    bool m_all;
};

// Plans the files that wouldStore(index) says an update stores; a new archive stores them all.
template <typename WouldStore>
void planItems(ArchiveWriter& writer, const FileList& items, bool updating, unsigned threads, WouldStore wouldStore) {
    // One worker compresses on the run's own thread, as a plain loop does: no reader or encoder threads.
    const unsigned workers = ChunkPipeline::workersFor(threads);
    if (workers <= 1)
        return;
    std::vector<std::uint32_t> planned;
    if (updating)
        for (std::size_t i = 0; i < items.size(); ++i)
            if (wouldStore(i))
                planned.push_back(static_cast<std::uint32_t>(i));
    // Lists longer than an index holds are planned as they are: an update of them plans every file.
    const bool all = !updating || items.size() > UINT32_MAX;
    writer.planFiles(std::make_unique<ItemPlan>(items, std::move(planned), all), workers);
}

} // namespace

void planContent(ArchiveWriter& writer, const FileList& items, bool updating, unsigned threads) {
    if (ChunkPipeline::workersFor(threads) <= 1)
        return; // no plan, so no states to read for it
    const std::vector<FileFacts> facts = updating ? statItems(items) : std::vector<FileFacts>{};
    planItems(writer, items, updating, threads, [&](std::size_t i) {
        const FileFacts& f = facts.at(i);
        return !f.ok || !f.regular || writer.wouldStore(items.path(i), items.appId(i), {f.size, f.modSeconds});
    });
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
    // A cancel ends a long folder walk where it is.
    m_scanner.stop = [this] { return stopRequested(); };
    m_scanner.refused = [this](const std::string& path, const std::string& reason) {
        report(backup_event::PathSkipped{path, reason});
    };
}

BackupRun::~BackupRun() {
    // The stat readers and the content plan go before the list they read; the writer then rolls back whatever was
    // not committed.
    m_statAhead.reset();
    m_writer.dropPlan();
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
    // check, the size total and the plan of an update; of what the stat found only the size and the time are
    // kept, a list of a million files being held whole until the run ends.
    std::vector<OutputFileMatcher> outputs{OutputFileMatcher(m_options.outputPath, m_writer.workingPath())};
    for (const std::string& other : m_options.otherOutputs)
        outputs.emplace_back(other);
    FileList& items = m_scanner.items;
    // The run's lock file is no content of anyone's: it is left out without a word.
    const std::optional<OutputFileMatcher> lock =
        m_lock.held() ? std::optional<OutputFileMatcher>(std::in_place, m_lock.path()) : std::nullopt;
    enum : std::uint8_t { Kept, LockFile, OwnOutput };
    std::vector<std::uint8_t> fate(items.size(), Kept);
    m_states.assign(items.size(), ScanState{});
    statItems(
        items,
        [&](std::size_t i, const FileFacts& facts) {
            m_states[i] = ScanState{!facts.ok       ? kUnreadable
                                    : facts.regular ? facts.size
                                                    : kNotRegular,
                                    facts.modSeconds};
            const std::string path = items.path(i);
            if (lock && lock->matches(path, facts))
                fate[i] = LockFile;
            else if (std::any_of(outputs.begin(), outputs.end(),
                                 [&](const OutputFileMatcher& output) { return output.matches(path, facts); }))
                fate[i] = OwnOutput;
        },
        [this] { return stopRequested(); });
    m_scanned = std::chrono::steady_clock::now();
    leaveOut(items, m_states, [&](std::size_t i, std::size_t kept) {
        if (fate[i] == OwnOutput)
            m_ownOutputs.emplace_back(kept, items.path(i));
        return fate[i] != Kept;
    });
    fate = {};

    m_processed = 0;
    m_total = 0;
    for (std::size_t i = 0; i < items.size() && !stopRequested(); ++i) {
        if (m_states[i].size >= 0)
            m_total += m_states[i].size;
        else if (m_states[i].size == kUnreadable)
            report(backup_event::SizeUnreadable{items.path(i)});
    }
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
    FileList& items = m_scanner.items;
    // The companions and the files they name are found first, so that only those few paths are held here.
    std::vector<std::size_t> companions;
    std::unordered_map<std::string, std::size_t> first; // each named file's first listing
    constexpr std::size_t kNotListed = SIZE_MAX;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const std::string base = companionBase(items.path(i));
        if (base.empty() || !companionBase(base).empty())
            continue;
        companions.push_back(i);
        first.emplace(base, kNotListed);
    }
    if (companions.empty())
        return;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const auto found = first.find(items.path(i));
        if (found != first.end() && found->second == kNotListed)
            found->second = i;
    }
    // Each companion waits for the first listing of its file; indexes are those after the companions have left.
    std::unordered_map<std::size_t, std::size_t> belongsTo;
    for (const std::size_t i : companions) {
        const std::size_t base = first.at(companionBase(items.path(i)));
        if (base == kNotListed)
            continue;
        const auto before = std::lower_bound(companions.begin(), companions.end(), base);
        belongsTo.emplace(i, base - static_cast<std::size_t>(before - companions.begin()));
    }
    if (belongsTo.empty())
        return;
    leaveOut(items, m_states, [&](std::size_t i, std::size_t) {
        const auto found = belongsTo.find(i);
        if (found == belongsTo.end())
            return false;
        m_companions[found->second].push_back(items[i]);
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
    const std::string wal = m_scanner.items.path(i) + "-wal";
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
        if (m_states[i].size >= 0)
            return withWal(i, ArchiveWriter::DiskState{m_states[i].size, m_states[i].modSeconds});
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
        const FileList& items = m_scanner.items;
        planItems(m_writer, items, m_updating, m_options.threads, [&](std::size_t i) {
            const ScanState& state = m_states[i];
            return state.size < 0 || m_writer.wouldStore(items.path(i), items.appId(i), {state.size, state.modSeconds});
        });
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
