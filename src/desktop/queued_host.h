// How a worker thread reaches a window: every call runs on the window's thread, and a call that arrives after the
// window is gone is dropped. post queues the call and returns at once, so the worker never waits for the window;
// send waits until the call has run, for a worker that lends what it hands over only for the call. A window that
// is about to join its worker closes the host first: a worker waiting in send is let go, and the calls of the
// stopped worker that are still queued are dropped, so none of them reaches what the window shows next.
#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

namespace sb::desktop {

// Runs fn(target) on target's thread once its event loop gets to it; dropped when target is destroyed first. From
// the window's own thread (to run something after the current event), or from a thread that ends before target is
// destroyed.
template <typename Target, typename Fn> void postTo(Target* target, Fn fn) {
    QMetaObject::invokeMethod(
        target, [target, fn = std::move(fn)]() mutable { fn(target); }, Qt::QueuedConnection);
}

// A window's end of a worker's host interface. Made on the window's thread (usually as a member of the window);
// post and send may then be called from any thread. A window joins its workers before it is destroyed; a call
// made after that finds the window gone and is dropped at once.
template <typename Window> class QueuedHost {
public:
    explicit QueuedHost(Window* window)
        : m_window(window)
        , m_gate(std::make_shared<Gate>()) {}

    // Runs fn(window) on the window's thread, later. Everything fn needs must be captured by value. Dropped while
    // the host is closed.
    template <typename Fn> void post(Fn fn) const {
        std::uint64_t generation = 0;
        Window* target = m_window.data();
        if (!target || !m_gate->open(&generation))
            return;
        QMetaObject::invokeMethod(
            target,
            [window = m_window, gate = m_gate, generation, fn = std::move(fn)]() mutable {
                if (window && gate->admits(generation))
                    fn(window.data());
            },
            Qt::QueuedConnection);
    }

    // Runs fn(window) on the window's thread and waits until it has run, so fn may use what the caller holds only
    // for the call. Returns false, without running fn, while the host is closed, when the window is gone, or when
    // the host is closed during the wait.
    template <typename Fn> bool send(Fn fn) {
        auto call = std::make_shared<Call>();
        Window* target = m_window.data();
        if (!target || !m_gate->open(&call->generation))
            return false;
        // The finisher lives in the queued call: it wakes the caller once the call has run or has been dropped.
        auto finisher = std::make_shared<Finisher>(m_gate, call);
        QMetaObject::invokeMethod(
            target,
            [window = m_window, gate = m_gate, call, finisher, fn = std::move(fn)]() mutable {
                // close() runs on this same thread, so the host cannot close while fn runs.
                if (!window || !gate->admits(call->generation))
                    return;
                fn(window.data());
                std::lock_guard lock(gate->mutex);
                call->ran = true;
            },
            Qt::QueuedConnection);
        finisher.reset();
        std::unique_lock lock(m_gate->mutex);
        m_gate->changed.wait(lock, [&] { return call->finished || m_gate->generation != call->generation; });
        return call->ran;
    }

    // On the window's thread: every send, waiting or to come, returns at once, and every call queued so far is
    // dropped. Until reopen().
    void close() {
        std::lock_guard lock(m_gate->mutex);
        m_gate->closed = true;
        ++m_gate->generation;
        m_gate->changed.notify_all();
    }
    // On the window's thread, before the next worker starts.
    void reopen() {
        std::lock_guard lock(m_gate->mutex);
        m_gate->closed = false;
    }

private:
    struct Gate {
        // False while closed; otherwise the generation a call made now belongs to.
        bool open(std::uint64_t* current) {
            std::lock_guard lock(mutex);
            *current = generation;
            return !closed;
        }
        // True for a call made since the last close, while the host is open.
        bool admits(std::uint64_t callGeneration) {
            std::lock_guard lock(mutex);
            return !closed && generation == callGeneration;
        }

        std::mutex mutex;
        std::condition_variable changed;
        bool closed = false;
        std::uint64_t generation = 0;
    };
    struct Call {
        std::uint64_t generation = 0;
        bool ran = false;
        bool finished = false;
    };
    struct Finisher {
        Finisher(std::shared_ptr<Gate> gate, std::shared_ptr<Call> call)
            : m_gate(std::move(gate))
            , m_call(std::move(call)) {}
        ~Finisher() {
            std::lock_guard lock(m_gate->mutex);
            m_call->finished = true;
            m_gate->changed.notify_all();
        }
        std::shared_ptr<Gate> m_gate;
        std::shared_ptr<Call> m_call;
    };

    QPointer<Window> m_window;
    std::shared_ptr<Gate> m_gate;
};

} // namespace sb::desktop
