#include "scheduler_service/peer_check.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace sb {

namespace {

constexpr const char* kTimeWait = "06";

std::string hex32(std::uint32_t raw) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", raw);
    return text;
}

std::string hexPort(unsigned short port) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", port);
    return text;
}

// The kernel prints each 32-bit word of an address as it lies in memory, read as a host-order integer.
std::uint32_t memoryWord(const unsigned char* bytes) {
    std::uint32_t w = 0;
    std::memcpy(&w, bytes, 4);
    return w;
}

std::optional<uid_t> findOwner(const std::string& table, const std::string& localText, const std::string& remoteText) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line); // header
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::vector<std::string> f;
        std::string field;
        while (fields >> field && f.size() < 8)
            f.push_back(field);
        if (f.size() < 8)
            continue;
        if (f[1] != localText || f[2] != remoteText)
            continue;
        // A socket in TIME_WAIT no longer has an owner; the kernel shows 0 for it.
        if (f[3] == kTimeWait)
            return std::nullopt;
        try {
            return static_cast<uid_t>(std::stoul(f[7]));
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

} // namespace

std::string procNetTcpAddress(const boost::asio::ip::tcp::endpoint& endpoint) {
    const auto bytes = endpoint.address().to_v4().to_bytes();
    return hex32(memoryWord(bytes.data())) + ":" + hexPort(endpoint.port());
}

std::string procNetTcp6Address(const boost::asio::ip::tcp::endpoint& endpoint) {
    boost::asio::ip::address_v6 mapped =
        endpoint.address().is_v6()
            ? endpoint.address().to_v6()
            : boost::asio::ip::make_address_v6(boost::asio::ip::v4_mapped, endpoint.address().to_v4());
    const auto bytes = mapped.to_bytes();
    std::string text;
    for (int i = 0; i < 16; i += 4)
        text += hex32(memoryWord(bytes.data() + i));
    return text + ":" + hexPort(endpoint.port());
}

std::optional<uid_t> socketOwner(const boost::asio::ip::tcp::endpoint& peer,
                                 const boost::asio::ip::tcp::endpoint& local, const std::string& procNet) {
    if (peer.address().is_v4() && local.address().is_v4()) {
        if (auto uid = findOwner(procNet + "/tcp", procNetTcpAddress(peer), procNetTcpAddress(local)))
            return uid;
    }
    return findOwner(procNet + "/tcp6", procNetTcp6Address(peer), procNetTcp6Address(local));
}

} // namespace sb
