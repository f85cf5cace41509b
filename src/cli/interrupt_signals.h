// Ctrl-C and SIGTERM as a stop request for a worker thread: both signals are blocked in the calling thread
// (and so in the threads it starts) and taken with sigtimedwait while the command waits for its worker.
#pragma once

#include <csignal>
#include <ctime>
#include <pthread.h>

namespace sb::cli {

class InterruptSignals {
public:
    InterruptSignals() {
        sigemptyset(&m_set);
        sigaddset(&m_set, SIGINT);
        sigaddset(&m_set, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &m_set, &m_old);
    }
    ~InterruptSignals() { release(); }
    InterruptSignals(const InterruptSignals&) = delete;
    InterruptSignals& operator=(const InterruptSignals&) = delete;

    // Waits up to timeoutMs for one of the signals; true when one arrived.
    bool wait(long timeoutMs) {
        timespec timeout{timeoutMs / 1000, (timeoutMs % 1000) * 1000000L};
        return sigtimedwait(&m_set, nullptr, &timeout) > 0;
    }
    // Lets the next signal take its default action again.
    void release() {
        if (m_blocked) {
            pthread_sigmask(SIG_SETMASK, &m_old, nullptr);
            m_blocked = false;
        }
    }

private:
    sigset_t m_set;
    sigset_t m_old;
    bool m_blocked = true;
};

} // namespace sb::cli
