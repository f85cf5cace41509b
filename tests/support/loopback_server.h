// A scheduler-protocol server on a kernel-chosen loopback port, served by a thread of its own. Handlers are set
// through server() before start(); stop() (or the destructor) ends the sessions on the I/O thread and joins it.
#pragma once

#include "scheduler_protocol/transport.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>

#include <memory>
#include <thread>

namespace sb::test {

class LoopbackServer {
public:
    LoopbackServer()
        : m_server(std::make_unique<x::server>(
              m_io, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address_v4("127.0.0.1"), 0))) {}
    ~LoopbackServer() { stop(); }
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    x::server& server() { return *m_server; }
    boost::asio::io_context& io() { return m_io; }
    unsigned short port() const { return m_server->port(); }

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
    boost::asio::io_context m_io;
    std::unique_ptr<x::server> m_server;
    std::thread m_thread;
};

} // namespace sb::test
