// Worker threads reach a window only through calls queued onto the window's thread. Arguments are copied into
// the call, so a worker never waits for the window, and calls still queued for a window that is gone are dropped.
#pragma once

#include <QMetaObject>

namespace sb::cofferview {

// Runs fn(target) on target's thread.
template <typename Target, typename Fn> void postTo(Target* target, Fn fn) {
    QMetaObject::invokeMethod(
        target, [target, fn] { fn(target); }, Qt::QueuedConnection);
}

} // namespace sb::cofferview
