// What the POSIX implementation of the seam needs from its front end (the interface to
// use) and tells it back (why the network could not be used, per dialog, the interface in
// use). Needs POSIX sockets; binding to one interface needs what Linux adds (SO_BINDTODEVICE).
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <string>

#include "seam/platform.h"

namespace posix_host {

// Empty: the system chooses, as the Windows program lets it. Otherwise every socket is
// bound to this interface and the broadcast leaves through it alone.
void UseInterface(const std::string& name);

// The interface the program works through: the chosen one, or the one the limited
// broadcast leaves by. Empty when there is none (no route to 255.255.255.255).
std::string InterfaceInUse();

// The interface the limited broadcast leaves by when no socket is bound to one.
std::string BroadcastInterface();

struct InterfaceFacts {
    bool exists = false;
    bool hasHardwareAddress = false;  // a non-zero 6-byte address
    std::uint8_t hardwareAddress[6] = {};
    std::uint32_t ipv4 = 0;  // first octet most significant; 0 when none
};
InterfaceFacts DescribeInterface(const std::string& name);

// The first thing the system refused while opening, binding or sending (socket,
// broadcast right, bind, interface), as one line for the user; empty when nothing was.
// With a window, the first refusal for that dialog: on a socket the loop counts as its
// (EventLoop::WindowOf), or, before there is a socket, while it was being served. Without
// one, the first refusal in the whole program.
std::string NetworkProblem();
std::string NetworkProblem(Window window);
// 1 when that refusal was for want of a right (EACCES, EPERM), 0 otherwise.
bool NetworkProblemIsPermission();
bool NetworkProblemIsPermission(Window window);
// The dialog has ended: its refusal is forgotten.
void ForgetNetworkProblem(Window window);

// Starts connecting socket to address without blocking and tells the loop how the
// attempt began: ConnectStream for any address family. 0 when connected at once, -1
// otherwise; either way the outcome comes as NOTIFY_CONNECT.
int StartConnect(SocketHandle socket, const sockaddr* address, socklen_t length);

// Binds fd to the chosen interface; 0 on success, else errno. Linux: SO_BINDTODEVICE.
int BindSocketToInterface(int fd, const std::string& name);

}  // namespace posix_host
