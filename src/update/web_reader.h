// WebReader: one HTTP(S) GET read in chunks, the way the updater's two transfers need it. Every request asks
// for a fresh copy (no cache on the way may answer it), follows redirections only to https addresses, and uses
// the proxy the environment configures (https_proxy, no_proxy), never for the loopback address. Only addresses
// isAllowedUpdateAddress() accepts are opened.
//
// open() waits for the response headers; a refused address, a connection failure, or a status other than
// 2xx leaves the reader not opened. read() then hands out the body in pieces of at most kChunkSize bytes and
// returns 0 once the body is complete (eof()). A transfer that breaks off, including a body shorter than its
// announced length, throws std::runtime_error("Internet error, err=<libcurl code>").
//
// A stop request on the token passed to open() wakes any wait at once: open() then returns false and read()
// returns 0 without setting eof().
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>

namespace sb::update {

class WebReader {
public:
    static constexpr std::size_t kChunkSize = 10240;

    WebReader(std::string url, std::string userAgent);
    ~WebReader();
    WebReader(const WebReader&) = delete;
    WebReader& operator=(const WebReader&) = delete;

    bool open(std::stop_token stop = {});
    bool opened() const;
    bool eof() const;
    // The length the server announced, or -1 when it sent none.
    std::int64_t contentLength() const;
    // Fills buffer with up to kChunkSize (and at most capacity) bytes.
    std::size_t read(char* buffer, std::size_t capacity);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace sb::update
