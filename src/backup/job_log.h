// The backup log: lines with an info or error mark, timestamped in local time by whoever receives them, and the
// saved form written by "Save log" and the command line: "[err]" for error lines, the time, ":", the text, CR LF.
#pragma once

#include <string>
#include <vector>

namespace sb {

enum class LogMark : int { Info = 0, Error = 1 };

struct LogLine {
    LogMark mark = LogMark::Info;
    std::string time; // local time, YYYY-Mon-DD HH:MM:SS
    std::string text;
};

// A line stamped with the current local time.
LogLine stampedLogLine(LogMark mark, const std::string& text);

// "[err]2012-Mar-05 14:03:27:Cannot commit!" without a line end.
std::string savedLogText(const LogLine& line);
// The saved form of one line, ending with CR LF.
std::string savedLogLine(const LogLine& line);

// Writes the lines in their saved form, flushing after every line. False when the file cannot be opened or
// written.
bool saveLog(const std::string& path, const std::vector<LogLine>& lines);

} // namespace sb
