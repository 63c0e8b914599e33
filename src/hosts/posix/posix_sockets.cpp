// POSIX implementation of the seam's socket services: the station protocol's datagram
// socket and the upload connection, both non-blocking, their readiness delivered by the
// host loop. Needs POSIX sockets; an interface of the user's choice needs SO_BINDTODEVICE.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>

#include "seam/platform.h"
#include "hosts/posix/event_loop.h"
#include "hosts/posix/posix_host.h"

namespace posix_host {

namespace {

#ifdef MSG_NOSIGNAL
constexpr int SEND_FLAGS = MSG_NOSIGNAL;
#else
constexpr int SEND_FLAGS = 0;  // SIGPIPE is ignored by the program instead
#endif

// The interface is the program's choice, the same for every dialog; a refusal belongs
// to the dialog whose socket met it.
std::string chosenInterface;
struct Problem {
    std::string text;
    bool permission = false;
};
Problem firstProblem;
std::map<Window, Problem> problems;

// socket: the one refused, NO_SOCKET when there was none to open.
void NoteProblem(SocketHandle socket, const char* what, int error) {
    Problem problem{std::string(what) + ": " + std::strerror(error), error == EACCES || error == EPERM};
    if (!chosenInterface.empty()) problem.text += " (interface " + chosenInterface + ")";
    const Window window = socket == NO_SOCKET ? HostLoop().ServingWindow() : HostLoop().WindowOf(socket);
    // The first refusal explains the rest.
    if (firstProblem.text.empty()) firstProblem = problem;
    problems.emplace(window, std::move(problem));
}

sockaddr_in PeerAddress(std::uint32_t ipAddress, std::uint16_t port) {
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(ipAddress);
    address.sin_port = htons(port);
    return address;
}

// A new socket that never blocks and is not inherited, bound to the chosen interface.
SocketHandle OpenSocket(int type, const char* what) {
    const int fd = ::socket(AF_INET, type, 0);
    if (fd < 0) {
        NoteProblem(NO_SOCKET, what, errno);
        return NO_SOCKET;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    if (!chosenInterface.empty()) {
        const int error = BindSocketToInterface(fd, chosenInterface);
        if (error != 0) {
            NoteProblem(NO_SOCKET, "cannot bind a socket to the interface", error);
            ::close(fd);
            return NO_SOCKET;
        }
    }
    return HostLoop().AddSocket(fd);
}

int Fd(SocketHandle socket) { return HostLoop().DescriptorOf(socket); }

}  // namespace

void UseInterface(const std::string& name) { chosenInterface = name; }

std::string InterfaceInUse() { return chosenInterface.empty() ? BroadcastInterface() : chosenInterface; }

std::string NetworkProblem() { return firstProblem.text; }
bool NetworkProblemIsPermission() { return firstProblem.permission; }

std::string NetworkProblem(Window window) {
    const auto it = problems.find(window);
    return it == problems.end() ? std::string() : it->second.text;
}

bool NetworkProblemIsPermission(Window window) {
    const auto it = problems.find(window);
    return it != problems.end() && it->second.permission;
}

void ForgetNetworkProblem(Window window) { problems.erase(window); }

int StartConnect(SocketHandle socket, const sockaddr* address, socklen_t length) {
    const int fd = Fd(socket);
    if (fd < 0) return -1;
    const int result = ::connect(fd, address, length);
    const int error = result == 0 ? 0 : errno;
    HostLoop().StreamConnectStarted(socket, error, error == EINPROGRESS);
    return result == 0 ? 0 : -1;
}

}  // namespace posix_host

using posix_host::Fd;
using posix_host::HostLoop;
using posix_host::NoteProblem;
using posix_host::SEND_FLAGS;

// --- Socket library: nothing to start on POSIX.

int StartSocketLibrary() { return 1; }
void EndSocketLibrary() {}
void CloseSocketHandle(SocketHandle socket) { HostLoop().CloseSocket(socket); }

// --- Datagram socket.

SocketHandle CreateDatagramSocket() { return posix_host::OpenSocket(SOCK_DGRAM, "cannot open a datagram socket"); }

int AllowBroadcast(SocketHandle socket) {
    const int allow = 1;
    if (setsockopt(Fd(socket), SOL_SOCKET, SO_BROADCAST, &allow, sizeof allow) == 0) return 1;
    NoteProblem(socket, "not allowed to broadcast", errno);
    return 0;
}

int BindToAnyPort(SocketHandle socket) {
    const sockaddr_in address = posix_host::PeerAddress(INADDR_ANY, 0);
    if (bind(Fd(socket), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return 1;
    NoteProblem(socket, "cannot bind the datagram socket", errno);
    return 0;
}

int RequestReceiveBuffer(SocketHandle socket, int bytes) {
    const int fd = Fd(socket);
    if (fd < 0) return 0;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);  // capped by rmem_max
    int granted = 0;
    socklen_t length = sizeof granted;
    if (getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &granted, &length) != 0) return 0;
    return granted;
}

void SendDatagramTo(SocketHandle socket, const std::uint8_t* bytes, int length, std::uint32_t ipAddress,
                    std::uint16_t port) {
    const int fd = Fd(socket);
    if (fd < 0 || length < 0) return;
    const sockaddr_in peer = posix_host::PeerAddress(ipAddress, port);
    const ssize_t sent = sendto(fd, bytes, static_cast<std::size_t>(length), SEND_FLAGS,
                                reinterpret_cast<const sockaddr*>(&peer), sizeof peer);
    // The core does not look at the outcome; a refusal is kept for the user, since a
    // search that cannot send finds nothing and would otherwise say only that.
    if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        NoteProblem(socket, ipAddress == INADDR_BROADCAST ? "cannot broadcast" : "cannot send to the station", errno);
    }
}

int ReceiveDatagramBytes(SocketHandle socket, std::uint8_t* buffer, int capacity) {
    const int fd = Fd(socket);
    if (fd < 0 || capacity <= 0) return -1;
    // MSG_TRUNC gives the datagram's real length, so one longer than the buffer is
    // refused as Winsock refuses it (WSAEMSGSIZE), not passed on cut.
    const ssize_t received = recv(fd, buffer, static_cast<std::size_t>(capacity), MSG_TRUNC);
    if (received < 0 || received > capacity) return -1;
    return static_cast<int>(received);
}

void SubscribeDatagrams(SocketHandle socket, Window window) { HostLoop().SubscribeDatagrams(socket, window); }
// As WSAAsyncSelect with no events: the socket's notifications stop, whichever window had them.
void UnsubscribeDatagrams(SocketHandle socket, Window) { HostLoop().UnsubscribeDatagrams(socket); }

// --- Upload socket.

SocketHandle CreateStreamSocket() { return posix_host::OpenSocket(SOCK_STREAM, "cannot open the upload socket"); }

int SelectStreamEvents(SocketHandle socket, Window window, unsigned mask) {
    return HostLoop().SelectStreamEvents(socket, window, mask) ? 0 : -1;
}

int ConnectStream(SocketHandle socket, std::uint32_t ipAddress, std::uint16_t port) {
    const sockaddr_in peer = posix_host::PeerAddress(ipAddress, port);
    return posix_host::StartConnect(socket, reinterpret_cast<const sockaddr*>(&peer), sizeof peer);
}

int SendStream(SocketHandle socket, const std::uint8_t* bytes, int length) {
    const int fd = Fd(socket);
    if (fd < 0 || length < 0) return -1;
    const ssize_t sent = send(fd, bytes, static_cast<std::size_t>(length), SEND_FLAGS);
    return sent < 0 ? -1 : static_cast<int>(sent);
}

void ShutdownStreamSending(SocketHandle socket) {
    const int fd = Fd(socket);
    if (fd >= 0) shutdown(fd, SHUT_WR);
}

// Linux counts a TCP socket's bytes not yet acknowledged by the peer (sent or still
// queued) with SIOCOUTQ; a busy link or a slow station keeps them there for a while.
int StreamBytesInFlight(SocketHandle socket) {
    const int fd = Fd(socket);
    int queued = 0;
    if (fd < 0 || ioctl(fd, SIOCOUTQ, &queued) != 0) return 0;
    return queued;
}
