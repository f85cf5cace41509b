// Starting a worker whose owner a host may destroy from inside the worker's own last notification.
#pragma once

#include <latch>
#include <memory>
#include <stop_token>
#include <thread>
#include <utility>

namespace sb {

// Stores a new thread running fn in slot. The thread waits until slot holds it: otherwise a fast worker could
// reach its done notification, and a host dropping the owner there could destroy slot while it is still being
// assigned.
template <typename Fn> void startGatedThread(std::jthread& slot, Fn fn) {
    auto gate = std::make_shared<std::latch>(1);
    slot = std::jthread([gate, fn = std::move(fn)](std::stop_token stop) mutable {
        gate->wait();
        fn(std::move(stop));
    });
    gate->count_down();
}

} // namespace sb
