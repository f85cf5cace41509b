// The records of what a backup covers: profiles (what the profile scripts declare), and the concrete files and
// registry keys they expand into. Profiles are handed between threads as shared, read-only records.
#pragma once

#include "archive/reg_entry.h"
#include "platform/reg_types.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace sb {

// A part of a declared folder that is left out: every file or folder below folder whose path relative to folder
// matches pattern, as a shell matches file names ("*", "?" and "[...]" never match a "/"; a leading "." is matched
// like any other character), together with everything below a folder that matches. The folder may hold %NAME%
// references.
struct PathExclude {
    std::string folder;
    std::string pattern;
};

// One backup profile. Paths may hold %NAME% references; the lists keep the order in which they were added.
struct Profile {
    std::string name; // shown to the user and stored as the profile's apps name
    std::string description;
    std::string icon; // file name in the icons folder
    std::vector<std::string> paths;
    std::vector<RegKeyRef> registry_keys;
    std::vector<PathExclude> excludes; // left out of the paths above
};

using ProfilePtr = std::shared_ptr<const Profile>;

// A profile together with the identifier the catalogue gave it; the backup job selects profiles by it.
struct NumberedProfile {
    std::int64_t id = 0;
    ProfilePtr profile;
};

// The catalogue's profiles in ascending identifier order, as the backup job takes them.
using ProfileList = std::vector<NumberedProfile>;

// One file to back up. app_id is the apps identifier it is stored under (0 where no archive is involved).
struct FileItem {
    std::int64_t app_id = 0;
    std::string path; // full path as found, references already expanded
};

// One registry key to back up.
struct RegItem {
    std::int64_t app_id = 0;
    HKEY root = HKEY_NULL;
    std::string key_path; // below root, without a leading backslash
};

} // namespace sb
