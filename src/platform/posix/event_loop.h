// The POSIX host's one message loop: window timers, datagram readiness and upload
// notifications delivered one at a time, in order, on the calling thread, from poll().
// Needs only POSIX (poll, fcntl, getsockopt); the clock and poll can be replaced for tests.
#pragma once

#include <poll.h>

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "platform/platform.h"

namespace posix_host {

// What the loop hands over; the front end forwards each to the core's entry point.
struct LoopSink {
    std::function<void(unsigned timerId)> timer;
    std::function<void()> datagram;
    std::function<void(SocketHandle socket, std::uint32_t lParam)> upload;
};

// Winsock's numbers for the errors a connection reports (the seam carries them in the
// high 16 bits of an upload notification); anything else keeps 10000 + its errno.
std::uint32_t WinsockError(int error);

class EventLoop {
   public:
    using Clock = std::function<std::uint64_t()>;  // milliseconds, never going back
    using Poll = std::function<int(pollfd* fds, nfds_t count, int timeoutMs)>;

    EventLoop();  // the monotonic clock and ::poll
    EventLoop(Clock clock, Poll poll);

    void SetSink(LoopSink sink) { sink_ = std::move(sink); }

    // --- Timers, as on a window: one per id; setting an id that runs restarts it with
    // the new period. Returns the id. A timer that fell behind fires once, not once per
    // period missed, and its next firing is a whole period after that.
    unsigned SetTimer(unsigned id, unsigned periodMs);
    void KillTimer(unsigned id);
    bool TimerRuns(unsigned id) const { return timers_.count(id) != 0; }

    // --- Sockets. The loop owns the descriptor from AddSocket on. Handles are never
    // reused, so a notification meant for a closed socket cannot pass for its successor.
    SocketHandle AddSocket(int fd);
    int DescriptorOf(SocketHandle socket) const;
    void CloseSocket(SocketHandle socket);
    void CloseAllSockets();

    // Read readiness of a datagram socket: one notification per loop turn while data waits.
    void SubscribeDatagrams(SocketHandle socket, bool on);
    // As WSAAsyncSelect for a stream socket: NOTIFY_CONNECT once when the connection
    // attempt ends; NOTIFY_WRITE once per subscription that asks for it, as soon as the
    // socket can take data; NOTIFY_CLOSE once when the peer closes or resets. 0 if unknown.
    int SelectStreamEvents(SocketHandle socket, unsigned mask);
    // After a non-blocking connect: error 0 with EINPROGRESS means "in progress"; an
    // immediate outcome (success, or a refusal) is reported like a later one.
    void StreamConnectStarted(SocketHandle socket, int immediateError, bool inProgress);

    // --- Descriptors of the front end (a signal pipe, say), read-ready callbacks.
    void WatchInput(int fd, std::function<void()> onReady);

    // One poll and the deliveries it allows, in this order: the front end's input, the
    // upload socket's notifications, datagram readiness, then every timer that is due
    // (timers last, as WM_TIMER comes only after posted messages, but every turn, so
    // that no flood of datagrams can hold them back). Before each delivery its
    // subscription is checked again, since the one before may have changed it.
    // stop() is asked after every delivery; true ends the turn early.
    // Returns false when nothing could ever arrive (no timer, no subscription).
    bool RunOnce(const std::function<bool()>& stop = nullptr, int maxWaitMs = -1);
    // Turns until stop() holds after a delivery; false when the loop ran dry first.
    bool RunUntil(const std::function<bool()>& stop);

   private:
    struct Timer {
        unsigned periodMs;
        std::uint64_t dueMs;
    };
    struct Socket {
        int fd = -1;
        bool datagrams = false;
        unsigned mask = 0;
        bool connecting = false;
        bool connected = false;
        bool writeArmed = false;    // a subscription asked for write readiness
        bool closeReported = false;
        bool pendingConnect = false;  // an immediate outcome, delivered next turn
        int pendingError = 0;
    };
    struct Input {
        int fd;
        std::function<void()> onReady;
    };
    enum class Want { None, Datagram, Connect, Write, Close };

    short EventsFor(const Socket& s) const;
    bool HasWork() const;
    bool DeliverSocket(SocketHandle handle, short revents, bool& stopped, const std::function<bool()>& stop);
    bool DeliverTimers(const std::function<bool()>& stop);

    Clock clock_;
    Poll poll_;
    LoopSink sink_;
    std::map<unsigned, Timer> timers_;
    std::map<SocketHandle, Socket> sockets_;
    std::vector<Input> inputs_;
    SocketHandle nextHandle_ = 3;
};

// The loop of this program.
EventLoop& HostLoop();

}  // namespace posix_host
