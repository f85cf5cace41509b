// A small HTTP/1.1 server on a kernel-chosen loopback port for the updater's tests, served by a thread of its
// own. Each path answers with a fixed body, with or without a Content-Length (an announced length may also
// differ from the body), and may hold back the rest of its body after a given number of bytes until release().
// Every request's header block is kept, so a test can see what a client asked for.
#pragma once

#include <utility> // before Boost.Asio, whose C++20 parts use std::exchange

#include <boost/asio.hpp>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace sb::test {

// Each setter returns the route itself so calls chain, as in
// HttpRoute(body).withLength(false).holdingAfter(1000); a default route has an empty body, status
// 200 and a Content-Length.
struct HttpRoute {
    explicit HttpRoute(std::string text = {})
        : body(std::move(text)) {}
    HttpRoute& withLength(bool on) { return contentLength = on, *this; }
    HttpRoute& announcing(std::size_t length) { return announcedLength = length, *this; }
    HttpRoute& holdingAfter(std::size_t bytes) { return holdAfter = bytes, *this; }
    HttpRoute& withStatus(int code) { return status = code, *this; }
    HttpRoute& redirectingTo(std::string url) { return status = 302, location = std::move(url), *this; }

    std::string body;
    bool contentLength = true;
    std::optional<std::size_t> announcedLength; // instead of body.size()
    std::optional<std::size_t> holdAfter;       // body bytes sent before the rest waits for release()
    int status = 200;
    std::string location;
};

class HttpTestServer {
public:
    // Port 0 lets the kernel pick a free loopback port; the first accept is queued before the I/O
    // thread starts, and the work guard keeps run() from returning while nothing is pending.
    HttpTestServer()
        : m_acceptor(m_io, {boost::asio::ip::make_address_v4("127.0.0.1"), 0})
        , m_work(boost::asio::make_work_guard(m_io)) {
        accept();
        m_thread = std::thread([this] { m_io.run(); });
    }

    ~HttpTestServer() {
        // Runs on the I/O thread, the one thread that touches the acceptor and m_held: closing the
        // acceptor fails the pending accept so it does not re-arm, and stop() ends run() even with
        // writes in flight, so join() returns.
        boost::asio::post(m_io, [this] {
            boost::system::error_code ec;
            m_acceptor.close(ec);
            m_held.clear();
            m_work.reset();
            m_io.stop();
        });
        m_thread.join();
    }

    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    // Locked because respond() reads routes on the I/O thread; routing a path again replaces its
    // route for requests read afterwards.
    void route(const std::string& path, HttpRoute route) {
        std::lock_guard lock(m_mutex);
        m_routes[path] = std::move(route);
    }

    unsigned short port() const { return m_acceptor.local_endpoint().port(); }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port()) + path; }

    // Sends what every held response still owes and closes those connections.
    void release() {
        // Posted so m_held is touched on the I/O thread alone; each held session gets the rest of
        // its body through finish(), which then closes it.
        boost::asio::post(m_io, [this] {
            for (auto& session : m_held)
                finish(session, session->rest);
            m_held.clear();
        });
    }

    std::vector<std::string> requests() const {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }

private:
    // Every handler that captures it shares it, so a connection lives until its last pending
    // operation ends; output keeps a write's bytes alive, since an Asio buffer does not own them.
    struct Session {
        explicit Session(boost::asio::io_context& io)
            : socket(io) {}
        boost::asio::ip::tcp::socket socket;
        boost::asio::streambuf input;
        std::string output;
        std::string rest;
    };
    using SessionPtr = std::shared_ptr<Session>;

    // One session per connection; each successful accept arms the next, and an error, as when the
    // acceptor is closed, ends the loop.
    void accept() {
        auto session = std::make_shared<Session>(m_io);
        m_acceptor.async_accept(session->socket, [this, session](const boost::system::error_code& ec) {
            if (ec)
                return;
            readRequest(session);
            accept();
        });
    }

    void readRequest(const SessionPtr& session) {
        // Reads up to the blank line that ends the header block; a request body is never read.
        boost::asio::async_read_until(session->socket, session->input, "\r\n\r\n",
                                      [this, session](const boost::system::error_code& ec, std::size_t size) {
                                          if (!ec)
                                              respond(session, size);
                                      });
    }

    void respond(const SessionPtr& session, std::size_t size) {
        std::string head(boost::asio::buffers_begin(session->input.data()),
                         boost::asio::buffers_begin(session->input.data()) + static_cast<std::ptrdiff_t>(size));
        // The path is what lies between the first two spaces of the request line, so "GET
        // /setup?x=1 HTTP/1.1" looks up "/setup?x=1"; an unrouted path gets a 404 with an empty
        // body and "Content-Length: 0".
        const std::size_t start = head.find(' ') + 1;
        const std::string path = head.substr(start, head.find(' ', start) - start);
        HttpRoute route;
        {
            std::lock_guard lock(m_mutex);
            m_requests.push_back(head);
            auto it = m_routes.find(path);
            if (it != m_routes.end())
                route = it->second;
            else
                route.status = 404;
        }
        // Only 200 is called OK; Connection: close means one request per connection, and a body
        // sent without a length ends when finish() closes the socket.
        std::string out = "HTTP/1.1 " + std::to_string(route.status) + (route.status == 200 ? " OK" : " Not OK") +
                          "\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n";
        if (!route.location.empty())
            out += "Location: " + route.location + "\r\n";
        if (route.contentLength)
            out += "Content-Length: " + std::to_string(route.announcedLength.value_or(route.body.size())) + "\r\n";
        out += "\r\n";
        // With a 50000-byte body and holdAfter 1000, 1000 bytes go now and 49000 wait in rest; a
        // holdAfter beyond the body sends all of it and holds an empty rest.
        const std::size_t now = std::min(route.holdAfter.value_or(route.body.size()), route.body.size());
        out += route.body.substr(0, now);
        if (route.holdAfter) {
            session->rest = route.body.substr(now);
            session->output = std::move(out);
            // The session is parked in m_held once the head and first part are written, so
            // release() reaches it only after that.
            boost::asio::async_write(session->socket, boost::asio::buffer(session->output),
                                     [this, session](const boost::system::error_code& ec, std::size_t) {
                                         if (!ec)
                                             m_held.push_back(session);
                                     });
            return;
        }
        finish(session, std::move(out));
    }

    void finish(const SessionPtr& session, std::string bytes) {
        session->output = std::move(bytes);
        // The socket is shut down and closed whether or not the write succeeded; that end of
        // stream is what tells a client reading to the end that the body is complete.
        boost::asio::async_write(session->socket, boost::asio::buffer(session->output),
                                 [session](const boost::system::error_code&, std::size_t) {
                                     boost::system::error_code ignored;
                                     session->socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
                                     session->socket.close(ignored);
                                 });
    }

    boost::asio::io_context m_io;
    boost::asio::ip::tcp::acceptor m_acceptor;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> m_work;
    std::thread m_thread;
    std::vector<SessionPtr> m_held; // touched on the I/O thread only
    // Guards m_routes and m_requests, which the test's thread and the I/O thread both use.
    mutable std::mutex m_mutex;
    std::map<std::string, HttpRoute> m_routes;
    std::vector<std::string> m_requests;
};

} // namespace sb::test
