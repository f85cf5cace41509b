// Whether Wine is running in a prefix. A running wineserver holds the prefix's registry in memory and writes it
// back over user.reg, system.reg and userdef.reg when it exits, so anything written to those files meanwhile is
// lost; every change of a prefix's registry asks here first.
//
// A wineserver keeps its server folder "server-<device>-<inode of the prefix>" (both in hexadecimal) in one of
// two places, and holds an fcntl() write lock on the file "lock" in it for as long as it runs:
// - upstream Wine: /tmp/.wine-<uid of the prefix's owner>;
// - Debian's Wine: a private folder made with mkdtemp() in $TMPDIR (else /tmp), whose name ("wine-XXXXXX") the
//   server writes to the file "wineserver" in the prefix.
// The lock file stays behind when the server exits, so only a lock held on it counts. A lock file or server
// folder some other user owns is not Wine's: only the prefix owner's own server makes a prefix busy.
#pragma once

#include <string>

namespace sb {

// True when a wineserver is running for the Wine prefix in folder (false for a folder that is not a prefix).
bool wineServerRunning(const std::string& prefix);

// What a change refused for that reason tells the user.
std::string wineRunningText(const std::string& prefix);

} // namespace sb
