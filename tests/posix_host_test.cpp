// Tests of the command-line program's host: the POSIX loop's timer rules and delivery
// order (on socket pairs and a virtual clock, no network), the outcome families and
// not-listed reasons, the text conversion and the embedded image.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/firmware_image.h"
#include "cli/outcomes.h"
#include "platform/posix/event_loop.h"
#include "platform/posix/terminal_text.h"
#include "registry/catalogue.h"
#include "ui/texts.h"

using posix_host::EventLoop;

namespace {

// A loop on a virtual clock: a turn that would wait lets the time pass instead.
struct VirtualLoop {
    std::uint64_t now = 1000;
    std::vector<std::string> log;
    EventLoop loop{[this] { return now; },
                   [this](pollfd* fds, nfds_t n, int timeoutMs) {
                       const int ready = ::poll(fds, n, 0);
                       if (ready == 0 && timeoutMs > 0) now += static_cast<std::uint64_t>(timeoutMs);
                       return ready;
                   }};
    VirtualLoop() {
        loop.SetSink({[this](unsigned id) { log.push_back("timer " + std::to_string(id) + " @" + std::to_string(now)); },
                      [this] { log.push_back("datagram"); },
                      [this](SocketHandle, std::uint32_t l) { log.push_back("upload " + std::to_string(l)); }});
    }
    void Turns(int n) {
        for (int i = 0; i < n; ++i) loop.RunOnce();
    }
};

// A connected pair of descriptors; the first goes to the loop, the second plays the peer.
struct Pair {
    int fds[2] = {-1, -1};
    explicit Pair(int type) { EXPECT_EQ(socketpair(AF_UNIX, type, 0, fds), 0); }
    ~Pair() {
        if (fds[1] >= 0) close(fds[1]);
    }
    void ClosePeer() {
        close(fds[1]);
        fds[1] = -1;
    }
};

std::string Upload(unsigned event, std::uint32_t error = 0) { return "upload " + std::to_string(event | (error << 16)); }

}  // namespace

// --- Timers: one per id, as on a window; the tick and the upload watchdog share id 1.

TEST(PosixLoopTimers, SettingARunningIdRestartsItWithTheNewPeriod) {
    VirtualLoop v;
    EXPECT_EQ(v.loop.SetTimer(1, 100), 1u);
    v.now += 50;
    v.loop.SetTimer(1, 300);  // the watchdog taking the tick's id
    v.Turns(2);
    EXPECT_EQ(v.log, (std::vector<std::string>{"timer 1 @1350", "timer 1 @1650"}));
}

TEST(PosixLoopTimers, AKilledTimerNeverFiresAndTheLoopRunsDry) {
    VirtualLoop v;
    v.loop.SetTimer(1, 100);
    v.loop.KillTimer(1);
    EXPECT_FALSE(v.loop.RunOnce());
    EXPECT_TRUE(v.log.empty());
}

TEST(PosixLoopTimers, ATimerThatFellBehindFiresOnceAndThenAWholePeriodLater) {
    VirtualLoop v;
    v.loop.SetTimer(1, 100);
    v.now += 1000;  // the thread was held up for ten periods
    v.Turns(2);
    EXPECT_EQ(v.log, (std::vector<std::string>{"timer 1 @2000", "timer 1 @2100"}));
}

TEST(PosixLoopTimers, TimersDueTogetherFireInTheOrderTheyFellDue) {
    VirtualLoop v;
    v.loop.SetTimer(2, 100);
    v.loop.SetTimer(1, 150);
    v.now += 200;
    v.Turns(1);
    EXPECT_EQ(v.log, (std::vector<std::string>{"timer 2 @1200", "timer 1 @1200"}));
}

TEST(PosixLoopTimers, AHandlerThatKillsTheOtherDueTimerStopsItThisTurn) {
    VirtualLoop v;
    v.loop.SetSink({[&](unsigned id) {
                        v.log.push_back("timer " + std::to_string(id));
                        v.loop.KillTimer(2);
                    },
                    nullptr, nullptr});
    v.loop.SetTimer(1, 100);
    v.loop.SetTimer(2, 100);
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
    v.loop.SubscribeDatagrams(d, true);
    v.loop.StreamConnectStarted(s, 0, false);
    v.loop.SelectStreamEvents(s, NOTIFY_CONNECT | NOTIFY_CLOSE);
    ASSERT_EQ(write(datagrams.fds[1], "x", 1), 1);
    v.loop.SetTimer(1, 100);
    v.now += 100;
    v.Turns(1);
    EXPECT_EQ(v.log, (std::vector<std::string>{Upload(NOTIFY_CONNECT), "datagram", "timer 1 @1100"}));
}

TEST(PosixLoopOrder, ADeliveryThatUnsubscribesStopsWhatItsTurnHadFound) {
    VirtualLoop v;
    Pair datagrams(SOCK_DGRAM), stream(SOCK_STREAM);
    const SocketHandle d = v.loop.AddSocket(datagrams.fds[0]);
    const SocketHandle s = v.loop.AddSocket(stream.fds[0]);
    v.loop.SubscribeDatagrams(d, true);
    v.loop.StreamConnectStarted(s, 0, false);
    v.loop.SelectStreamEvents(s, NOTIFY_CONNECT);
    v.loop.SetSink({nullptr, [&] { v.log.push_back("datagram"); },
                    [&](SocketHandle, std::uint32_t) {
                        v.log.push_back("connect");
                        v.loop.SubscribeDatagrams(d, false);
                    }});
    ASSERT_EQ(write(datagrams.fds[1], "x", 1), 1);
    v.Turns(2);
    EXPECT_EQ(v.log, (std::vector<std::string>{"connect"}));
}

TEST(PosixLoopOrder, DatagramsKeepComingOneATurnWithoutHoldingTheTimerBack) {
    VirtualLoop v;
    Pair datagrams(SOCK_DGRAM);
    const SocketHandle d = v.loop.AddSocket(datagrams.fds[0]);
    v.loop.SubscribeDatagrams(d, true);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(write(datagrams.fds[1], "x", 1), 1);
    v.loop.SetTimer(1, 100);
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
    v.loop.SelectStreamEvents(s, NOTIFY_CONNECT | NOTIFY_CLOSE);
    v.Turns(1);
    v.loop.SelectStreamEvents(s, NOTIFY_WRITE | NOTIFY_CLOSE);
    v.Turns(3);
    v.loop.SelectStreamEvents(s, NOTIFY_WRITE | NOTIFY_CLOSE);  // renewed before the next chunk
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
        v.loop.SelectStreamEvents(s, c.mask);
        stream.ClosePeer();
        v.loop.SetTimer(9, 1000);  // keeps the loop turning
        std::vector<std::string> uploads;
        // The peer left unread data behind, so the close is a reset: any error will do.
        v.loop.SetSink({nullptr, nullptr, [&](SocketHandle, std::uint32_t l) {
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
    v.loop.SelectStreamEvents(s, NOTIFY_CONNECT | NOTIFY_CLOSE);
    v.loop.StreamConnectStarted(s, ECONNREFUSED, false);
    v.Turns(1);
    EXPECT_EQ(v.log, (std::vector<std::string>{Upload(NOTIFY_CONNECT, 10061)}));
}

TEST(PosixLoopUpload, AClosedSocketIsSilentAndItsHandleIsNeverReused) {
    VirtualLoop v;
    Pair first(SOCK_STREAM), second(SOCK_STREAM);
    const SocketHandle a = v.loop.AddSocket(first.fds[0]);
    v.loop.StreamConnectStarted(a, 0, false);
    v.loop.SelectStreamEvents(a, NOTIFY_CONNECT);
    v.loop.CloseSocket(a);
    const SocketHandle b = v.loop.AddSocket(second.fds[0]);
    EXPECT_NE(a, b);
    EXPECT_EQ(v.loop.DescriptorOf(a), -1);
    EXPECT_FALSE(v.loop.RunOnce());
    EXPECT_TRUE(v.log.empty());
}

// --- Outcome families by the final text, and the exit statuses they give.

namespace {

std::string Loaded(TextId id) {
    char text[1024];
    LoadText(id, text, sizeof text);
    return text;
}

std::string WithInsert(TextId id, TextId insert) {
    char text[1024];
    FormatText(text, sizeof text, Loaded(id).c_str(), Loaded(insert).c_str());
    return text;
}

}  // namespace

TEST(Outcomes, FinalTextsGiveTheirFamily) {
    char code[1024];
    FormatText(code, sizeof code, Loaded(TEXT_INTERNAL_ERROR).c_str(), 0x1234);
    struct Case {
        std::string text;
        bool uploadStarted;
        Outcome outcome;
        int exitStatus;
    };
    const Case cases[] = {
        {Loaded(TEXT_UPDATED), true, Outcome::Updated, 0},
        {Loaded(TEXT_WRONG_PASSWORD), false, Outcome::WrongPassword, 10},
        {Loaded(TEXT_FIRMWARE_NOT_USABLE), false, Outcome::Refused, 11},
        {code, false, Outcome::Refused, 11},
        {Loaded(TEXT_STATION_UPDATING), false, Outcome::Busy, 12},
        {WithInsert(TEXT_NO_COMMUNICATION, TEXT_HINT_POWER_OR_CABLE), false, Outcome::Unreachable, 13},
        {WithInsert(TEXT_NO_COMMUNICATION, TEXT_HINT_OTHER_NETWORK), false, Outcome::Unreachable, 13},
        {WithInsert(TEXT_NO_COMMUNICATION, TEXT_HINT_POWER_OR_CABLE), true, Outcome::UploadFailed, 14},  // the connection lost mid-upload
        {Loaded(TEXT_DOWNLOAD_FAILED), true, Outcome::UploadFailed, 14},
        {Loaded(TEXT_DOWNLOAD_ABORTED_ON_ERROR), true, Outcome::UploadFailed, 14},
        {Loaded(TEXT_DOWNLOAD_CANCELLED), true, Outcome::UploadFailed, 14},
        {Loaded(TEXT_NOT_UPDATED), true, Outcome::NotRestarted, 15},
        {Loaded(TEXT_RESTART_NOT_CONFIRMED), true, Outcome::NotRestarted, 15},
        {Loaded(TEXT_PREPARING), false, Outcome::Unknown, 1},  // a procedure still running is no outcome
    };
    for (const Case& c : cases) {
        const Outcome outcome = ClassifyFinalStatus(c.text, c.uploadStarted);
        EXPECT_EQ(outcome, c.outcome) << posix_host::Cp932ToUtf8(c.text);
        EXPECT_EQ(ExitStatusOf(outcome), c.exitStatus) << posix_host::Cp932ToUtf8(c.text);
    }
}

// --- Why a station that answered is not listed: the listing rule's tests in order.

TEST(NotListed, ReasonsFollowTheListingRule) {
    static const CatalogueEntry moduleRow[] = {{"KVZ-3170 ", 52, "KVZ-3170 2.03", "2.03", 0x10005, 0x0203, 0}};
    struct Case {
        const char* identity;
        std::uint16_t model;
        std::uint32_t flags;
        bool moduleCatalogue;
        const char* key;
    };
    const Case cases[] = {
        {"KVZ-3170 2.02", 53, SF_UPDATABLE, false, "other-model"},
        {"KVZ-3170 2.02", 0, 0, false, "no-catalogue-row"},  // a reply too old to carry a model code
        {"KVZ-9000 1.00", 52, SF_UPDATABLE, false, "no-catalogue-row"},
        {"KVZ-3170 2.02", 52, SF_UPDATING, false, "updating"},
        {"KVZ-3170 2.02", 52, 0, false, "not-updatable"},
        {"KVZ-3170 2.02", 52, SF_UPDATABLE, true, "module-needs-extended-request"},
        {"KVZ-3170 2.02", 52, SF_UPDATABLE | SF_EXTENDED_REQUEST, true, "no-module"},
    };
    for (const Case& c : cases) {
        FirmwareCatalogue = c.moduleCatalogue ? moduleRow : BuiltInCatalogue;
        FirmwareCatalogueSize = c.moduleCatalogue ? 1 : BuiltInCatalogueSize;
        StationRecord station{};
        std::strcpy(station.identity, c.identity);
        station.modelCode = c.model;
        station.flags = c.flags;
        EXPECT_FALSE(IsStationEligible(&station)) << c.identity;
        EXPECT_STREQ(WhyNotListed(station).key, c.key) << c.identity << " model " << c.model << " flags " << c.flags;
    }
    FirmwareCatalogue = BuiltInCatalogue;
    FirmwareCatalogueSize = BuiltInCatalogueSize;
}

// --- The terminal's edge.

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
    ASSERT_EQ(LoadFirmwareImage(), expected.size());
    EXPECT_EQ(std::memcmp(firmwareImage.bytes, expected.data(), expected.size()), 0);
}
