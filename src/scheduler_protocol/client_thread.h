// A client with an I/O thread of its own, as each program page that talks to the service has: an I/O context
// kept running by a work guard, one thread that runs it, and one client on it. The client's callbacks run on
// that thread.
#pragma once

#include "scheduler_protocol/transport.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <memory>
#include <thread>

namespace x {

class client_thread {
public:
    client_thread()
        : m_guard(boost::asio::make_work_guard(m_io))
        , m_client(std::make_shared<x::client>(m_io))
        , m_thread([this] { m_io.run(); }) {}
    // Closes the client, lets the I/O thread run out of work and waits for it.
    ~client_thread() {
        m_client->close();
        m_guard.reset();
        m_thread.join();
    }
    client_thread(const client_thread&) = delete;
    client_thread& operator=(const client_thread&) = delete;

    x::client& get() { return *m_client; }

private:
    boost::asio::io_context m_io;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> m_guard;
    std::shared_ptr<x::client> m_client;
    std::thread m_thread;
};

} // namespace x
