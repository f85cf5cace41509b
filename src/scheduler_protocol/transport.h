// The loopback transport of the scheduler protocol: the service's server with one session per connection, and
// the client the configuring programs use. A message is one command line followed by a single line feed; lines
// are handled one at a time, in order, and every reply to a line is queued before the next line is read. Each
// connection has at most one write outstanding; queued messages leave in the order they were queued.
//
// The endpoint is 127.0.0.1:58888; the environment variable STOWBOX_SCHEDULER_PORT overrides the port on both
// sides (tests run services side by side that way).
//
// A received line that is not a command never ends either side: it is reported through the error callback
// (the service logs it) and dropped, and reading goes on.
//
// Neither side lets a peer make it hold unbounded memory: a line longer than max_line_bytes, or (on the service
// side) replies piling up beyond max_queued_bytes because the peer does not read them, closes the connection.
#pragma once

#include "scheduler_protocol/commands.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/streambuf.hpp>

#include <chrono>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace x {

inline constexpr unsigned short default_scheduler_port = 58888;
// The longest line either side reads, line feed not counted.
inline constexpr std::size_t max_line_bytes = 1024 * 1024;
// The most reply bytes a session keeps waiting for a peer that does not read them.
inline constexpr std::size_t max_queued_bytes = 8 * 1024 * 1024;

// 58888, or the value of STOWBOX_SCHEDULER_PORT when it holds a port number.
unsigned short scheduler_port();
boost::asio::ip::tcp::endpoint scheduler_endpoint();

class session;

// What the service side does with one received line; replies go out through session::send().
using line_handler = std::function<void(session&, const std::string&)>;
// Told about a line that could not be handled, with the failure text.
using line_error_handler = std::function<void(const std::string& line, const std::string& what)>;
// Told that a session closed its connection because the peer broke a limit, with the peer and the reason.
using session_closed_handler = std::function<void(const std::string& peer, const std::string& why)>;

class session : public std::enable_shared_from_this<session> {
public:
    struct handlers {
        std::function<void()> end_of_batch;
        line_handler on_line;
        line_error_handler on_error;
        session_closed_handler on_closed;
    };

    session(boost::asio::ip::tcp::socket socket, handlers h);

    void start_read();
    void send(const std::string& line);
    // Cancels what is outstanding and closes the connection.
    void close();

    // The end-of-batch callback the server gave this session.
    void end_batch() {
        if (m_handlers.end_of_batch)
            m_handlers.end_of_batch();
    }
    boost::asio::ip::tcp::socket& socket() { return m_socket; }
    // "127.0.0.1:40112", as it was when the connection was accepted.
    const std::string& peer() const { return m_peer; }

private:
    void write_next();
    void close_for(const std::string& why);

    boost::asio::ip::tcp::socket m_socket;
    boost::asio::streambuf m_buffer{max_line_bytes + 1};
    std::deque<std::string> m_queue;
    std::size_t m_queuedBytes = 0;
    bool m_closed = false;
    std::string m_peer;
    handlers m_handlers;
};

// What the accept filter decides about a new connection: serve it, close it, or ask again a little later (the
// check could not be made just now, as when the process is out of descriptors).
enum class admission { serve, refuse, later };

class server {
public:
    // Opens, configures, binds and listens on the scheduler endpoint; a failing step throws
    // boost::system::system_error whose text starts with the step: "open", "set_option", "bind" or "listen".
    explicit server(boost::asio::io_context& io);
    server(boost::asio::io_context& io, const boost::asio::ip::tcp::endpoint& endpoint);

    void set_end_of_batch(std::function<void()> callback) { m_handlers.end_of_batch = std::move(callback); }
    void set_line_handler(line_handler handler) { m_handlers.on_line = std::move(handler); }
    void set_error_handler(line_error_handler handler) { m_handlers.on_error = std::move(handler); }
    void set_closed_handler(session_closed_handler handler) { m_handlers.on_closed = std::move(handler); }
    // Decides, right after accepting, whether a connection is served; a refused one is closed at once. A
    // connection put off with admission::later is held, with no further accept, and checked again after a
    // growing pause; the last check (lastTry true, after hold_limit) must decide, and "later" then refuses.
    using accept_filter = std::function<admission(boost::asio::ip::tcp::socket&, bool lastTry)>;
    void set_accept_filter(accept_filter filter) { m_filter = std::move(filter); }
    static constexpr std::chrono::seconds hold_limit{10};
    // Told about a failed accept that is retried (too many open files, a connection aborted while queued).
    void set_accept_error_handler(std::function<void(const boost::system::error_code&)> handler) {
        m_acceptError = std::move(handler);
    }
    // The pause before accepting again after such a failure.
    void set_accept_retry_delay(std::chrono::milliseconds delay) { m_retryDelay = delay; }

    // One accept is outstanding at a time. Accepting ends only when stop() has closed the listening socket; any
    // other failure is reported and accepting resumes after a short pause, so a passing shortage of descriptors
    // never leaves the service deaf.
    void start_accept();
    // Cancels the pending accept and closes the listening socket; call on the I/O thread.
    void stop();
    // Closes every open session; call on the I/O thread.
    void close_sessions();

    unsigned short port() const { return m_port; }

private:
    void admit(boost::asio::ip::tcp::socket socket);
    void check_held();
    void check_held_later();
    // Serves the connection or closes it, then accepts the next one.
    void settle(boost::asio::ip::tcp::socket socket, admission verdict);

    boost::asio::io_context& m_io;
    boost::asio::ip::tcp::acceptor m_acceptor;
    boost::asio::steady_timer m_retry;
    std::chrono::milliseconds m_retryDelay{500};
    bool m_stopped = false;
    session::handlers m_handlers;
    accept_filter m_filter;
    // The connection whose check was put off, when it was accepted, and the pause before the next check.
    std::optional<boost::asio::ip::tcp::socket> m_held;
    std::chrono::steady_clock::time_point m_heldSince;
    std::chrono::milliseconds m_holdPause{0};
    std::function<void(const boost::system::error_code&)> m_acceptError;
    std::vector<std::weak_ptr<session>> m_sessions;
    unsigned short m_port = 0;
};

// One connection to the service. The callbacks and the line handling run on the thread that runs the
// client's I/O context; send(), send_now() and close() may be called from any thread, but send_now() from
// another thread needs that I/O context to be running. Set the raw-line and error callbacks before connect().
class client : public std::enable_shared_from_this<client> {
public:
    explicit client(boost::asio::io_context& io);
    client(boost::asio::io_context& io, boost::asio::ip::tcp::endpoint endpoint);

    // Throws std::logic_error "Already established!" when the client already has a socket.
    void connect(std::function<void(bool)> callback);
    void request_settings(std::function<void()> callback);
    void request_items(std::function<void(std::shared_ptr<command>)> callback);
    void set_raw_line_callback(std::function<void(const std::string&)> callback) { m_raw = std::move(callback); }
    // Told about a received line that is not a command, and about a line too long to read, after which the
    // connection is closed (default: a note on standard error).
    void set_error_callback(line_error_handler callback) { m_error = std::move(callback); }

    // Writes the line and waits until it has been written; true when it was, without error.
    bool send_now(const std::string& line);
    void send(const std::string& line);
    void close();

private:
    void start_read();
    void handle_line(const std::string& line);
    void enqueue(std::string message, std::function<void(bool)> done);
    void write_next();

    struct outgoing {
        std::string message;
        std::function<void(bool)> done;
    };

    boost::asio::io_context& m_io;
    boost::asio::ip::tcp::endpoint m_endpoint;
    std::unique_ptr<boost::asio::ip::tcp::socket> m_socket;
    std::mutex m_socketMutex; // guards creating and forgetting the socket against a concurrent connect
    boost::asio::streambuf m_buffer{max_line_bytes + 1};
    std::deque<outgoing> m_queue;
    bool m_writeFailed = false;
    std::function<void(bool)> m_onConnect;
    std::function<void()> m_onEndOfBatch;
    std::function<void(std::shared_ptr<command>)> m_onItem;
    std::function<void(const std::string&)> m_raw;
    line_error_handler m_error;
};

} // namespace x
