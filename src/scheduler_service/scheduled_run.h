// One unattended backup: the service's item lists (profile items expanded by the profile scripts at the start of
// the run) into a time-stamped archive in the output folder (or into
// one archive, updated in place, in incremental mode), with a log file beside it.
//
// Names: new archives are <folder>/<stamp>.bk with the log <folder>/<stamp>.log; in incremental mode the output
// folder setting is the archive path itself and the log is <archive>_<stamp>.log. The stamp is the local start
// time as Y-M-D_h-m-s without leading zeros (2013-1-5_9-3-7).
//
// The run works on a copy of the settings taken when it starts, so changes that arrive meanwhile never disturb
// it. Everything is stored in one transaction: a run that fails, or is stopped, commits nothing and leaves an
// existing archive as it was. A new archive takes its name only once complete (see ArchiveWriter::create), and
// archives and logs are created readable by their owner only.
#pragma once

#include "scheduler_protocol/scheduler_settings.h"

#include <ctime>
#include <stop_token>
#include <string>

namespace sb {

// "2013-1-5_9-3-7".
std::string runTimeStamp(const std::tm& local);
// The archive and log paths of a run that starts at the given local time.
struct RunFileNames {
    std::string archive;
    std::string log;
};
RunFileNames runFileNames(const x::scheduler_settings& s, const std::tm& local);

// How a run ended, as the service records it for "stowbox-cli scheduler show".
struct RunOutcome {
    std::string started; // local time, "YYYY-MM-DD HH:MM:SS"
    std::string archive;
    std::string log;     // where the log was written; empty when it could not be written anywhere
    std::string result;  // "done", "done, N items failed", "failed: ...", "stopped: ..."
    bool failed = false; // the run failed, or some of its items did
};

// Runs the backup described by the snapshot. A stop request ends it at the next file or chunk boundary without
// committing. Failures are written to the run's log; nothing is thrown. When the log cannot be created beside
// the archive (the output folder is missing or not writable), it goes to the "logs" folder beside the service's
// settings instead. A run that fails, or whose items fail, is also announced as a desktop notification.
RunOutcome scheduled_run(const x::scheduler_settings& snapshot, std::stop_token stop = {});

} // namespace sb
