// The service's settings on disk, in the folder "stowbox" of the application-data folder (APPDATA, by default
// $XDG_CONFIG_HOME or ~/.config):
//   scheduler.dat       the fixed settings block, exactly 20544 bytes, little-endian (layout in the .cpp);
//   scheduler_path.dat  one line per path item: path "|" application name;
//   scheduler_reg.dat   one line per registry item: root name ";" key path "|" application name;
//   scheduler_profile.dat  one line per profile item: the profile's name (settings saved before profile items
//                       existed have no such file, which reads as no profile items).
// Text is UTF-8; lines end with CR LF. Each file is written whole to a temporary file, flushed and renamed over
// the old one, so a crash leaves either the old or the new file, never a torn one.
#pragma once

#include "scheduler_protocol/scheduler_settings.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace sb {

inline constexpr std::size_t kSchedulerBlockSize = 20544;

// Full path of one of the files; creates the folders when needed and throws std::runtime_error when they
// cannot be made.
std::string settings_file_path(const std::string& name);
bool settings_exist();
// Writes the whole content to a temporary file beside path, flushes it to disk and renames it over path, so a
// crash leaves either the old or the new file. Throws std::runtime_error naming the file.
void writeFileAtomically(const std::filesystem::path& path, const std::string& content);
// A registry line whose root is none of the five root keys is skipped, and an unterminated output folder cut;
// both are logged.
void load_settings(x::scheduler_settings& s = x::settings());
// An item whose line would read back as another item is left out (logged). Throws std::runtime_error naming the
// file that could not be written.
void save_settings(const x::scheduler_settings& s = x::settings());

// The fixed block in its stored byte layout, and back (bytes missing from a short block leave fields zero).
// An output folder field without a terminator is cut to the 10239 units the record can hold (and a high
// surrogate the cut leaves alone is dropped); decodeSettingsBlock then returns false.
std::vector<std::uint8_t> encodeSettingsBlock(const x::scheduler_settings& s);
bool decodeSettingsBlock(const std::uint8_t* bytes, std::size_t size, x::scheduler_settings& s);

} // namespace sb
