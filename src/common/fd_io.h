// Descriptors that close themselves, and writing to a descriptor until everything is written: a plain write()
// may take only part of the data or be interrupted by a signal.
#pragma once

#include <cstddef>
#include <string>
#include <sys/stat.h>
#include <utility>

namespace sb {

// Owns one descriptor and closes it when destroyed, on every exit path. Moves hand the descriptor on; release()
// gives it up to a caller that closes it another way.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd)
        : m_fd(fd) {}
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    UniqueFd(UniqueFd&& other) noexcept
        : m_fd(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    ~UniqueFd() { reset(); }

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    explicit operator bool() const { return valid(); }

    int release() { return std::exchange(m_fd, -1); }
    // Closes the descriptor held (if any) and takes fd. errno is kept, so a caller can close on a failure path
    // and still report why the failure happened.
    void reset(int fd = -1);
    // Closes now and reports the result: a file written through this descriptor may fail only at close (NFS,
    // a quota), which a writer must not take for success.
    bool close();

private:
    int m_fd = -1;
};

// Writes all size bytes, retrying after interruptions and short writes. False on any other failure (errno tells
// why), in which case an unknown part of the data may have been written.
bool writeAll(int fd, const void* data, std::size_t size);
// Reads exactly size bytes at offset (retrying short reads and EINTR); false at the end of the file or an error.
bool readAllAt(int fd, void* data, std::size_t size, off_t offset);

inline bool writeAll(int fd, const std::string& text) {
    return writeAll(fd, text.data(), text.size());
}

// Flushes a folder's own entries to disk, so a file just created or renamed in it survives a crash under its
// new name. Best effort: a folder that cannot be opened is left as it is.
void syncFolder(const std::string& folder);

// Opens a regular file for reading its content, its stat in st; invalid when it cannot be opened or is not a
// regular file. A pipe or device met on the way fails at once instead of blocking the caller.
UniqueFd openRegularForRead(const std::string& path, struct stat& st);

// How openPrivate treats a file that is already there.
enum class PrivateOpen {
    CreateNew, // fail with EEXIST: nobody else's file is ever written, whatever they planted at the name
    Truncate,  // an existing regular file of ours is emptied and kept mode 0600
};

// Opens path for writing, readable by its owner only (0600), never through a symlink at the last component and
// never a pipe or device: what a log or settings file written by us needs when its folder is shared or its name
// predictable. Invalid on failure, errno telling why.
UniqueFd openPrivate(const std::string& path, PrivateOpen mode = PrivateOpen::CreateNew);

} // namespace sb
