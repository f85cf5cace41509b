// The --json output of stowbox-cli: documents built as nlohmann::ordered_json (fields keep the order they are
// added in) and written one record to a line, with ", " after each element and ": " after each name.
//
// JSON text is Unicode, but a stored path is whatever bytes its file name holds. A text that is valid UTF-8 is
// written as a JSON string; one that is not is written as an array of its byte values (0-255) instead, so a
// script tells the two apart by type and gets every byte back, where replacing bad bytes would lose them and
// passing them through would make the output no JSON at all.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace sb::cli {

using Json = nlohmann::ordered_json;

// value on one line, without a line break.
std::string jsonLine(const Json& value);
// An array of records: "[]" when empty, else one record to a line between "[" and "]"; ends with a line break.
std::string jsonRecordLines(const Json& records);

} // namespace sb::cli
