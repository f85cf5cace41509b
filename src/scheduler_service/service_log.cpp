#include "scheduler_service/service_log.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace sb {

namespace {

void toSyslog(int priority, const std::string& text) {
    static std::once_flag opened;
    std::call_once(opened, [] { ::openlog("Stowbox Scheduler", LOG_PID, LOG_DAEMON); });
    ::syslog(priority, "%s", text.c_str());
}

void toStderr(const std::string& text) {
    std::fprintf(stderr, "stowboxsch: %s\n", text.c_str());
}

} // namespace

void serviceLog(int priority, const std::string& text) {
    toSyslog(priority, text);
    if (std::getenv("INVOCATION_ID") == nullptr)
        toStderr(text);
}

void serviceLogAndStderr(int priority, const std::string& text) {
    toSyslog(priority, text);
    toStderr(text);
}

} // namespace sb
