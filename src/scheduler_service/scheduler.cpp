/*
 * Starts backups from a periodic tick. scheduler_tick reads the shared settings, keeps an
 * activator for the current timetable kind and, when it is due, runs the body on a jthread with a
 * copy of the settings. m_running marks an active run so that later ticks skip; stop_run and the
 * destructor request a stop and join. recordState keeps a cached RunState and writes the file only
 * on a change, so the file holds the next run time and the last outcome.
 */
#include "scheduler_service/scheduler.h"

#include "scheduler_service/scheduled_run.h"
#include "scheduler_service/service_log.h"

namespace sb {

Scheduler::Scheduler(x::scheduler_settings& settings, Clock clock, RunBody body, std::string statePath)
    : m_settings(settings)
    , m_clock(std::move(clock))
    , m_statePath(std::move(statePath)) {
    // A supplied body is used as given; only the default body records the outcome.
    if (body) {
        m_body = std::move(body);
        return;
    }
    m_body = [this](const x::scheduler_settings& snapshot, std::stop_token stop) {
        const RunOutcome outcome = scheduled_run(snapshot, stop);
        recordState([&outcome](RunState& state) {
            state.lastStart = outcome.started;
            state.lastArchive = outcome.archive;
            state.lastLog = outcome.log;
            state.lastResult = outcome.result;
            // A size of zero is recorded as an empty string.
            state.lastSize = outcome.size > 0 ? std::to_string(outcome.size) : std::string();
            state.lastCopy = outcome.copy;
        });
    };
}

void Scheduler::recordState(const std::function<void(RunState&)>& change) {
    if (m_statePath.empty())
        return;
    std::lock_guard lock(m_stateMutex);
    // The cache is loaded on first use; a missing file starts from an empty state.
    if (!m_state)
        m_state = loadRunState(m_statePath).value_or(RunState{});
    RunState next = *m_state;
    change(next);
    // An unchanged state is not rewritten unless the last save failed, so a failed write is
    // retried on the next call.
    if (next == *m_state && !m_reportedStateFailure)
        return;
    try {
        saveRunState(m_statePath, next);
        m_state = next;
        m_reportedStateFailure = false;
    } catch (const std::exception& e) {
        // The warning is logged once per run of failures and logged again only after a save has
        // succeeded.
        if (!m_reportedStateFailure)
            serviceLog(LOG_WARNING, std::string("cannot record the scheduler's state: ") + e.what());
        m_reportedStateFailure = true;
    }
}

void Scheduler::recordNextRun() {
    std::string next;
    // A disabled schedule, or no activator yet, records an empty next run.
    if (m_settings.enable && m_activator) {
        if (const auto t = m_activator->next_time())
            next = localTimeString(*t);
    }
    recordState([&next](RunState& state) { state.nextRun = next; });
}

Scheduler::~Scheduler() {
    if (m_run.joinable()) {
        m_run.request_stop();
        m_run.join();
    }
}

void Scheduler::scheduler_tick() {
    if (!m_settings.enable) {
        recordNextRun();
        return;
    }
    // While a run is active, the tick neither checks the activator nor updates the next run.
    if (m_running.load())
        return;
    if (!timetable_usable(m_settings)) {
        recordState([](RunState& state) { state.nextRun.clear(); });
        // Such a timetable has no next run; saying so once per occurrence keeps the log readable.
        if (!m_reportedUnusable) {
            serviceLog(LOG_WARNING, "the timetable has no next run time (a period below 1, no day chosen or an "
                                    "unknown kind), so no backup is scheduled until it is changed");
            m_reportedUnusable = true;
        }
        return;
    }
    m_reportedUnusable = false;
    // A change of timetable kind builds a new activator; reset_activator forces the same at the
    // next tick.
    if (!m_activator || m_activator->kind() != m_settings.type)
        m_activator = make_activator(m_settings.type, m_settings, m_clock);
    const LocalTime now = m_clock();
    const bool due = m_activator && m_activator->check();
    recordNextRun();
    if (!due)
        return;
    // A timetable sent again within the second a run started gives a new activator that is due at that same
    // second; running again would reuse the run's file names, so one second starts one run at most.
    if (m_lastStart && !(*m_lastStart < now))
        return;
    m_lastStart = now;

    if (m_run.joinable())
        m_run.join(); // the previous run has ended (the marker is clear); release its thread
    m_running.store(true);
    // The settings are copied into the lambda, so the run never reads the shared record.
    m_run = std::jthread([this, snapshot = m_settings](std::stop_token stop) {
        try {
            m_body(snapshot, stop);
        } catch (const std::exception& e) {
            serviceLog(LOG_ERR, std::string("scheduled backup failed: ") + e.what());
        } catch (...) {
            serviceLog(LOG_ERR, "scheduled backup failed");
        }
        // Cleared on every path, because the body's exceptions are caught above.
        m_running.store(false);
    });
}

void Scheduler::reset_activator() {
    m_activator.reset();
}

bool Scheduler::stop_run(std::chrono::milliseconds wait) {
    if (!m_run.joinable())
        return true;
    m_run.request_stop();
    const auto deadline = std::chrono::steady_clock::now() + wait;
    // Polls every 20 ms until the deadline; a wait of 100 ms gives about five checks.
    while (m_running.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // On a timeout the thread is left joinable; the destructor joins it later without a limit.
    if (m_running.load())
        return false;
    m_run.join();
    return true;
}

} // namespace sb
