// Two cores on the POSIX loop with real sockets: one search, then two stations updated at
// once, each by its own dialog, through the loopback interface of a network namespace of
// the test's own (run_in_own_namespace.sh makes it; nothing leaves it). The two stations
// are played by this process: one UDP socket answers for both station ids, and each
// station takes its upload on a TCP socket at its own address.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "cli/fleet.h"
#include "hosts/console/session.h"
#include "hosts/posix/event_loop.h"
#include "hosts/posix/posix_host.h"
#include "hosts/table_texts.h"
#include "support/packets.h"
#include "support/station_wire.h"

namespace {

using Clock = std::chrono::steady_clock;
using posix_host::HostLoop;

// Plays two stations for a real search followed by an update of both at the same time through the
// command line's fleet runner. Segment binds one UDP socket that answers find, update-request and
// transfer-result datagrams for both station ids, and one TCP listener per station address; each
// accepted connection appends every read to that station's image. The host loop drives everything:
// the console session's search, then cli::UpdateStations with two in parallel, and every socket
// callback. Afterwards the test reads each LoopbackStation's counters, bytes and timestamps to
// show that both uploads were whole, single and overlapping.
constexpr char PASSWORD[] = "kvz3170";

namespace sw = station_wire;

// State of one played station, kept at a fixed heap address because the loop's callbacks hold
// references to it. image collects the uploaded bytes in arrival order, and firstByte and lastByte
// bracket that arrival. restarted turns true only when a transfer-result check finds image equal
// to the firmware; from then on a find reports the newer identity.
struct LoopbackStation {
    sw::StationId id;
    std::uint32_t address;
    DiscoveryReply discovery;
    int listener = -1;
    int connection = -1;
    std::vector<std::uint8_t> image;
    Clock::time_point firstByte, lastByte;
    // Counts update requests of full length, whether or not the password matched.
    int updateRequests = 0;
    bool restarted = false;
};

// Takes the address and port in host order and stores both in network order.
sockaddr_in AddressOf(std::uint32_t address, std::uint16_t port) {
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(address);
    a.sin_port = htons(port);
    return a;
}

// Both stations of the segment, answering as the design's stations do.
class Segment {
   public:
    // Station n gets the id MakeStationId(n) and the address 0xC0000200 | n, so 11 and 12 give
    // 0xC000020B and 0xC000020C. Its seed is 0x1000 times n, so the two stations expect
    // differently scrambled passwords.
    explicit Segment(FirmwareImage image) : image_(image) {
        for (std::uint8_t n : {11, 12}) {
            auto s = std::make_unique<LoopbackStation>();
            s->id = MakeStationId(n);
            s->address = 0xC0000200 | n;
            s->discovery.ipAddress = s->address;
            s->discovery.productName = "LuminaGate " + std::to_string(n);
            s->discovery.seed = 0x1000u * n;
            // Listen runs before the move into stations. The callback's reference stays good
            // because moving the unique_ptr moves the pointer, not the station.
            Listen(*s);
            stations.push_back(std::move(s));
        }
        udp_ = socket(AF_INET, SOCK_DGRAM, 0);
        const int on = 1;
        setsockopt(udp_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        const sockaddr_in any = AddressOf(INADDR_ANY, sw::STATION_PORT);
        EXPECT_EQ(bind(udp_, reinterpret_cast<const sockaddr*>(&any), sizeof any), 0) << std::strerror(errno);
        // One socket on any address serves both stations; Answer picks the station by the
        // datagram's destination id.
        HostLoop().WatchInput(udp_, [this] { Answer(); });
    }
    ~Segment() {
        HostLoop().UnwatchInput(udp_);
        close(udp_);
        for (auto& s : stations) {
            HostLoop().UnwatchInput(s->listener);
            close(s->listener);
            // A connection already closed at end of stream holds -1 and is skipped here.
            if (s->connection >= 0) {
                HostLoop().UnwatchInput(s->connection);
                close(s->connection);
            }
        }
    }
    std::vector<std::unique_ptr<LoopbackStation>> stations;

   private:
    void Listen(LoopbackStation& s) {
        s.listener = socket(AF_INET, SOCK_STREAM, 0);
        const int on = 1;
        setsockopt(s.listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        const sockaddr_in at = AddressOf(s.address, sw::STATION_PORT);
        EXPECT_EQ(bind(s.listener, reinterpret_cast<const sockaddr*>(&at), sizeof at), 0) << std::strerror(errno);
        // A backlog of one, since each station expects a single upload connection.
        listen(s.listener, 1);
        HostLoop().WatchInput(s.listener, [this, &s] { Accept(s); });
    }
    void Accept(LoopbackStation& s) {
        s.connection = accept(s.listener, nullptr, nullptr);
        // Each readable event appends one read of up to 4096 bytes. A read of zero or less ends
        // the upload, closes the socket and sets -1, so the destructor leaves it alone.
        HostLoop().WatchInput(s.connection, [&s] {
            std::uint8_t buffer[4096];
            const ssize_t n = read(s.connection, buffer, sizeof buffer);
            if (n <= 0) {
                HostLoop().UnwatchInput(s.connection);
                close(s.connection);
                s.connection = -1;
                return;
            }
            // firstByte is taken only for the first chunk, while image is still empty.
            if (s.image.empty()) s.firstByte = Clock::now();
            s.lastByte = Clock::now();
            s.image.insert(s.image.end(), buffer, buffer + n);
        });
    }
    void Answer() {
        std::uint8_t d[sw::MAX_DATAGRAM];
        sockaddr_in from = {};
        socklen_t length = sizeof from;
        const ssize_t n = recvfrom(udp_, d, sizeof d, 0, reinterpret_cast<sockaddr*>(&from), &length);
        // Datagrams too short to hold a header are dropped without an answer.
        if (n < sw::HEADER_LENGTH) return;
        const sw::Header h = sw::ReadHeader(d);
        for (auto& s : stations) {
            // A broadcast destination makes both stations answer the same datagram, each sending
            // its own reply to the sender's address.
            if (h.destination != s->id && h.destination != sw::BROADCAST_STATION_ID) continue;
            const Bytes reply = ReplyTo(*s, h, d, static_cast<std::size_t>(n));
            if (!reply.empty())
                sendto(udp_, reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr*>(&from), length);
        }
    }
    // An empty Bytes means no reply, so unknown commands and update requests that are too short
    // get none.
    Bytes ReplyTo(LoopbackStation& s, const sw::Header& h, const std::uint8_t* d, std::size_t length) {
        switch (h.word) {
            case sw::CMD_FIND:
                // The find reply carries 2.02 until a whole image has been received and 2.03
                // afterwards, which is the value the fleet result's identityAfter must read.
                s.discovery.shortIdentity = s.restarted ? "KVZ-3170 2.03" : "KVZ-3170 2.02";
                return s.discovery.Datagram(s.id, h.source);
            case sw::CMD_UPDATE_REQUEST: {
                if (length < sw::UPDATE_REQUEST_LENGTH) return {};
                ++s.updateRequests;
                const auto expected = sw::Scramble(PASSWORD, s.discovery.seed);
                // The password field is compared byte for byte with PASSWORD scrambled by this
                // station's own seed. A mismatch is answered with RESULT_BAD_PASSWORD; the station
                // does not stay silent.
                const bool good = std::memcmp(expected.data(), d + sw::update_request::PASSWORD, expected.size()) == 0;
                return ReplyDatagram(sw::REPLY_UPDATE_REQUEST, s.id, h.source, {},
                                     good ? sw::RESULT_OK : sw::RESULT_BAD_PASSWORD);
            }
            case sw::CMD_TRANSFER_RESULT: {
                // Whole means the same length as the firmware and the same bytes. Any short or
                // altered upload is answered with RESULT_FAILED and leaves restarted false.
                const bool whole = s.image.size() == image_.count &&
                                   std::memcmp(s.image.data(), image_.bytes, image_.count) == 0;
                s.restarted = whole;
                return ReplyDatagram(sw::REPLY_TRANSFER_RESULT, s.id, h.source, {},
                                     whole ? sw::RESULT_OK : sw::RESULT_FAILED);
            }
            default:
                return {};
        }
    }
    FirmwareImage image_;
    int udp_ = -1;
};

}  // namespace

// With every text worded alike: what the command line reports comes from the cores'
// records, never from the screen.
TEST(TwoCoresOnThePosixLoop, UpdateTwoStationsAtOnceWithoutCrossTalk) {
    // Every text is worded the same, so a passing check can only come from the records.
    WordEveryTextAs("同じ文");
    // Confines the host's sockets to the loopback interface of the namespace.
    posix_host::UseInterface("lo");
    const FirmwareImage image = LoadFirmwareImage();
    ASSERT_GT(image.count, 0u);
    Segment segment(image);

    console::Session search(image);
    search.StartSearch();
    ASSERT_EQ(search.NetworkProblem(), "");
    // RunUntil must return true, meaning the search became idle while the loop ran.
    ASSERT_TRUE(HostLoop().RunUntil([&] { return search.Idle(); }));
    const auto listed = search.Listed();
    ASSERT_EQ(listed.size(), 2u) << search.Status();

    std::vector<front_end::Found> records;
    for (const auto& s : listed) {
        front_end::Found found;
        ASSERT_TRUE(search.FindListed(s.station.id, &found));
        records.push_back(found);
    }
    cli::FleetSettings settings;
    // Two in parallel, so the dialogs for both stations can run at the same time.
    settings.parallel = 2;
    settings.passwordCp932 = PASSWORD;
    // Progress output goes to /dev/null; only the returned results are checked.
    std::FILE* sink = std::fopen("/dev/null", "w");
    cli::ProgressView view(sink, false);
    const auto results = cli::UpdateStations(records, image, settings, view, HostLoop(), [] { return false; });
    std::fclose(sink);

    ASSERT_EQ(results.size(), 2u);
    for (const auto& r : results) {
        EXPECT_EQ(r.outcome, OUTCOME_UPDATED) << r.station.name << ": " << r.finalText;
        EXPECT_EQ(r.exitStatus, exit_status::OK);
        EXPECT_EQ(r.identityAfter, "KVZ-3170 2.03");
        EXPECT_TRUE(r.changed);
    }
    const LoopbackStation& a = *segment.stations[0];
    const LoopbackStation& b = *segment.stations[1];
    // Each station must have seen exactly one update request and must hold the whole image byte
    // for byte.
    for (const LoopbackStation* s : {&a, &b}) {
        EXPECT_EQ(s->updateRequests, 1);
        ASSERT_EQ(s->image.size(), image.count);
        EXPECT_EQ(std::memcmp(s->image.data(), image.bytes, image.count), 0);
    }
    // At once: each upload began before the other had ended.
    EXPECT_LT(a.firstByte, b.lastByte);
    EXPECT_LT(b.firstByte, a.lastByte);
}
