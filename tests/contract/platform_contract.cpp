// The seam's rules as scenarios. Each acts through the seam's functions and its driver,
// then compares what reached the windows with what the rule allows; whatever the rule
// leaves open (the order of two notifications waiting together, when within a turn a
// notification comes) is left open here too.
#include "contract/platform_contract.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace contract {

namespace {

using Lines = std::vector<std::string>;
using Kind = Delivery::Kind;

std::string Named(SocketHandle socket) { return std::to_string(socket); }

Lines Sorted(Lines lines) {
    std::sort(lines.begin(), lines.end());
    return lines;
}

// Reads every datagram waiting on socket, as the core's notification handler does.
int ReadAll(SocketHandle socket) {
    std::uint8_t buffer[256];
    int count = 0;
    while (ReceiveDatagramBytes(socket, buffer, sizeof buffer) >= 0 && count < 10000) ++count;
    return count;
}

// The upload notifications of one socket, as (event, error) pairs.
std::vector<std::pair<unsigned, std::uint32_t>> UploadEventsOf(const Driver& d, SocketHandle socket) {
    std::vector<std::pair<unsigned, std::uint32_t>> events;
    for (const Delivery& x : d.Log())
        if (x.kind == Kind::Upload && x.socket == socket) events.emplace_back(x.lParam & 0xFFFF, x.lParam >> 16);
    return events;
}

const std::string REFUSED = " connect error 10061";  // WSAECONNREFUSED

// --- Connections.

void ConnectRefused(Driver& d) {
    const SocketHandle s = d.OpenStream();
    SelectStreamEvents(s, d.First(), NOTIFY_CONNECT | NOTIFY_CLOSE);
    d.Connect(s, Peer::Refuses);
    d.Settle();
    d.Advance(1000);
    EXPECT_EQ(Described(d), Lines{"A upload " + Named(s) + REFUSED});
    CloseSocketHandle(s);
}

void WriteBlockedThenWritable(Driver& d) {
    const Window a = d.First();
    const SocketHandle s = d.OpenStream();
    SelectStreamEvents(s, a, NOTIFY_CONNECT | NOTIFY_CLOSE);
    d.Connect(s, Peer::Accepts);
    d.Settle();
    ASSERT_EQ(Described(d), Lines{"A upload " + Named(s) + " connect"});

    const std::vector<std::uint8_t> block(4096, 0x5A);
    int sends = 0;
    while (SendStream(s, block.data(), static_cast<int>(block.size())) > 0) ASSERT_LT(++sends, 100000);
    SelectStreamEvents(s, a, NOTIFY_WRITE | NOTIFY_CLOSE);
    d.Settle();
    d.Advance(200);
    EXPECT_EQ(d.Log().size(), 1u) << "write-ready while the peer has taken nothing";

    d.PeerReadsAll(s);
    d.Settle();
    d.Advance(200);  // and only once for the one subscription
    EXPECT_EQ(Described(d), (Lines{"A upload " + Named(s) + " connect", "A upload " + Named(s) + " write"}));
    CloseSocketHandle(s);
}

void PeerClosesWhileConnecting(Driver& d) {
    const SocketHandle s = d.OpenStream();
    SelectStreamEvents(s, d.First(), NOTIFY_CONNECT | NOTIFY_CLOSE);
    d.Connect(s, Peer::TakesItsTime);
    d.Advance(500);
    EXPECT_TRUE(d.Log().empty()) << "an outcome while the attempt is under way";

    d.PeerAnswers(s);
    d.PeerCloses(s);
    d.Settle();
    d.Advance(200);
    // The close reaches the window once, and last; the connection being made may be
    // reported before it, but not as a failure.
    auto events = UploadEventsOf(d, s);
    if (!events.empty() && events.front() == std::make_pair(NOTIFY_CONNECT, 0u)) events.erase(events.begin());
    ASSERT_EQ(events.size(), 1u) << ::testing::PrintToString(Described(d));
    EXPECT_EQ(events.front().first, NOTIFY_CLOSE);
    CloseSocketHandle(s);
}

void ANotificationForAClosedSocketIsNeverItsSuccessors(Driver& d) {
    const Window a = d.First();
    const SocketHandle first = d.OpenStream(), second = d.OpenStream();
    for (SocketHandle s : {first, second}) SelectStreamEvents(s, a, NOTIFY_CONNECT | NOTIFY_CLOSE);
    d.Connect(first, Peer::Accepts);
    d.Connect(second, Peer::Accepts);
    // Both outcomes are ready together; the first one heard closes the other socket and
    // opens the next, which may well get the closed one's descriptor.
    SocketHandle closed = NO_SOCKET, successor = NO_SOCKET;
    d.during = [&](const Delivery& x) {
        if (x.kind != Kind::Upload || closed != NO_SOCKET) return;
        closed = x.socket == first ? second : first;
        CloseSocketHandle(closed);
        successor = d.OpenStream();
        SelectStreamEvents(successor, a, NOTIFY_CONNECT | NOTIFY_CLOSE | NOTIFY_WRITE);
    };
    d.Settle();
    d.Advance(200);
    ASSERT_NE(closed, NO_SOCKET) << "no connection was reported";
    EXPECT_NE(successor, first);
    EXPECT_NE(successor, second);
    // A notification of the closed socket may still come (on Windows, one posted before
    // the close does), but under its own handle.
    EXPECT_TRUE(UploadEventsOf(d, successor).empty()) << ::testing::PrintToString(Described(d));
    d.during = nullptr;
    CloseSocketHandle(first == closed ? second : first);
    CloseSocketHandle(successor);
}

// --- Readiness.

void OneNotificationPerReadiness(Driver& d) {
    const SocketHandle datagrams = d.OpenDatagram();
    SubscribeDatagrams(datagrams, d.First());
    int read = 0;
    d.during = [&](const Delivery& x) {
        if (x.kind == Kind::Datagram) read += ReadAll(datagrams);
    };
    for (int i = 0; i < 3; ++i) d.PeerSends(datagrams);
    d.Settle();
    d.Advance(200);
    EXPECT_EQ(Described(d), Lines{"A datagram"});
    EXPECT_EQ(read, 3);

    d.PeerSends(datagrams);
    d.Settle();
    d.Advance(200);
    EXPECT_EQ(Described(d), (Lines{"A datagram", "A datagram"}));
    EXPECT_EQ(read, 4);
    d.during = nullptr;
    CloseSocketHandle(datagrams);
}

// --- Timers.

// The tick held back behind waiting messages is delivered by the core's own datagram
// handler; what the platform owes is the order.
void TimersComeAfterTheNotificationsWaitingWithThem(Driver& d) {
    const Window a = d.First();
    const SocketHandle datagrams = d.OpenDatagram();
    const SocketHandle stream = d.OpenStream();
    SubscribeDatagrams(datagrams, a);
    SelectStreamEvents(stream, a, NOTIFY_CONNECT | NOTIFY_CLOSE);
    SetWindowTimer(a, 1, 100);
    d.during = [&](const Delivery& x) {
        if (x.kind == Kind::Datagram) ReadAll(datagrams);
    };
    d.PeerSends(datagrams);
    d.Connect(stream, Peer::Accepts);
    d.Stall(150);
    d.Settle();
    KillWindowTimer(a, 1);
    const Lines lines = Described(d);
    ASSERT_EQ(lines.size(), 3u) << ::testing::PrintToString(lines);
    EXPECT_EQ(Sorted(Lines(lines.begin(), lines.begin() + 2)),
              Sorted(Lines{"A datagram", "A upload " + Named(stream) + " connect"}));
    EXPECT_EQ(lines.back(), "A timer 1 @150");
    d.during = nullptr;
    CloseSocketHandle(datagrams);
    CloseSocketHandle(stream);
}

void SettingARunningTimerRestartsIt(Driver& d) {
    const Window a = d.First();
    SetWindowTimer(a, 1, 100);
    d.Advance(50);
    SetWindowTimer(a, 1, 300);  // the upload watchdog taking the tick's id
    d.Advance(700);
    KillWindowTimer(a, 1);
    EXPECT_EQ(Described(d), (Lines{"A timer 1 @350", "A timer 1 @650"}));
}

// The exchanges and the upload watchdog run on ticks: after the thread was busy elsewhere
// the platform owes one late tick, not a burst of the ones it missed.
void ATimerThatFellBehindFiresOnce(Driver& d) {
    const Window a = d.First();
    SetWindowTimer(a, 1, 100);
    d.Stall(350);
    d.Settle();
    KillWindowTimer(a, 1);
    EXPECT_EQ(Described(d), Lines{"A timer 1 @350"});
}

// --- Two dialogs in one program.

void TwoWindowsTimersOfOneIdAreTwoTimers(Driver& d) {
    const Window a = d.First(), b = d.Second();
    SetWindowTimer(a, 1, 100);
    SetWindowTimer(b, 1, 250);  // restarts nothing of the other window's
    d.Advance(260);
    KillWindowTimer(a, 1);  // kills nothing of the other window's
    d.Advance(250);
    KillWindowTimer(b, 1);
    d.Advance(500);
    EXPECT_EQ(Described(d), (Lines{"A timer 1 @100", "A timer 1 @200", "B timer 1 @250", "B timer 1 @500"}));
}

// One thread serves both dialogs: a timer of one waits for the other's notifications too.
void ATimerWaitsForTheOtherWindowsNotifications(Driver& d) {
    const Window a = d.First(), b = d.Second();
    const SocketHandle datagramsA = d.OpenDatagram(), datagramsB = d.OpenDatagram();
    SubscribeDatagrams(datagramsA, a);
    SubscribeDatagrams(datagramsB, b);
    SetWindowTimer(a, 1, 100);
    d.during = [&](const Delivery& x) {
        if (x.kind == Kind::Datagram) ReadAll(x.window == a ? datagramsA : datagramsB);
    };
    d.PeerSends(datagramsB);
    d.Stall(150);
    d.Settle();
    KillWindowTimer(a, 1);
    EXPECT_EQ(Described(d), (Lines{"B datagram", "A timer 1 @150"}));
    d.during = nullptr;
    CloseSocketHandle(datagramsA);
    CloseSocketHandle(datagramsB);
}

void EachWindowHearsOnlyItsOwnSockets(Driver& d) {
    const Window a = d.First(), b = d.Second();
    const SocketHandle datagramsA = d.OpenDatagram(), datagramsB = d.OpenDatagram();
    const SocketHandle streamA = d.OpenStream(), streamB = d.OpenStream();
    SubscribeDatagrams(datagramsA, a);
    SubscribeDatagrams(datagramsB, b);
    SelectStreamEvents(streamA, a, NOTIFY_CONNECT | NOTIFY_CLOSE);
    SelectStreamEvents(streamB, b, NOTIFY_CONNECT | NOTIFY_CLOSE);
    d.during = [&](const Delivery& x) {
        if (x.kind == Kind::Datagram) ReadAll(x.window == a ? datagramsA : datagramsB);
    };

    d.PeerSends(datagramsB);
    d.Connect(streamB, Peer::Refuses);
    d.Settle();
    d.Advance(100);
    EXPECT_EQ(Sorted(Described(d)), Sorted(Lines{"B datagram", "B upload " + Named(streamB) + REFUSED}));

    // One window's unsubscribing ends nothing of the other's.
    UnsubscribeDatagrams(datagramsA, a);
    d.PeerSends(datagramsA);
    d.PeerSends(datagramsB);
    d.Connect(streamA, Peer::Accepts);
    d.Settle();
    d.Advance(100);
    EXPECT_EQ(Sorted(Described(d)), Sorted(Lines{"B datagram", "B upload " + Named(streamB) + REFUSED, "B datagram",
                                                 "A upload " + Named(streamA) + " connect"}));
    d.during = nullptr;
    for (SocketHandle s : {datagramsA, datagramsB, streamA, streamB}) CloseSocketHandle(s);
}

const char* EventName(unsigned event) {
    switch (event) {
        case NOTIFY_CONNECT:
            return "connect";
        case NOTIFY_WRITE:
            return "write";
        case NOTIFY_CLOSE:
            return "close";
        default:
            return "event?";
    }
}

}  // namespace

void Driver::StartClock() { startMs_ = MillisecondClock(); }

void Driver::Record(Delivery delivery) {
    delivery.atMs = MillisecondClock() - startMs_;
    log_.push_back(delivery);
    if (during) during(delivery);
}

std::string Describe(const Driver& driver, const Delivery& x) {
    std::string line = x.window == driver.First() ? "A" : x.window == driver.Second() ? "B" : "?";
    switch (x.kind) {
        case Delivery::Kind::Timer:
            // Only a timer's moment is a rule; a notification comes when the platform gets to it.
            return line + " timer " + std::to_string(x.timerId) + " @" + std::to_string(x.atMs);
        case Delivery::Kind::Datagram:
            return line + " datagram";
        case Delivery::Kind::Upload:
            line += " upload " + Named(x.socket) + " " + EventName(x.lParam & 0xFFFF);
            if (x.lParam >> 16) line += " error " + std::to_string(x.lParam >> 16);
            return line;
    }
    return line;
}

std::vector<std::string> Described(const Driver& driver) {
    std::vector<std::string> lines;
    for (const Delivery& x : driver.Log()) lines.push_back(Describe(driver, x));
    return lines;
}

const std::vector<Scenario>& Scenarios() {
    static const std::vector<Scenario> table = {
        {"ConnectRefused", "a refused connection is one NOTIFY_CONNECT carrying WSAECONNREFUSED, nothing after it",
         ConnectRefused},
        {"WriteBlockedThenWritable",
         "NOTIFY_WRITE comes once per subscription that asks for it, and only when the socket can take data",
         WriteBlockedThenWritable},
        {"PeerClosesWhileConnecting",
         "a peer that closes while the connection is being made is heard as one NOTIFY_CLOSE, last",
         PeerClosesWhileConnecting},
        {"ANotificationForAClosedSocketIsNeverItsSuccessors",
         "socket handles are not reused, so nothing of a closed socket passes for the next one's",
         ANotificationForAClosedSocketIsNeverItsSuccessors},
        {"OneNotificationPerReadiness", "datagrams that wait together are one notification; reading them ends it",
         OneNotificationPerReadiness},
        {"TimersComeAfterTheNotificationsWaitingWithThem",
         "a due timer is delivered after the socket notifications that wait with it",
         TimersComeAfterTheNotificationsWaitingWithThem},
        {"SettingARunningTimerRestartsIt", "setting a window's running timer again restarts it with the new period",
         SettingARunningTimerRestartsIt},
        {"ATimerThatFellBehindFiresOnce", "a timer that fell behind fires once, not once per period it missed",
         ATimerThatFellBehindFiresOnce},
        {"TwoWindowsTimersOfOneIdAreTwoTimers", "a timer is one per window and id",
         TwoWindowsTimersOfOneIdAreTwoTimers},
        {"ATimerWaitsForTheOtherWindowsNotifications",
         "a due timer of one window is delivered after the notifications waiting for the other",
         ATimerWaitsForTheOtherWindowsNotifications},
        {"EachWindowHearsOnlyItsOwnSockets",
         "a socket's notifications go to the window it was subscribed for, and only its own unsubscribing ends them",
         EachWindowHearsOnlyItsOwnSockets},
    };
    return table;
}

void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.name << ": " << scenario.rule; }

}  // namespace contract
