// Unix attributes of stored files: permission bits, the target of a symbolic link and the modification time to
// the nanosecond. They live in a table of their own, file_attrs, beside the five tables of the archive format,
// so readers that do not know it ignore it and restore every row as the regular file its content makes (a link's
// row holds the content of the file it points to). An archive without the table has no attributes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace sb {

struct FileAttrs {
    std::uint32_t mode = 0;                // permission bits (07777) of the file, or of the link itself
    std::optional<std::string> linkTarget; // the link's own text, when the stored path was a symbolic link
    std::int64_t modTimeNs = 0;            // last modification, nanoseconds since 1970 (of the link itself)
};

inline constexpr const char* kCreateFileAttrsTable =
    "create table if not exists file_attrs(file_id integer primary key, mode, link_target, mod_time_ns)";

// The attributes of path as a backup finds them; nothing when it cannot be looked at.
std::optional<FileAttrs> readFileAttrs(const std::string& path);

} // namespace sb
