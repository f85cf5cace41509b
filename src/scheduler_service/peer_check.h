// Who owns the other end of a loopback TCP connection. The service serves only processes of its own user, or
// root, and asks the kernel for the owner of that one socket by its address pair (NETLINK_SOCK_DIAG, inet_diag):
// the cost is the same however many sockets the system holds, so a flood of connections or an inflated socket
// table cannot stall the service. The netlink socket is opened once and kept, so a lookup needs no new
// descriptor when the process has run out of them; an answer is waited for at most a bounded time.
#pragma once

#include "common/fd_io.h"

#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <string>
#include <sys/types.h>

namespace sb {

struct PeerOwner {
    enum class Status {
        found,      // uid holds the owner
        unknown,    // the kernel lists no such socket with an owner (it is gone, or only its closed remains are)
        unavailable // the question could not be asked or was not answered in time; asking later may work
    };
    Status status = Status::unavailable;
    uid_t uid = 0;
    std::string error; // why, for unavailable
};

class PeerOwnerLookup {
public:
    explicit PeerOwnerLookup(std::chrono::milliseconds answerWait = std::chrono::milliseconds(500));

    // The owner of the socket whose local end is peer and whose remote end is local.
    PeerOwner owner(const boost::asio::ip::tcp::endpoint& peer, const boost::asio::ip::tcp::endpoint& local);

private:
    bool open(std::string* error);

    UniqueFd m_fd;
    std::uint32_t m_sequence = 0;
    std::chrono::milliseconds m_wait;
};

} // namespace sb
