// A deterministic world behind the platform seam, for the tests: a virtual clock
// that fires timers, an in-memory network with scriptable peers, a recorded display
// and scripted answers to questions. Everything is delivered to the core through the
// same entry points the Win32 dialog procedure calls.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "seam/platform.h"

#include "procedures/core.h"

struct SentDatagram {
    std::vector<std::uint8_t> bytes;
    std::uint32_t ipAddress;
    std::uint16_t port;
    std::uint64_t atMs;
};

// A peer on the in-memory network: sees every datagram this PC sends and every
// upload connection made to its address.
struct FakePeer {
    virtual ~FakePeer() = default;
    virtual void OnDatagram(const SentDatagram& datagram) = 0;
    virtual std::uint32_t Address() const = 0;
    // Upload connection. Connect returns false to refuse; Receive returns how many
    // of the offered bytes it takes (0: would block; -1: stalled, until the peer reads
    // again with PeerReadsEverything, if ever).
    virtual bool AcceptsConnection() { return true; }
    // A peer that does not answer leaves the attempt under way, until PeerAnswersConnection.
    virtual bool AnswersConnection() { return true; }
    // How long the outcome of an answered attempt takes to reach this PC.
    virtual std::uint64_t AnswerDelayMs() { return 1; }
    // Closes the connection before it is made: the close comes instead of the connect.
    virtual bool ClosesWhileConnecting() { return false; }
    virtual int Receive(const std::uint8_t*, int length) { return length; }
    virtual bool ClosesNow() { return false; }
    virtual void OnShutdown() {}
    // Bytes taken from this PC that have not reached the station yet (a slow link).
    virtual int BytesInFlight() { return 0; }
    // How long after a send the connection reports that it can take more.
    virtual std::uint64_t WriteReadyDelayMs() { return 0; }
};

struct FakeStream {
    SocketHandle handle = NO_SOCKET;
    unsigned mask = 0;
    Window window = nullptr;    // the one its notifications go to (SelectStreamEvents)
    bool connecting = false;    // an attempt its peer has not answered yet
    bool connected = false;
    bool closed = false;        // closed by this PC
    bool peerClosed = false;
    bool shutdownSent = false;
    bool writeBlocked = false;  // last send would block; write-ready follows later
    bool stalled = false;
    FakePeer* peer = nullptr;
    std::uint32_t ipAddress = 0;
    std::uint16_t port = 0;
    std::vector<std::uint8_t> received;  // what the peer took, in order
    std::vector<int> sendLengths;        // length offered by every send call
    std::vector<std::uint64_t> takenAtMs;  // when each send the peer took bytes from was made
};

// A value the display was given, and when.
struct TimedValue {
    std::uint64_t atMs;
    std::uint16_t value;
    bool operator==(const TimedValue& other) const { return atMs == other.atMs && value == other.value; }
};

struct FakeDisplay {
    std::vector<std::string> statusHistory;        // every StatusPane text, in order
    std::vector<std::uint64_t> statusAtMs;         // when each of them appeared
    std::map<int, std::string> controlText;        // last text per control
    std::map<int, bool> enabled;                   // missing: enabled
    std::vector<std::string> enableLog;            // "id:0/1" in call order
    std::uint16_t progressHigh = 0;
    std::uint16_t progressPosition = 0;
    std::vector<TimedValue> progressPositions;  // every position set, in order
    int progressPixels = 260;                   // drawn length of a full bar
    std::vector<std::pair<std::uint16_t, std::uint16_t>> progressRanges;  // (time tick, high)
    std::vector<std::string> listLines;
    int selectedLine = -1;
    std::string password;  // code page 932 bytes as typed
    int passwordLimit = 0;
    int focus = 0;
    bool centred = false;
    bool ended = false;
    int endResult = -1;
    std::vector<std::string> questions;
    std::deque<int> answers;  // 1 Yes, 0 No; empty: No
};

// Where a dialog's messages go in place of its core: a test that holds the seam to its
// rules records them.
struct FakeReceiver {
    std::function<void(unsigned timerId)> timer;
    std::function<void()> datagram;
    std::function<void(SocketHandle socket, std::uint32_t lParam)> upload;
};

// One dialog on the fake machine, with what its host gives it: its window's timers and
// display, its datagram socket, its upload sockets, and the core object it owns. Several
// may run at once on the one clock (AddDialogWorld); the first is the one World() gives.
// A socket's notifications go to the window its subscription names, as on Windows: for
// a core, its own dialog.
struct FakeWorld {
    explicit FakeWorld(int index);
    ~FakeWorld();
    FakeWorld(const FakeWorld&) = delete;
    FakeWorld& operator=(const FakeWorld&) = delete;

    std::uint64_t nowMs = 0;
    const Window dialog;
    const SocketHandle socketBase;  // this dialog's socket handles are numbered from here
    std::unique_ptr<Core> core;

    // Timers: id -> (period, next firing).
    struct Timer {
        unsigned periodMs;
        std::uint64_t nextMs;
    };
    std::map<unsigned, Timer> timers;
    std::vector<std::pair<std::uint64_t, unsigned>> timerSets;  // (time, period)

    // Socket library and datagram socket.
    bool failLibraryStart = false, failDatagramSocket = false, failBroadcast = false;
    int libraryStarts = 0, libraryEnds = 0;
    SocketHandle datagramSocket = NO_SOCKET;
    bool datagramOpen = false;
    bool datagramSubscribed = false;
    Window datagramWindow = nullptr;      // the one its readiness goes to (SubscribeDatagrams)
    bool datagramEverSubscribed = false;  // until then a Winsock socket blocks
    std::vector<SentDatagram> sent;
    struct Inbound {
        std::uint64_t atMs;
        std::vector<std::uint8_t> bytes;
    };
    std::deque<Inbound> inbound;  // on the wire, by arrival time
    int datagramsRead = 0;
    // The datagram socket's receive buffer: arrived datagrams wait there until read,
    // and one that does not fit is lost, as in a real stack. Each costs its length
    // plus a fixed overhead. The system grants a requested size up to its limit.
    std::deque<std::vector<std::uint8_t>> receiveBuffer;
    int receiveBufferUsed = 0;
    int receiveBufferSize = 212992;     // the system's default
    int receiveBufferLimit = 4 << 20;   // the most a request is granted
    static constexpr int DATAGRAM_OVERHEAD = 512;
    int datagramsLost = 0;
    // Readiness notifications are posted messages: at most one per millisecond.
    std::uint64_t lastDatagramNotificationMs = 0;
    bool datagramNotified = false;
    std::vector<FakePeer*> peers;

    // Upload sockets, by handle; the newest is the current one.
    bool failStreamSocket = false;
    std::vector<FakeStream> streams;
    struct Posted {
        std::uint64_t atMs;
        SocketHandle socket;
        std::uint32_t lParam;
    };
    std::deque<Posted> uploadNotifications;
    std::vector<Posted> uploadDelivered;  // what reached the dialog, in order

    // This PC.
    bool adapterReadable = true;
    std::uint8_t adapterAddress[6] = {0x00, 0x16, 0x01, 0x02, 0x03, 0x04};
    unsigned localMilliseconds = 123;
    std::uint32_t hostAddress = 0xC0000201;  // 192.0.2.1

    FakeDisplay display;
    std::function<void()> onQuestion;  // runs while the question box is open
    FakeReceiver* receiver = nullptr;  // when set, the dialog's messages go there, not to the core
};

// What a run of the dialog did, as the person and the network saw it: every datagram sent
// with its virtual time, every display operation and every upload notification delivered,
// one line each (a line may hold any byte, texts are code page 932). The lines are kept
// only while keepLines is set: the golden-trace comparison (tests/golden) has the unit
// tests write each test's lines and compares them with those recorded. It outlives
// ResetWorld, so a test that starts several worlds is traced whole.
struct FakeTrace {
    bool keepLines = false;
    std::vector<std::string> lines;
};
FakeTrace& Trace();
void ResetTrace();
void TraceEvent(const std::string& line);

// The world the seam's calls land in: the dialog whose message is being delivered, or
// else the one a test drives (the first, unless an InWorld says otherwise). A call that
// names a socket reaches the world that opened it, and a timer call the named window's,
// whichever dialog makes the call.
FakeWorld& World();
// The core object of World()'s dialog.
Core& TheCore();
// A fresh machine with one dialog and a new core (as at program start); every other
// dialog's world goes.
void ResetWorld();
// Another dialog on the same machine and clock, with its own sockets, timers, display
// and core. Peers are per dialog: add the same peer to each world that should reach it.
FakeWorld& AddDialogWorld();
FakeWorld* WorldOfDialog(Window dialog);
FakeWorld* WorldOfSocket(SocketHandle socket);
// Makes w the world that World() gives for as long as it lives.
class InWorld {
   public:
    explicit InWorld(FakeWorld& w);
    ~InWorld();
    InWorld(const InWorld&) = delete;
    InWorld& operator=(const InWorld&) = delete;

   private:
    FakeWorld* previous;
};

// Puts a datagram on the wire towards this PC, delivered after delayMs.
void DeliverDatagram(std::vector<std::uint8_t> bytes, std::uint64_t delayMs = 0);
FakeStream* CurrentStream();
// The peer's side of an upload connection, played by a test: it answers an attempt it
// left under way (the outcome follows as AcceptsConnection and ClosesWhileConnecting
// say); it reads everything waiting, so that a connection it had stalled can take data
// again (NOTIFY_WRITE); it closes the connection (NOTIFY_CLOSE). Each is heard at once.
void PeerAnswersConnection(SocketHandle socket);
void PeerReadsEverything(SocketHandle socket);
void PeerClosesConnection(SocketHandle socket);
// Moves the datagrams that have arrived by now from the wire into the receive buffer,
// losing those that do not fit.
void AdmitArrivedDatagrams();

// Runs the message loop of every dialog in virtual time: timers, datagram readiness and
// upload notifications, in time order. The dialogs share one thread's queue, so a timer
// due at the moment of a posted notification, any dialog's, comes after it (WM_TIMER only
// when no posted message waits); a timer fires once however many periods it missed.
// RunFor stops after ms; RunUntil when done() holds (checked after every event) or after
// maxMs. Returns whether done() held.
void RunFor(std::uint64_t ms);
bool RunUntil(const std::function<bool()>& done, std::uint64_t maxMs);
// Time passes and no dialog gets a message, as while the thread is busy elsewhere; what
// fell due meanwhile is delivered by the next RunFor or RunUntil, at its time or now,
// whichever is later.
void Stall(std::uint64_t ms);

// The dialog's controls as a person would use them.
void StartDialog();
void SelectLine(int line);
void TypePassword(const std::string& text);
void Press(int controlId);
