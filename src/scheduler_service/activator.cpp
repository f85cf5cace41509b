// Next-run arithmetic on naive local date-times.
#include "scheduler_service/activator.h"

#include <cstdio>
#include <ctime>
#include <stdexcept>

namespace sb {

namespace {

using namespace std::chrono;

// Any chosen day of the month recurs within two months (31 July and 31 August are the longest gap of a day 31
// that exists); a bound far above that keeps a damaged flag set from ever stalling the service.
constexpr int kMaxDaySearch = 400;

// Midnight of now's day plus the configured start hour and minute. With now at 14:20 and a start
// of 09:30 it gives 09:30 of the same day, which is earlier than now; init() then moves it
// forward.
LocalTime startOfToday(const x::scheduler_settings& s, LocalTime now) {
    return floor<days>(now) + hours(s.start_hour) + minutes(s.start_minute);
}

bool weekdayChosen(const x::scheduler_settings& s, LocalTime t) {
    // iso_encoding: Monday 1 .. Sunday 7, matching the Monday-first flags.
    const unsigned iso = weekday(floor<days>(t)).iso_encoding();
    // The flags are indexed from 0, so Monday reads flag 0 and Sunday flag 6.
    return s.week_days[iso - 1] != 0;
}

bool monthDayChosen(const x::scheduler_settings& s, LocalTime t) {
    const unsigned d = static_cast<unsigned>(year_month_day(floor<days>(t)).day());
    // Day 1..31 maps to flags 0..30. Only days the date actually has are asked for, so in a 30-day
    // month the flag for day 31 is never read.
    return s.month_days[d - 1] != 0;
}

// Stops at the first nonzero flag; a set with every flag zero gives false.
bool anyFlag(const auto& flags) {
    for (auto f : flags) {
        if (f)
            return true;
    }
    return false;
}

// Never returns t itself: the search starts one 24-hour day later and keeps t's time of day. That
// lets a step from a time that fell due move on. After kMaxDaySearch days without a chosen day,
// for example every flag zero, it gives nothing.
template <class Chosen>
std::optional<LocalTime> nextChosenDay(const x::scheduler_settings& s, LocalTime t, Chosen chosen) {
    LocalTime d = t + hours(24);
    for (int i = 0; i < kMaxDaySearch; ++i) {
        if (chosen(s, d))
            return d;
        d += hours(24);
    }
    return std::nullopt;
}

} // namespace

LocalTime localNow() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    // localtime_r writes into the caller's tm rather than a shared static buffer. tm_year counts
    // from 1900 and tm_mon from 0, hence the adjustments below.
    if (::localtime_r(&now, &tm) == nullptr)
        throw std::runtime_error("could not convert calendar time to local time");
    return makeLocalTime(tm.tm_year + 1900, static_cast<unsigned>(tm.tm_mon + 1), static_cast<unsigned>(tm.tm_mday),
                         tm.tm_hour, tm.tm_min, tm.tm_sec);
}

LocalTime makeLocalTime(int y, unsigned m, unsigned d, int hour, int minute, int second) {
    // Hour, minute and second are added as durations, so out-of-range values roll over: hour 25
    // lands at 01:00 of the next day.
    return local_days(year(y) / month(m) / day(d)) + hours(hour) + minutes(minute) + seconds(second);
}

std::string localTimeString(LocalTime t) {
    const auto day = floor<days>(t);
    const year_month_day ymd(day);
    // floor<days> leaves a time of day in [0, 24h), so hh_mm_ss sees no negative value.
    const hh_mm_ss<seconds> tod(t - day);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u %02d:%02d:%02d", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(tod.hours().count()), static_cast<int>(tod.minutes().count()),
                  static_cast<int>(tod.seconds().count()));
    return text;
}

// Mirrors what the step functions need: a positive period for kinds 0 and 1, at least one flag for
// kinds 2 and 3.
bool timetable_usable(const x::scheduler_settings& s) {
    switch (s.type) {
    case 0:
        return s.hours >= 1;
    case 1:
        return s.days >= 1;
    case 2:
        return anyFlag(s.week_days);
    case 3:
        return anyFlag(s.month_days);
    default:
        return false;
    }
}

std::optional<LocalTime> Hourly_NextTime::step(const x::scheduler_settings& s, LocalTime t) {
    if (s.hours < 1)
        return std::nullopt;
    // Added to the time that fell due, not to now, so runs stay on the start + k * hours grid even
    // when a check comes late.
    return t + hours(s.hours);
}

std::optional<LocalTime> Daily_NextTime::step(const x::scheduler_settings& s, LocalTime t) {
    if (s.days < 1)
        return std::nullopt;
    // The day count is multiplied as a 64-bit value.
    return t + hours(24) * static_cast<std::int64_t>(s.days);
}

std::optional<LocalTime> Weekly_NextTime::step(const x::scheduler_settings& s, LocalTime t) {
    return nextChosenDay(s, t, weekdayChosen);
}

std::optional<LocalTime> Monthly_NextTime::step(const x::scheduler_settings& s, LocalTime t) {
    return nextChosenDay(s, t, monthDayChosen);
}

// Sets m_next, the first time not earlier than now, from the start time in the settings; check()
// steps from there.
template <class Policy> void ActivatorTmpl<Policy>::init() {
    const LocalTime now = m_now();
    std::optional<LocalTime> t = startOfToday(m_settings, now);
    if constexpr (Policy::kind == 0 || Policy::kind == 1) {
        // The earliest start + k * period (k >= 0) not earlier than now, computed rather than stepped so that a
        // start time far in the past (a damaged settings file) costs nothing.
        const std::int64_t periodHours = Policy::kind == 0 ? m_settings.hours : 24LL * m_settings.days;
        if (periodHours < 1) {
            m_next = std::nullopt;
            return;
        }
        // Example: start 09:00, now 14:20, every 2 hours. behind = 19200 s and period = 7200 s,
        // rounded up to 3 periods, so 09:00 + 6 h = 15:00. When now lies exactly on the grid,
        // behind divides evenly and the run is due at once.
        if (*t < now) {
            const std::int64_t period = periodHours * 3600;
            const std::int64_t behind = (now - *t).count();
            *t += seconds(((behind + period - 1) / period) * period);
        }
    } else {
        const bool chosen = Policy::kind == 2 ? weekdayChosen(m_settings, *t) : monthDayChosen(m_settings, *t);
        // Today's start time is kept only when it is not past and its day is chosen.
        if (*t < now || !chosen) {
            // Whole days that all lie before now can be skipped: no run can fall on them.
            if (now - *t > hours(48))
                *t += days(duration_cast<days>(now - *t).count() - 1);
            // Steps at least once, to the next chosen day, until the time is not earlier than now.
            // If the timetable has no chosen day it stops with nothing, and m_next stays empty.
            do {
                t = Policy::step(m_settings, *t);
            } while (t && *t < now);
        }
    }
    // An empty m_next means check() never returns true.
    m_next = t;
}

// init() is defined only in this file, so each policy make_activator uses is instantiated here.
template class ActivatorTmpl<Hourly_NextTime>;
template class ActivatorTmpl<Daily_NextTime>;
template class ActivatorTmpl<Weekly_NextTime>;
template class ActivatorTmpl<Monthly_NextTime>;

// The activator holds a reference to settings, so they must outlive it. An unknown kind gives
// nullptr instead of an activator.
std::shared_ptr<Activator> make_activator(int kind, const x::scheduler_settings& settings, Clock now) {
    std::shared_ptr<Activator> a;
    switch (kind) {
    case 0:
        a = std::make_shared<ActivatorTmpl<Hourly_NextTime>>(settings, std::move(now));
        break;
    case 1:
        a = std::make_shared<ActivatorTmpl<Daily_NextTime>>(settings, std::move(now));
        break;
    case 2:
        a = std::make_shared<ActivatorTmpl<Weekly_NextTime>>(settings, std::move(now));
        break;
    case 3:
        a = std::make_shared<ActivatorTmpl<Monthly_NextTime>>(settings, std::move(now));
        break;
    default:
        return nullptr;
    }
    // Called on the finished object, so next_time() is meaningful as soon as the activator is
    // returned.
    a->init();
    return a;
}

} // namespace sb
