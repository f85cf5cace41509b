// Finds a prefix's wineserver by the lock it holds in its server folder, wherever the Wine build keeps that
// folder (see wine_server.h).
#include "platform/wine_server.h"

#include "common/fd_io.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sb {

namespace {

// True when some process holds a lock on the file that a write lock would conflict with. The open file
// description lock query sees the classic fcntl() lock a wineserver takes, even one held by this very process;
// kernels without it get the classic query.
bool lockHeld(int fd) {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
#ifdef F_OFD_GETLK
    if (::fcntl(fd, F_OFD_GETLK, &fl) == 0)
        return fl.l_type != F_UNLCK;
    if (errno != EINVAL)
        return false;
    fl = {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
#endif
    return ::fcntl(fd, F_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
}

bool serverHoldsLock(const std::string& serverDir, uid_t owner) {
    const std::string path = serverDir + "/lock";
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK));
    struct stat st {};
    return fd && ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == owner && lockHeld(fd.get());
}

// The name of Debian's server parent folder, as written to "<prefix>/wineserver"; empty when there is none or it
// is not a plain folder name.
std::string debianServerParent(const std::string& prefix, uid_t owner) {
    struct stat st {};
    const UniqueFd fd = openRegularForRead(prefix + "/wineserver", st);
    if (!fd || st.st_uid != owner)
        return {};
    char buf[256];
    ssize_t n;
    do
        n = ::pread(fd.get(), buf, sizeof buf, 0);
    while (n < 0 && errno == EINTR);
    if (n <= 0 || n == static_cast<ssize_t>(sizeof buf))
        return {};
    std::string name(buf, static_cast<std::size_t>(n));
    while (!name.empty() && (name.back() == '\n' || name.back() == '\r' || name.back() == ' '))
        name.pop_back();
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos)
        return {};
    return name;
}

} // namespace

bool wineServerRunning(const std::string& prefix) {
    struct stat st {};
    if (::stat(prefix.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    char serverName[64];
    std::snprintf(serverName, sizeof serverName, "server-%llx-%llx", static_cast<unsigned long long>(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));

    std::vector<std::string> parents{"/tmp/.wine-" + std::to_string(st.st_uid)};
    if (const std::string name = debianServerParent(prefix, st.st_uid); !name.empty()) {
        // The server took $TMPDIR from the environment it started in, which is most likely ours.
        if (const char* tmp = std::getenv("TMPDIR"); tmp && *tmp == '/')
            parents.push_back(std::string(tmp) + "/" + name);
        parents.push_back("/tmp/" + name);
    }
    for (const std::string& parent : parents)
        if (serverHoldsLock(parent + "/" + serverName, st.st_uid))
            return true;
    return false;
}

std::string wineRunningText(const std::string& prefix) {
    return "Wine is running in " + prefix + ": close its programs (wineserver -k) and restore again.";
}

} // namespace sb
