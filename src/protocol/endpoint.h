// This PC's identity on the station protocol and its datagram socket: one endpoint per
// dialog, opened with it and closed with it.
#pragma once

#include <cstdint>

#include "seam/platform.h"
#include "protocol/datagram.h"
#include "protocol/reply_queue.h"

struct Endpoint {
    // Decided by OpenEndpoint: the first adapter's hardware address, or six
    // pseudo-random bytes seeded by the local time's milliseconds.
    StationId localStationId = {};
    // The UDP socket for every request and reply; NO_SOCKET while closed.
    SocketHandle datagramSocket = NO_SOCKET;
    // The receive buffer as the system granted it (0: unknown).
    int receiveBuffer = 0;
};

// Room for the replies of 1,000 stations to one broadcast, each up to 1,500 bytes plus
// what the system spends per datagram: all of them answer within milliseconds.
constexpr int WANTED_RECEIVE_BUFFER = 1000 * 2048;

// 1 when the socket library is started and the socket is open and may broadcast.
int OpenEndpoint(Endpoint& endpoint);
// Closes the socket, ends the socket library and empties the reply queue; returns 1.
int CloseEndpoint(Endpoint& endpoint, ReplyQueue& replies);
// This PC's IPv4 address (first octet most significant), 0 when unknown.
std::uint32_t LocalHostAddress();
