/*
 * Runs the rclone program as a child process to copy, list, delete and read remote files, and
 * keeps fetched files in a temporary folder of their own. Each public call checks its remote
 * location and builds flags with commonArgs. It then goes through runChecked, which appends "--"
 * and the locations, calls runRclone and turns a non-zero exit into an RcloneError. runRclone
 * forks and execs, reads stdout and stderr through poll until both reach end of file, passes
 * percentage lines to the progress callback and keeps the last error line for the message.
 */
#include "offsite/rclone.h"

#include <nlohmann/json.hpp>

#include <boost/regex.hpp>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace sb {

namespace {

std::string rcloneProgram() {
    const char* custom = std::getenv("STOWBOX_RCLONE");
    // An unset or empty environment variable leaves the name to the PATH search of execvp.
    return custom != nullptr && *custom != '\0' ? custom : "rclone";
}

// rclone starts its log lines with a date, a time and the level ("2013/01/05 09:03:07 NOTICE: "); the words after
// them are what it has to say.
std::string withoutLogPrefix(const std::string& line) {
    // Example: "2013/01/05 09:03:07 ERROR : a.bk: failed" becomes "a.bk: failed". The level part
    // is optional, and a line that does not start with the date is returned unchanged.
    static const boost::regex prefix("^\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d (?:[A-Z]+ *: *)?");
    return boost::regex_replace(line, prefix, "", boost::format_first_only);
}

struct Outcome {
    int status = -1;
    std::string out;
    std::string message; // rclone's last error line, or its last line
};

// Feeds complete lines of stderr to onLine; keeps the rest for the next read.
void splitLines(std::string& pending, const std::function<void(const std::string&)>& onLine) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < pending.size(); ++i) {
        // Both \n and \r end a line and empty pieces are skipped, so "a\r\nb" gives "a" and keeps
        // "b" for the next read.
        if (pending[i] == '\n' || pending[i] == '\r') {
            if (i > start)
                onLine(pending.substr(start, i - start));
            start = i + 1;
        }
    }
    pending.erase(0, start);
}

// Runs rclone with args (flags first, then "--" and the locations), stdin from /dev/null. Progress lines on
// stderr go to progress; stdout is collected.
Outcome runRclone(const std::vector<std::string>& args, const RcloneProgress& progress, std::stop_token stop) {
    int outPipe[2], errPipe[2];
    // O_CLOEXEC keeps the pipe ends out of the executed program; dup2 makes descriptors 1 and 2
    // without that flag, so only they survive execvp.
    if (::pipe2(outPipe, O_CLOEXEC) != 0)
        throw RcloneError(std::string("cannot start rclone: ") + std::strerror(errno));
    if (::pipe2(errPipe, O_CLOEXEC) != 0) {
        ::close(outPipe[0]);
        ::close(outPipe[1]);
        throw RcloneError(std::string("cannot start rclone: ") + std::strerror(errno));
    }
    std::vector<std::string> argv = {rcloneProgram()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (auto& a : argv)
        cargv.push_back(a.data());
    cargv.push_back(nullptr);
    // Made before the fork: the child of a threaded program may only make async-signal-safe calls.
    const std::string startFailure = "cannot start " + argv[0] + " (is rclone installed?)\n";
    const pid_t pid = ::fork();
    // In the child, execvp returns only on failure. The message then goes down the stderr pipe and
    // exit status 127 follows, and onErrLine records the message as lastError through its "cannot
    // start" test.
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, 0);
        ::dup2(outPipe[1], 1);
        ::dup2(errPipe[1], 2);
        ::execvp(cargv[0], cargv.data());
        (void)!::write(2, startFailure.data(), startFailure.size());
        ::_exit(127);
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    // The write ends are closed in the parent before this test, so reads see end of file once the
    // child closes its own; the read ends still need closing when the fork failed.
    if (pid < 0) {
        ::close(outPipe[0]);
        ::close(errPipe[0]);
        throw RcloneError(std::string("cannot start rclone: ") + std::strerror(errno));
    }
    Outcome outcome;
    std::string pendingErr, lastLine, lastError;
    static const boost::regex percentPattern(", *(\\d+)%,");
    auto onErrLine = [&](const std::string& line) {
        boost::smatch m;
        // Stats lines carry ", 36%,": they become progress, capped at 100, and never count as
        // lastLine or lastError.
        if (boost::regex_search(line, m, percentPattern)) {
            if (progress)
                progress(std::min(100, std::atoi(m[1].str().c_str())), withoutLogPrefix(line));
            return;
        }
        lastLine = line;
        if (line.find("ERROR") != std::string::npos || line.find("Failed") != std::string::npos ||
            line.find("cannot start") != std::string::npos)
            lastError = line;
    };
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    int open = 2;
    bool killed = false;
    char buffer[8192];
    while (open > 0) {
        // SIGTERM is sent once; the loop then keeps reading until rclone closes its pipes.
        if (stop.stop_requested() && !killed) {
            ::kill(pid, SIGTERM);
            killed = true;
        }
        // The 200 ms timeout makes the loop look at stop at least that often, even while rclone is
        // silent.
        const int ready = ::poll(fds, 2, 200);
        if (ready < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            // POLLHUP without data gives a read of 0, which closes that pipe; open reaches 0 once
            // both pipes are closed.
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                if (i == 0) {
                    outcome.out.append(buffer, static_cast<std::size_t>(n));
                } else {
                    pendingErr.append(buffer, static_cast<std::size_t>(n));
                    splitLines(pendingErr, onErrLine);
                }
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (auto& f : fds)
        if (f.fd >= 0)
            ::close(f.fd);
    if (!pendingErr.empty())
        onErrLine(pendingErr);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal, as after SIGTERM, gives -1, which runChecked treats as a failure.
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    outcome.message = !lastError.empty() ? lastError : lastLine;
    // Checked after waitpid, so a stopped run throws "stopped" whatever its exit status, and the
    // child is already reaped.
    if (killed)
        throw RcloneError("stopped");
    return outcome;
}

// The flags every call shares: never ask for a password (nobody is there to answer).
std::vector<std::string> commonArgs(std::initializer_list<std::string> command) {
    std::vector<std::string> args(command);
    args.push_back("--ask-password=false");
    return args;
}

// copyto, with a progress line every half second on stderr.
std::vector<std::string> copytoArgs() {
    auto args = commonArgs({"copyto"});
    // One stats line every 500 ms, at NOTICE level, lands on stderr, where onErrLine reads its
    // percentage.
    for (const char* flag : {"--stats=500ms", "--stats-one-line", "--stats-log-level=NOTICE"})
        args.push_back(flag);
    return args;
}

Outcome runChecked(std::vector<std::string> args, const std::vector<std::string>& locations,
                   const RcloneProgress& progress, std::stop_token stop, const std::string& what) {
    args.push_back("--");
    args.insert(args.end(), locations.begin(), locations.end());
    Outcome outcome = runRclone(args, progress, std::move(stop));
    if (outcome.status != 0) {
        const std::string message = withoutLogPrefix(outcome.message);
        // Example: lsjson of offsite:x exiting with 3 and no message gives "rclone lsjson
        // offsite:x failed (rclone exit status 3)".
        throw RcloneError(
            what + " failed" +
            (message.empty() ? " (rclone exit status " + std::to_string(outcome.status) + ")" : ": " + message));
    }
    return outcome;
}

} // namespace

bool isRemoteLocation(const std::string& text) {
    const auto colon = text.find(':');
    if (colon == std::string::npos || colon == 0)
        return false;
    // With no "/", find gives npos, which is larger than any colon position. So "offsite:" is
    // remote, "./a:b" is not (its slash at 1 comes before the colon at 3), and ":x" is not because
    // its colon is at 0.
    return text.find('/') > colon;
}

void checkRemoteLocation(const std::string& text) {
    if (!isRemoteLocation(text))
        throw std::invalid_argument("not an rclone remote (REMOTE:PATH): " + text);
    if (text.front() == '-')
        throw std::invalid_argument("an rclone remote name cannot start with \"-\": " + text);
}

std::string remoteChild(const std::string& folder, const std::string& name) {
    if (folder.empty() || folder.back() == ':' || folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}

void rcloneCopyTo(const std::string& localFile, const std::string& remoteFile, const RcloneProgress& progress,
                  std::stop_token stop) {
    checkRemoteLocation(remoteFile);
    runChecked(copytoArgs(), {localFile, remoteFile}, progress, std::move(stop), "rclone copyto " + remoteFile);
}

std::vector<RemoteFile> rcloneListFiles(const std::string& remoteFolder) {
    checkRemoteLocation(remoteFolder);
    auto args = commonArgs({"lsjson", "--files-only", "--no-mimetype"});
    const Outcome outcome = runChecked(args, {remoteFolder}, {}, {}, "rclone lsjson " + remoteFolder);
    std::vector<RemoteFile> files;
    try {
        // A missing Name or Size, a wrong type, or output that is no JSON throws inside this try
        // and becomes an RcloneError.
        for (const auto& item : nlohmann::json::parse(outcome.out)) {
            RemoteFile f;
            f.name = item.at("Name").get<std::string>();
            const auto size = item.at("Size").get<std::int64_t>();
            // Sizes of 0 or less become 0, so the unsigned field never wraps.
            f.size = size > 0 ? static_cast<std::uint64_t>(size) : 0;
            files.push_back(std::move(f));
        }
    } catch (const std::exception& e) {
        throw RcloneError("rclone lsjson " + remoteFolder + " gave no listing: " + e.what());
    }
    return files;
}

void rcloneDeleteFile(const std::string& remoteFile) {
    checkRemoteLocation(remoteFile);
    runChecked(commonArgs({"deletefile"}), {remoteFile}, {}, {}, "rclone deletefile " + remoteFile);
}

std::string rcloneHead(const std::string& remoteFile, std::size_t count) {
    checkRemoteLocation(remoteFile);
    auto args = commonArgs({"cat"});
    // --count limits the bytes rclone prints, so at most count bytes come back.
    args.push_back("--count=" + std::to_string(count));
    return runChecked(args, {remoteFile}, {}, {}, "rclone cat " + remoteFile).out;
}

PrivateTempFolder::PrivateTempFolder() {
    std::string tmp = std::filesystem::temp_directory_path().string() + "/stowbox-fetch-XXXXXX";
    // mkdtemp replaces the X's in place and creates the folder with mode 0700.
    if (::mkdtemp(tmp.data()) == nullptr)
        throw RcloneError(std::string("cannot make a temporary folder: ") + std::strerror(errno));
    m_path = tmp;
}

PrivateTempFolder::~PrivateTempFolder() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing; if removal fails, the folder
    // stays behind.
    std::filesystem::remove_all(m_path, ec);
}

FetchedFile::FetchedFile(const std::string& remoteFile, const RcloneProgress& progress, std::stop_token stop) {
    checkRemoteLocation(remoteFile);
    // Takes the text after the last ':' or '/': "offsite:x/a.bk" gives "a.bk", while "offsite:"
    // gives nothing and falls back to archive.bk.
    std::string name = remoteFile.substr(remoteFile.find_last_of(":/") + 1);
    if (name.empty() || name == "." || name == "..")
        name = "archive.bk";
    // m_folder is declared before m_path, so the folder already exists here; if copyto throws, its
    // destructor removes the folder and any partial file.
    m_path = m_folder.path() + "/" + name;
    runChecked(copytoArgs(), {remoteFile, m_path}, progress, std::move(stop), "rclone copyto " + remoteFile);
    ::chmod(m_path.c_str(), 0600);
}

FetchedFile::~FetchedFile() = default;

} // namespace sb
