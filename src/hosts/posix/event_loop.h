// The POSIX host's one message loop: window timers, datagram readiness and upload
// notifications delivered one at a time, in order, on the calling thread, from poll().
// Any number of dialogs share it, each with its own sink, timers and subscriptions.
// Needs only POSIX (poll, getsockopt); the clock and poll can be replaced for tests.
#pragma once

#include <poll.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "seam/platform.h"

namespace posix_host {

// What the loop hands over to one dialog; the front end forwards each to that dialog's
// entry point.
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
    ~EventLoop();  // closes the sockets it still owns
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    // The loop's time: what timers are measured against and what the seam's
    // MillisecondClock reads, so that a loop on a virtual clock runs the core in
    // virtual time.
    std::uint64_t Now() const { return clock_(); }

    // --- Dialogs. A window's deliveries go to its sink; a window without one (never
    // given, or removed) gets nothing, as messages posted to a destroyed window vanish.
    void SetSink(Window window, LoopSink sink);
    // The dialog has ended: its sink goes, its timers die and the subscriptions made for
    // it end. Its sockets stay open; whoever opened them closes them. Safe from within
    // one of its own deliveries.
    void RemoveWindow(Window window);

    // The window whose entry point is running: the loop sets it around each delivery,
    // the front end around its own calls into a dialog (start, commands). Sockets opened
    // meanwhile belong to it until a subscription names a window.
    class Serving {
       public:
        Serving(EventLoop& loop, Window window) : loop_(loop), before_(loop.serving_) { loop.serving_ = window; }
        ~Serving() { loop_.serving_ = before_; }
        Serving(const Serving&) = delete;
        Serving& operator=(const Serving&) = delete;

       private:
        EventLoop& loop_;
        Window before_;
    };
    Window ServingWindow() const { return serving_; }

    // --- Timers, as on a window: one per (window, id); setting one that runs restarts it
    // with the new period. Returns the id. A timer that fell behind fires once, not once
    // per period missed, and its next firing is a whole period after that.
    unsigned SetTimer(Window window, unsigned id, unsigned periodMs);
    void KillTimer(Window window, unsigned id);
    bool TimerRuns(Window window, unsigned id) const;

    // --- Sockets. The loop owns the descriptor from AddSocket on. Handles are never
    // reused, so a notification meant for a closed socket cannot pass for its successor.
    SocketHandle AddSocket(int fd);
    int DescriptorOf(SocketHandle socket) const;
    // The window the socket was last subscribed for, else the one being served when it
    // was added; nullptr when neither is known.
    Window WindowOf(SocketHandle socket) const;
    void CloseSocket(SocketHandle socket);
    void CloseAllSockets();

    // Read readiness of a datagram socket, to window's sink: one notification per loop
    // turn while data waits. Unsubscribing stops it, whichever window it went to.
    void SubscribeDatagrams(SocketHandle socket, Window window);
    void UnsubscribeDatagrams(SocketHandle socket);
    // As WSAAsyncSelect for a stream socket, to window's sink: NOTIFY_CONNECT once when
    // the connection attempt ends; NOTIFY_WRITE once per subscription that asks for it,
    // as soon as the socket can take data; NOTIFY_CLOSE once when the peer closes or
    // resets. A mask of 0 stops every notification. 0 if the socket is unknown.
    int SelectStreamEvents(SocketHandle socket, Window window, unsigned mask);
    // After a non-blocking connect: error 0 with EINPROGRESS means "in progress"; an
    // immediate outcome (success, or a refusal) is reported like a later one.
    void StreamConnectStarted(SocketHandle socket, int immediateError, bool inProgress);

    // --- Descriptors of the front end (a signal pipe, say), read-ready callbacks. A
    // descriptor watched again gets the new callback; one closed without being unwatched
    // is dropped at the next turn.
    void WatchInput(int fd, std::function<void()> onReady);
    void UnwatchInput(int fd);

    // One poll and the deliveries it allows, in this order: the front end's input, the
    // upload sockets' notifications, datagram readiness, then every timer that is due
    // (timers last, as WM_TIMER comes only after posted messages, but every turn, so
    // that no flood of datagrams can hold them back). Before each delivery its
    // subscription is checked again, since the one before may have changed it: any
    // callback may watch, unwatch, add, close, subscribe, set or kill timers, or remove
    // a window. stop() is asked after every delivery; true ends the turn early.
    // Returns false when nothing could ever arrive (no timer, no subscription), or when
    // poll() failed (PollError() then holds its errno; a signal is no failure).
    bool RunOnce(const std::function<bool()>& stop = nullptr, int maxWaitMs = -1);
    // Turns until stop() holds after a delivery; false when the loop ran dry or poll()
    // failed first.
    bool RunUntil(const std::function<bool()>& stop);
    // The errno of the poll() that ended the last turn; 0 when it did not fail.
    int PollError() const { return pollError_; }

   private:
    using TimerKey = std::pair<std::uintptr_t, unsigned>;  // (window, id)
    struct Timer {
        Window window;
        unsigned id;
        unsigned periodMs;
        std::uint64_t dueMs;
        std::uint64_t setting;  // which SetTimer made it: ties fire in the order set
    };
    struct Socket {
        int fd = -1;
        Window window = nullptr;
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
        std::uint64_t watch;  // which WatchInput: a descriptor watched anew is another input
        std::shared_ptr<const std::function<void()>> onReady;
    };

    static TimerKey KeyOf(Window window, unsigned id) { return {reinterpret_cast<std::uintptr_t>(window), id}; }
    short EventsFor(const Socket& s) const;
    bool HasWork() const;
    // The sink of window, kept alive by the caller while a delivery runs.
    std::shared_ptr<const LoopSink> SinkOf(Window window) const;
    bool DeliverInputs(const pollfd* fds, const std::vector<std::pair<int, std::uint64_t>>& polled,
                       const std::function<bool()>& stop);
    bool DeliverSocket(SocketHandle handle, short revents, const std::function<bool()>& stop);
    bool DeliverTimers(const std::function<bool()>& stop);

    Clock clock_;
    Poll poll_;
    std::map<std::uintptr_t, std::shared_ptr<const LoopSink>> sinks_;
    std::map<TimerKey, Timer> timers_;
    std::map<SocketHandle, Socket> sockets_;
    std::map<int, Input> inputs_;
    SocketHandle nextHandle_ = 3;
    std::uint64_t nextSetting_ = 0;
    std::uint64_t nextWatch_ = 0;
    Window serving_ = nullptr;
    int pollError_ = 0;
};

// The loop the seam's functions use: the program's own, unless one was put in its place.
EventLoop& HostLoop();
// Puts loop in the program's loop's place (a test's loop on a virtual clock, say);
// nullptr gives the program's own back.
void UseHostLoop(EventLoop* loop);

}  // namespace posix_host
