// POSIX implementation of the seam's timers and this PC's identity and clocks. Timers
// and the millisecond clock are the host loop's, per window; the texts come from
// hosts/table_texts.cpp. Needs POSIX clocks, getifaddrs and getaddrinfo.
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>

#include "seam/platform.h"
#include "hosts/posix/event_loop.h"
#include "hosts/posix/posix_host.h"

namespace {

// The generator of the Windows program's C library (msvcrt), so that the fallback
// identity comes from the same milliseconds the same way on both. One per program, as
// there: a dialog seeds and draws its identity within one call, so dialogs never
// interleave their draws.
unsigned randomState = 1;

// The first IPv4 address of this PC's host name, as the Windows program asks for it.
std::uint32_t HostNameAddress() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) return 0;
    addrinfo hints = {};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &found) != 0 || !found) return 0;
    const std::uint32_t address = ntohl(reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr);
    freeaddrinfo(found);
    return address;
}

}  // namespace

// --- Timers: one set per window, as on Windows.

unsigned SetWindowTimer(Window window, unsigned id, unsigned periodMs) {
    return posix_host::HostLoop().SetTimer(window, id, periodMs);
}

void KillWindowTimer(Window window, unsigned id) { posix_host::HostLoop().KillTimer(window, id); }

// The loop's clock, so that what the core measures agrees with when its timers fire
// (and a loop on a virtual clock runs the core in virtual time). It wraps, as GetTickCount.
std::uint32_t MillisecondClock() { return static_cast<std::uint32_t>(posix_host::HostLoop().Now()); }

// --- This PC: the interface in use stands for the Windows program's first adapter.

int ReadAdapterAddress(std::uint8_t address[6]) {
    const posix_host::InterfaceFacts facts = posix_host::DescribeInterface(posix_host::InterfaceInUse());
    if (!facts.hasHardwareAddress) return 0;
    std::memcpy(address, facts.hardwareAddress, 6);
    return 1;
}

unsigned LocalTimeMilliseconds() {
    timespec now = {};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<unsigned>(now.tv_nsec / 1000000);
}

void SeedRandom(unsigned seed) { randomState = seed; }

int NextRandom() {
    randomState = randomState * 214013u + 2531011u;
    return static_cast<int>((randomState >> 16) & 0x7FFF);
}

// The address of the interface in use, so that the hint after an unanswered request
// compares the station with the network actually used; the host name's first address
// (often 127.0.1.1 on Linux) only when no interface is known.
std::uint32_t QueryHostAddress() {
    const posix_host::InterfaceFacts facts = posix_host::DescribeInterface(posix_host::InterfaceInUse());
    return facts.ipv4 != 0 ? facts.ipv4 : HostNameAddress();
}

