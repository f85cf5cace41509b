// Stowbox's own settings in the registry, under HKEY_CURRENT_USER.
//
// Profile values ("switches") live in the application key Software\Stowbox\<application>\<section>, where the
// application is "Stowbox" unless a program sets its own name first (the archive browser uses "Cofferview").
// A missing key or value, or a value of the wrong type, reads as the default. Lists live under their own key as
// numbered REG_SZ values "0", "1", "2" ... and are rewritten whole, in one change, on save.
#pragma once

#include "platform/reg_types.h"
#include "platform/registry.h"

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace sb {

// Sets the application name that forms the application key (default "Stowbox"). Call once at start-up.
void setProfileApplication(const std::string& application);
// "Software\Stowbox\<application>".
std::string profileAppKey();

// REG_DWORD values (read as a signed 32-bit number, as the profile calls of the desktop framework do).
int getProfileInt(const std::string& section, const std::string& entry, int defaultValue);
// Returns false when the value could not be written (the registry's reason is in registryProblem()).
bool writeProfileInt(const std::string& section, const std::string& entry, int value);
// REG_SZ values.
std::string getProfileString(const std::string& section, const std::string& entry,
                             const std::string& defaultValue = {});
bool writeProfileString(const std::string& section, const std::string& entry, const std::string& value);

// How many workers compress or decode content boxes at once: the REG_DWORD Threads under
// HKEY_CURRENT_USER\Software\Stowbox\Stowbox\Settings (whichever program asks) when it is at least 1, capped
// at 64; otherwise the number of cores, at least 1.
int workerThreadCount();

// The texts of the values "0", "1", ... below root\path in index order; gaps are skipped, values of other
// types or names are ignored, only indexes below limit are read. A missing key gives an empty list.
std::vector<std::string> loadNumberedList(HKEY root, const std::string& path,
                                          std::uint32_t limit = std::numeric_limits<std::uint32_t>::max());
// Replaces the key's content with the list as REG_SZ values "0", "1", ... and the extra values, in one change.
// Returns the registry result (0 on success).
LSTATUS saveNumberedList(HKEY root, const std::string& path, const std::vector<std::string>& list,
                         std::vector<RegValueEntry> extra = {});

} // namespace sb
