// The --json layout and the form of texts that are not UTF-8, read back by a real JSON parser.
#include "cli/json_output.h"
#include "cli/options.h"

#include <gtest/gtest.h>

#include <string>

namespace sb::cli {
namespace {

// The bytes a reader gets back from a value written for text: the string itself, or the array of byte values.
std::string bytesOf(const Json& value) {
    // A string is returned as it is; anything else is read as an array of byte values, and each
    // number is pushed back as one char.
    if (value.is_string())
        return value.get<std::string>();
    std::string bytes;
    for (const Json& b : value)
        bytes.push_back(static_cast<char>(b.get<int>()));
    return bytes;
}

// A case name, the text to write, and the exact JSON the writer must produce for it.
struct TextCase {
    const char* name;
    std::string text;
    std::string written; // what the output holds for text
};

class JsonText : public ::testing::TestWithParam<TextCase> {};

TEST_P(JsonText, ParsesBackToTheSameBytes) {
    const TextCase& c = GetParam();
    // The text goes through both the one-line writer and jsonString, and both must give the same
    // written form.
    const std::string line = jsonLine(Json{{"path", c.text}});
    EXPECT_EQ(line, "{\"path\": " + c.written + "}");
    EXPECT_EQ(jsonString(c.text), c.written);
    const Json parsed = Json::parse(line); // throws on anything that is not JSON
    // The value must come back as a string exactly when the written form begins with a quote, and
    // as the byte array otherwise.
    EXPECT_EQ(parsed["path"].is_string(), c.written.front() == '"');
    EXPECT_EQ(bytesOf(parsed["path"]), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JsonText,
    ::testing::Values(TextCase{"Empty", "", "\"\""}, TextCase{"Plain", "%USERPROFILE%/a b", "\"%USERPROFILE%/a b\""},
                      TextCase{"QuotesAndBackslashes", "HKEY_CURRENT_USER\\Software\\\"X\"",
                               R"("HKEY_CURRENT_USER\\Software\\\"X\"")"},
                      TextCase{"Controls", std::string("a\tb\nc\r\x1b\x7f", 8), "\"a\\tb\\nc\\r\\u001b\x7f\""},
                      TextCase{"Utf8",
                               "Gr\xC3\xBC\xC3\x9F"
                               "e \xF0\x9F\x98\x80",
                               "\"Gr\xC3\xBC\xC3\x9F"
                               "e \xF0\x9F\x98\x80\""},
                      TextCase{"Latin1Byte", "/tmp/caf\xE9", "[47, 116, 109, 112, 47, 99, 97, 102, 233]"},
                      TextCase{"LoneFF", "\xFF", "[255]"}, TextCase{"CutSequence", "a\xE2\x82", "[97, 226, 130]"},
                      TextCase{"Overlong", "\xC0\xAF", "[192, 175]"},
                      TextCase{"Surrogate", "\xED\xA0\x80", "[237, 160, 128]"},
                      TextCase{"BeyondUnicode", "\xF4\x90\x80\x80", "[244, 144, 128, 128]"}),
    [](const ::testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

// An empty array is written as "[]\n". Otherwise each record goes on its own line, indented by two
// spaces, with a comma after every record but the last; fields keep the order they were added in;
// null stays null, and a non-UTF-8 string inside an array also becomes a byte array.
TEST(JsonLayout, KeepsFieldOrderAndPutsOneRecordOnEachLine) {
    EXPECT_EQ(jsonRecordLines(Json::array()), "[]\n");
    Json records = Json::array();
    records.push_back({{"id", 2}, {"enabled", true}, {"name", "Zed"}, {"paths", {"a", "b\xFF"}}, {"none", nullptr}});
    records.push_back({{"id", 1}, {"enabled", false}, {"name", "Alpha"}, {"paths", Json::array()}, {"size", 1536}});
    const std::string text = jsonRecordLines(records);
    EXPECT_EQ(text,
              "[\n"
              "  {\"id\": 2, \"enabled\": true, \"name\": \"Zed\", \"paths\": [\"a\", [98, 255]], \"none\": null},\n"
              "  {\"id\": 1, \"enabled\": false, \"name\": \"Alpha\", \"paths\": [], \"size\": 1536}\n"
              "]\n");
    const Json parsed = Json::parse(text);
    ASSERT_EQ(parsed.size(), 2u);
    EXPECT_EQ(bytesOf(parsed[0]["paths"][1]), "b\xFF");
}

} // namespace
} // namespace sb::cli
