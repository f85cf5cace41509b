// Reading a file's attributes for its file_attrs row.
#include "archive/file_attrs.h"

#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace sb {

namespace {

// Whole seconds scaled up plus the sub-second part: 2 s and 500 ns give 2000000500.
std::int64_t nanoseconds(const struct timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

} // namespace

std::optional<FileAttrs> readFileAttrs(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return std::nullopt;
    FileAttrs attrs;
    if (S_ISLNK(st.st_mode)) {
        // A link's st_size is its text length, and 255 is used when it is zero; the extra byte
        // tells a full text from a cut one.
        std::vector<char> text(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
        for (;;) {
            const ssize_t n = ::readlink(path.c_str(), text.data(), text.size());
            if (n < 0)
                return std::nullopt;
            // readlink cuts its text to fit without saying so, so only a result shorter than the
            // buffer is known to be whole.
            if (static_cast<std::size_t>(n) < text.size()) {
                attrs.linkTarget.emplace(text.data(), static_cast<std::size_t>(n));
                break;
            }
            text.resize(text.size() * 2); // the link changed since its size was taken
        }
    }
    // Keeps the permission, setuid, setgid and sticky bits and drops the file type.
    attrs.mode = st.st_mode & 07777;
    attrs.modTimeNs = nanoseconds(st.st_mtim);
    return attrs;
}

} // namespace sb
