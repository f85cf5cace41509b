// The saved form of backup log lines.
#include "backup/job_log.h"

#include "common/text.h"
#include "common/time_text.h"

#include <fstream>

namespace sb {

LogLine stampedLogLine(LogMark mark, const std::string& text) {
    return LogLine{mark, localTimeText(nowSeconds()), text};
}

std::string savedLogText(const LogLine& line) {
    // A file name may hold a line break or a terminal's escape sequence: each saved line stays one line.
    return (line.mark == LogMark::Error ? "[err]" : "") + line.time + ":" + oneLine(line.text);
}

std::string savedLogLine(const LogLine& line) {
    return savedLogText(line) + "\r\n";
}

bool saveLog(const std::string& path, const std::vector<LogLine>& lines) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        return false;
    for (const LogLine& line : lines) {
        out << savedLogLine(line);
        out.flush();
    }
    return static_cast<bool>(out);
}

} // namespace sb
