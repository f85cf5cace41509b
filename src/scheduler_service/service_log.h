// The service's event log: syslog, facility daemon, identity "Stowbox Scheduler". When the service is not
// started by systemd (no INVOCATION_ID), each entry is also written to standard error, so that a service run by
// hand shows what it does.
#pragma once

#include <string>
#include <syslog.h>

namespace sb {

void serviceLog(int priority, const std::string& text);
// For failures that end the program: always on standard error too, whoever started it.
void serviceLogAndStderr(int priority, const std::string& text);

} // namespace sb
