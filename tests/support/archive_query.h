// Reading an archive's tables from the outside, with plain SQLite calls, so a test does not trust the code it
// checks.
#pragma once

#include <string>
#include <vector>

namespace sb::test {

// The rows of a query as text, columns joined with "|". A file that cannot be opened or a statement that cannot be
// prepared fails the running test and gives no rows.
std::vector<std::string> query(const std::string& archive, const std::string& sql);

} // namespace sb::test
