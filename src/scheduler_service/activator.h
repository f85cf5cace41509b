// The timetable: when the next scheduled backup falls due.
//
// Times are naive local wall-clock date-times (date and time of day in local time, no zone, no daylight-saving
// adjustment), kept to the second. Steps are whole hours or whole 24-hour days added as plain amounts, so a
// daily run stays at the same wall-clock time across a daylight-saving change, and a run time that the clock
// skips (02:30 on the night it jumps from 02:00 to 03:00) falls due at the first check after the jump.
//
// A timetable without a next run (a period below 1, a weekly or monthly one with no day chosen) never loops:
// its activator simply never falls due; timetable_usable() lets the caller say so once.
#pragma once

#include "scheduler_protocol/scheduler_settings.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace sb {

using LocalTime = std::chrono::local_seconds;
using Clock = std::function<LocalTime()>;

// The current local time, to the second; throws "could not convert calendar time to local time" when the
// system time has no local form.
LocalTime localNow();

// "YYYY-MM-DD HH:MM:SS", for log lines and tests.
std::string localTimeString(LocalTime t);
LocalTime makeLocalTime(int year, unsigned month, unsigned day, int hour = 0, int minute = 0, int second = 0);

// False when the settings' timetable has no next run: a period below 1 for hourly or daily, no day chosen for
// weekly or monthly, or a kind outside 0..3.
bool timetable_usable(const x::scheduler_settings& s);

// Each step takes the time that fell due and returns the following one; nothing when the timetable has none.
struct Hourly_NextTime {
    static constexpr int kind = 0;
    static std::optional<LocalTime> step(const x::scheduler_settings& s, LocalTime t);
};
struct Daily_NextTime {
    static constexpr int kind = 1;
    static std::optional<LocalTime> step(const x::scheduler_settings& s, LocalTime t);
};
struct Weekly_NextTime {
    static constexpr int kind = 2;
    static std::optional<LocalTime> step(const x::scheduler_settings& s, LocalTime t);
};
struct Monthly_NextTime {
    static constexpr int kind = 3;
    static std::optional<LocalTime> step(const x::scheduler_settings& s, LocalTime t);
};

class Activator {
public:
    virtual ~Activator() = default;
    // True when a run is due now; the next-run time then moves one step on from the time that fell due.
    virtual bool check() = 0;
    virtual void init() = 0;
    virtual int kind() const = 0;
    // Nothing when the timetable has no next run.
    virtual std::optional<LocalTime> next_time() const = 0;
};

// The step functions read the settings each time they run, so period and day changes take effect at the next
// step; the start time matters only to init().
template <class Policy> class ActivatorTmpl : public Activator {
public:
    ActivatorTmpl(const x::scheduler_settings& settings, Clock now)
        : m_settings(settings)
        , m_now(std::move(now)) {}

    bool check() override {
        if (!m_next)
            return false;
        if (m_now() < *m_next)
            return false;
        m_next = Policy::step(m_settings, *m_next);
        return true;
    }

    void init() override;
    int kind() const override { return Policy::kind; }
    std::optional<LocalTime> next_time() const override { return m_next; }

private:
    const x::scheduler_settings& m_settings;
    Clock m_now;
    std::optional<LocalTime> m_next;
};

// A new, initialised activator for kind 0..3; nothing for any other kind.
std::shared_ptr<Activator> make_activator(int kind, const x::scheduler_settings& settings = x::settings(),
                                          Clock now = localNow);

} // namespace sb
