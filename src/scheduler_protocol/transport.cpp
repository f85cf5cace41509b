// Line framing over a Unix stream socket, the service's accept loop and the configuring side's client.
#include "scheduler_protocol/transport.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <stdexcept>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace x {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

// True only for a real folder owned by uid: lstat does not follow links, so a symbolic link at
// that name fails the S_ISDIR test even if it points at the user's folder.
bool isOwnFolder(const std::string& folder, uid_t uid) {
    struct stat st {};
    return ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid;
}

// Reads errno as it is at this call, so it must run right after the failing system call, before
// anything else can change errno.
boost::system::error_code lastError() {
    return {errno, boost::system::system_category()};
}

} // namespace

// The checks run in the order the header lists them. For example, for uid 1000 with
// XDG_RUNTIME_DIR unset and /run/user/1000 a folder of user 1000, the result is
// "/run/user/1000/stowbox/scheduler.sock". An empty override is ignored, and XDG_RUNTIME_DIR
// counts only when it starts with '/'. Root never uses XDG_RUNTIME_DIR.
std::string scheduler_socket_path() {
    if (const char* custom = std::getenv("STOWBOX_SCHEDULER_SOCKET"); custom && *custom)
        return custom;
    const uid_t uid = ::geteuid();
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); uid != 0 && runtime && *runtime == '/')
        return std::string(runtime) + "/stowbox/scheduler.sock";
    if (uid == 0)
        return "/run/stowbox/scheduler.sock";
    const std::string userRuntime = "/run/user/" + std::to_string(uid);
    if (isOwnFolder(userRuntime, uid))
        return userRuntime + "/stowbox/scheduler.sock";
    return "/tmp/stowbox-" + std::to_string(uid) + "/scheduler.sock";
}

std::optional<peer_identity> peer_of(int socketFd) {
    ucred cred{};
    socklen_t size = sizeof cred;
    // A failing call, or an answer shorter than a full ucred, gives nothing, so callers treat the
    // peer as unknown rather than reading partly filled fields.
    if (::getsockopt(socketFd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0 || size != sizeof cred)
        return std::nullopt;
    return peer_identity{cred.pid, cred.uid};
}

bool trusted_user(uid_t uid) {
    // Compares against the effective uid, so a setuid process trusts the user it runs as.
    return uid == ::geteuid() || uid == 0;
}

namespace {

// Takes one line (without its line feed) out of the buffer; the bytes after it stay.
std::string take_line(asio::streambuf& buffer, std::size_t lengthWithFeed) {
    // n from read_until counts the line feed, so the line is n-1 bytes and n >= 1. Bytes read past
    // the feed stay in the buffer; the next read_until finds a complete line there before it reads
    // the socket again.
    std::string line(asio::buffers_begin(buffer.data()), asio::buffers_begin(buffer.data()) + lengthWithFeed - 1);
    buffer.consume(lengthWithFeed);
    return line;
}

} // namespace

// session

namespace {

std::string describe_peer(const std::optional<peer_identity>& who) {
    if (!who)
        return "(unknown peer)";
    return "process " + std::to_string(who->pid) + " of user " + std::to_string(who->uid);
}

} // namespace

session::session(stream_protocol::socket socket, handlers h)
    : m_socket(std::move(socket))
    , m_handlers(std::move(h)) {
    // Worked out once, while the connection is new, so messages about a closed session can still
    // name the peer.
    m_peer = describe_peer(peer_of(m_socket.native_handle()));
}

void session::start_read() {
    if (m_closed)
        return;
    // The handler holds a shared pointer, so the session lives as long as a read or write is
    // outstanding. The server keeps only weak pointers, so the session goes once both stop.
    auto self = shared_from_this();
    asio::async_read_until(m_socket, m_buffer, '\n', [self](const boost::system::error_code& ec, std::size_t n) {
        // not_found means the buffer reached its limit of max_line_bytes + 1 without a line feed.
        // A line of exactly max_line_bytes plus its feed still fits.
        if (ec == asio::error::not_found) {
            self->close_for("it sent a line longer than " + std::to_string(max_line_bytes) + " bytes");
            return;
        }
        // End of file, a cancelled read after close(), or any other error stops reading without a
        // report.
        if (ec || self->m_closed)
            return;
        const std::string line = take_line(self->m_buffer, n);
        // A handler that throws only loses its own line: the error callback gets the line and the
        // text, and reading continues.
        try {
            if (self->m_handlers.on_line)
                self->m_handlers.on_line(*self, line);
        } catch (const std::exception& e) {
            if (self->m_handlers.on_error)
                self->m_handlers.on_error(line, e.what());
        }
        // The next read starts only after the handler has returned, so lines are handled one at a
        // time and in order.
        self->start_read();
    });
}

void session::send(const std::string& line) {
    if (m_closed)
        return;
    // Counts the line feed too. Example: with 8,388,600 bytes waiting, a 100-byte line would make
    // 8,388,701, more than 8,388,608, so the session closes instead of queueing it.
    if (m_queuedBytes + line.size() + 1 > max_queued_bytes) {
        close_for("it does not read its replies (" + std::to_string(m_queuedBytes) + " bytes waiting)");
        return;
    }
    // A write is started only when none is running. Otherwise the running write's completion picks
    // up the next message, which keeps one write outstanding.
    const bool idle = m_queue.empty();
    m_queue.push_back(line + "\n");
    m_queuedBytes += line.size() + 1;
    if (idle)
        write_next();
}

void session::write_next() {
    auto self = shared_from_this();
    // Needs a non-empty queue. The buffer points at the front string in place; pushing to the back
    // of a deque does not move existing elements.
    asio::async_write(m_socket, asio::buffer(m_queue.front()),
                      [self](const boost::system::error_code& ec, std::size_t) {
                          if (ec || self->m_closed)
                              return; // writing stops; what is queued stays queued
                          // Subtracts the same size send() added, line feed included.
                          self->m_queuedBytes -= self->m_queue.front().size();
                          self->m_queue.pop_front();
                          if (!self->m_queue.empty())
                              self->write_next();
                      });
}

void session::close_for(const std::string& why) {
    // Reports at most once: a second limit break on a closed session is silent.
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
    // Cancelling makes pending handlers finish with an error; they also check m_closed, so nothing
    // new is started.
    m_socket.cancel(ignored);
    m_socket.shutdown(stream_protocol::socket::shutdown_both, ignored);
    m_socket.close(ignored);
}

// server

namespace {

// Makes the socket's folder when it is missing, for its owner only, and refuses one that is not a real folder
// of this user or root: whoever owns the folder can put their own socket where the clients look.
void prepare_socket_folder(const fs::path& folder) {
    // A socket path without a folder part gives an empty parent, which means the current folder.
    const std::string name = folder.empty() ? std::string(".") : folder.string();
    if (::mkdir(name.c_str(), 0700) == 0) {
        ::chmod(name.c_str(), 0700); // whatever the umask took away
    } else if (errno == ENOENT) {
        std::error_code ec;
        fs::create_directories(folder.parent_path(), ec);
        if (::mkdir(name.c_str(), 0700) == 0)
            ::chmod(name.c_str(), 0700);
        else if (errno != EEXIST)
            throw boost::system::system_error(lastError(), "folder " + name);
    } else if (errno != EEXIST) {
        throw boost::system::system_error(lastError(), "folder " + name);
    }
    struct stat st {};
    // lstat again, so a link put in place of the folder fails the S_ISDIR check instead of being
    // followed.
    if (::lstat(name.c_str(), &st) != 0)
        throw boost::system::system_error(lastError(), "folder " + name);
    if (!S_ISDIR(st.st_mode))
        throw boost::system::system_error(boost::system::error_code(ENOTDIR, boost::system::system_category()),
                                          "folder " + name);
    if (st.st_uid != ::geteuid() && st.st_uid != 0)
        throw boost::system::system_error(boost::system::error_code(EPERM, boost::system::system_category()),
                                          "folder " + name + " belongs to user " + std::to_string(st.st_uid));
}

// A socket file left by a service that was killed is removed; one that a service still listens on, or anything
// that is not a socket, is left alone and makes the bind fail.
void remove_stale_socket(asio::io_context& io, const std::string& path) {
    struct stat st {};
    // Nothing at the path means there is nothing to remove.
    if (::lstat(path.c_str(), &st) != 0)
        return;
    if (!S_ISSOCK(st.st_mode))
        throw boost::system::system_error(boost::system::error_code(EEXIST, boost::system::system_category()),
                                          "bind: " + path + " is not a socket");
    stream_protocol::socket probe(io);
    boost::system::error_code ec;
    // A successful probe proves a live listener. connection_refused means a socket file nobody
    // listens on. Any other error is passed on unchanged.
    probe.connect(stream_protocol::endpoint(path), ec);
    if (!ec)
        throw boost::system::system_error(asio::error::address_in_use, "bind");
    if (ec != asio::error::connection_refused)
        throw boost::system::system_error(ec, "bind");
    // ENOENT is accepted: the file may have gone between the probe and this call.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        throw boost::system::system_error(lastError(), "bind");
}

} // namespace

server::server(asio::io_context& io)
    : server(io, scheduler_socket_path()) {}

server::server(asio::io_context& io, const std::string& path)
    : m_io(io)
    , m_acceptor(io)
    , m_retry(io)
    , m_path(path) {
    // The folder is checked before anything is created inside it, including the lock file.
    prepare_socket_folder(fs::path(path).parent_path());
    // Two services starting together would each take the other's socket for a stale one.
    const std::string lockPath = path + ".lock";
    // O_NOFOLLOW refuses a symbolic link at the lock path. The descriptor is kept in m_lock for
    // the server's lifetime, so the lock lasts as long as the server.
    m_lock.reset(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600));
    if (!m_lock)
        throw boost::system::system_error(lastError(), "bind: " + lockPath);
    if (::flock(m_lock.get(), LOCK_EX | LOCK_NB) != 0) {
        // EWOULDBLOCK means another server holds the lock, which is reported like a busy address.
        if (errno == EWOULDBLOCK)
            throw boost::system::system_error(asio::error::address_in_use, "bind");
        throw boost::system::system_error(lastError(), "bind: " + lockPath);
    }
    boost::system::error_code ec;
    m_acceptor.open(stream_protocol(), ec);
    if (ec)
        throw boost::system::system_error(ec, "open");
    // Runs only while the lock is held, so two starting services cannot both judge the same socket
    // stale and remove each other's.
    remove_stale_socket(io, path);
    stream_protocol::endpoint endpoint;
    try {
        // Building the endpoint can throw, for instance for a path too long for a socket address.
        // It is rethrown with "bind" so the text starts with the step, as the header describes.
        endpoint = stream_protocol::endpoint(path);
    } catch (const boost::system::system_error& e) {
        throw boost::system::system_error(e.code(), "bind");
    }
    m_acceptor.bind(endpoint, ec);
    if (ec)
        throw boost::system::system_error(ec, "bind");
    struct stat st {};
    // The device and inode recorded here are what remove_socket_file() later compares with before
    // it unlinks.
    if (::chmod(path.c_str(), 0600) != 0 || ::lstat(path.c_str(), &st) != 0)
        throw boost::system::system_error(lastError(), "bind");
    m_ownsFile = true;
    m_fileDevice = st.st_dev;
    m_fileInode = st.st_ino;
    m_acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec)
        throw boost::system::system_error(ec, "listen");
}

server::server(asio::io_context& io, int listeningFd)
    : m_io(io)
    , m_acceptor(io)
    , m_retry(io) {
    boost::system::error_code ec;
    m_acceptor.assign(stream_protocol(), listeningFd, ec);
    if (ec)
        throw boost::system::system_error(ec, "open");
    // A socket without a name leaves m_path empty. m_ownsFile stays false, so this server never
    // unlinks anything.
    const auto local = m_acceptor.local_endpoint(ec);
    if (!ec)
        m_path = local.path();
}

server::~server() {
    remove_socket_file();
}

void server::remove_socket_file() {
    if (!m_ownsFile)
        return;
    // Cleared first, so stop() and then the destructor unlink at most once.
    m_ownsFile = false;
    struct stat st {};
    // Unlinks only the very file this server bound, not something placed at the same path since.
    if (::lstat(m_path.c_str(), &st) == 0 && st.st_dev == m_fileDevice && st.st_ino == m_fileInode)
        ::unlink(m_path.c_str());
}

void server::start_accept() {
    if (m_stopped)
        return;
    // The handler captures this, so the server must outlive the pending accept and the retry wait.
    m_acceptor.async_accept([this](const boost::system::error_code& ec, stream_protocol::socket socket) {
        if (m_stopped || ec == asio::error::operation_aborted || !m_acceptor.is_open())
            return; // the listening socket was closed: no further connections
        if (ec) {
            if (m_acceptError)
                m_acceptError(ec);
            // The timer waits the set delay before accepting again. stop() cancels it, which gives
            // waitError and ends accepting.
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

void server::admit(stream_protocol::socket socket) {
    const auto who = peer_of(socket.native_handle());
    if (!who || !trusted_user(who->uid)) {
        boost::system::error_code ignored;
        socket.shutdown(stream_protocol::socket::shutdown_both, ignored);
        socket.close(ignored);
        if (m_refused)
            m_refused(describe_peer(who), who ? "it belongs to user " + std::to_string(who->uid)
                                              : std::string("its owner cannot be determined"));
    } else {
        // Each session gets a copy of the handlers as they are now, so handlers set later reach
        // only later sessions. make_shared is needed for shared_from_this() in the session.
        auto s = std::make_shared<session>(std::move(socket), m_handlers);
        // Expired entries are swept on each admit, so the list holds only sessions that were live
        // recently.
        std::erase_if(m_sessions, [](const std::weak_ptr<session>& w) { return w.expired(); });
        m_sessions.push_back(s);
        s->start_read();
    }
    // The next accept starts only after this one is dealt with, whether served or refused.
    start_accept();
}

void server::stop() {
    // Set before cancelling, so an accept handler that still runs sees it and does not accept
    // again.
    m_stopped = true;
    m_retry.cancel();
    boost::system::error_code ignored;
    m_acceptor.cancel(ignored);
    m_acceptor.close(ignored);
    remove_socket_file();
}

void server::close_sessions() {
    for (auto& weak : m_sessions) {
        if (auto s = weak.lock())
            s->close();
    }
    // Closed sessions end once their pending handlers let go of them; the list only forgets them.
    m_sessions.clear();
}

// client

client::client(asio::io_context& io)
    : client(io, scheduler_socket_path()) {}

client::client(asio::io_context& io, std::string path)
    : m_io(io)
    , m_path(std::move(path))
    , m_error([](const std::string& line, const std::string& what) {
        // An empty line marks a problem that is not about a received line, such as an untrusted
        // service.
        if (line.empty())
            std::fprintf(stderr, "scheduler: %s\n", what.c_str());
        else
            std::fprintf(stderr, "scheduler: dropped line \"%s\": %s\n", line.c_str(), what.c_str());
    }) {}

void client::connect(std::function<void(bool)> callback) {
    // The mutex keeps connect and close from creating and dropping the socket at the same time.
    std::lock_guard lock(m_socketMutex);
    if (m_socket)
        throw std::logic_error("Already established!");
    m_onConnect = std::move(callback);
    m_socket = std::make_unique<stream_protocol::socket>(m_io);
    auto self = shared_from_this();
    auto done = [self](boost::system::error_code ec) {
        // Whoever listens at the path answers as the service; only the user's own one, or root's, is believed.
        if (!ec && self->m_socket) {
            const auto who = peer_of(self->m_socket->native_handle());
            if (!who || !trusted_user(who->uid)) {
                if (self->m_error)
                    self->m_error(std::string(), "the scheduler socket " + self->m_path + " is served by " +
                                                     describe_peer(who) +
                                                     ", not by this user or root; not talking to it");
                self->close();
                // Setting access_denied turns the connect into a failure: the callback gets false
                // and no read starts.
                ec = asio::error::access_denied;
            }
        }
        if (self->m_onConnect)
            self->m_onConnect(!ec);
        if (!ec)
            self->start_read();
    };
    stream_protocol::endpoint endpoint;
    try {
        endpoint = stream_protocol::endpoint(m_path);
    } catch (const boost::system::system_error& e) {
        // Even a bad path reports through the I/O context, so the callback never runs inside
        // connect().
        asio::post(m_io, [done, ec = e.code()] { done(ec); });
        return;
    }
    m_socket->async_connect(endpoint, done);
}

void client::request_settings(std::function<void()> callback) {
    auto self = shared_from_this();
    // Replaces any earlier callback. The setter and the request are posted in that order, so with
    // one thread running the I/O context the callback is in place before the request leaves.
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
        // Other errors, including the cancel from close(), end reading without a report.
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
    // The raw callback sees every line, even one that then fails to parse. A parse failure throws
    // into start_read, which reports the line and reads on.
    if (m_raw)
        m_raw(line);
    auto cmd = create_command(line);
    if (cmd->kind() == command_kind::ret) {
        const std::string name = cmd->name();
        // Replies for items go to the item callback. Any other reply is stored as a setting, and a
        // req_end request ends the batch. Lines of any other kind are ignored.
        if (name == "path" || name == "reg" || name == "profile") {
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
    // Runs on the I/O thread. With no socket, or after a failed write, the sender learns false at
    // once and nothing is queued.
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
                          // Taken out before the front entry is popped or the rest are told.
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
                          // close() may have reset the socket while this write was running.
                          if (!self->m_queue.empty() && self->m_socket)
                              self->write_next();
                      });
}

void client::send(const std::string& line) {
    auto self = shared_from_this();
    // The line is only queued through a post, so the queue is touched only on the I/O thread. No
    // result comes back.
    asio::post(m_io, [self, message = line + "\n"]() mutable { self->enqueue(std::move(message), nullptr); });
}

bool client::send_now(const std::string& line) {
    if (m_io.get_executor().running_in_this_thread()) {
        // On the I/O thread waiting would block the loop that performs the write: queue it instead.
        const bool usable = m_socket != nullptr && !m_writeFailed;
        enqueue(line + "\n", nullptr);
        return usable;
    }
    // A stopped context would never run the posted job, so the wait would never end.
    if (m_io.stopped())
        return false;
    auto promise = std::make_shared<std::promise<bool>>();
    auto result = promise->get_future();
    auto self = shared_from_this();
    asio::post(m_io, [self, promise, message = line + "\n"]() mutable {
        self->enqueue(std::move(message), [promise](bool ok) { promise->set_value(ok); });
    });
    // Blocks until the write completes or fails, or close() tells every waiting sender false.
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
    // With the context stopped, nothing would run a posted close, so it runs at once. After the
    // reset, later sends fail at once.
    if (m_io.get_executor().running_in_this_thread() || m_io.stopped())
        doClose();
    else
        asio::post(m_io, doClose);
}

} // namespace x
