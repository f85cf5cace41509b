// A scheduler-protocol server on a socket in a temporary folder of its own, served by a thread of its own.
// Handlers are set through server() before start(); stop() (or the destructor) ends the sessions on the I/O thread
// and joins it.
#pragma once

#include "scheduler_protocol/transport.h"
#include "support/temp_dir.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <memory>
#include <thread>

namespace sb::test {

class LoopbackServer {
public:
    LoopbackServer()
        : m_server(std::make_unique<x::server>(m_io, m_folder.str("scheduler.sock"))) {}
    ~LoopbackServer() { stop(); }
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    x::server& server() { return *m_server; }
    boost::asio::io_context& io() { return m_io; }
    const std::string& socket() const { return m_server->path(); }

    void start() {
        m_server->start_accept();
        m_thread = std::thread([this] { m_io.run(); });
    }

    // The server may only be stopped on its I/O thread; once nothing is left to serve, run() returns.
    void stop() {
        if (!m_thread.joinable())
            return;
        boost::asio::post(m_io, [this] {
            m_server->stop();
            m_server->close_sessions();
        });
        m_thread.join();
    }

private:
    TempDir m_folder;
    boost::asio::io_context m_io;
    std::unique_ptr<x::server> m_server;
    std::thread m_thread;
};

} // namespace sb::test
