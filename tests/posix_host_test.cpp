// Tests of the command-line program's host: the POSIX loop's timer rules, delivery order,
// dialogs side by side, poll failures and changes made during a delivery (on socket
// pairs, pipes and a virtual clock, no network), the seam's functions on that loop, the
// outcome families and not-listed reasons, the text conversion, the embedded image and
// the SHA-256 that --version prints of it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "seam/firmware_image.h"
#include "cli/outcomes.h"
#include "cli/interrupts.h"
#include "cli/station_view.h"
#include "hosts/console/session.h"
#include "hosts/posix/event_loop.h"
#include "hosts/posix/posix_host.h"
#include "hosts/posix/terminal_text.h"
#include "registry/catalogue.h"
#include "view/texts.h"
#include "firmware_digest.h"

using posix_host::EventLoop;

namespace {

// A station record as the dialog's front-end API hands it out, and as the program shows it.
cli::StationView ViewOfRecord(const StationRecord& r) { return cli::ViewOf(front_end::FoundOf(r).station()); }

// A loop on a virtual clock with two dialogs: a turn that would wait lets the time pass
// instead. The first dialog's deliveries are logged as they are, the second's with "B ".
struct VirtualLoop {
    std::uint64_t now = 1000;
    std::vector<std::string> log;
    int firstDialog = 0, secondDialog = 0;
    const Window a = &firstDialog, b = &secondDialog;
    std::function<int(pollfd*, nfds_t, int)> poll = [this](pollfd* fds, nfds_t n, int timeoutMs) {
        const int ready = ::poll(fds, n, 0);
        if (ready == 0 && timeoutMs > 0) now += static_cast<std::uint64_t>(timeoutMs);
        return ready;
    };
    EventLoop loop{[this] { return now; },
                   [this](pollfd* fds, nfds_t n, int timeoutMs) { return poll(fds, n, timeoutMs); }};

    VirtualLoop() {
        Listen(a, "");
        Listen(b, "B ");
    }
    void Listen(Window window, const std::string& prefix) {
        loop.SetSink(window, {[this, prefix](unsigned id) {
                                  log.push_back(prefix + "timer " + std::to_string(id) + " @" + std::to_string(now));
                              },
                              [this, prefix] { log.push_back(prefix + "datagram"); },
                              [this, prefix](SocketHandle, std::uint32_t l) {
                                  log.push_back(prefix + "upload " + std::to_string(l));
                              }});
    }
    void Turns(int n) {
        for (int i = 0; i < n; ++i) loop.RunOnce();
    }
};

// A connected pair of descriptors; the first goes to the loop, the second plays the peer.
struct Pair {
    int fds[2] = {-1, -1};
    explicit Pair(int type) { EXPECT_EQ(socketpair(AF_UNIX, type | SOCK_NONBLOCK, 0, fds), 0); }
    ~Pair() {
        if (fds[1] >= 0) close(fds[1]);
    }
    void ClosePeer() {
        close(fds[1]);
        fds[1] = -1;
    }
};

// The front end's kind of input: a pipe, readable once written to.
struct Pipe {
    int fds[2] = {-1, -1};
    Pipe() { EXPECT_EQ(pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0); }
    ~Pipe() {
        for (int fd : fds)
            if (fd >= 0) close(fd);
    }
    void Write() { EXPECT_EQ(write(fds[1], "x", 1), 1); }
    int ReadEnd() const { return fds[0]; }
    void CloseReadEnd() {
        close(fds[0]);
        fds[0] = -1;
    }
};

std::string Upload(unsigned event, std::uint32_t error = 0) { return "upload " + std::to_string(event | (error << 16)); }

// Puts loop in the seam's place for the test's length.
struct SeamOn {
    explicit SeamOn(EventLoop& loop) { posix_host::UseHostLoop(&loop); }
    ~SeamOn() { posix_host::UseHostLoop(nullptr); }
};

}  // namespace

// --- Timers: one per window and id, as on a window; the tick and the upload watchdog
// share id 1.

TEST(PosixLoopTimers, SettingARunningIdRestartsItWithTheNewPeriod) {
    VirtualLoop v;
    EXPECT_EQ(v.loop.SetTimer(v.a, 1, 100), 1u);
    v.now += 50;
    v.loop.SetTimer(v.a, 1, 300);  // the watchdog taking the tick's id
    v.Turns(2);
    EXPECT_EQ(v.log, (std::vector<std::string>{"timer 1 @1350", "timer 1 @1650"}));
}

TEST(PosixLoopTimers, AKilledTimerNeverFiresAndTheLoopRunsDry) {
    VirtualLoop v;
    v.loop.SetTimer(v.a, 1, 100);
    v.loop.KillTimer(v.a, 1);
    EXPECT_FALSE(v.loop.RunOnce());
    EXPECT_EQ(v.loop.PollError(), 0);
    EXPECT_TRUE(v.log.empty());
}

TEST(PosixLoopTimers, ATimerThatFellBehindFiresOnceAndThenAWholePeriodLater) {
    VirtualLoop v;
    v.loop.SetTimer(v.a, 1, 100);
    v.now += 1000;  // the thread was held up for ten periods
    v.Turns(2);
    EXPECT_EQ(v.log, (std::vector<std::string>{"timer 1 @2000", "timer 1 @2100"}));
}

TEST(PosixLoopTimers, TimersDueTogetherFireInTheOrderTheyFellDueThenTheOrderSet) {
    VirtualLoop v;
    v.loop.SetTimer(v.b, 3, 150);
    v.loop.SetTimer(v.a, 2, 100);
    v.loop.SetTimer(v.a, 1, 150);
    v.now += 200;
    v.Turns(1);
    EXPECT_EQ(v.log, (std::vector<std::string>{"timer 2 @1200", "B timer 3 @1200", "timer 1 @1200"}));
}

TEST(PosixLoopTimers, AHandlerThatKillsTheOtherDueTimerStopsItThisTurn) {
    VirtualLoop v;
    v.loop.SetSink(v.a, {[&](unsigned id) {
                             v.log.push_back("timer " + std::to_string(id));
                             v.loop.KillTimer(v.a, 2);
                         },
                         nullptr, nullptr});
    v.loop.SetTimer(v.a, 1, 100);
    v.loop.SetTimer(v.a, 2, 100);
    v.now += 100;
    v.Turns(1);
    EXPECT_EQ(v.log, (std::vector<std::string>{"timer 1"}));
}

// --- Order within a turn: upload notifications, then datagrams, then timers.

TEST(PosixLoopOrder, UploadThenDatagramThenTimer) {
    VirtualLoop v;
    Pair datagrams(SOCK_DGRAM), stream(SOCK_STREAM);
    const SocketHandle d = v.loop.AddSocket(datagrams.fds[0]);
    const SocketHandle s = v.loop.AddSocket(stream.fds[0]);
    v.loop.SubscribeDatagrams(d, v.a);
    v.loop.StreamConnectStarted(s, 0, false);
    v.loop.SelectStreamEvents(s, v.a, NOTIFY_CONNECT | NOTIFY_CLOSE);
    ASSERT_EQ(write(datagrams.fds[1], "x", 1), 1);
    v.loop.SetTimer(v.a, 1, 100);
    v.now += 100;
    v.Turns(1);
    EXPECT_EQ(v.log, (std::vector<std::string>{Upload(NOTIFY_CONNECT), "datagram", "timer 1 @1100"}));
}

TEST(PosixLoopOrder, DatagramsKeepComingOneATurnWithoutHoldingTheTimerBack) {
    VirtualLoop v;
    Pair datagrams(SOCK_DGRAM);
    const SocketHandle d = v.loop.AddSocket(datagrams.fds[0]);
    v.loop.SubscribeDatagrams(d, v.a);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(write(datagrams.fds[1], "x", 1), 1);
    v.loop.SetTimer(v.a, 1, 100);
    v.now += 100;
    // Nobody reads: readiness stays, and every turn still ends with the due timer.
    v.Turns(2);
    EXPECT_EQ(v.log, (std::vector<std::string>{"datagram", "timer 1 @1100", "datagram"}));
}

// --- The upload socket's notifications, as WSAAsyncSelect gives them.

TEST(PosixLoopUpload, WriteReadyOnlyOncePerSubscription) {
    VirtualLoop v;
    Pair stream(SOCK_STREAM);
    const SocketHandle s = v.loop.AddSocket(stream.fds[0]);
    v.loop.StreamConnectStarted(s, 0, false);
    v.loop.SelectStreamEvents(s, v.a, NOTIFY_CONNECT | NOTIFY_CLOSE);
    v.Turns(1);
    v.loop.SelectStreamEvents(s, v.a, NOTIFY_WRITE | NOTIFY_CLOSE);
    v.Turns(3);
    v.loop.SelectStreamEvents(s, v.a, NOTIFY_WRITE | NOTIFY_CLOSE);  // renewed before the next chunk
    v.Turns(1);
    EXPECT_EQ(v.log, (std::vector<std::string>{Upload(NOTIFY_CONNECT), Upload(NOTIFY_WRITE), Upload(NOTIFY_WRITE)}));
}

TEST(PosixLoopUpload, PeerCloseIsReportedOnceAndOnlyWhileAskedFor) {
    struct Case {
        unsigned mask;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {NOTIFY_WRITE | NOTIFY_CLOSE, {"close"}},  // and no write-ready after it
        {0, {}},                                   // a user abort stops every notification
    };
    for (const Case& c : cases) {
        VirtualLoop v;
        Pair stream(SOCK_STREAM);
        const SocketHandle s = v.loop.AddSocket(stream.fds[0]);
        v.loop.StreamConnectStarted(s, 0, false);
        v.Turns(1);
        // Fill the connection so that only the close can be reported.
        const std::vector<char> block(4096, 'x');
        while (send(stream.fds[0], block.data(), block.size(), MSG_DONTWAIT) > 0) {
        }
        v.loop.SelectStreamEvents(s, v.a, c.mask);
        stream.ClosePeer();
        v.loop.SetTimer(v.a, 9, 1000);  // keeps the loop turning
        std::vector<std::string> uploads;
        // The peer left unread data behind, so the close is a reset: any error will do.
        v.loop.SetSink(v.a, {nullptr, nullptr, [&](SocketHandle, std::uint32_t l) {
                                 uploads.push_back((l & 0xFFFF) == NOTIFY_CLOSE ? "close" : std::to_string(l));
                             }});
        v.Turns(3);
        EXPECT_EQ(uploads, c.expected) << "mask " << c.mask;
    }
}

TEST(PosixLoopUpload, AnImmediateRefusalArrivesAsAConnectNotificationWithWinsocksError) {
    VirtualLoop v;
    Pair stream(SOCK_STREAM);
    const SocketHandle s = v.loop.AddSocket(stream.fds[0]);
    v.loop.SelectStreamEvents(s, v.a, NOTIFY_CONNECT | NOTIFY_CLOSE);
    v.loop.StreamConnectStarted(s, ECONNREFUSED, false);
    v.Turns(1);
    EXPECT_EQ(v.log, (std::vector<std::string>{Upload(NOTIFY_CONNECT, 10061)}));
}

TEST(PosixLoopUpload, AClosedSocketIsSilentAndItsHandleIsNeverReused) {
    VirtualLoop v;
    Pair first(SOCK_STREAM), second(SOCK_STREAM);
    const SocketHandle a = v.loop.AddSocket(first.fds[0]);
    v.loop.StreamConnectStarted(a, 0, false);
    v.loop.SelectStreamEvents(a, v.a, NOTIFY_CONNECT);
    v.loop.CloseSocket(a);
    const SocketHandle b = v.loop.AddSocket(second.fds[0]);
    EXPECT_NE(a, b);
    EXPECT_EQ(v.loop.DescriptorOf(a), -1);
    EXPECT_FALSE(v.loop.RunOnce());
    EXPECT_TRUE(v.log.empty());
}

// --- Dialogs side by side: what one sets up, removes or is refused is its own.

TEST(PosixLoopWindows, RemovingAWindowEndsItsTimersAndSubscriptionsAndNothingOfTheOthers) {
    VirtualLoop v;
    Pair datagramsA(SOCK_DGRAM), datagramsB(SOCK_DGRAM), streamA(SOCK_STREAM);
    const SocketHandle da = v.loop.AddSocket(datagramsA.fds[0]);
    const SocketHandle db = v.loop.AddSocket(datagramsB.fds[0]);
    const SocketHandle sa = v.loop.AddSocket(streamA.fds[0]);
    v.loop.SubscribeDatagrams(da, v.a);
    v.loop.SubscribeDatagrams(db, v.b);
    v.loop.StreamConnectStarted(sa, 0, false);
    v.Turns(1);  // connected, nobody told
    v.loop.SelectStreamEvents(sa, v.a, NOTIFY_WRITE | NOTIFY_CLOSE);
    v.loop.SetTimer(v.a, 1, 100);
    v.loop.SetTimer(v.b, 1, 100);

    v.loop.RemoveWindow(v.a);
    EXPECT_FALSE(v.loop.TimerRuns(v.a, 1));
    EXPECT_TRUE(v.loop.TimerRuns(v.b, 1));
    EXPECT_NE(v.loop.DescriptorOf(da), -1) << "the dialog's own code closes its sockets";
    ASSERT_EQ(write(datagramsA.fds[1], "x", 1), 1);
    ASSERT_EQ(write(datagramsB.fds[1], "x", 1), 1);
    v.now += 100;
    v.Turns(1);
    EXPECT_EQ(v.log, (std::vector<std::string>{"B datagram", "B timer 1 @1100"}));

    // With the other dialog gone too, nothing keeps the loop turning.
    v.loop.RemoveWindow(v.b);
    EXPECT_FALSE(v.loop.RunOnce());
}

TEST(PosixLoopWindows, ADialogRemovedByItsOwnHandlerHearsNothingMoreThatTurn) {
    VirtualLoop v;
    const auto seen = std::make_shared<std::vector<std::string>>();
    v.loop.SetSink(v.a, {[&v, seen, name = std::string("first dialog's timer")](unsigned id) {
                             v.loop.RemoveWindow(v.a);  // the sink running now goes with it
                             seen->push_back(name + " " + std::to_string(id));
                         },
                         nullptr, nullptr});
    v.loop.SetTimer(v.a, 1, 100);
    v.loop.SetTimer(v.a, 2, 100);
    v.loop.SetTimer(v.b, 1, 100);
    v.now += 100;
    v.Turns(2);
    EXPECT_EQ(*seen, std::vector<std::string>{"first dialog's timer 1"});
    EXPECT_EQ(v.log, (std::vector<std::string>{"B timer 1 @1100", "B timer 1 @1200"}));
}

TEST(PosixLoopWindows, SocketsOpenedWhileADialogIsServedAreItsUntilASubscriptionSaysOtherwise) {
    VirtualLoop v;
    Pair first(SOCK_DGRAM), second(SOCK_DGRAM), third(SOCK_DGRAM);
    SocketHandle duringTimer = NO_SOCKET;
    v.loop.SetSink(v.b, {[&](unsigned) { duringTimer = v.loop.AddSocket(first.fds[0]); }, nullptr, nullptr});
    v.loop.SetTimer(v.b, 1, 100);
    v.Turns(1);
    v.loop.KillTimer(v.b, 1);
    EXPECT_EQ(v.loop.WindowOf(duringTimer), v.b);

    SocketHandle served = NO_SOCKET;
    {
        EventLoop::Serving serving(v.loop, v.a);  // as the front end around MainDialogInit
        served = v.loop.AddSocket(second.fds[0]);
    }
    EXPECT_EQ(v.loop.WindowOf(served), v.a);
    const SocketHandle unserved = v.loop.AddSocket(third.fds[0]);
    EXPECT_EQ(v.loop.WindowOf(unserved), nullptr);
    v.loop.SubscribeDatagrams(unserved, v.b);
    EXPECT_EQ(v.loop.WindowOf(unserved), v.b);
}

// A refusal is reported to the dialog whose socket met it. The refusals come from
// addresses of the wrong family on local pairs (EINVAL): nothing leaves the machine.
TEST(PosixSeam, EachDialogHearsOnlyItsOwnNetworkProblem) {
    VirtualLoop v;
    SeamOn seam(v.loop);
    Pair first(SOCK_DGRAM), second(SOCK_DGRAM);
    SocketHandle socketA = NO_SOCKET;
    {
        EventLoop::Serving serving(v.loop, v.a);
        socketA = v.loop.AddSocket(first.fds[0]);
    }
    const SocketHandle socketB = v.loop.AddSocket(second.fds[0]);
    SubscribeDatagrams(socketB, v.b);

    EXPECT_EQ(BindToAnyPort(socketA), 0);
    const std::uint8_t request[4] = {1, 2, 3, 4};
    SendDatagramTo(socketB, request, sizeof request, 0xC0000202, 22359);
    SendDatagramTo(socketA, request, sizeof request, 0xC0000202, 22359);  // not A's first

    EXPECT_EQ(posix_host::NetworkProblem(v.a).rfind("cannot bind the datagram socket: ", 0), 0u)
        << posix_host::NetworkProblem(v.a);
    EXPECT_EQ(posix_host::NetworkProblem(v.b).rfind("cannot send to the station: ", 0), 0u)
        << posix_host::NetworkProblem(v.b);
    EXPECT_FALSE(posix_host::NetworkProblemIsPermission(v.b));
    EXPECT_EQ(posix_host::NetworkProblem(), posix_host::NetworkProblem(v.a)) << "the program's first";
    posix_host::ForgetNetworkProblem(v.a);
    EXPECT_EQ(posix_host::NetworkProblem(v.a), "");
    EXPECT_NE(posix_host::NetworkProblem(v.b), "");
}

// The core reads its clock and sets its timers through the seam: on a loop with a
// virtual clock it runs in that loop's time, per window.
TEST(PosixSeam, MillisecondClockAndWindowTimersAreTheLoops) {
    VirtualLoop v;
    SeamOn seam(v.loop);
    v.now = (std::uint64_t{1} << 32) + 5;
    EXPECT_EQ(MillisecondClock(), 5u) << "wraps as GetTickCount";

    std::vector<std::uint32_t> readInHandler;
    v.loop.SetSink(v.a, {[&](unsigned) { readInHandler.push_back(MillisecondClock()); }, nullptr, nullptr});
    EXPECT_EQ(SetWindowTimer(v.a, 7, 250), 7u);
    EXPECT_TRUE(v.loop.TimerRuns(v.a, 7));
    EXPECT_FALSE(v.loop.TimerRuns(v.b, 7));
    KillWindowTimer(v.b, 7);  // another dialog's timer of the same id
    v.Turns(2);
    KillWindowTimer(v.a, 7);
    EXPECT_FALSE(v.loop.TimerRuns(v.a, 7));
    EXPECT_EQ(readInHandler, (std::vector<std::uint32_t>{255, 505}));
}

// --- poll() itself failing: only a signal lets the loop go on.

TEST(PosixLoopPoll, AFailureOtherThanASignalEndsTheRunWithItsError) {
    struct Case {
        int error;
        bool runs;      // RunOnce's answer
        int pollError;  // what the caller learns
        std::vector<std::string> delivered;
    };
    const Case cases[] = {
        {EINTR, true, 0, {"timer 1 @1100"}},  // the due timer still comes this turn
        {ENOMEM, false, ENOMEM, {}},
        {EINVAL, false, EINVAL, {}},
    };
    for (const Case& c : cases) {
        VirtualLoop v;
        int polls = 0;
        // Five failures at most, so that a loop that asks again ends all the same.
        v.poll = [&](pollfd*, nfds_t, int) {
            if (++polls > 5) return 0;
            errno = c.error;
            return -1;
        };
        v.loop.SetTimer(v.a, 1, 100);
        v.now += 100;
        EXPECT_EQ(v.loop.RunOnce(), c.runs) << std::strerror(c.error);
        EXPECT_EQ(v.loop.PollError(), c.pollError) << std::strerror(c.error);
        EXPECT_EQ(v.log, c.delivered) << std::strerror(c.error);
        if (c.error == EINTR) continue;
        // A run ends at once rather than asking again and again.
        polls = 0;
        EXPECT_FALSE(v.loop.RunUntil([] { return true; }));
        EXPECT_EQ(polls, 1);
        EXPECT_EQ(v.loop.PollError(), c.pollError);
    }
}

// --- What a delivery may change while its turn goes on.

// Two inputs ready in the same turn; the first one's callback changes the watches.
TEST(PosixLoopDispatch, InputsWatchedUnwatchedOrClosedDuringATurnAreSafe) {
    struct Fixture {
        VirtualLoop v;
        Pipe first, second;
        std::vector<std::unique_ptr<Pipe>> more;
        std::vector<std::string> heard;
        void Watch(Pipe& pipe, const std::string& name) {
            v.loop.WatchInput(pipe.ReadEnd(), [this, &pipe, name] {
                char scratch[8];
                while (read(pipe.ReadEnd(), scratch, sizeof scratch) > 0) {
                }
                heard.push_back(name);
            });
        }
    };
    struct Case {
        const char* what;
        std::function<void(Fixture&)> duringFirst;
        std::vector<std::string> heard;  // over two turns, both inputs written before each
    };
    const Case cases[] = {
        {"nothing", [](Fixture&) {}, {"first", "second", "first", "second"}},
        {"unwatches itself",
         [](Fixture& f) { f.v.loop.UnwatchInput(f.first.ReadEnd()); },
         {"first", "second", "second"}},
        {"unwatches the other", [](Fixture& f) { f.v.loop.UnwatchInput(f.second.ReadEnd()); }, {"first", "first"}},
        {"watches many more, all ready",
         [](Fixture& f) {
             if (!f.more.empty()) return;
             for (int i = 0; i < 64; ++i) {
                 f.more.push_back(std::make_unique<Pipe>());
                 f.more.back()->Write();
                 f.Watch(*f.more.back(), i == 0 ? "new" : "other new");
             }
         },
         {"first", "second", "first", "second", "new"}},  // the new ones are for the next turn
        {"closes the other and a new input takes its descriptor",
         [](Fixture& f) {
             if (!f.more.empty()) return;
             f.v.loop.UnwatchInput(f.second.ReadEnd());
             f.second.CloseReadEnd();
             f.more.push_back(std::make_unique<Pipe>());  // most likely the same number
             f.Watch(*f.more.back(), "new");              // not ready: the poll's news was not about it
         },
         {"first", "first"}},
        {"closes the other without unwatching it",
         [](Fixture& f) {
             if (f.second.ReadEnd() >= 0) f.second.CloseReadEnd();
         },
         {"first", "second", "first"}},  // then dropped, instead of a turn that never waits again
    };
    for (const Case& c : cases) {
        Fixture f;
        f.Watch(f.second, "second");
        f.v.loop.WatchInput(f.first.ReadEnd(), [&f, &c] {
            char scratch[8];
            while (read(f.first.ReadEnd(), scratch, sizeof scratch) > 0) {
            }
            c.duringFirst(f);
            f.heard.push_back("first");  // after the change: the callback may have unwatched itself
        });
        f.v.loop.SetTimer(f.v.a, 9, 1000);  // keeps the loop turning
        for (int turn = 0; turn < 2; ++turn) {
            f.first.Write();
            if (f.second.ReadEnd() >= 0) f.second.Write();  // a pipe without a reader would raise SIGPIPE
            f.v.loop.RunOnce(nullptr, 0);
        }
        // "other new" inputs: only the first of them is logged, to keep the list short.
        std::vector<std::string> heard;
        for (const std::string& h : f.heard)
            if (h != "other new") heard.push_back(h);
        EXPECT_EQ(heard, c.heard) << c.what;
        // Time passes again: no input is ready for good.
        f.v.Turns(1);
        EXPECT_EQ(f.v.log, std::vector<std::string>{"timer 9 @2000"}) << c.what;
    }
}

// An upload notification whose handler changes what the rest of the turn had found.
TEST(PosixLoopDispatch, SocketsAndTimersChangedByAnUploadHandlerAreSeenAtOnce) {
    struct Fixture {
        VirtualLoop v;
        Pair datagrams{SOCK_DGRAM}, stream{SOCK_STREAM}, other{SOCK_STREAM};
        SocketHandle d = NO_SOCKET, s = NO_SOCKET, o = NO_SOCKET;
    };
    struct Case {
        const char* what;
        std::function<void(Fixture&)> duringConnect;
        std::vector<std::string> delivered;
    };
    const Case cases[] = {
        {"nothing", [](Fixture&) {}, {"connect", "connect other", "datagram", "timer 1"}},
        {"unsubscribes the datagrams",
         [](Fixture& f) { f.v.loop.UnsubscribeDatagrams(f.d); },
         {"connect", "connect other", "timer 1"}},
        {"closes the datagram socket",
         [](Fixture& f) { f.v.loop.CloseSocket(f.d); },
         {"connect", "connect other", "timer 1"}},
        {"closes the other stream", [](Fixture& f) { f.v.loop.CloseSocket(f.o); }, {"connect", "datagram", "timer 1"}},
        {"closes the other stream and opens one on its descriptor",
         [](Fixture& f) {
             f.v.loop.CloseSocket(f.o);
             int fds[2];
             ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds), 0);
             close(f.other.fds[1]);
             f.other.fds[1] = fds[1];
             // Under way, so that what the poll saw of the old descriptor would complete it.
             const SocketHandle successor = f.v.loop.AddSocket(fds[0]);
             f.v.loop.StreamConnectStarted(successor, 0, true);
             f.v.loop.SelectStreamEvents(successor, f.v.a, NOTIFY_CONNECT | NOTIFY_WRITE | NOTIFY_CLOSE);
         },
         {"connect", "datagram", "timer 1"}},
        {"kills the due timer",
         [](Fixture& f) { f.v.loop.KillTimer(f.v.a, 1); },
         {"connect", "connect other", "datagram"}},
        {"sets the due timer again",
         [](Fixture& f) { f.v.loop.SetTimer(f.v.a, 1, 100); },
         {"connect", "connect other", "datagram"}},
        {"removes its dialog", [](Fixture& f) { f.v.loop.RemoveWindow(f.v.a); }, {"connect"}},
    };
    for (const Case& c : cases) {
        Fixture f;
        f.d = f.v.loop.AddSocket(f.datagrams.fds[0]);
        f.s = f.v.loop.AddSocket(f.stream.fds[0]);
        f.o = f.v.loop.AddSocket(f.other.fds[0]);
        f.v.loop.SubscribeDatagrams(f.d, f.v.a);
        for (SocketHandle s : {f.s, f.o}) {
            f.v.loop.StreamConnectStarted(s, 0, false);
            f.v.loop.SelectStreamEvents(s, f.v.a, NOTIFY_CONNECT | NOTIFY_CLOSE);
        }
        std::vector<std::string> delivered;
        f.v.loop.SetSink(f.v.a, {[&](unsigned id) { delivered.push_back("timer " + std::to_string(id)); },
                                 [&] { delivered.push_back("datagram"); },
                                 [&](SocketHandle socket, std::uint32_t) {
                                     if (socket != f.s) {
                                         delivered.push_back(socket == f.o ? "connect other" : "connect successor");
                                         return;
                                     }
                                     delivered.push_back("connect");
                                     c.duringConnect(f);
                                 }});
        ASSERT_EQ(write(f.datagrams.fds[1], "x", 1), 1);
        f.v.loop.SetTimer(f.v.a, 1, 100);
        f.v.now += 100;
        f.v.loop.RunOnce();
        EXPECT_EQ(delivered, c.delivered) << c.what;
    }
}

// --- The program's signals: a terminal closing or a service manager stopping the
// program is a request to stop, as Ctrl-C is, not a death in mid-upload.

TEST(InterruptHandlingDeathTest, TerminationAndHangUpTakeCtrlCsRoute) {
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
        EXPECT_EXIT(
            {
                cli::InstallInterruptHandling();
                raise(signalNumber);
                std::_Exit(cli::Interrupted() ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "")
            << strsignal(signalNumber);
    }
}

// --- Exit statuses that scripts rely on, by the outcome the core records.

TEST(Outcomes, ExitStatusesAreTheDocumentedOnes) {
    const struct {
        UpdateOutcome outcome;
        int exitStatus;
        const char* key;
    } cases[] = {
        {OUTCOME_UPDATED, 0, "updated"},
        {OUTCOME_WRONG_PASSWORD, 10, "wrong-password"},
        {OUTCOME_REFUSED, 11, "refused"},
        {OUTCOME_NOT_ELIGIBLE, 11, "not-eligible"},
        {OUTCOME_BUSY, 12, "busy-updating"},
        {OUTCOME_UNREACHABLE, 13, "unreachable"},
        {OUTCOME_UPLOAD_FAILED, 14, "upload-failed"},
        {OUTCOME_NOT_RESTARTED, 15, "not-restarted"},
        {OUTCOME_OLD_IDENTITY, 16, "old-identity"},
        {OUTCOME_CANCELLED_AFTER_ACCEPT, 17, "accepted-restart-not-confirmed"},
        {OUTCOME_DECLINED, 5, "declined"},
        {OUTCOME_CANCELLED_BEFORE_UPLOAD, 130, "interrupted"},
        {OUTCOME_CANCELLED_DURING_UPLOAD, 130, "upload-cancelled"},
        {OUTCOME_NONE, 1, "unknown"},  // a procedure still running is no outcome
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cli::ExitStatusOf(c.outcome), c.exitStatus) << c.key;
        EXPECT_STREQ(cli::OutcomeKey(c.outcome), c.key);
    }
}

// --- Why a station that answered is not listed: the listing rule's reason, in words.

TEST(NotListed, ReasonsFollowTheListingRule) {
    static const CatalogueEntry moduleRow[] = {{"KVZ-3170 ", 52, "KVZ-3170 2.03", "2.03", 0x10005, 0x0203, 0}};
    const FirmwareCatalogue builtIn = BuiltInCatalogue();
    const FirmwareCatalogue module = {moduleRow, 1};
    struct Case {
        const char* identity;
        std::uint16_t model;
        std::uint32_t flags;
        std::uint32_t otherAddress;
        bool moduleCatalogue;
        const char* key;
        int exitStatus;
    };
    const Case cases[] = {
        {"KVZ-3170 2.02", 52, SF_UPDATABLE, 0xC000020C, false, "duplicate-station-id", 11},
        {"KVZ-3170 2.02", 53, SF_UPDATABLE, 0, false, "other-model", 11},
        {"KVZ-3170 2.02", 0, 0, 0, false, "no-catalogue-row", 11},  // a reply too old to carry a model code
        {"KVZ-9000 1.00", 52, SF_UPDATABLE, 0, false, "no-catalogue-row", 11},
        {"KVZ-3170 2.02", 52, SF_UPDATING, 0, false, "updating", 12},
        {"KVZ-3170 2.02", 52, 0, 0, false, "not-updatable", 11},
        {"KVZ-3170 2.02", 52, SF_UPDATABLE, 0, true, "module-needs-extended-request", 11},
        {"KVZ-3170 2.02", 52, SF_UPDATABLE | SF_EXTENDED_REQUEST, 0, true, "no-module", 11},
    };
    for (const Case& c : cases) {
        const FirmwareCatalogue& catalogue = c.moduleCatalogue ? module : builtIn;
        StationRecord station{};
        std::strcpy(station.identity, c.identity);
        station.modelCode = c.model;
        station.flags = c.flags;
        station.ipAddress = 0xC000020B;
        station.otherIpAddress = c.otherAddress;
        const Eligibility eligibility = StationEligibility(catalogue, station);
        EXPECT_NE(eligibility, ELIGIBLE) << c.identity;
        const int imageModel = ModelOfRowNaming(catalogue, station.identity);
        EXPECT_STREQ(cli::WhyNotEligible(eligibility, ViewOfRecord(station), imageModel).key, c.key)
            << c.identity << " model " << c.model << " flags " << c.flags;
        EXPECT_EQ(cli::ExitStatusOf(eligibility), c.exitStatus) << c.key;
    }
    StationRecord twin{};
    twin.ipAddress = 0xC000020B;
    twin.otherIpAddress = 0xC000020C;
    EXPECT_NE(cli::WhyNotEligible(NOT_ELIGIBLE_DUPLICATE_STATION_ID, ViewOfRecord(twin), -1)
                  .explanation.find("192.0.2.11 and 192.0.2.12"),
              std::string::npos);
}

// --- The JSON schema names every key the program can write.

TEST(JsonSchema, NamesEveryOutcomeAndReason) {
    std::ifstream file(JSON_SCHEMA_PATH);
    ASSERT_TRUE(file) << JSON_SCHEMA_PATH;
    const nlohmann::json schema = nlohmann::json::parse(file);
    const auto& outcomes = schema["$defs"]["outcome"]["enum"];
    const auto& reasons = schema["$defs"]["notListedReason"]["enum"];
    auto has = [](const nlohmann::json& list, const std::string& key) {
        return std::find(list.begin(), list.end(), key) != list.end();
    };
    for (int o = OUTCOME_NONE; o <= OUTCOME_OLD_IDENTITY; ++o)
        EXPECT_TRUE(has(outcomes, cli::OutcomeKey(static_cast<UpdateOutcome>(o))))
            << cli::OutcomeKey(static_cast<UpdateOutcome>(o));
    for (int e = NOT_ELIGIBLE_DUPLICATE_STATION_ID; e <= NOT_ELIGIBLE_NO_MODULE; ++e) {
        const char* key = cli::WhyNotEligible(static_cast<Eligibility>(e), cli::StationView(), -1).key;
        EXPECT_TRUE(has(reasons, key)) << key;
    }
}

// --- The terminal's edge.

namespace {

std::string Loaded(TextId id) {
    char text[1024];
    LoadText(id, text, sizeof text);
    return text;
}

}  // namespace

TEST(TerminalText, CodePage932ToUtf8AndBack) {
    EXPECT_EQ(posix_host::Cp932ToUtf8(Loaded(TEXT_UPDATED)), "ファームウェアは正常に更新されました。");
    std::string cp932;
    ASSERT_TRUE(posix_host::TerminalToCp932("ﾊﾟｽ", cp932) || posix_host::TerminalCharset() != "UTF-8");
    // A byte that starts no code page 932 character is shown, not dropped with the rest.
    EXPECT_EQ(posix_host::Cp932ToUtf8(std::string("A\xA0" "B", 3)), "A?B");
}

// --- The image: the count and the bytes of the file the Windows build embeds.

TEST(EmbeddedImage, IsTheBuildsImageByteForByte) {
    std::ifstream file(FIRMWARE_IMAGE_FILE_PATH, std::ios::binary);
    ASSERT_TRUE(file) << FIRMWARE_IMAGE_FILE_PATH;
    const std::vector<char> expected((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const FirmwareImage image = LoadFirmwareImage();
    ASSERT_EQ(image.count, expected.size());
    EXPECT_EQ(std::memcmp(image.bytes, expected.data(), expected.size()), 0);
}

// --- The image's SHA-256 that --version prints, computed by the build: it must be what
// sha256sum reads in the very file, so a digest left behind by a changed image shows.

TEST(EmbeddedImage, DigestIsTheImagesSha256) {
    const std::string command = std::string("sha256sum '") + FIRMWARE_IMAGE_FILE_PATH + "'";
    std::FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[256] = {};
    const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
    ASSERT_EQ(pclose(pipe), 0) << command;
    ASSERT_TRUE(read) << command;
    EXPECT_EQ(std::string(line).substr(0, std::string(line).find(' ')), FIRMWARE_IMAGE_SHA256);
}
