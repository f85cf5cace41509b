// handle_line behind a real server on a Unix socket, talking to a plain socket client.
#include "scheduler_service/request_handler.h"

#include "scheduler_service/service_process.h"
#include "support/loopback_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

namespace {

namespace asio = boost::asio;
using Lines = std::vector<std::string>;

class RequestHandling : public ::testing::Test {
protected:
    void SetUp() override {
        // Called before the server starts, so no line can reach the record first; the first test
        // expects kZeroAnswer from this state.
        m_settings.clear_fixed();
        // The handler runs on the server's side, not the test thread. handle_line is called
        // outside the lock, and only appending the effect is guarded, because the test reads
        // m_effects while later lines may still be handled.
        m_loop.server().set_line_handler([this](x::session& s, const std::string& line) {
            const sb::LineEffect effect = sb::handle_line(s, line, m_settings);
            std::lock_guard lock(m_effectsMutex);
            m_effects.emplace_back(line, effect);
        });
        // The second argument is ignored. The tests only count the dropped lines: three malformed
        // ones in one test and six refused registry items in another.
        m_loop.server().set_error_handler(
            [this](const std::string& line, const std::string&) { m_dropped.push_back(line); });
        // The saving test expects exactly one call after a single request:req_end.
        m_loop.server().set_end_of_batch([this] { ++m_batches; });
        // Started only after all three handlers are set, so no line arrives before its handler
        // exists.
        m_loop.start();
    }
    void TearDown() override { m_loop.stop(); }

    // Sends the lines, then asks for the settings so that everything before has been handled on return.
    Lines exchange(sb::test::LineClient& c, const std::string& lines, const std::string& last) {
        EXPECT_TRUE(c.send(lines));
        // The returned lines include `last` itself. That is why a lone reply compares equal to a
        // one-element list such as Lines{"ret:enable=true"}.
        return c.readUntil(last);
    }

    x::scheduler_settings m_settings;
    sb::test::LoopbackServer m_loop;
    Lines m_dropped;
    std::mutex m_effectsMutex;
    std::vector<std::pair<std::string, sb::LineEffect>> m_effects; // every handled line, in order
    int m_batches = 0;
};

// This is the answer to req_settings for a record nothing has set. It has ten lines, and weekly,
// monthly and output_folder come with no "=" part.
const Lines kZeroAnswer = {"ret:enable=false",      "ret:scheduler_type=hourly",
                           "ret:start_time=0:0",    "ret:hourly=0",
                           "ret:daily=0",           "ret:weekly",
                           "ret:monthly",           "ret:output_folder",
                           "ret:incremental=false", "request:req_end"};

// This is the answer after req_reset. Hourly and daily are 1, all seven days are listed, and
// monthly lists day numbers 0 to 30, so 31 entries. Enable is false even though set:enable=true
// came just before the reset.
const Lines kDefaultAnswer = {
    "ret:enable=false",
    "ret:scheduler_type=hourly",
    "ret:start_time=0:0",
    "ret:hourly=1",
    "ret:daily=1",
    "ret:weekly=mon;tue;wed;thr;fri;sat;sun;",
    "ret:monthly=0;1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17;18;19;20;21;22;23;24;25;26;27;28;29;30;",
    "ret:output_folder",
    "ret:incremental=false",
    "request:req_end"};

TEST_F(RequestHandling, SettingsOfAnAllZeroRecordAndAfterAReset) {
    sb::test::LineClient c(m_loop.socket());
    EXPECT_EQ(exchange(c, "request:req_settings\n", "request:req_end"), kZeroAnswer);
    EXPECT_EQ(exchange(c, "set:enable=true\nrequest:req_reset\nrequest:req_settings\n", "request:req_end"),
              kDefaultAnswer);
}

TEST_F(RequestHandling, SavingTheTimetableIsAnsweredByNothingAndEndsTheBatch) {
    sb::test::LineClient c(m_loop.socket());
    EXPECT_TRUE(c.send("set:enable=true\nset:scheduler_type=weekly\nset:start_time=9:5\nset:hourly=3\n"
                       "set:daily=2\nset:weekly=mon;fri;\nset:monthly=0;14;\nset:output_folder=/srv/a=b\n"
                       "set:incremental=true\nrequest:req_end\n"));
    // request:req_end gets no reply, so waiting 200 ms must yield no line.
    EXPECT_FALSE(c.readLine(std::chrono::milliseconds(200)));
    EXPECT_EQ(exchange(c, "request:req_settings\n", "request:req_end"),
              (Lines{"ret:enable=true", "ret:scheduler_type=weekly", "ret:start_time=9:5", "ret:hourly=3",
                     "ret:daily=2", "ret:weekly=mon;fri;", "ret:monthly=0;14;", "ret:output_folder=/srv/a=b",
                     "ret:incremental=true", "request:req_end"}));
    // Nine set lines and one req_end end one batch, counted once.
    EXPECT_EQ(m_batches, 1);
}

TEST_F(RequestHandling, ItemConversation) {
    sb::test::LineClient c(m_loop.socket());
    EXPECT_EQ(exchange(c, "request:req_items\n", "request:req_end_str"), Lines{"request:req_end_str"});
    // Registry items come before paths, and paths keep their arrival order. The duplicate path is
    // stored twice. "set:path=no bar" has no '|', so it is kept as an empty path and name, which
    // reads back as "ret:path=|".
    EXPECT_EQ(exchange(c,
                       "request:req_clr_str\nset:path=C:\\Data|Custom item\nset:path=C:\\Data|Custom item\n"
                       "set:reg=HKEY_LOCAL_MACHINE;SOFTWARE\\Foo|Foo\nset:path=no bar\nrequest:req_items\n",
                       "request:req_end_str"),
              (Lines{"ret:reg=HKEY_LOCAL_MACHINE;SOFTWARE\\Foo|Foo", "ret:path=C:\\Data|Custom item",
                     "ret:path=C:\\Data|Custom item", "ret:path=|", "request:req_end_str"}));
    // Profile items are listed after the paths, by name.
    EXPECT_EQ(
        exchange(c, "set:profile=Mozilla Firefox\nrequest:req_items\n", "request:req_end_str"),
        (Lines{"ret:reg=HKEY_LOCAL_MACHINE;SOFTWARE\\Foo|Foo", "ret:path=C:\\Data|Custom item",
               "ret:path=C:\\Data|Custom item", "ret:path=|", "ret:profile=Mozilla Firefox", "request:req_end_str"}));
    // A reset keeps the lists; clearing them empties all three.
    EXPECT_EQ(exchange(c, "request:req_reset\nrequest:req_items\n", "request:req_end_str").size(), 6u);
    // After req_clr_str, only the terminator is left.
    EXPECT_EQ(exchange(c, "request:req_clr_str\nrequest:req_items\n", "request:req_end_str"),
              Lines{"request:req_end_str"});
}

TEST_F(RequestHandling, OtherRequestsAreAnsweredWithTheirCurrentValue) {
    sb::test::LineClient c(m_loop.socket());
    EXPECT_EQ(exchange(c, "set:enable=true\nrequest:enable\n", "ret:enable=true"), Lines{"ret:enable=true"});
    // A "ret:" line sent by the client changes nothing: enable is still true from the line before.
    EXPECT_EQ(exchange(c, "ret:enable=false\nrequest:enable\n", "ret:enable=true"), Lines{"ret:enable=true"});
    // req_next_time, path and reg are answered by a bare "ret:<name>" with no value. Hourly
    // answers 0 because the record starts zeroed.
    EXPECT_EQ(exchange(c, "request:req_next_time\nrequest:path\nrequest:reg\nrequest:hourly\n", "ret:hourly=0"),
              (Lines{"ret:req_next_time", "ret:path", "ret:reg", "ret:hourly=0"}));
}

TEST_F(RequestHandling, MalformedLinesAreDroppedAndTheConnectionStays) {
    sb::test::LineClient c(m_loop.socket());
    // Three lines are dropped: "garbage", an unknown key, and an output_folder of 10240
    // characters. The valid line after them is still handled on the same connection.
    EXPECT_EQ(exchange(c,
                       "garbage\nset:nosuch=1\nset:output_folder=" + std::string(10240, 'x') +
                           "\nset:enable=true\nrequest:enable\n",
                       "ret:enable=true"),
              Lines{"ret:enable=true"});
    EXPECT_EQ(m_dropped.size(), 3u);
    // The overlong folder was refused whole rather than stored or cut short.
    EXPECT_EQ(m_settings.output_folder, "");
}

// Such an item would be saved as "(err);" and read back as HKEY_CURRENT_USER: it is refused when it arrives.
TEST_F(RequestHandling, RegistryItemsWithAnUnknownRootAreRefused) {
    sb::test::LineClient c(m_loop.socket());
    // Six lines are refused: no semicolon, an unknown root, a lowercase root, an empty value, no
    // '|', and "(err);" as the root. Only the HKEY_USERS item is kept.
    EXPECT_EQ(
        exchange(c,
                 "set:reg=nosemi|Bad\nset:reg=HKEY_FOO;Software|Bad\nset:reg=hkey_current_user;X|Bad\n"
                 "set:reg=|Bad\nset:reg=no bar\nset:reg=(err);|Bad\nset:reg=HKEY_USERS;S|Good\nrequest:req_items\n",
                 "request:req_end_str"),
        (Lines{"ret:reg=HKEY_USERS;S|Good", "request:req_end_str"}));
    EXPECT_EQ(m_dropped.size(), 6u);
}

// Both clients reach the same m_settings through one server.
TEST_F(RequestHandling, TwoClientsShareTheOneRecord) {
    sb::test::LineClient a(m_loop.socket());
    sb::test::LineClient b(m_loop.socket());
    EXPECT_TRUE(a.send("set:hourly=42\n"));
    EXPECT_EQ(exchange(a, "request:hourly\n", "ret:hourly=42"), Lines{"ret:hourly=42"});
    EXPECT_EQ(exchange(b, "request:hourly\n", "ret:hourly=42"), Lines{"ret:hourly=42"});
    // One client connecting and leaving at once changes nothing.
    { sb::test::LineClient gone(m_loop.socket()); }
    // Ten lines is the full settings answer, so b is still served after the other client left.
    EXPECT_EQ(exchange(b, "request:req_settings\n", "request:req_end").size(), 10u);
}

// The service saves before it handles a line that is answered, and ends an item batch at the first line that is
// not an item: both decisions are taken before the line is handled, from the line alone.
TEST_F(RequestHandling, LinesThatAreAnsweredAndLinesThatChangeTheItemList) {
    struct Case {
        std::string line;
        bool answered;
        bool itemsChanged;
    };
    // Each line sent in turn on one connection, so earlier cases change the record the later ones
    // see.
    const Case cases[] = {
        {"request:req_settings", true, false},
        {"request:req_items", true, false},
        {"request:enable", true, false},
        {"request:hourly", true, false},
        {"request:path", true, false},
        {"request:req_reset", false, false},
        {"request:req_end", false, false},
        {"set:enable=true", false, false},
        {"ret:enable=false", false, false},
        {"set:path=/a|A", false, true},
        {"set:reg=HKEY_CURRENT_USER;X|X", false, true},
        {"request:req_clr_str", false, true},
        {"request:req_clr_str", false, false}, // the lists were empty already
    };
    sb::test::LineClient c(m_loop.socket());
    for (const Case& k : cases) {
        SCOPED_TRACE(k.line);
        // A marker request after the line: whatever comes before its answer answers the line.
        const Lines replies = exchange(c, k.line + "\nrequest:req_next_time\n", "ret:req_next_time");
        ASSERT_FALSE(replies.empty());
        EXPECT_EQ(replies.size() > 1, k.answered);
        EXPECT_EQ(sb::is_answered_request(k.line), k.answered);
        // Only the set:path and set:reg prefixes count as item lines. req_clr_str changes the
        // lists without being one.
        EXPECT_EQ(sb::is_item_line(k.line), k.line.rfind("set:path", 0) == 0 || k.line.rfind("set:reg", 0) == 0);
        // The line was handled before the marker was (the marker's own entry may still be on its way).
        std::lock_guard lock(m_effectsMutex);
        // The search runs from the newest entry, so the second req_clr_str case finds its own
        // entry and not the first one's.
        const auto it = std::find_if(m_effects.rbegin(), m_effects.rend(),
                                     [&k](const auto& entry) { return entry.first == k.line; });
        ASSERT_NE(it, m_effects.rend());
        EXPECT_EQ(it->second.items_changed, k.itemsChanged);
    }
}

} // namespace
