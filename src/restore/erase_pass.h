// The erase pass of a restore by profiles: before the files come back, the folders they are restored into are
// emptied, so what the application created after the backup does not linger beside the restored state.
//
// What it empties: for the chosen profiles only, the parent folder (expanded, below the target root when one is
// set) of every stored file whose path is safe to restore, when that folder is one the profile of the same name
// in the current catalogue declares as a folder, or lies inside one. A folder that only holds files the profile
// names one by one (~/.ssh for a profile declaring ~/.ssh/config) is never emptied, and a profile the catalogue
// does not declare (or the custom items) gets no erase pass at all. It only ever empties folders strictly below the
// home folder, or strictly below the target root when one is set: an archive's paths never make it touch anything
// outside the user's own files. What it never empties: a file-system root or mount point, the home folder, a
// special folder (documents, desktop and the other user folders, configuration, data, cache, state, temporary
// folders, the trash) or an ancestor of one. The entries of an emptied folder are moved to the user's trash, never
// deleted, and the archive being restored is never moved. Every failure is ignored: an entry that cannot be moved
// stays.
#pragma once

#include "archive/archive_reader.h"
#include "restore/restore_engine.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <unordered_set>
#include <vector>

namespace sb {

// Whether the erase pass may empty folder (a canonical path) under options.
bool eraseAllowed(const std::filesystem::path& folder, const RestoreOptions& options);

struct ErasePassResult {
    // The folders that were (or would be) emptied, in the order they were handled.
    std::vector<std::filesystem::path> emptied;
    // Names of chosen profiles that the catalogue does not declare, so nothing of theirs was emptied.
    std::vector<std::string> notInCatalogue;
};

// Empties the folders as described above, judged by options.declaredPaths (no catalogue: nothing is emptied);
// with options.dryRun nothing is moved.
ErasePassResult ErasePass(ArchiveReader& archive, const std::unordered_set<std::int64_t>& chosen,
                          const RestoreOptions& options);

// The paths every profile of the user's scripts declares, from a fresh run of the scripts (see reloadCatalogue).
DeclaredPaths currentDeclaredPaths();

} // namespace sb
