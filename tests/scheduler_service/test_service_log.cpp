// The limits on what peers can put into the service's log.
#include "scheduler_service/service_log.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

TEST(LogText, EscapesEveryByteOutsidePrintableAsciiAndShortens) {
    EXPECT_EQ(sb::logText("set:path=/a|b c"), "set:path=/a|b c");
    // The explicit length 14 keeps the embedded zero byte, which the C-string constructor would
    // stop at; each byte outside printable ASCII becomes an uppercase \xHH escape.
    EXPECT_EQ(sb::logText(std::string("\x1b[2J\r\n\t\0\x7f\xc3\xa4\xe2\x80\xae", 14)),
              "\\x1B[2J\\x0D\\x0A\\x09\\x00\\x7F\\xC3\\xA4\\xE2\\x80\\xAE");
    // 500 bytes shorten to the first 200 plus "...".
    EXPECT_EQ(sb::logText(std::string(500, 'a')), std::string(200, 'a') + "...");
}

TEST(LogRateLimit, TakesACountPerMinuteAndSaysHowManyItHeldBack) {
    sb::LogRateLimit limit(3);
    const auto t0 = sb::LogRateLimit::Clock::time_point{} + 1h;
    std::vector<std::string> written;
    auto log = [&](const std::string& text, auto at) {
        if (auto entry = limit.admit(text, at))
            written.push_back(*entry);
    };
    // Ten entries one second apart fall within one minute: the limit of 3 admits e0 to e2 and
    // holds back e3 to e9, seven in all.
    for (int i = 0; i < 10; ++i)
        log("e" + std::to_string(i), t0 + std::chrono::seconds(i));
    EXPECT_EQ(written, (std::vector<std::string>{"e0", "e1", "e2"}));
    // At 61 s a new minute has begun, so "later" is admitted carrying the count of seven; "next"
    // follows no held-back entry and comes unchanged.
    log("later", t0 + 61s);
    log("next", t0 + 62s);
    EXPECT_EQ(written, (std::vector<std::string>{"e0", "e1", "e2", "later (7 more like it before this were not logged)",
                                                 "next"}));
}

} // namespace
