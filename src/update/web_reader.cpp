// WebReader on libcurl's multi interface: the transfer advances only while the owner waits for data, and a
// stop request wakes the wait at once instead of after the next poll interval.
#include "update/web_reader.h"

#include "update/update_settings.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <strings.h>
#include <utility>

namespace sb::update {

namespace {

// std::call_once runs the global libcurl setup exactly once, even when two readers reach open() at
// the same time.
void initCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Passed to CURLOPT_CONNECTTIMEOUT in open(); a connection not made within 30 seconds finishes the
// transfer with an error, so open() returns false.
constexpr long kConnectTimeoutSeconds = 30;
// A transfer that delivers nothing for this long has stalled for good.
constexpr long kStallSeconds = 60;
// The longest pumpUntil waits in curl_multi_poll before stepping the transfer again; a stop
// request does not wait for it, because the stop callback wakes the poll.
constexpr int kPollMilliseconds = 1000;
// Passed to CURLOPT_MAXREDIRS: a sixth redirection in one request fails the transfer.
constexpr long kMaxRedirects = 5;

} // namespace

// State shared by open(), read() and the two libcurl callbacks, which get its address as their
// user pointer; it lives behind m_impl, so that address stays fixed for the whole transfer.
struct WebReader::Impl {
    std::string url;
    std::string userAgent;
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    std::stop_token stop;
    // Calls curl_multi_wakeup on this reader's multi handle when a stop is requested, ending a
    // pending curl_multi_poll early.
    std::optional<std::stop_callback<std::function<void()>>> wakeOnStop;

    // Body bytes received but not yet handed out by read(); the unread part starts at pendingPos.
    std::string pending;
    std::size_t pendingPos = 0;
    // headersDone is set by onHeader once the final response's header block ends; sawLocation
    // records a Location header seen in the current block.
    bool headersDone = false;
    bool sawLocation = false;
    bool opened = false;
    // finished and result are set by advance() when libcurl reports the transfer done, result
    // holding libcurl's code.
    bool finished = false;
    bool eof = false;
    int result = CURLE_OK;
    std::int64_t contentLength = -1;

    ~Impl() {
        // The stop callback goes first so it cannot wake a multi handle that is being cleaned up;
        // the easy handle leaves the multi handle before either is freed, and the header list the
        // easy handle points to is freed last.
        wakeOnStop.reset();
        if (multi && easy)
            curl_multi_remove_handle(multi, easy);
        if (easy)
            curl_easy_cleanup(easy);
        if (multi)
            curl_multi_cleanup(multi);
        if (headers)
            curl_slist_free_all(headers);
    }

    std::size_t available() const { return pending.size() - pendingPos; }

    // Example: "100 Continue" then "200 OK" ends two blocks, but only the 200 block sets
    // headersDone. A 302 carrying Location is followed and leaves it unset; a 302 without Location
    // sets it, and open() then refuses the 3xx status.
    static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* self) {
        auto* impl = static_cast<Impl*>(self);
        const std::size_t bytes = size * count;
        // The blank line that ends a header block. Interim (1xx) responses and redirections that will be
        // followed end theirs too, but the response that counts is still to come.
        if ((bytes == 2 && std::memcmp(data, "\r\n", 2) == 0) || (bytes == 1 && data[0] == '\n')) {
            long status = 0;
            curl_easy_getinfo(impl->easy, CURLINFO_RESPONSE_CODE, &status);
            // libcurl follows every 3xx that names a Location (or fails the transfer when it may not).
            const bool followed = status >= 300 && status < 400 && impl->sawLocation;
            if (status >= 200 && !followed)
                impl->headersDone = true;
            impl->sawLocation = false;
        } else if (bytes >= 9 && strncasecmp(data, "location:", 9) == 0) {
            impl->sawLocation = true;
        }
        // Returning the full count keeps libcurl going; any other count aborts the transfer.
        return bytes;
    }

    static std::size_t onBody(char* data, std::size_t size, std::size_t count, void* self) {
        auto* impl = static_cast<Impl*>(self);
        // Consumed bytes are dropped before new ones are appended, so pending holds only unread
        // data plus the new piece and never grows by bytes already read.
        if (impl->pendingPos > 0) {
            impl->pending.erase(0, impl->pendingPos);
            impl->pendingPos = 0;
        }
        impl->pending.append(data, size * count);
        return size * count;
    }

    // One non-blocking step of the transfer, then every completion message is drained; a failure
    // of the multi handle itself is recorded as CURLE_RECV_ERROR so read() reports it like a
    // broken transfer.
    void advance() {
        int running = 0;
        const CURLMcode code = curl_multi_perform(multi, &running);
        if (code != CURLM_OK) {
            finished = true;
            result = CURLE_RECV_ERROR;
            return;
        }
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
                finished = true;
                result = message->data.result;
            }
        }
    }

    // It steps the transfer before testing, so data that arrived in the last step is seen without
    // another wait; it returns once done() holds, the transfer finished, or a stop was requested.
    template <typename Done> void pumpUntil(Done done) {
        for (;;) {
            advance();
            if (done() || finished || stop.stop_requested())
                return;
            curl_multi_poll(multi, nullptr, 0, kPollMilliseconds, nullptr);
        }
    }
};

WebReader::WebReader(std::string url, std::string userAgent)
    : m_impl(std::make_unique<Impl>()) {
    m_impl->url = std::move(url);
    m_impl->userAgent = std::move(userAgent);
}

WebReader::~WebReader() = default;

bool WebReader::open(std::stop_token stop) {
    Impl& d = *m_impl;
    // A second call finds multi already set and fails, so each reader makes at most one request;
    // an address isAllowedUpdateAddress rejects is never contacted.
    if (d.multi || !isAllowedUpdateAddress(d.url))
        return false;
    initCurlOnce();
    d.multi = curl_multi_init();
    d.easy = curl_easy_init();
    // On this and any later false return, the handles made so far are freed by ~Impl.
    if (!d.multi || !d.easy)
        return false;
    d.headers = curl_slist_append(d.headers, "Cache-Control: no-cache");
    d.headers = curl_slist_append(d.headers, "Pragma: no-cache");
    curl_easy_setopt(d.easy, CURLOPT_URL, d.url.c_str());
    curl_easy_setopt(d.easy, CURLOPT_USERAGENT, d.userAgent.c_str());
    curl_easy_setopt(d.easy, CURLOPT_HTTPHEADER, d.headers);
    curl_easy_setopt(d.easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // A web server may move its files elsewhere, but only to another https address.
    curl_easy_setopt(d.easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(d.easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(d.easy, CURLOPT_MAXREDIRS, kMaxRedirects);
    // The loopback address is this machine; a proxy from the environment must not answer for it.
    if (d.url.compare(7, 10, "127.0.0.1:") == 0)
        curl_easy_setopt(d.easy, CURLOPT_NOPROXY, "127.0.0.1");
    // Keeps libcurl from using signals for its timeouts, so the reader can run on a thread other
    // than the main one.
    curl_easy_setopt(d.easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(d.easy, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    // At least 1 byte per second over kStallSeconds: a transfer that receives nothing for 60
    // seconds is aborted, and read() then throws.
    curl_easy_setopt(d.easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(d.easy, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
    curl_easy_setopt(d.easy, CURLOPT_HEADERFUNCTION, &Impl::onHeader);
    curl_easy_setopt(d.easy, CURLOPT_HEADERDATA, &d);
    curl_easy_setopt(d.easy, CURLOPT_WRITEFUNCTION, &Impl::onBody);
    curl_easy_setopt(d.easy, CURLOPT_WRITEDATA, &d);
    if (curl_multi_add_handle(d.multi, d.easy) != CURLM_OK)
        return false;

    d.stop = stop;
    CURLM* multi = d.multi;
    // multi is captured by value; if the stop was already requested, std::stop_callback runs the
    // wakeup right here.
    d.wakeOnStop.emplace(stop, std::function<void()>([multi] { curl_multi_wakeup(multi); }));

    // Only the headers are awaited; body bytes that arrive in the same steps stay in pending for
    // read().
    d.pumpUntil([&d] { return d.headersDone; });
    // headersDone stays false when the transfer finished before a final header block, for example
    // on a connection failure or timeout.
    if (!d.headersDone || d.stop.stop_requested())
        return false;
    long status = 0;
    curl_easy_getinfo(d.easy, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299)
        return false;
    curl_off_t length = -1;
    // libcurl reports -1 when no length was announced; only a non-negative value replaces the
    // default.
    if (curl_easy_getinfo(d.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
        d.contentLength = static_cast<std::int64_t>(length);
    d.opened = true;
    return true;
}

bool WebReader::opened() const {
    return m_impl->opened;
}

bool WebReader::eof() const {
    return m_impl->eof;
}

std::int64_t WebReader::contentLength() const {
    return m_impl->contentLength;
}

std::size_t WebReader::read(char* buffer, std::size_t capacity) {
    Impl& d = *m_impl;
    // Before a successful open(), after eof, or with no room, nothing is pumped.
    if (!d.opened || d.eof || capacity == 0)
        return 0;
    d.pumpUntil([&d] { return d.available() > 0; });
    if (d.available() > 0) {
        // Example: 30000 pending bytes and capacity 50000 hand out 10240 bytes; the rest wait for
        // the next calls.
        const std::size_t n = std::min({d.available(), capacity, kChunkSize});
        std::memcpy(buffer, d.pending.data() + d.pendingPos, n);
        d.pendingPos += n;
        return n;
    }
    // A stop gives 0 without setting eof(), so the caller can tell it from a complete body.
    if (d.stop.stop_requested())
        return 0;
    // Reached only after the transfer finished with nothing left to hand out, so buffered bytes
    // are always delivered before an error.
    if (d.result != CURLE_OK)
        throw std::runtime_error("Internet error, err=" + std::to_string(d.result));
    // eof is set only once every buffered byte has been handed out and the transfer ended without
    // error.
    d.eof = true;
    return 0;
}

} // namespace sb::update
