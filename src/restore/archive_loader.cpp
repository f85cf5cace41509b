// Loads an archive's profiles and rows for the browser. Any failure while reading ends the listing with one
// failure line; rows already handed over stay with the host.
#include "restore/archive_loader.h"

#include "archive/archive_reader.h"
#include "restore/gated_thread.h"
#include "restore/percent_progress.h"

#include <unordered_map>
#include <utility>

namespace sb {

namespace {

// Rows are handed over in batches of at most this many, so a large archive does not cost one host call per row.
constexpr std::size_t kBatchRows = 2048;

struct StopListing {};

// The archive is only read while it loads, so a profile's name cannot change under the loader: one query per
// distinct profile gives the same names as one query per row.
class ProfileNames {
public:
    explicit ProfileNames(ArchiveReader& reader)
        : m_reader(reader) {}

    const std::string& name(std::int64_t appId) {
        auto it = m_names.find(appId);
        if (it == m_names.end())
            it = m_names.emplace(appId, m_reader.appName(appId)).first;
        return it->second;
    }

private:
    ArchiveReader& m_reader;
    std::unordered_map<std::int64_t, std::string> m_names;
};

template <typename Row, typename Record, typename Deliver> class RowBatcher {
public:
    RowBatcher(LoaderHost& host, PercentProgress& progress, ProfileNames& names, std::stop_token stop, Deliver deliver)
        : m_host(host)
        , m_progress(progress)
        , m_names(names)
        , m_stop(std::move(stop))
        , m_deliver(std::move(deliver)) {}

    bool add(const Record& record) {
        if (m_stop.stop_requested())
            throw StopListing{};
        const int percent = m_progress.step();
        if (percent >= 0) {
            flush();
            if (m_stop.stop_requested())
                throw StopListing{};
            m_host.workProgress(percent);
        }
        m_batch.push_back(Row{m_names.name(record.app_id), std::make_shared<const Record>(record)});
        if (m_batch.size() >= kBatchRows)
            flush();
        return true;
    }

    void flush() {
        if (m_batch.empty() || m_stop.stop_requested())
            return;
        std::vector<Row> out;
        out.swap(m_batch);
        m_deliver(std::move(out));
    }

private:
    LoaderHost& m_host;
    PercentProgress& m_progress;
    ProfileNames& m_names;
    std::stop_token m_stop;
    Deliver m_deliver;
    std::vector<Row> m_batch;
};

} // namespace

void LoaderThread(const std::string& path, std::int32_t filter, LoaderHost& host, std::stop_token stop) {
    host.loadStarted(path);
    host.logLine("Start loading process ...");
    host.busy(true);
    host.workProgress(0);

    try {
        ArchiveReader reader(path);
        if (filter == kAllProfiles)
            reader.listApps([&](std::int64_t id, const std::string& name) { host.addProfile(id, name); });

        const std::int64_t total = static_cast<std::int64_t>(reader.countFiles()) + reader.countRegs();
        PercentProgress progress(total);
        host.rowsExpected(static_cast<std::uint64_t>(total));
        ProfileNames names(reader);

        {
            auto deliver = [&](std::vector<LoadedFileRow> rows) { host.addFileRows(std::move(rows)); };
            RowBatcher<LoadedFileRow, x::archive_fileinfo, decltype(deliver)> files(host, progress, names, stop,
                                                                                    deliver);
            try {
                reader.listFiles(filter, [&](const x::archive_fileinfo& r) { return files.add(r); });
            } catch (...) {
                if (!stop.stop_requested())
                    files.flush();
                throw;
            }
            files.flush();
        }
        {
            auto deliver = [&](std::vector<LoadedRegRow> rows) { host.addRegRows(std::move(rows)); };
            RowBatcher<LoadedRegRow, x::archive_reginfo, decltype(deliver)> regs(host, progress, names, stop, deliver);
            try {
                reader.listRegs(filter, [&](const x::archive_reginfo& r) { return regs.add(r); });
            } catch (...) {
                if (!stop.stop_requested())
                    regs.flush();
                throw;
            }
            regs.flush();
        }
        if (stop.stop_requested())
            return;
        host.logLine("Archive has been loaded");
    } catch (const StopListing&) {
        return;
    } catch (...) {
        if (stop.stop_requested())
            return;
        host.logLine("Failed to load archive file!");
    }
    host.busy(false);
    host.workDone();
}

ArchiveLoader::ArchiveLoader(std::string path, std::int32_t filter, LoaderHost& host) {
    startGatedThread(m_thread, [path = std::move(path), filter, &host](std::stop_token stop) {
        LoaderThread(path, filter, host, std::move(stop));
    });
}

ArchiveLoader::~ArchiveLoader() {
    m_thread.request_stop();
    // A host that drops the loader from inside its own last call cannot wait for itself; the thread is about to
    // return and owns everything it still uses.
    if (m_thread.joinable() && m_thread.get_id() == std::this_thread::get_id())
        m_thread.detach();
    join();
}

void ArchiveLoader::join() {
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_thread.join();
}

} // namespace sb
