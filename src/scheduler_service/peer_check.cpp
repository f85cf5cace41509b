/*
 * Finds the owner uid of the peer's end of a TCP connection with one inet_diag query over a
 * netlink socket that is kept open. Each query gets a new sequence number, and answers carrying an
 * older number are skipped. Waiting is bounded by a deadline fixed once per query. Results other
 * than found carry an error text or say unknown.
 */
#include "scheduler_service/peer_check.h"

#include <cerrno>
#include <cstring>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace sb {

namespace {

// The kernel's TCP_TIME_WAIT: such a socket is only the closed remains of a connection and has no owner.
constexpr std::uint8_t kTimeWait = 6;

// Fills the address words of an inet_diag socket id: IPv4 in the first word, IPv6 in all four.
void putAddress(std::uint32_t (&words)[4], const boost::asio::ip::address& address) {
    // Clearing first leaves the three unused words zero for IPv4, as the kernel's exact match of
    // the address pair needs.
    std::memset(words, 0, sizeof words);
    if (address.is_v4()) {
        const auto bytes = address.to_v4().to_bytes();
        std::memcpy(words, bytes.data(), bytes.size());
    } else {
        const auto bytes = address.to_v6().to_bytes();
        std::memcpy(words, bytes.data(), bytes.size());
    }
}

} // namespace

// Opens the socket eagerly and ignores failure; owner() tries to open it again each time.
PeerOwnerLookup::PeerOwnerLookup(std::chrono::milliseconds answerWait)
    : m_wait(answerWait) {
    std::string ignored;
    open(&ignored);
}

bool PeerOwnerLookup::open(std::string* error) {
    // Does nothing once a descriptor is held.
    if (m_fd)
        return true;
    m_fd.reset(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (!m_fd) {
        *error = std::string("cannot open a sock_diag socket: ") + std::strerror(errno);
        return false;
    }
    return true;
}

PeerOwner PeerOwnerLookup::owner(const boost::asio::ip::tcp::endpoint& peer,
                                 const boost::asio::ip::tcp::endpoint& local) {
    PeerOwner result;
    if (!open(&result.error))
        return result;
    // Endpoints of different address families are reported as unknown without asking the kernel.
    if (peer.address().is_v4() != local.address().is_v4()) {
        result.status = PeerOwner::Status::unknown;
        return result;
    }

    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    // A fresh number per question lets the answer loop drop replies to an earlier question that
    // timed out.
    message.header.nlmsg_seq = ++m_sequence;
    message.request.sdiag_family = peer.address().is_v4() ? AF_INET : AF_INET6;
    message.request.sdiag_protocol = IPPROTO_TCP;
    // Asks about every state; a TIME_WAIT match is turned into unknown below.
    message.request.idiag_states = ~0u;
    // The peer's socket: its source is the peer's end, its destination ours.
    message.request.id.idiag_sport = htons(peer.port());
    message.request.id.idiag_dport = htons(local.port());
    putAddress(message.request.id.idiag_src, peer.address());
    putAddress(message.request.id.idiag_dst, local.address());
    // No cookie means the kernel matches by the address pair alone.
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(m_fd.get(), &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
        result.error = std::string("cannot ask the kernel for the peer's owner: ") + std::strerror(errno);
        return result;
    }

    // The deadline is fixed once, so EINTR retries and skipped messages do not stretch the total
    // wait past m_wait.
    const auto deadline = std::chrono::steady_clock::now() + m_wait;
    alignas(nlmsghdr) char buffer[8192];
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{m_fd.get(), POLLIN, 0};
        // A deadline already passed gives a zero timeout; poll then returns 0 at once, which is
        // reported as no answer in time.
        const int ready = ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0) {
            result.error = "the kernel did not say who owns the peer's socket in time";
            return result;
        }
        // Non-blocking, so a read finding nothing after poll loops back instead of hanging.
        const ssize_t n = ::recv(m_fd.get(), buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            result.error = std::string("cannot read the kernel's answer: ") + std::strerror(errno);
            return result;
        }
        auto remaining = static_cast<int>(n);
        for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, remaining); h = NLMSG_NEXT(h, remaining)) {
            if (h->nlmsg_seq != m_sequence)
                continue; // the late answer to an earlier question
            if (h->nlmsg_type == NLMSG_ERROR) {
                const auto* err = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
                // ENOENT means no socket matches the pair, so the result is unknown. A truncated
                // error message is reported as EIO.
                if (h->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr)) && err->error == -ENOENT) {
                    result.status = PeerOwner::Status::unknown;
                } else {
                    result.error = std::string("the kernel could not look the peer's socket up: ") +
                                   std::strerror(h->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr)) ? -err->error : EIO);
                }
                return result;
            }
            if (h->nlmsg_type == SOCK_DIAG_BY_FAMILY && h->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
                const auto* diag = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
                // A TIME_WAIT entry has no owner to report.
                if (diag->idiag_state == kTimeWait) {
                    result.status = PeerOwner::Status::unknown;
                } else {
                    result.status = PeerOwner::Status::found;
                    result.uid = diag->idiag_uid;
                }
                return result;
            }
        }
    }
}

} // namespace sb
