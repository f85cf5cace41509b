// Pieces the window benchmarks share: wall-clock and CPU time, and how long a window's event loop went without
// answering while something ran.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <time.h>

namespace sb::bench {

inline double ms(const QElapsedTimer& t) {
    return static_cast<double>(t.nsecsElapsed()) / 1e6;
}

// CPU time of the whole process (the window's thread and its workers), in ms: on a busy machine wall-clock time
// mostly measures the other programs.
inline double cpuMs() {
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// The longest gap between two ticks of a 10 ms timer on the window's thread while it lives: how long the window
// could not answer a person.
class StallMeter {
public:
    StallMeter() {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            m_longest = std::max(m_longest, ms(m_sinceTick));
            m_sinceTick.start();
        });
        m_sinceTick.start();
        m_timer.start();
    }
    double longest() {
        m_longest = std::max(m_longest, ms(m_sinceTick));
        return m_longest;
    }

private:
    QTimer m_timer;
    QElapsedTimer m_sinceTick;
    double m_longest = 0;
};

} // namespace sb::bench
