// The timetable on an injected clock.
#include "scheduler_service/activator.h"
#include "scheduler_service/scheduler.h"

#include <gtest/gtest.h>

namespace {

using sb::LocalTime;
using sb::makeLocalTime;

// fn returns a lambda over this, so every call reads the current now. Tests move time by assigning
// clock.now, and the FakeClock must outlive whatever holds the lambda.
struct FakeClock {
    LocalTime now;
    sb::Clock fn() {
        return [this] { return now; };
    }
};

// Gives a period of 1 for both hours and days, so every kind has a usable period unless a helper
// below changes it.
x::scheduler_settings timetable(int type, int hour, int minute) {
    x::scheduler_settings s;
    s.enable = true;
    s.type = type;
    s.start_hour = hour;
    s.start_minute = minute;
    s.hours = 1;
    s.days = 1;
    return s;
}

// 2024-04-01 is a Monday.
struct FirstRunCase {
    const char* what;
    x::scheduler_settings settings;
    LocalTime now;
    LocalTime first;
};

class FirstRun : public ::testing::TestWithParam<FirstRunCase> {};

// The times are compared as strings, so a failure prints readable times next to the case's
// description.
TEST_P(FirstRun, IsTheEarliestChosenTimeNotBeforeNow) {
    const auto& c = GetParam();
    FakeClock clock{c.now};
    const auto a = sb::make_activator(c.settings.type, c.settings, clock.fn());
    ASSERT_TRUE(a);
    ASSERT_TRUE(a->next_time());
    EXPECT_EQ(sb::localTimeString(*a->next_time()), sb::localTimeString(c.first)) << c.what;
}

x::scheduler_settings hourly(int period, int h, int m) {
    auto s = timetable(0, h, m);
    s.hours = period;
    return s;
}
x::scheduler_settings daily(int period, int h, int m) {
    auto s = timetable(1, h, m);
    s.days = period;
    return s;
}
// Index 0 is Monday here: with {0} and now on Tuesday 2024-04-02, the first run expected is
// 2024-04-08.
x::scheduler_settings weekly(std::initializer_list<int> days, int h, int m) {
    auto s = timetable(2, h, m);
    for (int d : days)
        s.week_days[static_cast<std::size_t>(d)] = 1;
    return s;
}
// Days are given from 1 and stored from index 0, so day 31 goes to month_days[30].
x::scheduler_settings monthly(std::initializer_list<int> days, int h, int m) {
    auto s = timetable(3, h, m);
    for (int d : days)
        s.month_days[static_cast<std::size_t>(d - 1)] = 1;
    return s;
}

// Worked cases: hourly every 5h from 10:00 gives 10, 15, 20 and so on, so at 13:00 the first run
// is 15:00. A now equal to a chosen time counts as not before it, but 30 s past one does not.
// April has only 30 days, so the 31st falls in May. With start hour -1000000 and period 3, the
// chosen hours are those with remainder 2 when divided by 3 (2, 5, 8, 11, 14), so at 13:30 the
// first run is 14:00.
INSTANTIATE_TEST_SUITE_P(
    Timetables, FirstRun,
    ::testing::Values(FirstRunCase{"hourly 5h from 10:00 at 13:00", hourly(5, 10, 0), makeLocalTime(2024, 4, 2, 13),
                                   makeLocalTime(2024, 4, 2, 15)},
                      FirstRunCase{"hourly at exactly the start", hourly(2, 10, 0), makeLocalTime(2024, 4, 2, 10),
                                   makeLocalTime(2024, 4, 2, 10)},
                      FirstRunCase{"hourly, start just passed", hourly(1, 10, 0), makeLocalTime(2024, 4, 2, 10, 0, 30),
                                   makeLocalTime(2024, 4, 2, 11)},
                      FirstRunCase{"daily, start just passed", daily(1, 10, 0), makeLocalTime(2024, 4, 2, 10, 0, 30),
                                   makeLocalTime(2024, 4, 3, 10)},
                      FirstRunCase{"daily at 23:30, now 23:45", daily(1, 23, 30), makeLocalTime(2024, 4, 2, 23, 45),
                                   makeLocalTime(2024, 4, 3, 23, 30)},
                      FirstRunCase{"weekly Monday, today Tuesday", weekly({0}, 9, 0), makeLocalTime(2024, 4, 2, 8),
                                   makeLocalTime(2024, 4, 8, 9)},
                      FirstRunCase{"weekly Wednesday, today Wednesday before the start", weekly({2}, 9, 0),
                                   makeLocalTime(2024, 4, 3, 8), makeLocalTime(2024, 4, 3, 9)},
                      FirstRunCase{"weekly, start just passed on a chosen day", weekly({2}, 10, 0),
                                   makeLocalTime(2024, 4, 3, 10, 0, 30), makeLocalTime(2024, 4, 10, 10)},
                      FirstRunCase{"monthly 31st from 1 April", monthly({31}, 6, 0), makeLocalTime(2024, 4, 1, 0),
                                   makeLocalTime(2024, 5, 31, 6)},
                      FirstRunCase{"monthly, start just passed on a chosen day", monthly({1, 15}, 10, 0),
                                   makeLocalTime(2024, 4, 15, 10, 0, 30), makeLocalTime(2024, 5, 1, 10)},
                      FirstRunCase{"start time far outside the day (damaged file)", hourly(3, -1000000, 0),
                                   makeLocalTime(2024, 4, 2, 13, 30), makeLocalTime(2024, 4, 2, 14)}));

// The next time steps from the time that fell due, not from now. 15:00 + 5h = 20:00, and a check
// at 20:00:04 gives next-day 01:00, not 01:00:04.
TEST(Activator, StepsFromTheTimeThatFellDue) {
    auto s = hourly(5, 10, 0);
    FakeClock clock{makeLocalTime(2024, 4, 2, 13)};
    const auto a = sb::make_activator(0, s, clock.fn());
    EXPECT_FALSE(a->check());
    clock.now = makeLocalTime(2024, 4, 2, 15);
    EXPECT_TRUE(a->check());
    EXPECT_EQ(*a->next_time(), makeLocalTime(2024, 4, 2, 20));
    clock.now = makeLocalTime(2024, 4, 2, 20, 0, 4);
    EXPECT_TRUE(a->check());
    EXPECT_EQ(*a->next_time(), makeLocalTime(2024, 4, 3, 1));
}

// The 10:00 run ends at 12:20, by which time 11:00 and 12:00 have both passed. Each check that
// finds a time due advances by one period only: 11:00 → 12:00 → 13:00. So two overdue periods take
// two true checks before a false one.
TEST(Activator, MakesUpMissedPeriodsOneRunAtATime) {
    auto s = hourly(1, 10, 0);
    FakeClock clock{makeLocalTime(2024, 4, 2, 10)};
    const auto a = sb::make_activator(0, s, clock.fn());
    EXPECT_TRUE(a->check()); // the 10:00 run, which lasts until 12:20
    clock.now = makeLocalTime(2024, 4, 2, 12, 20, 5);
    EXPECT_TRUE(a->check());
    EXPECT_EQ(*a->next_time(), makeLocalTime(2024, 4, 2, 12));
    EXPECT_TRUE(a->check());
    EXPECT_EQ(*a->next_time(), makeLocalTime(2024, 4, 2, 13));
    EXPECT_FALSE(a->check());
}

// Weekly steps a chosen Wednesday forward by seven days to the next Wednesday.
TEST(Activator, WeeklyAndMonthlyStepToTheNextChosenDay) {
    auto w = weekly({2}, 9, 0);
    FakeClock clock{makeLocalTime(2024, 4, 3, 8)};
    const auto a = sb::make_activator(2, w, clock.fn());
    clock.now = makeLocalTime(2024, 4, 3, 9);
    EXPECT_TRUE(a->check());
    EXPECT_EQ(*a->next_time(), makeLocalTime(2024, 4, 10, 9));

    auto m = monthly({1, 15}, 0, 0);
    clock.now = makeLocalTime(2024, 1, 31, 12);
    const auto b = sb::make_activator(3, m, clock.fn());
    std::vector<std::string> runs;
    // Each pass jumps the clock to the reported next time and confirms it falls due. Starting on
    // 31 January, the days alternate between the 1st and the 15th across months.
    for (int i = 0; i < 5; ++i) {
        clock.now = *b->next_time();
        ASSERT_TRUE(b->check());
        runs.push_back(sb::localTimeString(clock.now).substr(0, 10));
    }
    EXPECT_EQ(runs, (std::vector<std::string>{"2024-02-01", "2024-02-15", "2024-03-01", "2024-03-15", "2024-04-01"}));

    // June has no 31st, so after 31 May the next run skips to 31 July.
    auto only31 = monthly({31}, 6, 0);
    clock.now = makeLocalTime(2024, 5, 31, 6);
    const auto c = sb::make_activator(3, only31, clock.fn());
    EXPECT_TRUE(c->check());
    EXPECT_EQ(*c->next_time(), makeLocalTime(2024, 7, 31, 6));
}

TEST(Activator, PeriodChangesTakeEffectAtTheNextStep) {
    auto s = hourly(1, 10, 0);
    FakeClock clock{makeLocalTime(2024, 4, 2, 10)};
    const auto a = sb::make_activator(0, s, clock.fn());
    // The change to s after construction is seen at the next step: 10:00 + 6h = 16:00.
    s.hours = 6;
    EXPECT_TRUE(a->check());
    EXPECT_EQ(*a->next_time(), makeLocalTime(2024, 4, 2, 16));
}

// Naive local time: a run at 02:30 on the night the clock jumps from 02:00 to 03:00 falls due at the first
// check after the jump, and a daily run keeps its wall-clock time across the change.
TEST(Activator, DaylightSavingChangesFollowTheWallClock) {
    // Local times are naive. The 02:30 run that does not exist on 31 March is due at the first
    // check after the jump (03:00:03), and the next run is still 02:30 the following day.
    auto s = daily(1, 2, 30);
    FakeClock clock{makeLocalTime(2024, 3, 30, 12)};
    const auto a = sb::make_activator(1, s, clock.fn());
    EXPECT_EQ(*a->next_time(), makeLocalTime(2024, 3, 31, 2, 30));
    clock.now = makeLocalTime(2024, 3, 31, 1, 59, 59);
    EXPECT_FALSE(a->check());
    clock.now = makeLocalTime(2024, 3, 31, 3, 0, 3); // 02:00 became 03:00
    EXPECT_TRUE(a->check());
    EXPECT_EQ(*a->next_time(), makeLocalTime(2024, 4, 1, 2, 30));
}

TEST(Activator, TimetablesWithoutANextRunNeverFallDue) {
    FakeClock clock{makeLocalTime(2024, 4, 2, 12)};
    // Each timetable lacks a next run: zero hours, negative days, no week day, no month day.
    // make_activator still returns an object, but its next_time is empty. Even 400 days later,
    // check stays false. clock.now keeps moving forward across the iterations.
    for (auto s : {hourly(0, 10, 0), daily(-5, 10, 0), weekly({}, 10, 0), monthly({}, 10, 0)}) {
        EXPECT_FALSE(sb::timetable_usable(s));
        const auto a = sb::make_activator(s.type, s, clock.fn());
        ASSERT_TRUE(a);
        EXPECT_FALSE(a->next_time());
        clock.now += std::chrono::hours(24 * 400);
        EXPECT_FALSE(a->check());
    }
    // Periods that drop below 1 after the start stop the activator instead of looping.
    auto s = hourly(1, 10, 0);
    const auto a = sb::make_activator(0, s, clock.fn());
    // The period drops to 0 after the activator was built. The due run still fires, but no next
    // time can be stepped to.
    s.hours = 0;
    clock.now = *a->next_time();
    EXPECT_TRUE(a->check());
    EXPECT_FALSE(a->next_time());
    EXPECT_FALSE(a->check());

    // Only kinds 0 to 3 make an activator; 4 and -1 give nullptr.
    EXPECT_EQ(sb::make_activator(4, s, clock.fn()), nullptr);
    EXPECT_EQ(sb::make_activator(-1, s, clock.fn()), nullptr);
}

// The check cycle with a run body that only records what it was given.
TEST(SchedulerTick, StartsOneRunWhenDueAndMovesOnlyAfterItEnds) {
    auto s = hourly(1, 10, 0);
    FakeClock clock{makeLocalTime(2024, 4, 2, 9, 59)};
    std::atomic<int> runs{0};
    std::atomic<bool> release{false};
    // The body checks that it was given the settings as they were at the due tick, then blocks
    // until release so the run stays in progress.
    sb::Scheduler scheduler(s, clock.fn(), [&](const x::scheduler_settings& snap, std::stop_token) {
        EXPECT_EQ(snap.output_folder, "/snapshot");
        ++runs;
        while (!release.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    s.output_folder = "/snapshot";
    // At 09:59 this tick builds the activator, but nothing is due yet.
    scheduler.scheduler_tick();
    ASSERT_TRUE(scheduler.activator());
    EXPECT_EQ(runs.load(), 0);
    clock.now = makeLocalTime(2024, 4, 2, 10, 0, 2);
    scheduler.scheduler_tick();
    // Changed after the due tick. The body's check of "/snapshot" shows it gets a copy taken when
    // the run started, not the live settings.
    s.output_folder = "/changed during the run";
    while (runs.load() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(scheduler.run_in_progress());
    clock.now = makeLocalTime(2024, 4, 2, 11, 30);
    scheduler.scheduler_tick(); // a run is in progress: nothing is checked
    // The tick during the run did not check, so 11:00 is still the next time even though it is
    // 11:30.
    EXPECT_EQ(*scheduler.activator()->next_time(), makeLocalTime(2024, 4, 2, 11));
    release = true;
    while (scheduler.run_in_progress())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Set back so the second run's body sees "/snapshot" again and its check holds.
    s.output_folder = "/snapshot";
    scheduler.scheduler_tick(); // 11:00 is overdue
    EXPECT_EQ(*scheduler.activator()->next_time(), makeLocalTime(2024, 4, 2, 12));
    while (scheduler.run_in_progress() || runs.load() < 2)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(runs.load(), 2);
}

// The timetable sent again in the second a run started (a client ending its batch resets the activator) must
// not start that run again: it would take the same file names.
TEST(SchedulerTick, AResetWithinTheSecondOfARunStartsNoSecondRun) {
    auto s = hourly(1, 10, 0);
    FakeClock clock{makeLocalTime(2024, 4, 2, 10)};
    std::atomic<int> runs{0};
    sb::Scheduler scheduler(s, clock.fn(), [&runs](const x::scheduler_settings&, std::stop_token) { ++runs; });
    scheduler.scheduler_tick();
    // The loop ends only once the body has counted its run and the run is no longer in progress.
    while (scheduler.run_in_progress() || runs.load() < 1)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // A fresh activator at 10:00 would find 10:00 due again. The scheduler must still refuse to
    // start a second run in that same second.
    scheduler.reset_activator();
    scheduler.scheduler_tick();
    EXPECT_FALSE(scheduler.run_in_progress());
    EXPECT_EQ(runs.load(), 1);

    clock.now = makeLocalTime(2024, 4, 2, 11); // the next hour's run is a run of its own
    scheduler.reset_activator();
    scheduler.scheduler_tick();
    while (scheduler.run_in_progress() || runs.load() < 2)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(runs.load(), 2);
}

// Disabled settings keep the current activator and skip checking it, even though the kind changed.
// Re-enabling with kind 2 and Monday chosen replaces it: from Tuesday 2024-04-02 09:00, the next
// run is Monday 04-08 10:00.
TEST(SchedulerTick, KindChangesAndResetReplaceTheActivator) {
    auto s = daily(1, 10, 0);
    FakeClock clock{makeLocalTime(2024, 4, 2, 9)};
    sb::Scheduler scheduler(s, clock.fn(), [](const x::scheduler_settings&, std::stop_token) {});
    scheduler.scheduler_tick();
    ASSERT_TRUE(scheduler.activator());
    EXPECT_EQ(scheduler.activator()->kind(), 1);
    const auto first = scheduler.activator();

    s.enable = false; // disabled: the activator stays but is not checked
    s.type = 2;
    scheduler.scheduler_tick();
    EXPECT_EQ(scheduler.activator(), first);

    s.enable = true;
    s.week_days[0] = 1;
    scheduler.scheduler_tick();
    EXPECT_EQ(scheduler.activator()->kind(), 2);
    EXPECT_EQ(*scheduler.activator()->next_time(), makeLocalTime(2024, 4, 8, 10));

    // reset_activator drops the activator at once, and the next tick builds one from the current
    // settings, here with start hour 12.
    s.start_hour = 12;
    scheduler.reset_activator();
    EXPECT_FALSE(scheduler.activator());
    scheduler.scheduler_tick();
    EXPECT_EQ(*scheduler.activator()->next_time(), makeLocalTime(2024, 4, 8, 12));
}

TEST(SchedulerTick, UnusableTimetableIsTreatedAsDisabled) {
    auto s = hourly(0, 10, 0);
    FakeClock clock{makeLocalTime(2024, 4, 2, 10)};
    int runs = 0;
    sb::Scheduler scheduler(s, clock.fn(), [&runs](const x::scheduler_settings&, std::stop_token) { ++runs; });
    ::testing::internal::CaptureStderr();
    // Three ticks, five hours apart, with an unusable timetable, then a kind make_activator
    // rejects. None of them may build an activator or start a run.
    for (int i = 0; i < 3; ++i) {
        scheduler.scheduler_tick();
        clock.now += std::chrono::hours(5);
    }
    s.type = 9;
    scheduler.scheduler_tick();
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(scheduler.activator());
    EXPECT_EQ(runs, 0);
    // Said once, not at every tick.
    const std::string note = "the timetable has no next run time";
    ASSERT_NE(log.find(note), std::string::npos);
    // The search from one past the first match must fail, which proves the note was written
    // exactly once.
    EXPECT_EQ(log.find(note, log.find(note) + 1), std::string::npos);
}

} // namespace

namespace {

TEST(SchedulerStop, AskedRunEndsAndIsWaitedFor) {
    auto s = hourly(1, 10, 0);
    FakeClock clock{makeLocalTime(2024, 4, 2, 10)};
    std::atomic<bool> sawStop{false};
    sb::Scheduler scheduler(s, clock.fn(), [&sawStop](const x::scheduler_settings&, std::stop_token stop) {
        while (!stop.stop_requested())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        sawStop = true;
    });
    // With nothing running, stop_run returns true straight away.
    EXPECT_TRUE(scheduler.stop_run(std::chrono::milliseconds(10))); // nothing running
    scheduler.scheduler_tick();
    ASSERT_TRUE(scheduler.run_in_progress());
    // stop_run asks the body's stop_token to stop and waits up to 5 s. true means the body saw the
    // request and ended within that time.
    EXPECT_TRUE(scheduler.stop_run(std::chrono::seconds(5)));
    EXPECT_TRUE(sawStop.load());
    EXPECT_FALSE(scheduler.run_in_progress());
}

} // namespace
