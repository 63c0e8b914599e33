// Unit tests of the station simulator's logic that need no sockets: options,
// reply layout, the password check, the drop rule and the image checks.
#include <gtest/gtest.h>

#include <cstring>

#include "image_check.h"
#include "sim_options.h"
#include "station_logic.h"
#include "support/known_answers.h"
#include "support/station_wire.h"

using namespace station_wire;

namespace {

// As in the hostile test, a parse error fails the test but the configuration is still returned.
StationConfig Station(const std::string& description) {
    StationConfig config;
    std::string error = ParseStationDescription(description, &config);
    EXPECT_EQ(error, "") << description;
    return config;
}

const StationId kUtility = {0x00, 0x16, 0x3e, 0x01, 0x02, 0x03};

// An update request as the utility builds it.
std::vector<std::uint8_t> UpdateRequest(bool extended, const StationId& to, std::uint32_t size,
                                        const char* password, std::uint32_t seed) {
    // The caller passes the seed to scramble with, so a test can imitate a password scrambled with
    // a stale seed. In the extended form, the module word, kind and version code are fixed values
    // that the decision only writes to its log.
    const std::array<std::uint8_t, 8> scrambled = Scramble(password, seed);
    // The qualified name is needed because the helper's own name UpdateRequest hides the wire
    // builder's.
    return extended ? UpdateRequestEx(kUtility, to, size, 0, 5, 0x0203, scrambled)
                    : station_wire::UpdateRequest(kUtility, to, size, scrambled);
}

std::vector<std::uint8_t> Find(const StationId& to) { return FindRequest(kUtility, to); }

// Unlike the hostile test's copy, this passes the vector's own size, so the buffer always holds
// every byte the reader is told about.
StationRequest Read(const std::vector<std::uint8_t>& d) {
    return ReadStationRequest(d.data(), static_cast<int>(d.size()));
}

}  // namespace

// Each error only has to contain the expected text. The cases include a product name of 33
// characters against the limit of 32, a password of 9 against 8, and versions just outside 0x10000
// to 0x10003 on either side.
TEST(StationOptions, BadDescriptionsAreRejectedWithTheReason) {
    struct Case {
        const char* description;
        const char* expected;
    } cases[] = {
        {"st1", "ip= is required"},
        {",ip=192.0.2.11", "must start with a name"},
        {"st1,ip=192.0.2.256", "bad value '192.0.2.256' for ip"},
        {"st1,ip=192.0.2", "for ip"},
        {"st1,ip=192.0.2.11,id=02:00:00:00:11", "for id"},
        {"st1,ip=192.0.2.11,id=ff:ff:ff:ff:ff:ff", "broadcast id"},
        {"st1,ip=192.0.2.11,version=0x10004", "0x10000 to 0x10003"},
        {"st1,ip=192.0.2.11,version=0xffff", "0x10000 to 0x10003"},
        {"st1,ip=192.0.2.11,model=65536", "for model"},
        {"st1,ip=192.0.2.11,model=-1", "for model"},
        {"st1,ip=192.0.2.11,password=123456789", "at most 8"},
        {"st1,ip=192.0.2.11,product=123456789012345678901234567890123", "at most 32"},
        {"st1,ip=192.0.2.11,update-result=maybe", "for update-result"},
        {"st1,ip=192.0.2.11,restart=later", "new, old or never"},
        {"st1,ip=192.0.2.11,drop-rate=1.5", "for drop-rate"},
        {"st1,ip=192.0.2.11,rate=0", "for rate"},
        {"st1,ip=192.0.2.11,colour=red", "unknown key 'colour'"},
        {"st1,ip=192.0.2.11,model", "is not key=value"},
        {"st1,ip=192.0.2.11,ip=192.0.2.12", "ip given twice"},
        {"st1,ip=192.0.2.11,close-after=10,stall-after=10", "exclude each other"},
        {"st1,ip=192.0.2.11,await-upload=-1", "for await-upload"},
    };
    for (const Case& c : cases) {
        StationConfig config;
        std::string error = ParseStationDescription(c.description, &config);
        EXPECT_NE(error.find(c.expected), std::string::npos) << c.description << " gave: " << error;
    }
}

TEST(StationOptions, ValuesAndDefaults) {
    // Giving seed= fixes the seed, so freshSeed is expected to be false. Giving update-result=
    // forces the result; 0x80000005 is kept bit for bit in the signed field.
    StationConfig s = Station("st1,ip=192.0.2.11,identity=KVZ-3170 2.02,update-result=0x80000005,"
                              "transfer-result=-2,seed=0x1234,updating=1");
    EXPECT_EQ(s.ipAddress, 0xC000020Bu);
    // By this expectation the default station id is 02:00 followed by the four address bytes.
    EXPECT_EQ(FormatStationId(s.stationId), "02:00:c0:00:02:0b");
    // By this expectation the default product name is built from the station's name.
    EXPECT_EQ(s.productName, "LuminaGate st1");
    EXPECT_EQ(s.identity, "KVZ-3170 2.02");
    EXPECT_TRUE(s.forceUpdateResult);
    EXPECT_EQ(static_cast<std::uint32_t>(s.updateResult), 0x80000005u);
    EXPECT_EQ(s.transferResult, -2);
    EXPECT_FALSE(s.freshSeed);
    EXPECT_EQ(s.seed, 0x1234u);
    EXPECT_TRUE(s.updating);
    EXPECT_EQ(s.awaitUpload, -1);
    EXPECT_EQ(Station("st1,ip=192.0.2.11,await-upload=885240").awaitUpload, 885240);
}

TEST(StationOptions, CommandLine) {
    struct Case {
        std::vector<std::string> args;
        const char* expected;  // "" for success
    } cases[] = {
        {{}, "no station given"},
        {{"--station"}, "--station"},  // CLI11: "--station: 1 required DESCRIPTION missing"
        {{"--bogus"}, "not expected: --bogus"},
        {{"--station", "a,ip=192.0.2.11", "b,ip=192.0.2.12"}, "not expected: b,ip=192.0.2.12"},
        {{"--station", "a,ip=192.0.2.11", "--random-seed", "-1"}, "--random-seed"},
        {{"--station=a,ip=192.0.2.11", "--random-seed=0x10"}, ""},
        {{"--station", "a,ip=192.0.2.11", "--station", "a,ip=192.0.2.12"}, "name 'a' used twice"},
        {{"--station", "a,ip=192.0.2.11", "--station", "b,ip=192.0.2.11"}, "address 192.0.2.11 used twice"},
        {{"--station", "a,ip=192.0.2.11,id=02:00:00:00:00:01", "--station", "b,ip=192.0.2.12,id=02:00:00:00:00:01"},
         "used twice"},
        {{"--random-seed", "x", "--station", "a,ip=192.0.2.11"}, "--random-seed"},
        {{"--station", "a,ip=192.0.2.11", "--station", "b,ip=192.0.2.12"}, ""},
        {{"--help"}, ""},
    };
    for (const Case& c : cases) {
        SimOptions options;
        std::string error = ParseOptions(c.args, &options);
        if (*c.expected == '\0')
            EXPECT_EQ(error, "");
        else
            EXPECT_NE(error.find(c.expected), std::string::npos) << error;
    }

    SimOptions two;
    ASSERT_EQ(ParseOptions({"--random-seed", "7", "--station", "a,ip=192.0.2.11,seed=5", "--station",
                            "b,ip=192.0.2.12", "--random-seed", "0x10"},
                           &two),
              "");
    ASSERT_EQ(two.stations.size(), 2u);
    EXPECT_EQ(two.stations[0].name, "a");
    EXPECT_EQ(two.stations[0].seed, 5u);
    EXPECT_EQ(two.stations[1].ipAddress, 0xC000020Cu);
    // Of the two values given, 7 and then 0x10, the second is kept, giving 16.
    EXPECT_EQ(two.randomSeed, 16u);  // the last one given counts
    EXPECT_FALSE(two.help);

    SimOptions help;
    ASSERT_EQ(ParseOptions({"--help"}, &help), "");
    EXPECT_TRUE(help.help);
    // The help text is checked for both the command-line options and the keys of a station
    // description.
    for (const char* part : {"--station DESCRIPTION", "--random-seed N", "ip=A.B.C.D", "drop-first=K", "Exit status"})
        EXPECT_NE(help.helpText.find(part), std::string::npos) << part;
}

TEST(StationReplies, DiscoveryReplyLayoutFollowsTheVersion) {
    struct Case {
        const char* version;
        std::size_t fixedPayload;
        bool tail;
        bool modelCode;
    } cases[] = {
        {"0x10000", 96, false, false},
        {"0x10001", 132, true, false},
        {"0x10002", 156, true, true},
        {"0x10003", 156, true, true},
    };
    // This identity is 22 characters. The fixed field holds only its first IDENTITY_SIZE bytes,
    // while the tail carries it whole with a terminating zero. So for 0x10001 the payload is
    // expected to be 132 + 22 + 1 = 155 bytes, and for 0x10002 it is 179.
    const std::string identity = "KVZ-3170 2.02 build 77";  // longer than the 16-byte field
    for (const Case& c : cases) {
        // The options set every status bit: updatable and extended by default, updating and module
        // explicitly.
        StationConfig s = Station(std::string("st1,ip=192.0.2.11,netmask=255.255.0.0,version=") + c.version +
                                  ",model=52,updating=1,module=1");
        std::vector<std::uint8_t> d = BuildDiscoveryReply(s, identity, 0xA1B2C3D4, kUtility);
        const std::uint8_t* p = d.data() + HEADER_LENGTH;
        std::size_t payload = Get16(&d[header::PAYLOAD_LENGTH]);
        SCOPED_TRACE(c.version);
        EXPECT_EQ(Get16(&d[header::LENGTH]) + payload, d.size());
        EXPECT_EQ(Get32(&d[header::VERSION]), s.replyVersion);
        EXPECT_EQ(Get16(&d[header::WORD]), 0xC03F);
        EXPECT_EQ(0, std::memcmp(&d[header::SOURCE], s.stationId.data(), 6));
        EXPECT_EQ(0, std::memcmp(&d[header::DESTINATION], kUtility.data(), 6));
        EXPECT_EQ(Get32(p + discovery::IP_ADDRESS), 0xC000020Bu);
        EXPECT_EQ(Get32(p + discovery::NETMASK), 0xFFFF0000u);
        EXPECT_EQ(Get16(p + discovery::STATUS), STATUS_UPDATABLE | STATUS_UPDATING | STATUS_EXTENDED_REQUEST |
                                                          STATUS_HAS_MODULE);
        EXPECT_EQ(Get32(p + discovery::SEED), 0xA1B2C3D4u);
        EXPECT_STREQ(reinterpret_cast<const char*>(p + discovery::PRODUCT_NAME), "LuminaGate st1");
        EXPECT_EQ(0, std::memcmp(p + discovery::IDENTITY, identity.data(), discovery::IDENTITY_SIZE));
        if (c.tail) {
            EXPECT_EQ(payload, c.fixedPayload + identity.size() + 1);
            std::uint16_t back = Get16(p + discovery::BACK_OFFSET);
            // The back-offset counts back from the payload's end to the tail identity's first
            // byte, here 23.
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(p + payload - back)), identity);
        } else {
            EXPECT_EQ(payload, c.fixedPayload);
        }
        if (c.modelCode) {
            EXPECT_EQ(Get16(p + discovery::MODEL_CODE), 52);
        }
    }
}

TEST(StationReplies, TailCanBeSwitchedOff) {
    StationConfig s = Station("st1,ip=192.0.2.11,tail=0");
    std::vector<std::uint8_t> d = BuildDiscoveryReply(s, "KVZ-3170 2.02", 1, kUtility);
    // Without the tail, only the 156-byte fixed table follows the header, and the back-offset
    // stays 0.
    EXPECT_EQ(d.size(), HEADER_LENGTH + 156u);
    EXPECT_EQ(Get16(d.data() + HEADER_LENGTH + discovery::BACK_OFFSET), 0);
}

TEST(StationReplies, ResultReplyCarriesCodeAndStationVersion) {
    StationConfig s = Station("st1,ip=192.0.2.11,version=0x10001");
    std::vector<std::uint8_t> d = BuildReply(s, REPLY_TRANSFER_RESULT, kUtility, RESULT_BAD_PASSWORD, {});
    // A result reply with no payload is a bare header.
    ASSERT_EQ(d.size(), 32u);
    EXPECT_EQ(Get16(&d[header::WORD]), 0xC53A);
    EXPECT_EQ(Get32(&d[header::VERSION]), 0x10001u);
    EXPECT_EQ(Get32(&d[header::RESULT]), 0x80000001u);
}

// The known answers written out from the design (support/known_answers.h).
TEST(StationKnownAnswers, RepliesAndDecisionsByteForByte) {
    namespace ka = known_answers;
    const StationId pc = {0x00, 0x16, 0x01, 0x02, 0x03, 0x04};
    const StationConfig st1 = Station("st1,ip=192.0.2.11,password=secret,seed=0x12345678");
    // Comparing hex text rather than raw bytes makes any mismatch show as a readable difference.
    const auto hex = [](const std::vector<std::uint8_t>& bytes) { return ka::ToHex(bytes); };
    // The stored text is passed through FromHex and then ToHex, so both sides of each comparison
    // are formatted by ToHex.
    const auto expected = [&hex](const std::string& text) { return hex(ka::FromHex(text)); };

    EXPECT_EQ(hex(BuildDiscoveryReply(st1, st1.identity, 0x12345678, pc)), expected(ka::DISCOVERY_REPLY));
    EXPECT_EQ(hex(BuildDiscoveryReply(Station("st1,ip=192.0.2.11,version=0x10000"), "KVZ-3170 2.02", 0x12345678, pc)),
              expected(ka::DISCOVERY_REPLY_0x10000));
    EXPECT_EQ(hex(BuildReply(st1, REPLY_UPDATE_REQUEST, pc, RESULT_BAD_PASSWORD, {})),
              expected(ka::UPDATE_REFUSED_BAD_PASSWORD));
    EXPECT_EQ(hex(BuildReply(Station("st1,ip=192.0.2.11,version=0x10001"), REPLY_TRANSFER_RESULT, pc, RESULT_FAILED,
                             {})),
              expected(ka::TRANSFER_FAILED));

    // This password differs only in the case of its last letter, so the scrambled bytes must
    // differ from those of the right one.
    const StationConfig other = Station("st1,ip=192.0.2.11,password=secreT,seed=0x12345678");
    // Both request forms must be understood and accepted for st1 with the announced seed. They
    // must be refused as bad-password when either the password or the seed is off.
    for (const std::string* request : {&ka::UPDATE_REQUEST, &ka::UPDATE_REQUEST_EX}) {
        const StationRequest r = Read(ka::FromHex(*request));
        ASSERT_TRUE(r.valid) << r.reason;
        EXPECT_EQ(r.sourceId, pc);
        const UpdateDecision right = DecideUpdateRequest(st1, 0x12345678, r);
        EXPECT_TRUE(right.understood) << right.detail;
        EXPECT_EQ(right.result, RESULT_OK) << right.detail;
        EXPECT_EQ(right.imageSize, ka::IMAGE_SIZE);
        EXPECT_EQ(DecideUpdateRequest(other, 0x12345678, r).result, RESULT_BAD_PASSWORD);
        EXPECT_EQ(DecideUpdateRequest(st1, 0x12345679, r).result, RESULT_BAD_PASSWORD);  // another seed
    }
    for (const ka::ScrambleCase& c : ka::SCRAMBLES) {
        const std::vector<std::uint8_t> scrambled = ka::FromHex(c.scrambled);
        EXPECT_TRUE(PasswordMatches(c.password, c.seed, scrambled.data())) << c.why;
    }
    // Each of these requests must be well-formed and addressed to st1, whether sent to all
    // stations or to its id.
    for (const std::string* request : {&ka::FIND_TO_ALL, &ka::FIND_TO_STATION, &ka::TRANSFER_RESULT, &ka::MODULE_INFO}) {
        const StationRequest r = Read(ka::FromHex(*request));
        EXPECT_TRUE(r.valid && IsAddressedTo(r, st1.stationId)) << *request;
    }
}

TEST(StationRequests, OnlyWellFormedRequestsAreTaken) {
    StationId station = {0x02, 0x00, 0xc0, 0x00, 0x02, 0x0b};
    std::vector<std::uint8_t> find = Find(BROADCAST_STATION_ID);
    EXPECT_TRUE(Read(find).valid);
    EXPECT_TRUE(IsAddressedTo(Read(find), station));
    EXPECT_TRUE(IsAddressedTo(Read(Find(station)), station));
    StationId other = station;
    // Flipping the lowest bit of the last byte gives an id that differs from the station's in
    // exactly one bit.
    other[5] ^= 1;
    EXPECT_FALSE(IsAddressedTo(Read(Find(other)), station));

    std::vector<std::uint8_t> reply = find;
    Put16(&reply[header::WORD], 0xC03F);  // a reply, e.g. another station's answer
    EXPECT_FALSE(Read(reply).valid);
    std::vector<std::uint8_t> longer = find;
    // The extra byte breaks the rule that the header length plus the payload length equals the
    // datagram's size.
    longer.push_back(0);  // payload length says 0
    EXPECT_FALSE(Read(longer).valid);
    std::vector<std::uint8_t> old = find;
    // 0xFFFF lies below the lowest protocol version that the option parser accepts for a station,
    // 0x10000.
    Put32(&old[header::VERSION], 0xFFFF);
    EXPECT_FALSE(Read(old).valid);
}

TEST(StationRequests, UpdateRequestDecisions) {
    const StationConfig plain = Station("st1,ip=192.0.2.11,password=secret,extended=0");
    const StationConfig ext = Station("st1,ip=192.0.2.11,password=secret");
    const StationConfig refuses = Station("st1,ip=192.0.2.11,password=secret,update-result=failed");
    // The station always announces this seed. Any case that scrambles with another seed stands for
    // a password typed against a stale discovery reply.
    const std::uint32_t seed = 0x5A17C0DE;
    struct Case {
        const char* what;
        const StationConfig& station;
        bool extended;
        const char* typed;
        std::uint32_t seedUsed;
        std::uint32_t size;
        bool understood;
        std::int32_t result;
    } cases[] = {
        {"plain, right password", plain, false, "secret", seed, 885240, true, RESULT_OK},
        {"extended, right password", ext, true, "secret", seed, 885240, true, RESULT_OK},
        {"plain request to an extended station", ext, false, "secret", seed, 885240, true, RESULT_OK},
        {"wrong password", ext, true, "secreT", seed, 885240, true, RESULT_BAD_PASSWORD},
        {"password scrambled with an older seed", ext, true, "secret", seed + 1, 885240, true, RESULT_BAD_PASSWORD},
        {"empty image", ext, true, "secret", seed, 0, true, RESULT_FAILED},
        {"forced result", refuses, true, "secret", seed, 885240, true, RESULT_FAILED},
        {"extended request to a plain station", plain, true, "secret", seed, 885240, false, 0},
    };
    for (const Case& c : cases) {
        StationRequest request = Read(UpdateRequest(c.extended, c.station.stationId, c.size, c.typed, c.seedUsed));
        ASSERT_TRUE(request.valid) << c.what;
        // The result and size are only checked for understood requests, since an ignored request
        // is not answered.
        UpdateDecision d = DecideUpdateRequest(c.station, seed, request);
        EXPECT_EQ(d.understood, c.understood) << c.what;
        if (d.understood) {
            EXPECT_EQ(d.result, c.result) << c.what << ": " << d.detail;
            EXPECT_EQ(d.imageSize, c.size) << c.what;
        }
    }
}

TEST(StationRequests, UpdateRequestOfWrongLengthIsIgnored) {
    StationConfig s = Station("st1,ip=192.0.2.11");
    std::vector<std::uint8_t> d = UpdateRequest(false, s.stationId, 885240, "admin", 7);
    // 32 + 8 = 40, so the datagram is a valid request. Its 8-byte payload is still too short for a
    // plain update request, so it is not understood.
    d.resize(40);
    Put16(&d[header::PAYLOAD_LENGTH], 8);
    StationRequest request = Read(d);
    ASSERT_TRUE(request.valid);
    EXPECT_FALSE(DecideUpdateRequest(s, 7, request).understood);
}

TEST(StationRequests, EmptyPasswordMatchesEightZeroBytesScrambled) {
    std::uint8_t zeros[8] = {};
    EXPECT_TRUE(PasswordMatches("", 0, zeros));
    EXPECT_FALSE(PasswordMatches("a", 0, zeros));
}

TEST(SeriesDropper, DropsTheFirstSendingsOfEachSeries) {
    // With dropFirst 2, each series loses its first two sendings. The 13.8 s gap before 40.0
    // exceeds SERIES_GAP, so the same request starts over. The two sendings after the third in
    // that series are answered as well.
    SeriesDropper dropper;
    dropper.dropFirst = 2;
    StationId station = {0x02, 0, 0, 0, 0, 0x11};
    StationRequest all = Read(Find(BROADCAST_STATION_ID));
    StationRequest one = Read(Find(station));
    struct Step {
        const StationRequest& request;
        double time;
        bool dropped;
    } steps[] = {
        {all, 0.0, true},  {all, 3.1, true},  {all, 6.2, false},  // search: the third is answered
        {one, 20.0, true}, {one, 23.1, true}, {one, 26.2, false}, // re-find is a new series
        {one, 40.0, true},                                        // the same request after a long gap
        {one, 41.1, true}, {one, 42.2, false}, {one, 43.3, false},
    };
    for (const Step& s : steps) EXPECT_EQ(dropper.Drop(s.request, s.time), s.dropped) << "at " << s.time;
}

// The inputs are the empty string, "abc", a 56-byte message that needs two blocks after padding,
// and 64 bytes that fill exactly one block before padding. The CRC line checks the usual check
// value for "123456789".
TEST(ImageCheck, KnownDigests) {
    struct Case {
        std::string input;
        const char* sha256;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Sha256Hex(reinterpret_cast<const std::uint8_t*>(c.input.data()), c.input.size()), c.sha256)
            << c.input.size() << " bytes";
    EXPECT_EQ(Crc32(reinterpret_cast<const std::uint8_t*>("123456789"), 9), 0xCBF43926u);
}

TEST(ImageCheck, StandInImageVerdicts) {
    // The image is the 8-byte magic, then filler, then the CRC-32 of everything before the last
    // four bytes, stored in those four bytes.
    std::vector<std::uint8_t> image(4096);
    std::memcpy(image.data(), STAND_IN_MAGIC, 8);
    for (std::size_t i = 8; i < image.size() - 4; ++i) image[i] = static_cast<std::uint8_t>(i * 31);
    Put32(&image[image.size() - 4], Crc32(image.data(), image.size() - 4));
    const std::uint32_t size = static_cast<std::uint32_t>(image.size());

    // The image is reported whole only when it has the declared size and its CRC agrees. One
    // flipped bit, one missing byte or a declared size one too large each break this.
    EXPECT_TRUE(CheckReceivedImage(image, size).whole);
    std::vector<std::uint8_t> flipped = image;
    flipped[2000] ^= 0x10;
    EXPECT_FALSE(CheckReceivedImage(flipped, size).whole);
    std::vector<std::uint8_t> shorter(image.begin(), image.end() - 1);
    EXPECT_FALSE(CheckReceivedImage(shorter, size).whole);
    EXPECT_FALSE(CheckReceivedImage(image, size + 1).whole);
    // A buffer without the magic is judged only by whether its length equals the declared size.
    std::vector<std::uint8_t> foreign(100, 0x42);  // no magic: only the length counts
    EXPECT_TRUE(CheckReceivedImage(foreign, 100).whole);
}
