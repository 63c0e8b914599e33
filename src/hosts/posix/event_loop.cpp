// The POSIX host's message loop: one poll() per turn, then the deliveries it allows, one
// at a time, each to the sink of the window it was asked for. Upload notifications follow
// WSAAsyncSelect's rules, which the core's upload pacing is written for. Needs POSIX poll
// and SO_ERROR.
#include "hosts/posix/event_loop.h"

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

EventLoop::~EventLoop() { CloseAllSockets(); }

void EventLoop::SetSink(Window window, LoopSink sink) {
    sinks_[reinterpret_cast<std::uintptr_t>(window)] = std::make_shared<const LoopSink>(std::move(sink));
}

void EventLoop::RemoveWindow(Window window) {
    // A delivery to this window that is running keeps its own reference to the sink.
    sinks_.erase(reinterpret_cast<std::uintptr_t>(window));
    for (auto it = timers_.begin(); it != timers_.end();) {
        if (it->second.window == window)
            it = timers_.erase(it);
        else
            ++it;
    }
    for (auto& [handle, socket] : sockets_) {
        if (socket.window != window) continue;
        socket.datagrams = false;
        socket.mask = 0;
        socket.writeArmed = false;
    }
}

std::shared_ptr<const LoopSink> EventLoop::SinkOf(Window window) const {
    const auto it = sinks_.find(reinterpret_cast<std::uintptr_t>(window));
    return it == sinks_.end() ? nullptr : it->second;
}

unsigned EventLoop::SetTimer(Window window, unsigned id, unsigned periodMs) {
    const unsigned period = std::max(periodMs, SMALLEST_PERIOD_MS);
    timers_[KeyOf(window, id)] = Timer{window, id, period, clock_() + period, nextSetting_++};
    return id;
}

void EventLoop::KillTimer(Window window, unsigned id) { timers_.erase(KeyOf(window, id)); }

bool EventLoop::TimerRuns(Window window, unsigned id) const { return timers_.count(KeyOf(window, id)) != 0; }

SocketHandle EventLoop::AddSocket(int fd) {
    if (fd < 0) return NO_SOCKET;
    const SocketHandle handle = nextHandle_++;
    Socket& socket = sockets_[handle];
    socket.fd = fd;
    socket.window = serving_;
    return handle;
}

int EventLoop::DescriptorOf(SocketHandle socket) const {
    const auto it = sockets_.find(socket);
    return it == sockets_.end() ? -1 : it->second.fd;
}

Window EventLoop::WindowOf(SocketHandle socket) const {
    const auto it = sockets_.find(socket);
    return it == sockets_.end() ? nullptr : it->second.window;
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

void EventLoop::SubscribeDatagrams(SocketHandle socket, Window window) {
    const auto it = sockets_.find(socket);
    if (it == sockets_.end()) return;
    it->second.datagrams = true;
    it->second.window = window;
}

void EventLoop::UnsubscribeDatagrams(SocketHandle socket) {
    const auto it = sockets_.find(socket);
    if (it != sockets_.end()) it->second.datagrams = false;
}

int EventLoop::SelectStreamEvents(SocketHandle socket, Window window, unsigned mask) {
    const auto it = sockets_.find(socket);
    if (it == sockets_.end()) return 0;
    Socket& s = it->second;
    s.window = window;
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

void EventLoop::WatchInput(int fd, std::function<void()> onReady) {
    inputs_[fd] = Input{nextWatch_++, std::make_shared<const std::function<void()>>(std::move(onReady))};
}

void EventLoop::UnwatchInput(int fd) { inputs_.erase(fd); }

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

// The inputs polled this turn, in the order of fds; one unwatched or watched anew since
// the poll is left alone, since what the poll saw was not about it.
bool EventLoop::DeliverInputs(const pollfd* fds, const std::vector<std::pair<int, std::uint64_t>>& polled,
                              const std::function<bool()>& stop) {
    for (std::size_t i = 0; i < polled.size(); ++i) {
        const auto it = inputs_.find(polled[i].first);
        if (it == inputs_.end() || it->second.watch != polled[i].second) continue;
        if (fds[i].revents & POLLNVAL) {  // closed without being unwatched: it would spin
            inputs_.erase(it);
            continue;
        }
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const auto onReady = it->second.onReady;  // it may unwatch itself
        (*onReady)();
        if (stop && stop()) return true;
    }
    return false;
}

// One socket's notification for this turn, if its subscription still wants it.
// Returns true when stop() held after the delivery.
bool EventLoop::DeliverSocket(SocketHandle handle, short revents, const std::function<bool()>& stop) {
    const auto it = sockets_.find(handle);
    if (it == sockets_.end()) return false;
    Socket& s = it->second;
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
    if (lParam == 0) return false;
    const Window window = s.window;  // s may be gone once the sink has run
    const auto sink = SinkOf(window);
    if (!sink || !sink->upload) return false;
    {
        Serving serving(*this, window);
        sink->upload(handle, lParam);
    }
    return stop && stop();
}

bool EventLoop::DeliverTimers(const std::function<bool()>& stop) {
    const std::uint64_t now = clock_();
    struct Due {
        std::uint64_t dueMs;
        std::uint64_t setting;
        TimerKey key;
        bool operator<(const Due& other) const {
            return dueMs != other.dueMs ? dueMs < other.dueMs : setting < other.setting;
        }
    };
    std::vector<Due> due;
    for (const auto& [key, timer] : timers_)
        if (timer.dueMs <= now) due.push_back({timer.dueMs, timer.setting, key});
    std::sort(due.begin(), due.end());
    for (const Due& d : due) {
        const auto it = timers_.find(d.key);
        // Killed or set again by a handler that ran before it this turn.
        if (it == timers_.end() || it->second.setting != d.setting || it->second.dueMs != d.dueMs) continue;
        Timer& timer = it->second;
        timer.dueMs += timer.periodMs;
        if (timer.dueMs <= now) timer.dueMs = now + timer.periodMs;
        const Window window = timer.window;
        const unsigned id = timer.id;
        const auto sink = SinkOf(window);
        if (!sink || !sink->timer) continue;
        {
            Serving serving(*this, window);
            sink->timer(id);
        }
        if (stop && stop()) return true;
    }
    return false;
}

bool EventLoop::RunOnce(const std::function<bool()>& stop, int maxWaitMs) {
    pollError_ = 0;
    if (!HasWork()) return false;

    // What is polled is kept apart from the tables the deliveries may change.
    std::vector<pollfd> fds;
    std::vector<std::pair<int, std::uint64_t>> polledInputs;
    for (const auto& [fd, input] : inputs_) {
        fds.push_back({fd, POLLIN, 0});
        polledInputs.emplace_back(fd, input.watch);
    }
    std::vector<SocketHandle> order;     // every socket there is at the poll
    std::vector<SocketHandle> polled;    // the socket of each entry after the inputs
    bool pending = false;
    for (const auto& [handle, socket] : sockets_) {
        order.push_back(handle);
        pending = pending || socket.pendingConnect;
        const short events = EventsFor(socket);
        if (events == 0) continue;
        fds.push_back({socket.fd, events, 0});
        polled.push_back(handle);
    }

    int timeout = -1;
    const std::uint64_t now = clock_();
    for (const auto& [key, timer] : timers_) {
        const int wait = timer.dueMs <= now ? 0 : static_cast<int>(std::min<std::uint64_t>(timer.dueMs - now, 60000));
        timeout = timeout < 0 ? wait : std::min(timeout, wait);
    }
    if (maxWaitMs >= 0) timeout = timeout < 0 ? maxWaitMs : std::min(timeout, maxWaitMs);
    if (pending) timeout = 0;

    const int ready = poll_(fds.data(), static_cast<nfds_t>(fds.size()), timeout);
    if (ready < 0) {
        const int error = errno;
        // Anything but a signal would fail again at once: the turn ends, and the caller
        // learns why, instead of the loop spinning on it.
        if (error != EINTR) {
            pollError_ = error;
            return false;
        }
        for (pollfd& fd : fds) fd.revents = 0;  // a signal: its pipe is read next turn
    }

    if (DeliverInputs(fds.data(), polledInputs, stop)) return true;

    std::map<SocketHandle, short> revents;
    for (std::size_t i = 0; i < polled.size(); ++i) revents[polled[i]] = fds[polledInputs.size() + i].revents;
    const auto reventsOf = [&revents](SocketHandle handle) -> short {
        const auto it = revents.find(handle);
        return it == revents.end() ? 0 : it->second;
    };
    // Upload notifications first, then datagrams: each socket's own events only.
    for (SocketHandle handle : order) {
        const auto it = sockets_.find(handle);
        if (it == sockets_.end() || it->second.datagrams) continue;
        if (DeliverSocket(handle, reventsOf(handle), stop)) return true;
    }
    for (SocketHandle handle : order) {
        const auto it = sockets_.find(handle);
        if (it == sockets_.end() || !it->second.datagrams) continue;
        if (!(reventsOf(handle) & (POLLIN | POLLERR))) continue;
        const Window window = it->second.window;
        const auto sink = SinkOf(window);
        if (!sink || !sink->datagram) continue;
        {
            Serving serving(*this, window);
            sink->datagram();
        }
        if (stop && stop()) return true;
    }
    DeliverTimers(stop);
    return true;
}

bool EventLoop::RunUntil(const std::function<bool()>& stop) {
    bool stopped = false;
    const auto check = [&] { return stopped = stop(); };
    while (!stopped) {
        // A turn that did not run delivered nothing, so stop() is as it was, unless the
        // poll failed: then the caller must hear of it whatever stop() says.
        if (!RunOnce(check)) return pollError_ == 0 && stop();
    }
    return true;
}

namespace {
EventLoop* replacement = nullptr;
}  // namespace

EventLoop& HostLoop() {
    if (replacement) return *replacement;
    static EventLoop loop;
    return loop;
}

void UseHostLoop(EventLoop* loop) { replacement = loop; }

}  // namespace posix_host
