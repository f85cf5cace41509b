// The count scan: a worker thread that counts, profile by profile, the registry keys, files and bytes each
// enabled profile would back up, and reports the figures as it goes.
//
// For every enabled profile (ascending id) the host receives scanRegs, then scanFiles, then scanBytes; while a
// profile's files are counted, scanFiles also comes after every kCountReportEvery files with the count so far; after
// the last profile (or after a stop request) it receives scanDone exactly once. Registry entries expand to
// the key itself and every key below it; a folder path counts every file below it (desktop.ini included),
// any other path counts as one file even when it does not exist, except a path in a virtual file system of the
// system (/proc, /sys, /dev), which a backup leaves out and which counts nothing; what the profile excludes
// counts nothing either, as a backup leaves it out; a file whose size cannot be read adds
// no bytes. A stop request is honoured before each profile, registry entry, path and file met in a folder: the profile
// in progress and all after it are abandoned.
#pragma once

#include "backup/items.h"

#include <cstdint>
#include <functional>
#include <stop_token>
#include <thread>

namespace sb {

// How many files the count scan finds between two reports of its growing count.
inline constexpr std::uint64_t kCountReportEvery = 1000;

class ProfileCatalogue;
class EnabledProfileList;

// Receives the count scan's figures. Every call comes from the scan thread: a window forwards them to its
// own thread (queued), as the figures are plain values. No call may wait for the owner's thread, which may be
// waiting for the scan to end.
class CountScanHost {
public:
    virtual ~CountScanHost() = default;
    virtual void scanRegs(int profileId, std::uint64_t registryItems) = 0;
    virtual void scanFiles(int profileId, std::uint64_t fileItems) = 0;
    virtual void scanBytes(int profileId, std::uint64_t byteTotal) = 0;
    virtual void scanDone() = 0;
};

class CountScan {
public:
    // Starts the thread at once. The enabled list is read again from the registry by the thread, so a list
    // saved meanwhile counts. The catalogue must stay unchanged until scanDone.
    CountScan(const ProfileCatalogue& catalogue, CountScanHost& host);
    // Requests a stop and waits for the thread.
    ~CountScan();
    CountScan(const CountScan&) = delete;
    CountScan& operator=(const CountScan&) = delete;

    void requestStop() { m_thread.request_stop(); }
    void wait();

    // The thread body, usable without a thread: counts under list and reports to host.
    static void run(const ProfileCatalogue& catalogue, const EnabledProfileList& list, CountScanHost& host,
                    const std::stop_token& stop);

private:
    const ProfileCatalogue& m_catalogue;
    CountScanHost& m_host;
    std::jthread m_thread;
};

} // namespace sb
