// The platform seam as the tests see it: every call lands in the FakeWorld.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hosts/fake/fake_world.h"
#include "view/display.h"

namespace {

// Connection-refused error code, carried in the high 16 bits of a connect notification, where the
// dialog's socket message carries its error.
constexpr std::uint32_t WSAECONNREFUSED = 10061;

// Two lowercase digits per byte for the trace. Example: bytes 0x0A and 0xFF give "0aff".
std::string Hex(const std::uint8_t* bytes, int length) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < length; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

// One display operation in the trace, at the current virtual time.
void TraceDisplay(const std::string& operation) { TraceEvent(std::to_string(World().nowMs) + " " + operation); }

// A socket handle names one socket of the machine, whichever dialog's code calls: the
// socket's own world, else (a handle the fake never gave) the calling one.
FakeWorld& WorldFor(SocketHandle socket) {
    FakeWorld* w = WorldOfSocket(socket);
    return w ? *w : World();
}

// A window's timers are its world's, whichever dialog's code calls.
FakeWorld& WorldFor(Window window) {
    FakeWorld* w = WorldOfDialog(window);
    return w ? *w : World();
}

void PostUpload(SocketHandle socket, std::uint32_t lParam, std::uint64_t delayMs) {
    FakeWorld& w = WorldFor(socket);
    const FakeWorld::Posted posted{w.nowMs + delayMs, socket, lParam};
    // upper_bound places the new notification after every one already due at the same time.
    // Example: with a queue due at 10, 20 and 20, a posting due at 20 goes last, so equal times
    // are delivered in posting order.
    auto at = std::upper_bound(w.uploadNotifications.begin(), w.uploadNotifications.end(), posted,
                               [](const auto& a, const auto& b) { return a.atMs < b.atMs; });
    w.uploadNotifications.insert(at, posted);
}

FakeStream* StreamOf(SocketHandle socket) {
    // Searches only the socket's own world. Null for a handle that is not one of its streams.
    for (auto& s : WorldFor(socket).streams)
        if (s.handle == socket) return &s;
    return nullptr;
}

FakePeer* PeerAt(FakeWorld& w, std::uint32_t ipAddress) {
    // The first peer registered at that address answers.
    for (FakePeer* p : w.peers)
        if (p->Address() == ipAddress) return p;
    return nullptr;
}

}  // namespace

// One timer per window and id, as on Windows: setting one that runs restarts it.
unsigned SetWindowTimer(Window window, unsigned id, unsigned periodMs) {
    FakeWorld& w = WorldFor(window);
    // The map is keyed by id, so setting a running timer replaces its period and next due time.
    // timerSets logs every call, restarts included.
    w.timers[id] = {periodMs, w.nowMs + periodMs};
    w.timerSets.emplace_back(w.nowMs, periodMs);
    return id;
}

void KillWindowTimer(Window window, unsigned id) { WorldFor(window).timers.erase(id); }

int StartSocketLibrary() {
    // Attempts are counted whether or not they fail. 0 reports the failure.
    ++World().libraryStarts;
    return World().failLibraryStart ? 0 : 1;
}

void EndSocketLibrary() { ++World().libraryEnds; }

void CloseSocketHandle(SocketHandle socket) {
    FakeWorld& w = WorldFor(socket);
    // Closing the datagram socket also ends its subscription. datagramEverSubscribed stays set, so
    // a later read does not abort.
    if (socket == w.datagramSocket) {
        w.datagramOpen = false;
        w.datagramSubscribed = false;
    }
    // A closed stream stays in the list, which keeps later handles, derived from the list's size,
    // distinct.
    if (FakeStream* s = StreamOf(socket)) s->closed = true;
}

SocketHandle CreateDatagramSocket() {
    FakeWorld& w = World();
    if (w.failDatagramSocket) return NO_SOCKET;
    // Every creation in a world yields the same handle.
    w.datagramSocket = w.socketBase + 7;
    w.datagramOpen = true;
    return w.datagramSocket;
}

int RequestReceiveBuffer(SocketHandle socket, int bytes) {
    FakeWorld& w = WorldFor(socket);
    if (socket != w.datagramSocket || !w.datagramOpen) return 0;
    // The granted size only grows and is capped at the limit. Example: with a limit of 65536, a
    // request for 200000 grants 65536, and a later request for 1000 keeps 65536.
    w.receiveBufferSize = std::max(w.receiveBufferSize, std::min(bytes, w.receiveBufferLimit));
    return w.receiveBufferSize;
}

int AllowBroadcast(SocketHandle socket) { return WorldFor(socket).failBroadcast ? 0 : 1; }
int BindToAnyPort(SocketHandle) { return 1; }

void SendDatagramTo(SocketHandle socket, const std::uint8_t* bytes, int length, std::uint32_t ipAddress,
                    std::uint16_t port) {
    FakeWorld& w = WorldFor(socket);
    // Sends on any other socket, or once it is closed, vanish without a trace entry. A broadcast,
    // to all ones, is dropped when broadcast is refused.
    if (socket != w.datagramSocket || !w.datagramOpen) return;
    // Broadcasts need the broadcast permission.
    if (ipAddress == 0xFFFFFFFF && w.failBroadcast) return;
    SentDatagram sent{std::vector<std::uint8_t>(bytes, bytes + length), ipAddress, port, w.nowMs};
    w.sent.push_back(sent);
    TraceEvent(std::to_string(w.nowMs) + " send " + std::to_string(ipAddress) + ":" + std::to_string(port) + " " +
               Hex(bytes, length));
    InWorld use(w);  // a peer's answer is on the wire to this socket's world
    // The loop runs over a copy of the peer list, so a peer that changes the list while answering
    // does not disturb it.
    for (FakePeer* peer : std::vector<FakePeer*>(w.peers)) peer->OnDatagram(sent);
}

int ReceiveDatagramBytes(SocketHandle socket, std::uint8_t* buffer, int capacity) {
    FakeWorld& w = WorldFor(socket);
    if (socket != w.datagramSocket || !w.datagramOpen) return -1;
    InWorld use(w);  // its arrivals are on that world's wire
    // Datagrams that have arrived by now are queued before the buffer is checked.
    AdmitArrivedDatagrams();
    // A Winsock socket stops blocking only once WSAAsyncSelect has been called on it: a
    // read before that with nothing waiting would hang the dialog for good.
    if (w.receiveBuffer.empty() && !w.datagramEverSubscribed) {
        std::fprintf(stderr, "fake platform: datagram socket read before any subscription would block\n");
        std::abort();
    }
    // -1 here stands for nothing to read after subscription.
    if (w.receiveBuffer.empty()) return -1;
    const std::vector<std::uint8_t> bytes = std::move(w.receiveBuffer.front());
    w.receiveBuffer.pop_front();
    // Frees the datagram's bytes plus a fixed per-datagram overhead from the buffer's budget.
    w.receiveBufferUsed -= static_cast<int>(bytes.size()) + FakeWorld::DATAGRAM_OVERHEAD;
    ++w.datagramsRead;
    // An oversized datagram is still taken off the queue and counted before -1 is returned.
    if (static_cast<int>(bytes.size()) > capacity) return -1;
    std::copy(bytes.begin(), bytes.end(), buffer);
    return static_cast<int>(bytes.size());
}

void SubscribeDatagrams(SocketHandle socket, Window window) {
    FakeWorld& w = WorldFor(socket);
    // Only the open datagram socket can be subscribed. The window recorded is the one
    // notifications go to.
    if (socket == w.datagramSocket && w.datagramOpen) {
        w.datagramSubscribed = true;
        w.datagramEverSubscribed = true;
        w.datagramWindow = window;
    }
}

// Ends the subscription whichever window it names, as WSAAsyncSelect with no message does.
void UnsubscribeDatagrams(SocketHandle socket, Window) {
    FakeWorld& w = WorldFor(socket);
    if (socket == w.datagramSocket) w.datagramSubscribed = false;
}

SocketHandle CreateStreamSocket() {
    FakeWorld& w = World();
    if (w.failStreamSocket) return NO_SOCKET;
    FakeStream stream;
    // The handle is socketBase + 100 + the stream's index. Example: the third stream of a world
    // gets base + 102.
    stream.handle = w.socketBase + 100 + w.streams.size();
    w.streams.push_back(stream);
    return stream.handle;
}

int SelectStreamEvents(SocketHandle socket, Window window, unsigned mask) {
    FakeStream* s = StreamOf(socket);
    if (!s || s->closed) return -1;
    s->mask = mask;
    s->window = window;
    // Asking for write events on a socket that can write now posts one write notification after
    // the peer's delay. No other event is posted here.
    const bool writable = s->connected && !s->writeBlocked && !s->stalled && !s->peerClosed;
    if ((mask & NOTIFY_WRITE) && writable) PostUpload(socket, NOTIFY_WRITE, s->peer->WriteReadyDelayMs());
    return 0;
}

namespace {

// The peer has answered the attempt: its outcome is on its way.
void Answer(FakeStream& s) {
    s.connecting = false;
    // Each of the three outcomes is posted after the same delay: the peer closes, the peer refuses
    // with the error code in the high bits, or the connection is made.
    const std::uint64_t delayMs = s.peer->AnswerDelayMs();
    if (s.peer->ClosesWhileConnecting()) {
        s.peerClosed = true;
        PostUpload(s.handle, NOTIFY_CLOSE, delayMs);
        return;
    }
    if (!s.peer->AcceptsConnection()) {
        PostUpload(s.handle, NOTIFY_CONNECT | (WSAECONNREFUSED << 16), delayMs);
        return;
    }
    s.connected = true;
    PostUpload(s.handle, NOTIFY_CONNECT, delayMs);
}

}  // namespace

int ConnectStream(SocketHandle socket, std::uint32_t ipAddress, std::uint16_t port) {
    InWorld use(WorldFor(socket));  // the peer answers this socket's world
    FakeStream* s = StreamOf(socket);
    if (!s) return -1;
    s->ipAddress = ipAddress;
    s->port = port;
    // Only a connection to port 22359 reaches a peer. Any other port, or an address with no peer,
    // posts nothing at all.
    s->peer = port == 22359 ? PeerAt(WorldFor(socket), ipAddress) : nullptr;
    if (!s->peer) return -1;  // no outcome: the watchdog decides
    // The attempt stays pending until PeerAnswersConnection.
    if (!s->peer->AnswersConnection()) {
        s->connecting = true;
        return -1;
    }
    Answer(*s);
    return -1;  // would block, as on a socket that does not block
}

void PeerAnswersConnection(SocketHandle socket) {
    FakeStream* s = StreamOf(socket);
    // Does nothing unless an attempt is pending on an open stream.
    if (s && s->connecting && !s->closed) Answer(*s);
}

void PeerReadsEverything(SocketHandle socket) {
    FakeStream* s = StreamOf(socket);
    if (!s || !s->stalled) return;  // a connection that would block only briefly frees itself
    s->stalled = false;
    // Event 0, with no delay.
    PostUpload(socket, 0, 0);  // marker: unblock, see the message loop
}

void PeerClosesConnection(SocketHandle socket) {
    FakeStream* s = StreamOf(socket);
    // A close is posted at most once per connection, and only on a connected, open stream.
    if (!s || !s->connected || s->closed || s->peerClosed) return;
    s->peerClosed = true;
    PostUpload(socket, NOTIFY_CLOSE, 0);
}

int SendStream(SocketHandle socket, const std::uint8_t* bytes, int length) {
    InWorld use(WorldFor(socket));  // the peer answers this socket's world
    FakeStream* s = StreamOf(socket);
    if (!s) return -1;
    // The length of every attempt is logged, including those that fail.
    s->sendLengths.push_back(length);
    if (!s->connected || s->closed || s->peerClosed || s->stalled || s->writeBlocked) return -1;
    const int taken = s->peer->Receive(bytes, length);
    // A negative answer from the peer stalls the stream until PeerReadsEverything. Every send
    // until then fails.
    if (taken < 0) {
        s->stalled = true;
        return -1;
    }
    if (taken == 0) {
        // Full for now: write readiness is reported again a little later.
        s->writeBlocked = true;
        // The send fails and writeBlocked is set. A marker is posted 20 ms later.
        PostUpload(socket, 0, 20);  // marker: unblock, see the message loop
        return -1;
    }
    s->received.insert(s->received.end(), bytes, bytes + taken);
    s->takenAtMs.push_back(World().nowMs);
    // A peer that closes after taking data posts the close 1 ms later, after the bytes it took.
    if (s->peer->ClosesNow()) {
        s->peerClosed = true;
        PostUpload(socket, NOTIFY_CLOSE, 1);
    }
    return taken;
}

void ShutdownStreamSending(SocketHandle socket) {
    InWorld use(WorldFor(socket));  // the peer answers this socket's world
    FakeStream* s = StreamOf(socket);
    if (!s || s->closed) return;
    // Nothing is posted. Only the peer hears of the shutdown.
    s->shutdownSent = true;
    if (s->peer) s->peer->OnShutdown();
}

int StreamBytesInFlight(SocketHandle socket) {
    InWorld use(WorldFor(socket));
    FakeStream* s = StreamOf(socket);
    // 0 for an unknown, closed or unconnected handle.
    if (!s || s->closed || !s->peer) return 0;
    return s->peer->BytesInFlight();
}

int ReadAdapterAddress(std::uint8_t address[6]) {
    // 0 reports an unreadable adapter, and the address is left untouched.
    if (!World().adapterReadable) return 0;
    std::memcpy(address, World().adapterAddress, 6);
    return 1;
}

unsigned LocalTimeMilliseconds() { return World().localMilliseconds; }

// A fixed linear congruential generator: the same seed gives the same bytes.
static unsigned randomState = 1;
void SeedRandom(unsigned seed) { randomState = seed; }
int NextRandom() {
    // The state wraps modulo 2^32, and bits 16 to 30 give 0 to 32767. Example: seed 1 gives a
    // state of 2745024 and returns 41.
    randomState = randomState * 214013u + 2531011u;
    return static_cast<int>((randomState >> 16) & 0x7FFF);
}

std::uint32_t QueryHostAddress() { return World().hostAddress; }


// Display operations ignore the window and go to the calling world's display. Each is traced
// before it is recorded.
void SetControlText(Window, int controlId, const char* text) {
    TraceDisplay("text " + std::to_string(controlId) + " " + text);
    FakeDisplay& d = World().display;
    d.controlText[controlId] = text;
    // Only the status pane keeps a history, with the virtual time of each text.
    if (controlId == StatusPane) {
        d.statusHistory.emplace_back(text);
        d.statusAtMs.push_back(World().nowMs);
    }
}

void EnableControl(Window, int controlId, int enable) {
    TraceDisplay("enable " + std::to_string(controlId) + " " + std::to_string(enable));
    FakeDisplay& d = World().display;
    d.enabled[controlId] = enable != 0;
    d.enableLog.push_back(std::to_string(controlId) + ":" + std::to_string(enable));
}

void SetProgressRange(Window, std::uint16_t high) {
    TraceDisplay("range " + std::to_string(high));
    FakeDisplay& d = World().display;
    d.progressHigh = high;
    // Time is kept in tenths of a second, cut to 16 bits. Example: 12345 ms is stored as 123.
    d.progressRanges.emplace_back(static_cast<std::uint16_t>(World().nowMs / 100), high);
}

void SetProgressPosition(Window, std::uint16_t position) {
    TraceDisplay("position " + std::to_string(position));
    FakeDisplay& d = World().display;
    d.progressPosition = position;
    d.progressPositions.push_back({World().nowMs, position});
}

int ProgressBarPixels(Window) { return World().display.progressPixels; }

// The virtual time is cut to 32 bits, so it wraps as a millisecond tick count does, and callers
// compare differences.
std::uint32_t MillisecondClock() { return static_cast<std::uint32_t>(World().nowMs); }

void ClearListLines(Window) {
    TraceDisplay("clear list");
    World().display.listLines.clear();
    World().display.selectedLine = -1;
}

// The returned index is the line number that selectedLine refers to.
int AppendListLine(Window, const char* text) {
    TraceDisplay(std::string("append ") + text);
    World().display.listLines.emplace_back(text);
    return static_cast<int>(World().display.listLines.size()) - 1;
}

int SelectedListLine(Window) { return World().display.selectedLine; }
void ClearListSelection(Window) {
    TraceDisplay("clear selection");
    World().display.selectedLine = -1;
}

void ReadPasswordText(Window, char* buffer, int capacity) {
    const std::string& typed = World().display.password;
    // Cut in bytes to leave room for the terminator.
    const int length = std::min(static_cast<int>(typed.size()), capacity - 1);
    std::memcpy(buffer, typed.data(), static_cast<std::size_t>(length));
    buffer[length] = '\0';
}

void LimitPasswordLength(Window, int characters) {
    TraceDisplay("password limit " + std::to_string(characters));
    World().display.passwordLimit = characters;
}
void FocusControl(Window, int controlId) {
    TraceDisplay("focus " + std::to_string(controlId));
    World().display.focus = controlId;
}
void CenterDialogOnOwner(Window) {
    TraceDisplay("centre");
    World().display.centred = true;
}

void EndDialogWindow(Window, int result) {
    TraceDisplay("end " + std::to_string(result));
    World().display.ended = true;
    World().display.endResult = result;
}

int AskYesNo(Window, const char* text, const char* caption) {
    TraceDisplay(std::string("ask ") + text + " / " + caption);
    FakeDisplay& d = World().display;
    d.questions.emplace_back(text);
    // The hook runs before an answer is taken, so it may queue one. Answers are used in order, and
    // none queued means 0 (No).
    if (World().onQuestion) World().onQuestion();
    if (d.answers.empty()) return 0;
    const int answer = d.answers.front();
    d.answers.pop_front();
    return answer;
}
