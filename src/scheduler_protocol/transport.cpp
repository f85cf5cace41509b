// Line framing over TCP, the service's accept loop and the configuring side's client.
#include "scheduler_protocol/transport.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <stdexcept>

namespace x {

namespace asio = boost::asio;
using asio::ip::tcp;

unsigned short scheduler_port() {
    const char* text = std::getenv("STOWBOX_SCHEDULER_PORT");
    if (text == nullptr || *text == '\0')
        return default_scheduler_port;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (*end != '\0' || value < 1 || value > 65535)
        return default_scheduler_port;
    return static_cast<unsigned short>(value);
}

tcp::endpoint scheduler_endpoint() {
    return tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), scheduler_port());
}

namespace {

// Takes one line (without its line feed) out of the buffer; the bytes after it stay.
std::string take_line(asio::streambuf& buffer, std::size_t lengthWithFeed) {
    std::string line(asio::buffers_begin(buffer.data()), asio::buffers_begin(buffer.data()) + lengthWithFeed - 1);
    buffer.consume(lengthWithFeed);
    return line;
}

} // namespace

// session

session::session(tcp::socket socket, handlers h)
    : m_socket(std::move(socket))
    , m_handlers(std::move(h)) {
    boost::system::error_code ec;
    const auto remote = m_socket.remote_endpoint(ec);
    m_peer = ec ? std::string("(unknown peer)") : remote.address().to_string() + ":" + std::to_string(remote.port());
}

void session::start_read() {
    if (m_closed)
        return;
    auto self = shared_from_this();
    asio::async_read_until(m_socket, m_buffer, '\n', [self](const boost::system::error_code& ec, std::size_t n) {
        if (ec == asio::error::not_found) {
            self->close_for("it sent a line longer than " + std::to_string(max_line_bytes) + " bytes");
            return;
        }
        if (ec || self->m_closed)
            return;
        const std::string line = take_line(self->m_buffer, n);
        try {
            if (self->m_handlers.on_line)
                self->m_handlers.on_line(*self, line);
        } catch (const std::exception& e) {
            if (self->m_handlers.on_error)
                self->m_handlers.on_error(line, e.what());
        }
        self->start_read();
    });
}

void session::send(const std::string& line) {
    if (m_closed)
        return;
    if (m_queuedBytes + line.size() + 1 > max_queued_bytes) {
        close_for("it does not read its replies (" + std::to_string(m_queuedBytes) + " bytes waiting)");
        return;
    }
    const bool idle = m_queue.empty();
    m_queue.push_back(line + "\n");
    m_queuedBytes += line.size() + 1;
    if (idle)
        write_next();
}

void session::write_next() {
    auto self = shared_from_this();
    asio::async_write(m_socket, asio::buffer(m_queue.front()),
                      [self](const boost::system::error_code& ec, std::size_t) {
                          if (ec || self->m_closed)
                              return; // writing stops; what is queued stays queued
                          self->m_queuedBytes -= self->m_queue.front().size();
                          self->m_queue.pop_front();
                          if (!self->m_queue.empty())
                              self->write_next();
                      });
}

void session::close_for(const std::string& why) {
    if (m_closed)
        return;
    close();
    if (m_handlers.on_closed)
        m_handlers.on_closed(m_peer, why);
}

void session::close() {
    // The queue stays until the session goes: a write that is being cancelled may still refer to it.
    m_closed = true;
    boost::system::error_code ignored;
    m_socket.cancel(ignored);
    m_socket.shutdown(tcp::socket::shutdown_both, ignored);
    m_socket.close(ignored);
}

// server

server::server(asio::io_context& io)
    : server(io, scheduler_endpoint()) {}

server::server(asio::io_context& io, const tcp::endpoint& endpoint)
    : m_io(io)
    , m_acceptor(io)
    , m_retry(io) {
    boost::system::error_code ec;
    m_acceptor.open(endpoint.protocol(), ec);
    if (ec)
        throw boost::system::system_error(ec, "open");
    m_acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (ec)
        throw boost::system::system_error(ec, "set_option");
    m_acceptor.bind(endpoint, ec);
    if (ec)
        throw boost::system::system_error(ec, "bind");
    m_acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec)
        throw boost::system::system_error(ec, "listen");
    m_port = m_acceptor.local_endpoint(ec).port();
}

void server::start_accept() {
    if (m_stopped)
        return;
    m_acceptor.async_accept([this](const boost::system::error_code& ec, tcp::socket socket) {
        if (m_stopped || ec == asio::error::operation_aborted || !m_acceptor.is_open())
            return; // the listening socket was closed: no further connections
        if (ec) {
            if (m_acceptError)
                m_acceptError(ec);
            m_retry.expires_after(m_retryDelay);
            m_retry.async_wait([this](const boost::system::error_code& waitError) {
                if (!waitError)
                    start_accept();
            });
            return;
        }
        admit(std::move(socket));
    });
}

void server::admit(tcp::socket socket) {
    admission verdict = admission::serve;
    if (m_filter) {
        try {
            verdict = m_filter(socket, false);
        } catch (const std::exception&) {
            verdict = admission::refuse; // a peer that cannot be checked is not served
        }
    }
    if (verdict == admission::later) {
        // Accepting waits too: every further connection would meet the same shortage.
        m_held.emplace(std::move(socket));
        m_heldSince = std::chrono::steady_clock::now();
        m_holdPause = std::chrono::milliseconds(20);
        check_held_later();
        return;
    }
    settle(std::move(socket), verdict);
}

void server::settle(tcp::socket socket, admission verdict) {
    if (verdict != admission::serve) {
        boost::system::error_code ignored;
        socket.shutdown(tcp::socket::shutdown_both, ignored);
        socket.close(ignored);
    } else {
        auto s = std::make_shared<session>(std::move(socket), m_handlers);
        std::erase_if(m_sessions, [](const std::weak_ptr<session>& w) { return w.expired(); });
        m_sessions.push_back(s);
        s->start_read();
    }
    start_accept();
}

void server::check_held_later() {
    m_retry.expires_after(m_holdPause);
    m_retry.async_wait([this](const boost::system::error_code& waitError) {
        if (!waitError)
            check_held();
    });
}

void server::check_held() {
    if (m_stopped || !m_held)
        return;
    const bool lastTry = std::chrono::steady_clock::now() - m_heldSince >= hold_limit;
    admission verdict = admission::refuse;
    try {
        verdict = m_filter(*m_held, lastTry);
    } catch (const std::exception&) {
    }
    if (verdict == admission::later && !lastTry) {
        m_holdPause = std::min(m_holdPause * 2, std::chrono::milliseconds(1000));
        check_held_later();
        return;
    }
    tcp::socket socket = std::move(*m_held);
    m_held.reset();
    settle(std::move(socket), verdict);
}

void server::stop() {
    m_stopped = true;
    m_retry.cancel();
    boost::system::error_code ignored;
    if (m_held) {
        m_held->close(ignored);
        m_held.reset();
    }
    m_acceptor.cancel(ignored);
    m_acceptor.close(ignored);
}

void server::close_sessions() {
    for (auto& weak : m_sessions) {
        if (auto s = weak.lock())
            s->close();
    }
    m_sessions.clear();
}

// client

client::client(asio::io_context& io)
    : client(io, scheduler_endpoint()) {}

client::client(asio::io_context& io, tcp::endpoint endpoint)
    : m_io(io)
    , m_endpoint(endpoint)
    , m_error([](const std::string& line, const std::string& what) {
        std::fprintf(stderr, "scheduler: dropped line \"%s\": %s\n", line.c_str(), what.c_str());
    }) {}

void client::connect(std::function<void(bool)> callback) {
    std::lock_guard lock(m_socketMutex);
    if (m_socket)
        throw std::logic_error("Already established!");
    m_onConnect = std::move(callback);
    m_socket = std::make_unique<tcp::socket>(m_io);
    auto self = shared_from_this();
    m_socket->async_connect(m_endpoint, [self](const boost::system::error_code& ec) {
        if (self->m_onConnect)
            self->m_onConnect(!ec);
        if (!ec)
            self->start_read();
    });
}

void client::request_settings(std::function<void()> callback) {
    auto self = shared_from_this();
    asio::post(m_io, [self, cb = std::move(callback)]() mutable { self->m_onEndOfBatch = std::move(cb); });
    send(make_request_line<cmd_request_settings>());
}

void client::request_items(std::function<void(std::shared_ptr<command>)> callback) {
    auto self = shared_from_this();
    asio::post(m_io, [self, cb = std::move(callback)]() mutable { self->m_onItem = std::move(cb); });
    send(make_request_line<cmd_request_items>());
}

void client::start_read() {
    if (!m_socket)
        return;
    auto self = shared_from_this();
    asio::async_read_until(*m_socket, m_buffer, '\n', [self](const boost::system::error_code& ec, std::size_t n) {
        if (ec == asio::error::not_found) {
            if (self->m_error)
                self->m_error(std::string(), "a line longer than " + std::to_string(max_line_bytes) +
                                                 " bytes arrived; the connection is closed");
            self->close();
            return;
        }
        if (ec)
            return;
        const std::string line = take_line(self->m_buffer, n);
        try {
            self->handle_line(line);
        } catch (const std::exception& e) {
            if (self->m_error)
                self->m_error(line, e.what());
        }
        self->start_read();
    });
}

void client::handle_line(const std::string& line) {
    if (m_raw)
        m_raw(line);
    auto cmd = create_command(line);
    if (cmd->kind() == command_kind::ret) {
        const std::string name = cmd->name();
        if (name == "path" || name == "reg") {
            if (m_onItem)
                m_onItem(cmd);
        } else {
            cmd->save_to_settings();
        }
    } else if (cmd->kind() == command_kind::request && cmd->name() == "req_end") {
        if (m_onEndOfBatch)
            m_onEndOfBatch();
    }
}

void client::enqueue(std::string message, std::function<void(bool)> done) {
    if (!m_socket || m_writeFailed) {
        if (done)
            done(false);
        return;
    }
    const bool idle = m_queue.empty();
    m_queue.push_back({std::move(message), std::move(done)});
    if (idle)
        write_next();
}

void client::write_next() {
    auto self = shared_from_this();
    asio::async_write(*m_socket, asio::buffer(m_queue.front().message),
                      [self](const boost::system::error_code& ec, std::size_t) {
                          auto done = std::move(self->m_queue.front().done);
                          if (ec) {
                              // Writing stops; every waiting sender learns that its line did not leave.
                              self->m_writeFailed = true;
                              if (done)
                                  done(false);
                              for (auto& rest : self->m_queue) {
                                  if (rest.done)
                                      std::exchange(rest.done, nullptr)(false);
                              }
                              return;
                          }
                          self->m_queue.pop_front();
                          if (done)
                              done(true);
                          if (!self->m_queue.empty() && self->m_socket)
                              self->write_next();
                      });
}

void client::send(const std::string& line) {
    auto self = shared_from_this();
    asio::post(m_io, [self, message = line + "\n"]() mutable { self->enqueue(std::move(message), nullptr); });
}

bool client::send_now(const std::string& line) {
    if (m_io.get_executor().running_in_this_thread()) {
        // On the I/O thread waiting would block the loop that performs the write: queue it instead.
        const bool usable = m_socket != nullptr && !m_writeFailed;
        enqueue(line + "\n", nullptr);
        return usable;
    }
    if (m_io.stopped())
        return false;
    auto promise = std::make_shared<std::promise<bool>>();
    auto result = promise->get_future();
    auto self = shared_from_this();
    asio::post(m_io, [self, promise, message = line + "\n"]() mutable {
        self->enqueue(std::move(message), [promise](bool ok) { promise->set_value(ok); });
    });
    return result.get();
}

void client::close() {
    auto self = shared_from_this();
    auto doClose = [self]() {
        std::lock_guard lock(self->m_socketMutex);
        if (!self->m_socket)
            return;
        boost::system::error_code ignored;
        self->m_socket->cancel(ignored);
        self->m_socket->close(ignored);
        // Queued writes will not leave any more; their senders must not wait for them.
        for (auto& rest : self->m_queue) {
            if (rest.done)
                std::exchange(rest.done, nullptr)(false);
        }
        self->m_socket.reset();
    };
    if (m_io.get_executor().running_in_this_thread() || m_io.stopped())
        doClose();
    else
        asio::post(m_io, doClose);
}

} // namespace x
