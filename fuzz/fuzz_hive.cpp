// The Wine hive parser: any text is read without failing; a text that reads completely, formatted and parsed
// again, reads completely and formats to the same text (parse, format, parse must be stable). A text that does
// not read completely is a damaged hive, which the registry never writes back.
#include "platform/hive.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    sb::hive::Hive first;
    if (!first.parse(std::string_view(reinterpret_cast<const char*>(data), size)).ok)
        return 0;
    const std::string text = first.format();
    sb::hive::Hive second;
    const sb::hive::ParseResult result = second.parse(text);
    if (!result.ok) {
        std::fprintf(stderr, "formatted text does not parse: line %zu: %s\n", result.badLine, result.reason.c_str());
        std::abort();
    }
    const std::string again = second.format();
    if (again != text) {
        std::size_t at = 0;
        while (at < text.size() && at < again.size() && text[at] == again[at])
            ++at;
        std::fprintf(stderr, "formatting again differs at byte %zu:\n--- first\n%s\n--- again\n%s\n", at,
                     text.substr(at > 80 ? at - 80 : 0, 200).c_str(), again.substr(at > 80 ? at - 80 : 0, 200).c_str());
        std::abort();
    }
    return 0;
}
