// The background loader of the archive browser: reads one archive and hands its profiles and rows to a host.
//
// The host receives everything as virtual calls on the loader's thread; a window marshals them onto its own
// thread. Every argument is passed by value (records under shared ownership, texts as copies), so a host may
// queue each call instead of blocking the loader. Rows arrive in batches, in the archive's order (all file rows,
// then all registry rows); a batch is always handed over before the progress that follows it is posted, so the
// sequence of rows and percentages is the same as one row at a time.
#pragma once

#include "archive/archive_records.h"

#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace sb {

inline constexpr std::int32_t kAllProfiles = -1;

// A record as the loader hands it over, with the name of the profile it belongs to ("(none)" when the archive
// has no such profile).
struct LoadedFileRow {
    std::string profile;
    std::shared_ptr<const x::archive_fileinfo> record;
};
struct LoadedRegRow {
    std::string profile;
    std::shared_ptr<const x::archive_reginfo> record;
};

class LoaderHost {
public:
    virtual ~LoaderHost() = default;

    // The loaded path, set when the loader starts (the restore commands work on it).
    virtual void loadStarted(const std::string& path) = 0;
    virtual void logLine(const std::string& text) = 0;
    // true when a load starts, false when it ends.
    virtual void busy(bool on) = 0;
    // Posted only when the integer percentage changes.
    virtual void workProgress(int percent) = 0;
    // Only for an unfiltered load, in the order of the archive's profile table.
    virtual void addProfile(std::int64_t id, const std::string& name) = 0;
    // The number of rows the archive holds (whatever the filter), before the first row: a host that keeps them
    // can make room once instead of growing step by step.
    virtual void rowsExpected(std::uint64_t) {}
    virtual void addFileRows(std::vector<LoadedFileRow> rows) = 0;
    virtual void addRegRows(std::vector<LoadedRegRow> rows) = 0;
    // Always the last call of a load, after busy(false).
    virtual void workDone() = 0;
};

// The loader's thread body. filter is kAllProfiles or a profile id. A stop request ends the listing at the next
// row without any further call to the host, so a host that is going away can stop and join the loader.
void LoaderThread(const std::string& path, std::int32_t filter, LoaderHost& host, std::stop_token stop = {});

// The loader running on its own thread. Destroying it asks the thread to stop and waits for it (from inside one
// of its own host calls it lets the thread finish on its own instead).
class ArchiveLoader {
public:
    ArchiveLoader(std::string path, std::int32_t filter, LoaderHost& host);
    ~ArchiveLoader();
    ArchiveLoader(const ArchiveLoader&) = delete;
    ArchiveLoader& operator=(const ArchiveLoader&) = delete;

    void requestStop() { m_thread.request_stop(); }
    void join();

private:
    std::jthread m_thread;
};

} // namespace sb
