#include "common/fd_io.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace sb {

void UniqueFd::reset(int fd) {
    if (m_fd >= 0 && m_fd != fd) {
        const int saved = errno;
        ::close(m_fd);
        errno = saved;
    }
    m_fd = fd;
}

bool UniqueFd::close() {
    if (m_fd < 0)
        return true;
    // Linux releases the descriptor even when close fails, so it is never closed twice.
    const bool ok = ::close(std::exchange(m_fd, -1)) == 0;
    return ok;
}

namespace {

// Repeats step(done) (one read or write of the rest, from byte done on) until size bytes are through; a call
// that moves nothing, or fails other than by a signal, ends it with false.
template <typename Step> bool transferAll(std::size_t size, Step step) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = step(done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

bool writeAll(int fd, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    return transferAll(size, [&](std::size_t done) { return ::write(fd, bytes + done, size - done); });
}

bool readAllAt(int fd, void* data, std::size_t size, off_t offset) {
    auto* bytes = static_cast<char*>(data);
    return transferAll(size, [&](std::size_t done) {
        return ::pread(fd, bytes + done, size - done, offset + static_cast<off_t>(done));
    });
}

void syncFolder(const std::string& folder) {
    if (const UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); fd)
        ::fsync(fd.get());
}

UniqueFd openRegularForRead(const std::string& path, struct stat& st) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd)
        return {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return {};
    ::fcntl(fd.get(), F_SETFL, 0); // the only status flag set was O_NONBLOCK: reads of the file may wait again
    return fd;
}

UniqueFd openPrivate(const std::string& path, PrivateOpen mode) {
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK;
    flags |= mode == PrivateOpen::CreateNew ? O_EXCL : O_TRUNC;
    UniqueFd fd(::open(path.c_str(), flags, 0600));
    if (!fd)
        return {};
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return {};
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return {};
    }
    // An existing file keeps the mode it had; ours are for the owner only.
    if ((st.st_mode & 07777) != 0600 && ::fchmod(fd.get(), 0600) != 0)
        return {};
    ::fcntl(fd.get(), F_SETFL, 0);
    return fd;
}

} // namespace sb
