// Many values of one key in one change. Every change rewrites its hive file whole, so a caller that writes a
// key's values one call at a time pays the hive's size once per value; a restore of a key with thousands of
// values writes them here instead.
#pragma once

#include "platform/registry.h"

#include <vector>

namespace sb {

// Creates or replaces each value in the open key, in order, as regSetValue does, with one write of the hive (none
// when nothing changed). A later entry with the name of an earlier one replaces it.
LSTATUS regSetValues(HKEY key, const std::vector<RegValueEntry>& values);

} // namespace sb
