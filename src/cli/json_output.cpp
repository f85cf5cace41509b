// The --json layout and the byte form of texts that are not UTF-8 (see json_output.h).
#include "cli/json_output.h"

namespace sb::cli {

namespace {

void appendText(const std::string& text, std::string& out) {
    try {
        out += Json(text).dump();
    } catch (const Json::type_error&) {
        // The library's own check found bytes that are not UTF-8: their values keep every one of them.
        out += '[';
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (i > 0)
                out += ", ";
            out += std::to_string(static_cast<unsigned char>(text[i]));
        }
        out += ']';
    }
}

void appendValue(const Json& value, std::string& out) {
    if (value.is_string()) {
        appendText(value.get_ref<const std::string&>(), out);
    } else if (value.is_object()) {
        out += '{';
        bool first = true;
        for (const auto& [name, member] : value.items()) {
            out += first ? "" : ", ";
            first = false;
            appendText(name, out);
            out += ": ";
            appendValue(member, out);
        }
        out += '}';
    } else if (value.is_array()) {
        out += '[';
        bool first = true;
        for (const Json& element : value) {
            out += first ? "" : ", ";
            first = false;
            appendValue(element, out);
        }
        out += ']';
    } else {
        out += value.dump();
    }
}

} // namespace

std::string jsonLine(const Json& value) {
    std::string out;
    appendValue(value, out);
    return out;
}

std::string jsonRecordLines(const Json& records) {
    if (records.empty())
        return "[]\n";
    std::string out = "[";
    bool first = true;
    for (const Json& record : records) {
        out += first ? "\n  " : ",\n  ";
        first = false;
        appendValue(record, out);
    }
    return out + "\n]\n";
}

} // namespace sb::cli
