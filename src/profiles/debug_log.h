// The developer's debug log: script failures and debug_print output go here and never to the user's screen.
//
// The log is the file $STOWBOX_DEBUG_LOG when that variable is set ("stderr" writes to standard error instead),
// else $XDG_STATE_HOME/stowbox/debug.log (~/.local/state/stowbox/debug.log). It is kept small: a log that has
// grown past 1 MiB is moved to debug.log.old before the next line is written. Writing never fails visibly.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace sb {

// Appends one line, prefixed with the local time. Thread-safe.
void debugLog(std::string_view line);

// The file debugLog writes to now (empty when it writes to standard error).
std::string debugLogPath();

// Sends every following debugLog line to sink instead of the file (tests, tools); an empty function restores
// the file. Returns the previous sink.
using DebugLogSink = std::function<void(const std::string&)>;
DebugLogSink setDebugLogSink(DebugLogSink sink);

} // namespace sb
