// Hostile traffic: the station's reading of every malformed request (run under the
// sanitizers too, so that a read past a datagram's end fails), the flood datagrams
// against the utility's acceptance rules, and the hostile peer's options.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>

#include "hostile.h"
#include "sim_options.h"
#include "station_logic.h"

using namespace station_wire;

namespace {

// This is the requester id that every hostile request in this file carries as its source.
const StationId kSender = {0x02, 0x48, 0x50, 0x00, 0x00, 0x01};

// A description that fails to parse is reported as a test failure, but the partly filled
// configuration is still returned.
StationConfig Station(const std::string& description) {
    StationConfig config;
    EXPECT_EQ(ParseStationDescription(description, &config), "") << description;
    return config;
}

// The station's receive buffer holds MAX_DATAGRAM + 1 bytes and learns the size on the
// wire: so the copy here holds no more than that, and exactly as much, so that the
// sanitizers see any read beyond it.
StationRequest ReadAsReceived(const std::vector<std::uint8_t>& wire) {
    // The size passed on is the wire size, not the size kept. So an oversized datagram tells the
    // reader more bytes than the buffer holds, which tests the rule that only its header may then
    // be read.
    const std::size_t kept = std::min<std::size_t>(wire.size(), MAX_DATAGRAM + 1);
    // An empty datagram still gets a one-byte buffer, so the reader receives a valid pointer while
    // being told that the length is 0.
    std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[kept == 0 ? 1 : kept]);
    if (kept > 0) std::memcpy(buffer.get(), wire.data(), kept);
    return ReadStationRequest(buffer.get(), static_cast<int>(wire.size()));
}

// The utility's acceptance rules for a received datagram, as its developers state them.
bool UtilityAccepts(const std::vector<std::uint8_t>& d, const StationId& pc) {
    const int length = static_cast<int>(d.size());
    if (length < 30 || length > 1500) return false;
    if (Get32(&d[4]) < 0x10000) return false;
    if (Get16(&d[0]) + Get16(&d[10]) != length) return false;
    const bool toAll = std::all_of(&d[22], &d[28], [](std::uint8_t b) { return b == 0xFF; });
    if (!toAll && std::memcmp(&d[22], pc.data(), 6) != 0) return false;
    return (d[9] & 0x40) != 0 && d[8] == static_cast<std::uint8_t>(~d[9]);
}

}  // namespace

// Two station variants are used, so that extended requests meet both a station that takes them and
// one that does not. Each request must be judged exactly as its fate says. Every rejection needs a
// reason, and every request read as valid must be addressed to the station and pass through the
// dropper and the update decision without opening an upload.
TEST(HostileRequests, StationRejectsOrSafelyReadsEveryMalformedRequest) {
    const StationConfig stations[] = {
        Station("st1,ip=192.0.2.11"),
        Station("st1,ip=192.0.2.11,extended=0,module=1"),
    };
    const std::vector<HostileRequest> requests = MalformedRequests(kSender, 1);
    for (const StationConfig& station : stations) {
        // The dropper keeps its default dropFirst of 0, so it never drops anything. Feeding it
        // each request exercises building series keys from payloads of any size.
        SeriesDropper dropper;
        for (const HostileRequest& r : requests) {
            SCOPED_TRACE(r.what);
            const StationRequest request = ReadAsReceived(r.bytes);
            EXPECT_EQ(request.valid, r.fate == FATE_READ) << request.reason;
            if (!request.valid) {
                EXPECT_FALSE(request.reason.empty());
                continue;
            }
            EXPECT_TRUE(IsAddressedTo(request, station.stationId));
            dropper.Drop(request, 0);
            if (request.commandWord == CMD_UPDATE_REQUEST || request.commandWord == CMD_UPDATE_REQUEST_EX) {
                // No malformed request may open the upload: it carries no right password.
                const UpdateDecision d = DecideUpdateRequest(station, 0x1234, request);
                EXPECT_FALSE(d.understood && d.result == RESULT_OK) << d.detail;
            }
        }
        // Afterwards a well-formed discovery request is read as before.
        const StationRequest find = ReadAsReceived(BuildFindRequest(kSender));
        ASSERT_TRUE(find.valid);
        EXPECT_EQ(find.commandWord, CMD_FIND);
        // Time 100 lies more than SERIES_GAP after the sendings at time 0, so the find starts a
        // new series.
        EXPECT_FALSE(dropper.Drop(find, 100));
    }
}

// For each request word, the sizes of the entries named "0xXXXX cut at " must be exactly full
// distinct values, including 0 and full - 1. For CMD_UPDATE_REQUEST that means 44 sizes running
// from 0 to 43.
TEST(HostileRequests, EveryRequestWordIsCutAtEveryLength) {
    // The lab check relies on this coverage: each command's cuts from 0 to its full length.
    const struct {
        CommandWord word;
        int full;
    } kinds[] = {{CMD_FIND, 32}, {CMD_UPDATE_REQUEST, 44}, {CMD_TRANSFER_RESULT, 32}, {CMD_MODULE_INFO, 36},
                 {CMD_UPDATE_REQUEST_EX, 56}};
    const std::vector<HostileRequest> requests = MalformedRequests(kSender, 7);
    for (const auto& kind : kinds) {
        // "0x" plus four hex digits plus the terminating zero need 7 of the 8 bytes.
        char name[8];
        std::snprintf(name, sizeof name, "0x%04X", kind.word);
        std::set<std::size_t> cuts;
        for (const HostileRequest& r : requests)
            if (r.what.rfind(std::string(name) + " cut at ", 0) == 0) cuts.insert(r.bytes.size());
        EXPECT_EQ(cuts.size(), static_cast<std::size_t>(kind.full)) << name;
        EXPECT_EQ(cuts.count(0), 1u) << name;
        EXPECT_EQ(cuts.count(static_cast<std::size_t>(kind.full - 1)), 1u) << name;
    }
}

TEST(FloodDatagrams, EveryLengthIsAcceptedByTheUtilityAndRefusedByStations) {
    const StationId pc = {0x00, 0x16, 0x3e, 0x01, 0x02, 0x03};
    const HostileOptions defaults;
    std::mt19937 random(3);
    std::set<int> lengths;
    std::set<StationId> sources;
    // cycle counts the lengths from FLOOD_MIN_LENGTH to MAX_DATAGRAM inclusive. Running ten
    // sequences past it makes FloodLength wrap around, and the later checks require that every
    // length in the cycle appear.
    const int cycle = MAX_DATAGRAM - FLOOD_MIN_LENGTH + 1;
    for (int sequence = 0; sequence < cycle + 10; ++sequence) {
        const int length = FloodLength(static_cast<std::uint64_t>(sequence));
        // The words are taken from the default list in turn, so every default word is sent at many
        // lengths.
        const CommandWord word = defaults.words[sequence % defaults.words.size()];
        const std::vector<std::uint8_t> d = BuildFloodDatagram(length, word, random);
        ASSERT_EQ(d.size(), static_cast<std::size_t>(length));
        ASSERT_TRUE(UtilityAccepts(d, pc)) << "length " << length << " word " << word;
        ASSERT_NE(Get16(&d[header::WORD]), REPLY_FIND);
        // Each flood datagram must pass the utility's rules while no station takes it as a
        // request.
        ASSERT_FALSE(ReadAsReceived(d).valid) << "a station would take it as a request";
        lengths.insert(length);
        StationId source;
        std::copy_n(&d[header::SOURCE], 6, source.begin());
        // The low bit of a MAC address's first byte marks multicast, so source ids must keep it
        // clear.
        EXPECT_EQ(source[0] & 1, 0) << "a multicast source id";
        sources.insert(source);
    }
    EXPECT_EQ(*lengths.begin(), 32);
    EXPECT_EQ(*lengths.rbegin(), 1500);
    EXPECT_EQ(lengths.size(), static_cast<std::size_t>(cycle));
    // The random source ids may repeat a few times, but at most 14 of the cycle + 10 draws may be
    // repeats. The fixed seed 3 keeps the run the same every time.
    EXPECT_GT(sources.size(), static_cast<std::size_t>(cycle - 5)) << "source ids repeat";
}

TEST(FloodDatagrams, OnlyRepliesThatNothingAwaitsFromAStrangerAreWords) {
    struct Case {
        CommandWord word;
        bool flood;
    } cases[] = {
        {0xC13E, true},  {0xC837, true},  {0xC53A, true}, {0xFF00, true},
        {0xC03F, false},  // the discovery reply: a stranger would be listed
        {0x807F, false},  // a request
        {0xC13F, false},  // low byte not the complement
        {0x3EC1, false},  // bytes swapped
    };
    // By these cases, a flood word has a low byte that is the complement of its high byte. The
    // discovery reply is excluded even though it has that form, and a request such as 0x807F or
    // the swapped form 0x3EC1 is refused.
    for (const Case& c : cases) EXPECT_EQ(IsFloodWord(c.word), c.flood) << std::hex << c.word;
}

TEST(HostileOptions, CommandLine) {
    struct Case {
        std::vector<std::string> args;
        const char* expected;  // "" for success
    } cases[] = {
        {{}, "no mode given"},
        {{"storm"}, "not expected: storm"},
        {{"flood"}, ""},
        {{"flood", "--rate", "20000", "--duration", "2.5", "--count", "100", "--wait", "0"}, ""},
        {{"flood", "--words", "0xC13E,0xC738"}, ""},
        {{"flood", "--rate"}, "--rate"},  // CLI11: "--rate: 1 required N missing"
        {{"flood", "--rate", "0"}, "bad value '0' for --rate"},
        {{"flood", "--rate", "2e6"}, "for --rate"},
        {{"flood", "--duration", "0"}, "for --duration"},
        {{"flood", "--duration", "3601"}, "for --duration"},
        {{"flood", "--count", "0"}, "for --count"},
        {{"flood", "--words", "0xC13E,0xC03F"}, "for --words"},
        {{"flood", "--words", "0x847B"}, "for --words"},
        {{"flood", "--words", "0xC13E,"}, "for --words"},
        {{"flood", "--attempts", "2"}, "--attempts"},  // "The following arguments were not expected: ..."
        {{"malformed"}, "needs the station's address"},
        {{"malformed", "192.0.2.11"}, ""},
        {{"malformed", "198.19.255.254", "--attempts", "5", "--answer-wait", "0.5"}, ""},
        {{"malformed", "10.0.0.1"}, "outside the lab's test networks"},
        {{"malformed", "198.20.0.1"}, "outside the lab's test networks"},
        {{"malformed", "192.0.3.1"}, "outside the lab's test networks"},
        {{"malformed", "192.0.2"}, "bad address"},
        {{"malformed", "192.0.2.11", "--rate", "5"}, "--rate"},
        {{"--help"}, ""},
    };
    // A case passes when the error contains the expected text, so CLI11's full wording may vary
    // around it.
    for (const Case& c : cases) {
        HostileOptions options;
        const std::string error = ParseHostileOptions(c.args, &options);
        std::string joined;
        for (const std::string& a : c.args) joined += a + " ";
        if (*c.expected == '\0')
            EXPECT_EQ(error, "") << joined;
        else
            EXPECT_NE(error.find(c.expected), std::string::npos) << joined << "gave: " << error;
    }
    HostileOptions flood;
    ASSERT_EQ(ParseHostileOptions({"flood"}, &flood), "");
    EXPECT_EQ(flood.mode, HOSTILE_FLOOD);
    // These are the flood defaults: 2000 per second, and a word list in which every word is a
    // flood word.
    EXPECT_EQ(flood.rate, 2000);
    for (CommandWord word : flood.words) EXPECT_TRUE(IsFloodWord(word)) << std::hex << word;

    HostileOptions given;
    // This single run covers an option given twice, the --name=value form and a hexadecimal count.
    ASSERT_EQ(ParseHostileOptions({"flood", "--rate", "500", "--duration=2.5", "--count", "0x10", "--wait", "0",
                                   "--words", "0xC13E,0xC738", "--random-seed", "9", "--rate", "700"},
                                  &given),
              "");
    EXPECT_EQ(given.rate, 700);  // the last one given counts
    EXPECT_EQ(given.duration, 2.5);
    EXPECT_EQ(given.count, 16u);
    EXPECT_EQ(given.wait, 0);
    EXPECT_EQ(given.words, (std::vector<CommandWord>{0xC13E, 0xC738}));
    EXPECT_EQ(given.randomSeed, 9u);

    HostileOptions malformed;
    ASSERT_EQ(ParseHostileOptions({"malformed", "192.0.2.11", "--answer-wait", "3", "--attempts", "5"}, &malformed), "");
    EXPECT_EQ(malformed.mode, HOSTILE_MALFORMED);
    EXPECT_EQ(malformed.target, 0xC000020Bu);
    EXPECT_EQ(malformed.answerWait, 3);
    EXPECT_EQ(malformed.attempts, 5);

    HostileOptions help;
    ASSERT_EQ(ParseHostileOptions({"--help"}, &help), "");
    EXPECT_TRUE(help.help);
    EXPECT_NE(help.helpText.find("flood"), std::string::npos);
    EXPECT_NE(help.helpText.find("malformed"), std::string::npos);
    // The same options object is used again. A mode followed by --help yields that mode's help
    // text, which lists its own options.
    ASSERT_EQ(ParseHostileOptions({"flood", "--help"}, &help), "");
    EXPECT_NE(help.helpText.find("--rate N"), std::string::npos) << help.helpText;
}

// Only a complete discovery reply that names this sender as its destination counts. The same reply
// read one byte short, sent to another requester, or a result reply with a different word does
// not.
TEST(HostileRequests, OnlyTheStationsDiscoveryAnswerToTheSenderCounts) {
    const StationId other = {0x02, 0x48, 0x50, 0x00, 0x00, 0x09};
    const StationConfig station = Station("st1,ip=192.0.2.11");
    const std::vector<std::uint8_t> reply = BuildDiscoveryReply(station, "KVZ-3170 2.02", 5, kSender);
    EXPECT_TRUE(IsDiscoveryReplyFor(reply.data(), static_cast<int>(reply.size()), kSender));
    EXPECT_FALSE(IsDiscoveryReplyFor(reply.data(), static_cast<int>(reply.size()), other));
    EXPECT_FALSE(IsDiscoveryReplyFor(reply.data(), static_cast<int>(reply.size()) - 1, kSender));
    const std::vector<std::uint8_t> result = BuildReply(station, REPLY_TRANSFER_RESULT, kSender, RESULT_OK, {});
    EXPECT_FALSE(IsDiscoveryReplyFor(result.data(), static_cast<int>(result.size()), kSender));
}
