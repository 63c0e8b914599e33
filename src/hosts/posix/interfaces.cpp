// Network interfaces of this PC: which one the limited broadcast leaves by, its hardware
// and IPv4 addresses, and binding a socket to one. getifaddrs is common to Linux and the
// BSDs; the link-layer family (AF_PACKET, AF_LINK) and SO_BINDTODEVICE are per system.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "hosts/posix/posix_host.h"

#if defined(__linux__)
#include <netpacket/packet.h>
#else
#include <net/if_dl.h>
#endif

namespace posix_host {

namespace {

constexpr std::uint16_t PROBE_PORT = 22359;

// The interface that owns the IPv4 address, empty when none does.
std::string InterfaceWithAddress(std::uint32_t address) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return {};
    std::string name;
    for (const ifaddrs* a = list; a && name.empty(); a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
        const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
        if (ntohl(in->sin_addr.s_addr) == address) name = a->ifa_name;
    }
    freeifaddrs(list);
    return name;
}

}  // namespace

// The owner of the source address the system would give a datagram to 255.255.255.255,
// found by connecting a datagram socket, which sends nothing.
std::string BroadcastInterface() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return {};
    const int allow = 1;
    setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &allow, sizeof allow);
    sockaddr_in peer = {};
    peer.sin_family = AF_INET;
    peer.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    peer.sin_port = htons(PROBE_PORT);
    std::string name;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0) {
        sockaddr_in local = {};
        socklen_t length = sizeof local;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0)
            name = InterfaceWithAddress(ntohl(local.sin_addr.s_addr));
    }
    ::close(fd);
    return name;
}

InterfaceFacts DescribeInterface(const std::string& name) {
    InterfaceFacts facts;
    if (name.empty()) return facts;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return facts;
    for (const ifaddrs* a = list; a; a = a->ifa_next) {
        if (!a->ifa_addr || name != a->ifa_name) continue;
        facts.exists = true;
        const int family = a->ifa_addr->sa_family;
        if (family == AF_INET && facts.ipv4 == 0) {
            facts.ipv4 = ntohl(reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr);
        }
#if defined(__linux__)
        if (family == AF_PACKET) {
            const auto* link = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
            if (link->sll_halen == 6) std::memcpy(facts.hardwareAddress, link->sll_addr, 6);
        }
#else
        if (family == AF_LINK) {
            const auto* link = reinterpret_cast<const sockaddr_dl*>(a->ifa_addr);
            if (link->sdl_alen == 6) std::memcpy(facts.hardwareAddress, LLADDR(link), 6);
        }
#endif
    }
    freeifaddrs(list);
    for (std::uint8_t byte : facts.hardwareAddress) facts.hasHardwareAddress = facts.hasHardwareAddress || byte != 0;
    return facts;
}

int BindSocketToInterface(int fd, const std::string& name) {
#if defined(SO_BINDTODEVICE)
    if (setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, name.c_str(), static_cast<socklen_t>(name.size() + 1)) != 0)
        return errno;
    return 0;
#elif defined(IP_BOUND_IF)
    const unsigned index = if_nametoindex(name.c_str());
    if (index == 0) return errno;
    if (setsockopt(fd, IPPROTO_IP, IP_BOUND_IF, &index, sizeof index) != 0) return errno;
    return 0;
#else
    (void)fd;
    (void)name;
    return ENOTSUP;
#endif
}

}  // namespace posix_host
