// A program that installs the crash handler and then dies the way its argument names (on a second thread, except
// for a stack overflow), after printing "<pid> <tid>" of that thread. The crash handler test starts it with a stand-in
// faultsnap beside it.
#include "platform/crash_handler.h"

#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace {

void die(const char* how) {
    std::printf("%d %ld\n", static_cast<int>(getpid()), static_cast<long>(syscall(SYS_gettid)));
    std::fflush(stdout);
    if (std::strcmp(how, "segv") == 0) {
        volatile int* nowhere = nullptr;
        *nowhere = 1;
    } else if (std::strcmp(how, "abort") == 0) {
        std::abort();
    } else if (std::strcmp(how, "terminate") == 0) {
        throw std::runtime_error("nobody catches this");
    } else if (std::strcmp(how, "bus") == 0) {
        raise(SIGBUS);
    } else if (std::strcmp(how, "ill") == 0) {
        raise(SIGILL);
    } else if (std::strcmp(how, "fpe") == 0) {
        raise(SIGFPE);
    }
}

// Recurses until the stack runs out; the frames are kept alive by the volatile buffer.
int overflow(int depth) {
    volatile char frame[1024];
    frame[0] = static_cast<char>(depth);
    if (depth == INT_MAX)
        return 0;
    return overflow(depth + 1) + frame[0];
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2)
        return 2;
    sb::installCrashHandler();
    const char* how = argv[1];
    if (std::strcmp(how, "overflow") == 0) {
        // On the main thread, whose spare signal stack the handler needs here.
        std::printf("%d %d\n", static_cast<int>(getpid()), static_cast<int>(getpid()));
        std::fflush(stdout);
        return overflow(0);
    }
    std::thread([how] { die(how); }).join();
    return 0;
}
