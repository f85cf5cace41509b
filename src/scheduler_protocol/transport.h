// The local transport of the scheduler protocol: the service's server with one session per connection, and
// the client the configuring programs use. A message is one command line followed by a single line feed; lines
// are handled one at a time, in order, and every reply to a line is queued before the next line is read. Each
// connection has at most one write outstanding; queued messages leave in the order they were queued.
//
// The endpoint is a Unix stream socket of the user's own, so that every user of a machine can run a service of
// their own and nobody else can listen in their place:
//   $STOWBOX_SCHEDULER_SOCKET when set (both sides; tests run services side by side that way), else
//   $XDG_RUNTIME_DIR/stowbox/scheduler.sock, else, for root, /run/stowbox/scheduler.sock (where a system unit's
//   socket lies), else /run/user/<uid>/stowbox/scheduler.sock when that runtime folder exists and is the user's
//   (a session that did not pass XDG_RUNTIME_DIR on), else /tmp/stowbox-<uid>/scheduler.sock.
// The service creates a missing socket folder with mode 0700 and refuses one that belongs to another user.
// Both ends ask the kernel who the other end is (SO_PEERCRED): the service serves only processes of its own
// user or root, and the client talks only to a service of its own user or root.
//
// A received line that is not a command never ends either side: it is reported through the error callback
// (the service logs it) and dropped, and reading goes on.
//
// Neither side lets a peer make it hold unbounded memory: a line longer than max_line_bytes, or (on the service
// side) replies piling up beyond max_queued_bytes because the peer does not read them, closes the connection.
#pragma once

#include "common/fd_io.h"
#include "scheduler_protocol/commands.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/streambuf.hpp>

#include <chrono>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace x {

using stream_protocol = boost::asio::local::stream_protocol;

// The longest line either side reads, line feed not counted.
inline constexpr std::size_t max_line_bytes = 1024 * 1024;
// The most reply bytes a session keeps waiting for a peer that does not read them.
inline constexpr std::size_t max_queued_bytes = 8 * 1024 * 1024;

// Where the service listens, as described above.
std::string scheduler_socket_path();

// The process at the other end of a connected Unix socket, as the kernel recorded it when the connection was
// made; nothing when the kernel cannot say.
struct peer_identity {
    pid_t pid = 0;
    uid_t uid = 0;
};
std::optional<peer_identity> peer_of(int socketFd);
// The users either end talks to: its own, and root.
bool trusted_user(uid_t uid);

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

    session(stream_protocol::socket socket, handlers h);

    void start_read();
    void send(const std::string& line);
    // Cancels what is outstanding and closes the connection.
    void close();

    // The end-of-batch callback the server gave this session.
    void end_batch() {
        if (m_handlers.end_of_batch)
            m_handlers.end_of_batch();
    }
    stream_protocol::socket& socket() { return m_socket; }
    // "process 4711 of user 1000", as it was when the connection was accepted.
    const std::string& peer() const { return m_peer; }

private:
    void write_next();
    void close_for(const std::string& why);

    stream_protocol::socket m_socket;
    boost::asio::streambuf m_buffer{max_line_bytes + 1};
    std::deque<std::string> m_queue;
    std::size_t m_queuedBytes = 0;
    bool m_closed = false;
    std::string m_peer;
    handlers m_handlers;
};

// Told that a connection was turned away, with the peer and the reason.
using refused_handler = std::function<void(const std::string& peer, const std::string& why)>;

class server {
public:
    // Listens at path: creates its folder when missing (mode 0700), replaces a socket file that no service
    // listens on any more (one left by a killed service), and makes the socket file the owner's only. A failing
    // step throws boost::system::system_error whose text starts with the step: "folder" (the folder cannot be
    // made, is not a folder or belongs to another user), "open", "bind" (another service listens there, or the
    // name is taken by something that is not a socket) or "listen".
    explicit server(boost::asio::io_context& io);
    server(boost::asio::io_context& io, const std::string& path);
    // Serves on a listening socket somebody else made (systemd's socket activation); the socket file is theirs.
    server(boost::asio::io_context& io, int listeningFd);
    ~server();
    server(const server&) = delete;
    server& operator=(const server&) = delete;

    void set_end_of_batch(std::function<void()> callback) { m_handlers.end_of_batch = std::move(callback); }
    void set_line_handler(line_handler handler) { m_handlers.on_line = std::move(handler); }
    void set_error_handler(line_error_handler handler) { m_handlers.on_error = std::move(handler); }
    void set_closed_handler(session_closed_handler handler) { m_handlers.on_closed = std::move(handler); }
    // Told about each connection of another user (neither the server's own user nor root), which is closed
    // unserved.
    void set_refused_handler(refused_handler handler) { m_refused = std::move(handler); }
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
    // Cancels the pending accept, closes the listening socket and removes the socket file this server made;
    // call on the I/O thread.
    void stop();
    // Closes every open session; call on the I/O thread.
    void close_sessions();

    // The socket file's path ("" for an adopted socket whose name the kernel does not give).
    const std::string& path() const { return m_path; }

private:
    void admit(stream_protocol::socket socket);
    void remove_socket_file();

    boost::asio::io_context& m_io;
    stream_protocol::acceptor m_acceptor;
    boost::asio::steady_timer m_retry;
    std::chrono::milliseconds m_retryDelay{500};
    bool m_stopped = false;
    session::handlers m_handlers;
    refused_handler m_refused;
    std::function<void(const boost::system::error_code&)> m_acceptError;
    std::vector<std::weak_ptr<session>> m_sessions;
    std::string m_path;
    // The socket file this server bound, by device and inode, so that stop() never removes a file somebody put
    // in its place; and the lock that keeps two services from taking over the same path at once.
    bool m_ownsFile = false;
    dev_t m_fileDevice = 0;
    ino_t m_fileInode = 0;
    sb::UniqueFd m_lock;
};

// One connection to the service. The callbacks and the line handling run on the thread that runs the
// client's I/O context; send(), send_now() and close() may be called from any thread, but send_now() from
// another thread needs that I/O context to be running. Set the raw-line and error callbacks before connect().
class client : public std::enable_shared_from_this<client> {
public:
    explicit client(boost::asio::io_context& io);
    client(boost::asio::io_context& io, std::string path);

    // Throws std::logic_error "Already established!" when the client already has a socket. A service of
    // another user counts as no connection: the error callback is told why and the result is false.
    void connect(std::function<void(bool)> callback);
    void request_settings(std::function<void()> callback);
    void request_items(std::function<void(std::shared_ptr<command>)> callback);
    void set_raw_line_callback(std::function<void(const std::string&)> callback) { m_raw = std::move(callback); }
    // Told about a received line that is not a command, about a line too long to read, after which the
    // connection is closed, and about a service of another user (default: a note on standard error).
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
    std::string m_path;
    std::unique_ptr<stream_protocol::socket> m_socket;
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
