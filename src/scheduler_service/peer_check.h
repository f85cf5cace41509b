// Who owns the other end of a loopback TCP connection, read from the kernel's socket tables (/proc/net/tcp and
// /proc/net/tcp6). The service serves only processes of its own user, or root.
#pragma once

#include <boost/asio/ip/tcp.hpp>

#include <optional>
#include <string>
#include <sys/types.h>

namespace sb {

// The uid owning the socket whose local end is peer and whose remote end is local; nothing when no such
// socket is listed (or only a closed one whose owner is no longer known).
std::optional<uid_t> socketOwner(const boost::asio::ip::tcp::endpoint& peer,
                                 const boost::asio::ip::tcp::endpoint& local, const std::string& procNet = "/proc/net");

// The kernel's text of an IPv4 endpoint in /proc/net/tcp ("0100007F:E290") and in /proc/net/tcp6 as a mapped
// address.
std::string procNetTcpAddress(const boost::asio::ip::tcp::endpoint& endpoint);
std::string procNetTcp6Address(const boost::asio::ip::tcp::endpoint& endpoint);

} // namespace sb
