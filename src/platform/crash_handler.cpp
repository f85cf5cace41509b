// The crash handler (see crash_handler.h). The signal path runs after memory or locks may be corrupted, so it
// touches only buffers filled at installation and calls only async-signal-safe functions. The child is made
// with a raw clone instead of fork(): glibc's fork runs the atfork handlers and takes malloc's locks, which
// would hang if the crash happened inside malloc.
#include "platform/crash_handler.h"

#include "common/util.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace sb {

namespace {

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

// Filled once at installation; the handler only writes the digits after each argument's prefix.
char g_program[4096];
char g_pidArg[48];
char g_tidArg[48];
char g_pointersArg[48];
char* g_argv[5];
bool g_installed = false;
// A stack overflow leaves no stack for the handler: the main thread gets a spare one.
alignas(16) char g_altStack[64 * 1024];

// The thread that is reporting a crash (0: none). A second crash on that thread ends the process at once;
// a crash on another thread waits, because the reporting thread will end the process.
std::atomic<pid_t> g_reportingThread{0};

constexpr char kPidPrefix[] = "process-id:";
constexpr char kTidPrefix[] = "thread-id:";
constexpr char kPointersPrefix[] = "pointers:";

// Writes prefix and value in decimal into buffer (async-signal-safe).
void formatArgument(char* buffer, std::size_t size, const char* prefix, std::uint64_t value) {
    std::size_t length = std::strlen(prefix);
    std::memcpy(buffer, prefix, length);
    char digits[24];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count > 0 && length + 1 < size)
        buffer[length++] = digits[--count];
    buffer[length] = '\0';
}

// Starts faultsnap with the crash's arguments and waits for it. Returns at once when it cannot start.
void runFaultSnap(const void* info) {
    if (access(g_program, X_OK) != 0)
        return;
    const pid_t tid = static_cast<pid_t>(syscall(SYS_gettid));
    formatArgument(g_pidArg, sizeof g_pidArg, kPidPrefix, static_cast<std::uint64_t>(getpid()));
    formatArgument(g_tidArg, sizeof g_tidArg, kTidPrefix, static_cast<std::uint64_t>(tid));
    formatArgument(g_pointersArg, sizeof g_pointersArg, kPointersPrefix, reinterpret_cast<std::uintptr_t>(info));

    const long child = syscall(SYS_clone, SIGCHLD, nullptr, nullptr, nullptr, nullptr);
    if (child < 0)
        return;
    if (child == 0) {
        // The crash signal is blocked in the handler and a blocked mask survives exec: give faultsnap a clean one.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execv(g_program, g_argv);
        _exit(127);
    }
    int status = 0;
    while (waitpid(static_cast<pid_t>(child), &status, 0) < 0 && errno == EINTR) {
    }
}

// Returns true when this thread should go on to report the crash.
bool claimReport() {
    const pid_t self = static_cast<pid_t>(syscall(SYS_gettid));
    pid_t expected = 0;
    if (g_reportingThread.compare_exchange_strong(expected, self))
        return true;
    if (expected == self)
        return false; // crashed again while reporting: straight to the default action
    for (;;)
        pause(); // the reporting thread ends the process
}

void restoreDefault(int signal) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
}

void onCrashSignal(int signal, siginfo_t* info, void*) {
    const int savedErrno = errno;
    if (claimReport())
        runFaultSnap(info);
    restoreDefault(signal);
    errno = savedErrno;
    // The signal stays blocked until the handler returns; then the default action ends the process. A fault
    // that was not sent would also recur at the faulting instruction, a sent one needs raising again.
    raise(signal);
}

void onTerminate() {
    if (claimReport())
        runFaultSnap(nullptr);
    restoreDefault(SIGABRT);
    std::abort();
}

} // namespace

void installCrashHandler(const std::string& folder) {
    const std::string dir = folder.empty() ? executableFolder() : folder;
    const std::string program = dir + "/" + kFaultSnapName;
    if (program.size() >= sizeof g_program)
        return; // a path that cannot be held is as good as a missing dump program
    std::memcpy(g_program, program.c_str(), program.size() + 1);
    std::strcpy(g_pidArg, kPidPrefix);
    std::strcpy(g_tidArg, kTidPrefix);
    std::strcpy(g_pointersArg, kPointersPrefix);
    g_argv[0] = g_program;
    g_argv[1] = g_pidArg;
    g_argv[2] = g_tidArg;
    g_argv[3] = g_pointersArg;
    g_argv[4] = nullptr;
    if (g_installed)
        return;
    g_installed = true;

    stack_t spare{};
    spare.ss_sp = g_altStack;
    spare.ss_size = sizeof g_altStack;
    sigaltstack(&spare, nullptr);

    struct sigaction action {};
    action.sa_sigaction = onCrashSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int signal : kCrashSignals)
        sigaction(signal, &action, nullptr);
    std::set_terminate(onTerminate);
}

} // namespace sb
