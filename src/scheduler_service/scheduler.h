// The check cycle of the service: every tick asks the timetable whether a run is due and starts the backup run
// on its own thread when it is and no run is in progress. Everything here runs on the service's I/O thread
// except the run itself; the run-in-progress marker is the only state both threads touch.
#pragma once

#include "scheduler_service/activator.h"
#include "scheduler_service/run_state.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

namespace sb {

class Scheduler {
public:
    // The body of a run: the settings as they were when it started, and the service's stop request.
    using RunBody = std::function<void(const x::scheduler_settings&, std::stop_token)>;

    // With a state file path, the next run time and the outcome of each run of the default body are recorded
    // there (see run_state.h); without one nothing is written.
    explicit Scheduler(x::scheduler_settings& settings = x::settings(), Clock clock = localNow, RunBody body = nullptr,
                       std::string statePath = {});
    ~Scheduler();
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;

    void scheduler_tick();
    void reset_activator();

    bool run_in_progress() const { return m_running.load(); }
    const std::shared_ptr<Activator>& activator() const { return m_activator; }

    // Asks a run in progress to stop and waits for it up to the time given; true when no run is left.
    bool stop_run(std::chrono::milliseconds wait);

private:
    void recordNextRun();
    void recordState(const std::function<void(RunState&)>& change);

    x::scheduler_settings& m_settings;
    Clock m_clock;
    RunBody m_body;
    std::shared_ptr<Activator> m_activator;
    std::atomic<bool> m_running{false};
    std::jthread m_run;
    bool m_reportedUnusable = false;
    std::optional<LocalTime> m_lastStart; // on the service's clock, when the last run started
    std::string m_statePath;
    std::mutex m_stateMutex; // the I/O thread records the next run, the run thread its outcome
    std::optional<RunState> m_state;
    bool m_reportedStateFailure = false;
};

} // namespace sb
