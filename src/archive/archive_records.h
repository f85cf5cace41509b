// In-memory forms of archive rows.
#pragma once

#include <cstdint>
#include <string>

namespace x {

// One row of the files table.
struct archive_fileinfo {
    std::int64_t id = 0;
    std::int64_t app_id = 0;
    std::string path_name; // unexpanded form, as stored
    std::int64_t size = 0;
    std::int64_t compressed_size = 0;
    std::string mod_time; // UTC, YYYY-Mon-DD HH:MM:SS
};

// One row of the regs table as the reader lists it.
struct archive_reginfo {
    std::int64_t id = 0;
    std::int64_t app_id = 0;
    std::string path_name;
    std::uint32_t root_key = 0; // the root handle value
    std::uint32_t size = 0;     // total byte length of the key's value boxes
};

} // namespace x
