// The crash handler of the windowed programs: when the process dies of a fault (SIGSEGV, SIGBUS, SIGILL,
// SIGFPE), an abort (SIGABRT) or an uncaught exception (std::terminate), it first starts the external dump
// program `faultsnap` found beside the running executable and waits until that program ends, so the dump
// program can read the still living process. Then the signal's default action ends the process (a core dump
// included, where the system makes one).
//
// faultsnap receives its arguments as an argument vector, never through a shell:
//   <folder>/faultsnap process-id:<pid> thread-id:<tid> pointers:<address>
// pid and tid are the crashed process's and the faulting thread's ids in decimal; address is the address of
// the signal's siginfo_t record in the crashed process, in decimal, and 0 for std::terminate, which has none.
//
// Everything a crash needs (the program path and the argument buffers) is prepared by installCrashHandler;
// the handlers themselves use async-signal-safe calls only. Without an executable faultsnap beside the
// program a crash behaves as if no handler were installed.
#pragma once

#include <string>

namespace sb {

// Installs the handlers for the whole process; call once at start-up from the main thread, which also gets a
// spare signal stack so that even a stack overflow there is reported. The dump program is looked for in folder
// (default: the running executable's folder) when a crash happens.
void installCrashHandler(const std::string& folder = {});

// The name of the dump program looked for beside the executable.
inline constexpr const char* kFaultSnapName = "faultsnap";

} // namespace sb
