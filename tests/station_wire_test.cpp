// The known-answer table (support/known_answers.h, written out from the design)
// against the stand-ins' own wire code (support/station_wire) and against the core: the
// two are written apart, so each checks the other only through these values.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>

#include "protocol/datagram.h"
#include "protocol/requests.h"
#include "protocol/scramble.h"
#include "registry/discovery.h"
#include "support/known_answers.h"
#include "support/packets.h"
#include "support/station_wire.h"
#include "support/world_fixture.h"

namespace sw = station_wire;
namespace ka = known_answers;

namespace {

sw::StationId Id(const std::uint8_t (&bytes)[6]) {
    sw::StationId id;
    std::copy(bytes, bytes + 6, id.begin());
    return id;
}

// kPc is the source and kStation the destination of every known-answer request; the replies swap
// the two.
const sw::StationId kPc = Id(ka::PC_ID);
const sw::StationId kStation = Id(ka::STATION_ID);

// Reads a hex string into a zero-filled eight-byte array; hex shorter than eight bytes leaves
// trailing zeros.
std::array<std::uint8_t, 8> Eight(const std::string& hex) {
    const Bytes b = ka::FromHex(hex);
    std::array<std::uint8_t, 8> out{};
    std::copy(b.begin(), b.end(), out.begin());
    return out;
}

using known_answers::ToHex;

// The station of the discovery reply's known answer.
sw::DiscoveryFields St1(std::uint32_t version) {
    // The version picks the layout. At or past VERSION_TAIL_IDENTITY the reply carries the tail
    // identity and its fixed part ends at END_OF_TABLE. Older versions, such as 0x00010000, end at
    // END_0x10000 with no tail.
    sw::DiscoveryFields f;
    f.ipAddress = ka::STATION_ADDRESS;
    f.netmask = 0xFFFFFF00;
    f.status = sw::STATUS_UPDATABLE | sw::STATUS_EXTENDED_REQUEST;
    f.seed = 0x12345678;
    f.productName = "LuminaGate st1";
    f.shortIdentity = "KVZ-3170 2.02";
    f.modelCode = 52;
    f.tail = version >= sw::discovery::VERSION_TAIL_IDENTITY;
    f.tailIdentity = "KVZ-3170 2.02";
    f.fixedLength = version >= sw::discovery::VERSION_TAIL_IDENTITY ? sw::discovery::END_OF_TABLE
                                                                    : sw::discovery::END_0x10000;
    return f;
}

}  // namespace

TEST(StationWireKnownAnswers, ScrambleOfPasswordAndSeed) {
    for (const ka::ScrambleCase& c : ka::SCRAMBLES) {
        SCOPED_TRACE(c.why);
        const auto expected = Eight(c.scrambled);
        EXPECT_EQ(sw::Scramble(c.password, c.seed), expected);
        // The core, from the station record's password field: nine bytes, zero-filled.
        char field[PASSWORD_SIZE + 1] = {};
        // At most PASSWORD_SIZE bytes are copied into a field one byte longer, so a password of
        // full length still ends in a zero byte.
        std::memcpy(field, c.password.data(), std::min<std::size_t>(c.password.size(), PASSWORD_SIZE));
        std::array<std::uint8_t, 8> core{};
        ScrambleSecret(core.data(), field, c.seed);
        EXPECT_EQ(core, expected);
    }
}

// Beyond the table: the stand-ins' closed form and the core's stepwise scramble, written
// apart, agree on random passwords (any bytes, up to eight) and seeds.
TEST(StationWireKnownAnswers, ScrambleAgreesWithTheCoreOnRandomInputs) {
    // A fixed seed gives the same 50000 inputs on every run, so a failure can be reproduced from
    // the printed seed.
    std::mt19937 random(20250612);
    for (int n = 0; n < 50000; ++n) {
        std::array<std::uint8_t, 8> password{};
        // random() % 9 gives lengths 0 to 8, so both the empty and the full-length password occur.
        const int length = static_cast<int>(random() % 9);
        // OR-ing in 1 keeps every password byte nonzero. The only zero bytes are the ones past
        // length, so both scrambles see the same password.
        for (int i = 0; i < length; ++i) password[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(random() | 1);
        const std::uint32_t seed = random();
        // The whole eight-byte array, trailing zeros included, goes into the core's field.
        char field[PASSWORD_SIZE] = {};
        std::memcpy(field, password.data(), 8);
        std::array<std::uint8_t, 8> core{};
        ScrambleSecret(core.data(), field, seed);
        // ASSERT stops at the first disagreement instead of reporting thousands.
        ASSERT_EQ(sw::Scramble(password, seed), core) << "seed " << seed;
    }
}

TEST(StationWireKnownAnswers, RequestsAsAStationExpectsThem) {
    // The scrambled secret is taken as given from hex rather than computed, so these cases test
    // only where and how the requests carry it.
    const auto scrambled = Eight("0B 5C E1 55 AD 8A 53 33");
    const struct {
        const char* what;
        Bytes built;
        // A reference to the table's strings, which outlive the cases array.
        const std::string& expected;
    } cases[] = {
        {"find to every station", sw::FindRequest(kPc), ka::FIND_TO_ALL},
        {"find for one station", sw::FindRequest(kPc, kStation), ka::FIND_TO_STATION},
        {"transfer result", sw::TransferResultRequest(kPc, kStation), ka::TRANSFER_RESULT},
        {"update request", sw::UpdateRequest(kPc, kStation, ka::IMAGE_SIZE, scrambled), ka::UPDATE_REQUEST},
        {"extended update request", sw::UpdateRequestEx(kPc, kStation, ka::IMAGE_SIZE, 0, 5, 0x0203, scrambled),
         ka::UPDATE_REQUEST_EX},
        {"module info", sw::ModuleInfoRequest(kPc, kStation, 1), ka::MODULE_INFO},
    };
    // Comparing through ToHex makes a mismatch print both datagrams as readable hex.
    for (const auto& c : cases) EXPECT_EQ(ToHex(c.built), ToHex(ka::FromHex(c.expected))) << c.what;

    // Reading the extended request back gives a 32-byte header and a 24-byte payload, with kPc as
    // source, kStation as destination and result 0.
    const sw::Header h = sw::ReadHeader(ka::FromHex(ka::UPDATE_REQUEST_EX).data());
    EXPECT_EQ(h.headerLength, 32);
    EXPECT_EQ(h.version, 0x00010003u);
    EXPECT_EQ(h.word, sw::CMD_UPDATE_REQUEST_EX);
    EXPECT_EQ(h.payloadLength, 24);
    EXPECT_EQ(h.source, kPc);
    EXPECT_EQ(h.destination, kStation);
    EXPECT_EQ(h.result, 0);
}

// Replies go from kStation to kPc, and each case passes its own version word. The discovery reply
// is built at two versions through St1.
TEST(StationWireKnownAnswers, RepliesAsTheDesignLaysThemOut) {
    EXPECT_EQ(ToHex(sw::Reply(0x00010003, sw::REPLY_UPDATE_REQUEST, kStation, kPc, sw::RESULT_BAD_PASSWORD)),
              ToHex(ka::FromHex(ka::UPDATE_REFUSED_BAD_PASSWORD)));
    EXPECT_EQ(ToHex(sw::Reply(0x00010001, sw::REPLY_TRANSFER_RESULT, kStation, kPc, sw::RESULT_FAILED)),
              ToHex(ka::FromHex(ka::TRANSFER_FAILED)));
    EXPECT_EQ(ToHex(sw::Reply(0x00010003, sw::REPLY_FIND, kStation, kPc, 0, sw::DiscoveryPayload(St1(0x00010003)))),
              ToHex(ka::FromHex(ka::DISCOVERY_REPLY)));
    EXPECT_EQ(ToHex(sw::Reply(0x00010000, sw::REPLY_FIND, kStation, kPc, 0, sw::DiscoveryPayload(St1(0x00010000)))),
              ToHex(ka::FromHex(ka::DISCOVERY_REPLY_0x10000)));

    // The tests' packet builder, on the same wire code.
    DiscoveryReply reply;
    // The tests' DiscoveryReply builder must produce the same bytes as
    // sw::DiscoveryPayload(St1(0x00010003)) wrapped in a reply.
    reply.ipAddress = ka::STATION_ADDRESS;
    reply.status = sw::STATUS_UPDATABLE | sw::STATUS_EXTENDED_REQUEST;
    reply.productName = "LuminaGate st1";
    reply.tailIdentity = "KVZ-3170 2.02";
    reply.fixedLength = 156;
    EXPECT_EQ(ToHex(reply.Datagram(kStation, kPc)), ToHex(ka::FromHex(ka::DISCOVERY_REPLY)));
}

TEST(StationWireKnownAnswers, WordsAndNumbers) {
    // Each request word maps through ReplyTo to a reply word, and no word counts as both a request
    // and a reply.
    for (sw::CommandWord w : {sw::CMD_FIND, sw::CMD_UPDATE_REQUEST, sw::CMD_TRANSFER_RESULT, sw::CMD_MODULE_INFO,
                              sw::CMD_UPDATE_REQUEST_EX}) {
        EXPECT_TRUE(sw::IsRequestWord(w)) << std::hex << w;
        EXPECT_FALSE(sw::IsReplyWord(w)) << std::hex << w;
        EXPECT_TRUE(sw::IsReplyWord(sw::ReplyTo(w))) << std::hex << w;
        EXPECT_FALSE(sw::IsRequestWord(sw::ReplyTo(w))) << std::hex << w;
    }
    EXPECT_EQ(sw::ReplyTo(0x807F), 0xC03F);  // the design's example
    EXPECT_FALSE(sw::IsReplyWord(0xC13F));   // low byte not the complement
    std::uint8_t b[4];
    // Put32 writes least significant byte first: 0x00010003 becomes 03 00 01 00. Get16 reads 3F C0
    // the same way, as 0xC03F. ToHex puts a space after every byte.
    sw::Put32(b, 0x00010003);
    EXPECT_EQ(ToHex(Bytes(b, b + 4)), "03 00 01 00 ");
    EXPECT_EQ(sw::Get32(b), 0x00010003u);
    EXPECT_EQ(sw::Get16(ka::FromHex("3F C0").data()), 0xC03F);
    // Station ids format as six colon-separated lower-case hex pairs; parsing rejects a string
    // with only five.
    EXPECT_EQ(sw::FormatStationId(kStation), "02:00:c0:00:02:0b");
    sw::StationId parsed{};
    EXPECT_TRUE(sw::ParseStationId("02:00:c0:00:02:0b", &parsed));
    EXPECT_EQ(parsed, kStation);
    EXPECT_FALSE(sw::ParseStationId("02:00:c0:00:02", &parsed));
    EXPECT_EQ(sw::FormatIpv4(ka::STATION_ADDRESS), "192.0.2.11");
}

// The core against the same table: what it sends, and what it reads from the replies.
class CoreKnownAnswers : public WorldTest {};

TEST_F(CoreKnownAnswers, CoreSendsTheKnownRequests) {
    // The test endpoint's local id is kPc, so the core's requests carry the same source as the
    // table's.
    OpenTestEndpoint();
    ASSERT_EQ(TheCore().endpoint.localStationId, kPc);
    std::uint8_t scrambled[8];
    ScrambleSecret(scrambled, "secret\0\0", 0x12345678);
    // The same three words passed to sw::UpdateRequestEx above.
    const ExtendedRequestWords words{0, 5, 0x0203};
    SendFindRequest(TheCore().endpoint, BROADCAST_STATION_ID);
    SendFindRequest(TheCore().endpoint, kStation);
    SendTransferResultRequest(TheCore().endpoint, kStation, ka::STATION_ADDRESS);
    SendUpdateRequest(TheCore().endpoint, kStation, ka::STATION_ADDRESS, ka::IMAGE_SIZE, scrambled);
    SendUpdateRequestEx(TheCore().endpoint, kStation, ka::STATION_ADDRESS, ka::IMAGE_SIZE, words, scrambled);
    SendModuleInfoRequest(TheCore().endpoint, kStation, 1);
    const struct {
        const std::string& expected;
        std::uint32_t to;
    } expected[] = {{ka::FIND_TO_ALL, 0xFFFFFFFF},           {ka::FIND_TO_STATION, 0xFFFFFFFF},
                    {ka::TRANSFER_RESULT, ka::STATION_ADDRESS}, {ka::UPDATE_REQUEST, ka::STATION_ADDRESS},
                    {ka::UPDATE_REQUEST_EX, ka::STATION_ADDRESS}, {ka::MODULE_INFO, 0xFFFFFFFF}};
    // Exactly six datagrams, so the core sent nothing besides the six requests.
    ASSERT_EQ(World().sent.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(ToHex(World().sent[i].bytes), ToHex(ka::FromHex(expected[i].expected))) << "request " << i;
        EXPECT_EQ(World().sent[i].ipAddress, expected[i].to) << "request " << i;
        EXPECT_EQ(World().sent[i].port, 22359) << "request " << i;
    }
}

TEST_F(CoreKnownAnswers, CoreReadsTheKnownReplies) {
    for (const std::string* reply : {&ka::DISCOVERY_REPLY, &ka::DISCOVERY_REPLY_0x10000,
                                     &ka::UPDATE_REFUSED_BAD_PASSWORD, &ka::TRANSFER_FAILED}) {
        const Bytes d = ka::FromHex(*reply);
        // Each reply is accepted with kPc as the local id, and AcceptDatagram returns 1 for each.
        EXPECT_EQ(AcceptDatagram(d.data(), static_cast<int>(d.size()), kPc), 1) << *reply;
    }
    const Bytes refused = ka::FromHex(ka::UPDATE_REFUSED_BAD_PASSWORD);
    EXPECT_EQ(ReadHeader(refused.data(), static_cast<int>(refused.size())).resultCode, RESULT_BAD_PASSWORD);

    const Bytes d = ka::FromHex(ka::DISCOVERY_REPLY);
    StationRecord record{};
    // FillStationFromReply returns non-null when it could fill the record.
    ASSERT_NE(FillStationFromReply(d.data(), static_cast<int>(d.size()), &record), nullptr);
    EXPECT_EQ(record.stationId, kStation);
    EXPECT_EQ(record.ipAddress, ka::STATION_ADDRESS);
    EXPECT_EQ(record.netmask, 0xFFFFFF00u);
    EXPECT_EQ(record.seed, 0x12345678u);
    EXPECT_STREQ(record.productName, "LuminaGate st1");
    EXPECT_STREQ(record.identity, "KVZ-3170 2.02");
    EXPECT_EQ(record.modelCode, 52);
    // The reply's STATUS_UPDATABLE and STATUS_EXTENDED_REQUEST bits show up as SF_UPDATABLE and
    // SF_EXTENDED_REQUEST.
    EXPECT_EQ(record.flags, SF_UPDATABLE | SF_EXTENDED_REQUEST);

    const Bytes old = ka::FromHex(ka::DISCOVERY_REPLY_0x10000);
    StationRecord oldRecord{};
    ASSERT_NE(FillStationFromReply(old.data(), static_cast<int>(old.size()), &oldRecord), nullptr);
    // The old reply has no tail, yet the identity is still read. St1 gives the short and the tail
    // identity the same text, so this does not tell which of the two fields the core used.
    EXPECT_STREQ(oldRecord.identity, "KVZ-3170 2.02");
    EXPECT_EQ(oldRecord.modelCode, 0);
    EXPECT_EQ(oldRecord.flags, 0u);  // version 0x10000 carries no flags
}
