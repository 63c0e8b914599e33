// The fake world's message loop in virtual time, and the reset to program start.
#include "hosts/fake/fake_world.h"

#include <algorithm>
#include <limits>

#include <memory>

#include "dialog/main_dialog.h"

namespace {

constexpr std::uint64_t NEVER = std::numeric_limits<std::uint64_t>::max();

// Every dialog's world, the first one first; `current` is the one the seam's calls land
// in: the dialog whose message is being delivered, or the one a test drives.
std::vector<std::unique_ptr<FakeWorld>> worlds;
FakeWorld* current = nullptr;

enum class EventKind { None, Datagram, Upload, Timer };

struct NextEvent {
    EventKind kind = EventKind::None;
    std::uint64_t atMs = NEVER;
    unsigned timerId = 0;
};

// The next message of one world and when it can come: never before now, since after a
// Stall everything that fell due meanwhile is waiting. Posted socket messages go before
// timers at the same moment: WM_TIMER is only delivered when nothing else waits.
NextEvent FindNextEvent(FakeWorld& w) {
    NextEvent next;
    const auto notBeforeNow = [&w](std::uint64_t atMs) { return std::max(w.nowMs, atMs); };
    if (w.datagramSubscribed && w.datagramOpen && (!w.receiveBuffer.empty() || !w.inbound.empty())) {
        std::uint64_t at = notBeforeNow(w.receiveBuffer.empty() ? w.inbound.front().atMs : w.nowMs);
        if (w.datagramNotified) at = std::max(at, w.lastDatagramNotificationMs + 1);
        next = {EventKind::Datagram, at, 0};
    }
    if (!w.uploadNotifications.empty() && notBeforeNow(w.uploadNotifications.front().atMs) < next.atMs)
        next = {EventKind::Upload, notBeforeNow(w.uploadNotifications.front().atMs), 0};
    for (const auto& [id, timer] : w.timers)
        if (notBeforeNow(timer.nextMs) < next.atMs) next = {EventKind::Timer, notBeforeNow(timer.nextMs), id};
    return next;
}

// The world of the window a subscription names, as WSAAsyncSelect posts to that window;
// the socket's own world when it names none the fake knows.
FakeWorld& Addressee(FakeWorld& sockets, Window window) {
    FakeWorld* w = WorldOfDialog(window);
    return w ? *w : sockets;
}

FakeStream* StreamWithHandle(SocketHandle socket) {
    for (FakeStream& s : World().streams)
        if (s.handle == socket) return &s;
    return nullptr;
}

// As WSAAsyncSelect: an event reaches the window the socket's subscription names, and
// only while its mask asks for it at the moment it happens. A notification of a socket
// closed since still arrives (it was queued already); the core must ignore it.
void DeliverUploadNotification() {
    FakeWorld& w = World();
    const FakeWorld::Posted posted = w.uploadNotifications.front();
    w.uploadNotifications.pop_front();
    FakeStream* s = StreamWithHandle(posted.socket);
    if (!s) return;
    FakeWorld::Posted delivered = posted;
    if (posted.lParam == 0) {  // the connection can take data again
        s->writeBlocked = false;
        if (s->closed) return;
        delivered.lParam = NOTIFY_WRITE;
    }
    if (!(s->mask & (delivered.lParam & 0xFFFF))) return;
    w.uploadDelivered.push_back(delivered);
    FakeWorld& to = Addressee(w, s->window);
    InWorld use(to);
    if (to.receiver) {
        to.receiver->upload(delivered.socket, delivered.lParam);
        return;
    }
    TraceEvent(std::to_string(w.nowMs) + " upload stream " + std::to_string(s - w.streams.data()) + " event " +
               std::to_string(delivered.lParam));
    MainDialogUploadSocket(*to.core, delivered.socket, delivered.lParam);
}

void Deliver(const NextEvent& event) {
    FakeWorld& w = World();
    switch (event.kind) {
        case EventKind::Datagram: {
            AdmitArrivedDatagrams();
            w.lastDatagramNotificationMs = w.nowMs;
            w.datagramNotified = true;
            const int readBefore = w.datagramsRead;
            FakeWorld& to = Addressee(w, w.datagramWindow);
            {
                InWorld use(to);
                if (to.receiver)
                    to.receiver->datagram();
                else
                    MainDialogDatagram(*to.core);
            }
            if (w.datagramsRead == readBefore && !w.receiveBuffer.empty()) {  // never read: dropped
                w.receiveBufferUsed -= static_cast<int>(w.receiveBuffer.front().size()) + FakeWorld::DATAGRAM_OVERHEAD;
                w.receiveBuffer.pop_front();
            }
            break;
        }
        case EventKind::Upload:
            DeliverUploadNotification();
            break;
        case EventKind::Timer: {
            // One firing however many periods it missed, as WM_TIMER is a flag and not a
            // queue; the period kept counting meanwhile, so the next is the first one after now.
            FakeWorld::Timer& timer = w.timers[event.timerId];
            const std::uint64_t missed = (w.nowMs - timer.nextMs) / std::max(timer.periodMs, 1u);
            timer.nextMs += (missed + 1) * timer.periodMs;
            if (w.receiver)
                w.receiver->timer(event.timerId);
            else
                MainDialogTimer(*w.core, event.timerId);
            break;
        }
        case EventKind::None:
            break;
    }
}

}  // namespace

FakeTrace& Trace() {
    static FakeTrace trace;
    return trace;
}

void ResetTrace() {
    const bool keep = Trace().keepLines;
    Trace() = FakeTrace();
    Trace().keepLines = keep;
}

void TraceEvent(const std::string& line) {
    FakeTrace& t = Trace();
    if (t.keepLines) t.lines.push_back(line);
}

FakeWorld::FakeWorld(int index)
    : dialog(reinterpret_cast<Window>(static_cast<std::uintptr_t>(0x1000 + 0x1000 * index))),
      socketBase(static_cast<SocketHandle>(1000 * index)) {
    core = std::make_unique<Core>(dialog, FirmwareImage{nullptr, 0});
}

FakeWorld::~FakeWorld() = default;

FakeWorld& World() {
    if (!current) ResetWorld();
    return *current;
}

void ResetWorld() {
    // The cores go first: a core may still hand its records to the world's display.
    for (auto& w : worlds) w->core.reset();
    worlds.clear();
    worlds.push_back(std::make_unique<FakeWorld>(0));
    current = worlds.front().get();
}

FakeWorld& AddDialogWorld() {
    const std::uint64_t now = World().nowMs;
    worlds.push_back(std::make_unique<FakeWorld>(static_cast<int>(worlds.size())));
    worlds.back()->nowMs = now;
    return *worlds.back();
}

FakeWorld* WorldOfDialog(Window dialog) {
    for (auto& w : worlds)
        if (w->dialog == dialog) return w.get();
    return nullptr;
}

FakeWorld* WorldOfSocket(SocketHandle socket) {
    for (auto& w : worlds) {
        if (w->datagramSocket == socket) return w.get();
        for (const FakeStream& s : w->streams)
            if (s.handle == socket) return w.get();
    }
    return nullptr;
}

InWorld::InWorld(FakeWorld& w) : previous(current) { current = &w; }
InWorld::~InWorld() { current = previous; }

void DeliverDatagram(std::vector<std::uint8_t> bytes, std::uint64_t delayMs) {
    FakeWorld& w = World();
    FakeWorld::Inbound inbound{w.nowMs + delayMs, std::move(bytes)};
    auto at = std::upper_bound(w.inbound.begin(), w.inbound.end(), inbound,
                               [](const auto& a, const auto& b) { return a.atMs < b.atMs; });
    w.inbound.insert(at, std::move(inbound));
}

void AdmitArrivedDatagrams() {
    FakeWorld& w = World();
    while (!w.inbound.empty() && w.inbound.front().atMs <= w.nowMs) {
        std::vector<std::uint8_t> bytes = std::move(w.inbound.front().bytes);
        w.inbound.pop_front();
        const int cost = static_cast<int>(bytes.size()) + FakeWorld::DATAGRAM_OVERHEAD;
        if (!w.datagramOpen || w.receiveBufferUsed + cost > w.receiveBufferSize) {
            ++w.datagramsLost;
            continue;
        }
        w.receiveBufferUsed += cost;
        w.receiveBuffer.push_back(std::move(bytes));
    }
}

FakeStream* CurrentStream() { return World().streams.empty() ? nullptr : &World().streams.back(); }

namespace {

// The clock is one for every dialog on the machine.
void SetTime(std::uint64_t ms) {
    for (auto& w : worlds) w->nowMs = ms;
}

// The earliest event of every dialog's world. The dialogs share one thread's queue, so
// at one moment a posted message goes before a timer whichever dialog either is for;
// other ties go to the first dialog.
std::pair<FakeWorld*, NextEvent> FindEarliestEvent() {
    const auto order = [](const NextEvent& e) { return std::make_pair(e.atMs, e.kind == EventKind::Timer); };
    std::pair<FakeWorld*, NextEvent> earliest{nullptr, {}};
    for (auto& w : worlds) {
        const NextEvent next = FindNextEvent(*w);
        if (next.kind != EventKind::None && (!earliest.first || order(next) < order(earliest.second)))
            earliest = {w.get(), next};
    }
    return earliest;
}

}  // namespace

bool RunUntil(const std::function<bool()>& done, std::uint64_t maxMs) {
    const std::uint64_t end = World().nowMs + maxMs;
    while (!(done && done())) {
        const auto [w, next] = FindEarliestEvent();
        if (!w || next.atMs > end) {
            SetTime(end);
            return done && done();
        }
        SetTime(next.atMs);  // never before now: see FindNextEvent
        InWorld use(*w);
        Deliver(next);
    }
    return true;
}

void RunFor(std::uint64_t ms) { RunUntil(nullptr, ms); }

void Stall(std::uint64_t ms) { SetTime(World().nowMs + ms); }

void StartDialog() { MainDialogInit(*World().core); }

void SelectLine(int line) {
    World().display.selectedLine = line;
    MainDialogCommand(*World().core, StationListBox);
}

void TypePassword(const std::string& text) { World().display.password = text; }

void Press(int controlId) {
    // A disabled button sends nothing, as the dialog manager does.
    const auto& enabled = World().display.enabled;
    const auto it = enabled.find(controlId);
    if (it != enabled.end() && !it->second) return;
    MainDialogCommand(*World().core, controlId);
}

Core& TheCore() { return *World().core; }
