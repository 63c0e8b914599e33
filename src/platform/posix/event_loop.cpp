// The POSIX host's message loop: one poll() per turn, then the deliveries it allows, one
// at a time. Upload notifications follow WSAAsyncSelect's rules, which the core's upload
// pacing is written for. Needs POSIX poll, fcntl-free descriptors and SO_ERROR.
#include "platform/posix/event_loop.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace posix_host {

namespace {

// A peer's close shows as POLLRDHUP where the system has it; elsewhere as readable
// data of length zero, which has to be peeked at.
#ifdef POLLRDHUP
constexpr short PEER_CLOSED = POLLRDHUP;
#else
constexpr short PEER_CLOSED = POLLIN;
#endif

constexpr unsigned SMALLEST_PERIOD_MS = 10;  // as USER_TIMER_MINIMUM

std::uint64_t MonotonicMs() {
    using namespace std::chrono;
    return static_cast<std::uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

int PendingError(int fd) {
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
    return error;
}

// Without POLLRDHUP: whether readable means the peer has closed. Data the station
// might send on the upload connection is of no use and is dropped, so that it does
// not keep the descriptor readable.
bool PeerHasClosed(int fd, short revents) {
    if (PEER_CLOSED != POLLIN) return (revents & PEER_CLOSED) != 0;
    if (!(revents & POLLIN)) return false;
    char scratch[512];
    const ssize_t n = recv(fd, scratch, sizeof scratch, MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

std::uint32_t Notification(unsigned event, int error) {
    return (WinsockError(error) << 16) | (event & 0xFFFF);
}

}  // namespace

std::uint32_t WinsockError(int error) {
    switch (error) {
        case 0:
            return 0;
        case ENETDOWN:
            return 10050;
        case ENETUNREACH:
            return 10051;
        case ECONNABORTED:
            return 10053;
        case ECONNRESET:
            return 10054;
        case EPIPE:
            return 10058;
        case ETIMEDOUT:
            return 10060;
        case ECONNREFUSED:
            return 10061;
        case EHOSTUNREACH:
            return 10065;
        default:
            return static_cast<std::uint32_t>(10000 + error) & 0xFFFF;
    }
}

EventLoop::EventLoop() : EventLoop(MonotonicMs, [](pollfd* fds, nfds_t n, int ms) { return ::poll(fds, n, ms); }) {}

EventLoop::EventLoop(Clock clock, Poll poll) : clock_(std::move(clock)), poll_(std::move(poll)) {}

unsigned EventLoop::SetTimer(unsigned id, unsigned periodMs) {
    const unsigned period = std::max(periodMs, SMALLEST_PERIOD_MS);
    timers_[id] = Timer{period, clock_() + period};
    return id;
}

void EventLoop::KillTimer(unsigned id) { timers_.erase(id); }

SocketHandle EventLoop::AddSocket(int fd) {
    if (fd < 0) return NO_SOCKET;
    const SocketHandle handle = nextHandle_++;
    sockets_[handle].fd = fd;
    return handle;
}

int EventLoop::DescriptorOf(SocketHandle socket) const {
    const auto it = sockets_.find(socket);
    return it == sockets_.end() ? -1 : it->second.fd;
}

void EventLoop::CloseSocket(SocketHandle socket) {
    const auto it = sockets_.find(socket);
    if (it == sockets_.end()) return;
    ::close(it->second.fd);
    sockets_.erase(it);
}

void EventLoop::CloseAllSockets() {
    for (auto& [handle, socket] : sockets_) ::close(socket.fd);
    sockets_.clear();
}

void EventLoop::SubscribeDatagrams(SocketHandle socket, bool on) {
    const auto it = sockets_.find(socket);
    if (it != sockets_.end()) it->second.datagrams = on;
}

int EventLoop::SelectStreamEvents(SocketHandle socket, unsigned mask) {
    const auto it = sockets_.find(socket);
    if (it == sockets_.end()) return 0;
    Socket& s = it->second;
    s.mask = mask;
    // Every subscription that asks for write readiness earns one notification.
    s.writeArmed = (mask & NOTIFY_WRITE) != 0;
    return 1;
}

void EventLoop::StreamConnectStarted(SocketHandle socket, int immediateError, bool inProgress) {
    const auto it = sockets_.find(socket);
    if (it == sockets_.end()) return;
    Socket& s = it->second;
    s.connecting = true;
    if (inProgress) return;
    s.pendingConnect = true;
    s.pendingError = immediateError;
}

void EventLoop::WatchInput(int fd, std::function<void()> onReady) { inputs_.push_back({fd, std::move(onReady)}); }

short EventLoop::EventsFor(const Socket& s) const {
    short events = 0;
    if (s.datagrams) events |= POLLIN;
    if (s.pendingConnect) return events;
    if (s.connecting) {
        events |= POLLOUT;  // watched whatever the mask, to learn how the attempt ended
    } else if (s.connected && !s.closeReported) {
        // After the close nothing more is reported, as after FD_CLOSE.
        if (s.writeArmed && (s.mask & NOTIFY_WRITE)) events |= POLLOUT;
        if ((s.mask & NOTIFY_CLOSE) && !s.closeReported) events |= PEER_CLOSED;
    }
    return events;
}

bool EventLoop::HasWork() const {
    if (!timers_.empty()) return true;
    return std::any_of(sockets_.begin(), sockets_.end(),
                       [this](const auto& entry) { return entry.second.pendingConnect || EventsFor(entry.second) != 0; });
}

// One socket's notification for this turn, if its subscription still wants it.
// Returns true when something was delivered.
bool EventLoop::DeliverSocket(SocketHandle handle, short revents, bool& stopped, const std::function<bool()>& stop) {
    const auto it = sockets_.find(handle);
    if (it == sockets_.end()) return false;
    Socket& s = it->second;
    bool delivered = false;
    std::uint32_t lParam = 0;
    if (s.pendingConnect) {
        s.pendingConnect = false;
        s.connecting = false;
        s.connected = s.pendingError == 0;
        if (s.mask & NOTIFY_CONNECT) lParam = Notification(NOTIFY_CONNECT, s.pendingError);
    } else if (s.connecting) {
        if (!(revents & (POLLOUT | POLLERR | POLLHUP))) return false;
        const int error = PendingError(s.fd);
        s.connecting = false;
        s.connected = error == 0;
        if (s.mask & NOTIFY_CONNECT) lParam = Notification(NOTIFY_CONNECT, error);
    } else if (s.connected && !s.closeReported) {
        const bool hangup = (revents & (POLLERR | POLLHUP)) || ((s.mask & NOTIFY_CLOSE) && PeerHasClosed(s.fd, revents));
        if (hangup) {
            if (s.mask & NOTIFY_CLOSE) {
                s.closeReported = true;
                lParam = Notification(NOTIFY_CLOSE, PendingError(s.fd));
            }
        } else if ((revents & POLLOUT) && s.writeArmed && (s.mask & NOTIFY_WRITE)) {
            s.writeArmed = false;
            lParam = Notification(NOTIFY_WRITE, 0);
        }
    }
    if (lParam != 0 && sink_.upload) {
        sink_.upload(handle, lParam);
        delivered = true;
    }
    if (delivered && stop && stop()) stopped = true;
    return delivered;
}

bool EventLoop::DeliverTimers(const std::function<bool()>& stop) {
    const std::uint64_t now = clock_();
    std::vector<std::pair<std::uint64_t, unsigned>> due;
    for (const auto& [id, timer] : timers_)
        if (timer.dueMs <= now) due.emplace_back(timer.dueMs, id);
    std::sort(due.begin(), due.end());
    for (const auto& [dueMs, id] : due) {
        const auto it = timers_.find(id);
        // Killed or set again by a handler that ran before it this turn.
        if (it == timers_.end() || it->second.dueMs != dueMs) continue;
        Timer& timer = it->second;
        timer.dueMs += timer.periodMs;
        if (timer.dueMs <= now) timer.dueMs = now + timer.periodMs;
        if (sink_.timer) sink_.timer(id);
        if (stop && stop()) return true;
    }
    return false;
}

bool EventLoop::RunOnce(const std::function<bool()>& stop, int maxWaitMs) {
    if (!HasWork()) return false;

    std::vector<pollfd> fds;
    std::vector<SocketHandle> handles;  // the socket of each entry after the inputs
    for (const Input& input : inputs_) fds.push_back({input.fd, POLLIN, 0});
    bool pending = false;
    for (const auto& [handle, socket] : sockets_) {
        pending = pending || socket.pendingConnect;
        const short events = EventsFor(socket);
        if (events == 0) continue;
        fds.push_back({socket.fd, events, 0});
        handles.push_back(handle);
    }

    int timeout = -1;
    const std::uint64_t now = clock_();
    for (const auto& [id, timer] : timers_) {
        const int wait = timer.dueMs <= now ? 0 : static_cast<int>(std::min<std::uint64_t>(timer.dueMs - now, 60000));
        timeout = timeout < 0 ? wait : std::min(timeout, wait);
    }
    if (maxWaitMs >= 0) timeout = timeout < 0 ? maxWaitMs : std::min(timeout, maxWaitMs);
    if (pending) timeout = 0;

    const int ready = poll_(fds.data(), static_cast<nfds_t>(fds.size()), timeout);
    if (ready < 0) {
        if (errno != EINTR) return true;
        for (pollfd& fd : fds) fd.revents = 0;  // a signal: its pipe is read next turn
    }

    const std::size_t inputCount = inputs_.size();
    for (std::size_t i = 0; i < inputCount; ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        inputs_[i].onReady();
        if (stop && stop()) return true;
    }

    bool stopped = false;
    // Upload notifications first, then datagrams: each socket's own events only.
    std::map<SocketHandle, short> revents;
    for (std::size_t i = 0; i < handles.size(); ++i) revents[handles[i]] = fds[inputCount + i].revents;
    std::vector<SocketHandle> order;
    for (const auto& [handle, socket] : sockets_) order.push_back(handle);
    for (SocketHandle handle : order) {
        const auto it = sockets_.find(handle);
        if (it == sockets_.end() || it->second.datagrams) continue;
        DeliverSocket(handle, revents.count(handle) ? revents[handle] : 0, stopped, stop);
        if (stopped) return true;
    }
    for (SocketHandle handle : order) {
        const auto it = sockets_.find(handle);
        if (it == sockets_.end() || !it->second.datagrams || !revents.count(handle)) continue;
        if (!(revents[handle] & (POLLIN | POLLERR))) continue;
        if (sink_.datagram) sink_.datagram();
        if (stop && stop()) return true;
    }
    DeliverTimers(stop);
    return true;
}

bool EventLoop::RunUntil(const std::function<bool()>& stop) {
    bool stopped = false;
    const auto check = [&] { return stopped = stop(); };
    while (!stopped) {
        if (!RunOnce(check)) return stopped || stop();
    }
    return true;
}

EventLoop& HostLoop() {
    static EventLoop loop;
    return loop;
}

}  // namespace posix_host
