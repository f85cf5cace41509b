// Moving files and folders to the user's trash in the freedesktop.org trash layout, so
// desktop file managers show them and can put them back.
//
// An item on the same file system as the home trash ($XDG_DATA_HOME/Trash, by default
// ~/.local/share/Trash) goes there with its absolute original path; an item on another file system goes to the
// trash at the top of its mount ($topdir/.Trash/$uid when an administrator prepared a sticky $topdir/.Trash,
// else $topdir/.Trash-$uid) with its path relative to that top. Items are renamed, never copied: when no trash
// on the item's own file system can be used, the item stays where it is.
#pragma once

#include <fcntl.h>
#include <filesystem>
#include <string>

namespace sb {

// The home trash folder (it need not exist yet).
std::filesystem::path homeTrashFolder();

// Moves path (a file, a folder with its content, or a link itself) into a trash and records where it came
// from. Returns false and leaves the item untouched when it cannot; error then says why. trashedAs, when given,
// receives where the item now is. With folder (the item's folder, opened), the item is taken by its name in that
// folder, so a link swapped in on the way since cannot make it move something else.
bool moveToTrash(const std::filesystem::path& path, std::string* error = nullptr,
                 std::filesystem::path* trashedAs = nullptr, int folder = AT_FDCWD);

// Moves an item that moveToTrash put at trashedAs back to original and forgets its trash record.
// With folder, original is put back by its name in that folder.
bool takeBackFromTrash(const std::filesystem::path& trashedAs, const std::filesystem::path& original,
                       int folder = AT_FDCWD);

} // namespace sb
