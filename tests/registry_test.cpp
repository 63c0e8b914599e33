// Station list, discovery reply decoding, catalogue matching and the listing.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "procedures/search.h"
#include "registry/catalogue.h"
#include "protocol/bytes.h"
#include "registry/discovery.h"
#include "registry/station_list.h"
#include "support/world_fixture.h"

namespace {

// Decode builds a discovery reply datagram from the given station id to the broadcast id and
// decodes it into the core's station list. Calls with the same id byte refresh one record.
// Stations walks that list through next.
class RegistryTest : public WorldTest {
   protected:
    StationRecord* Decode(const DiscoveryReply& reply, std::uint8_t idByte = 0x11) {
        const Bytes d = reply.Datagram(MakeStationId(idByte), BROADCAST_STATION_ID);
        return DecodeDiscoveryReply(TheCore().stations, d.data(), static_cast<int>(d.size()), 1);
    }
    std::vector<StationRecord*> Stations() {
        std::vector<StationRecord*> out;
        for (StationRecord* s = FirstStation(TheCore().stations); s; s = s->next) out.push_back(s);
        return out;
    }
};

}  // namespace

TEST_F(RegistryTest, ListKeepsFirstReplyOrderAndRemovesAnywhere) {
    EXPECT_EQ(FirstStation(TheCore().stations), nullptr);
    EXPECT_EQ(FindStation(TheCore().stations, MakeStationId(1)), nullptr);
    // Each new id appends a record in the order of its first reply.
    StationRecord* a = Decode({}, 1);
    StationRecord* b = Decode({}, 2);
    StationRecord* c = Decode({}, 3);
    StationRecord* d = Decode({}, 4);
    EXPECT_EQ(Decode({}, 2), b);  // answers again: same record, same place
    EXPECT_EQ(Stations(), (std::vector<StationRecord*>{a, b, c, d}));
    EXPECT_EQ(FindStation(TheCore().stations, MakeStationId(3)), c);

    // RemoveStation returns 1 when it unlinks a record and 0 for one that is not in the list,
    // wherever the removed record sat.
    EXPECT_EQ(RemoveStation(TheCore().stations, a), 1);  // head
    EXPECT_EQ(Stations(), (std::vector<StationRecord*>{b, c, d}));
    EXPECT_EQ(RemoveStation(TheCore().stations, c), 1);  // middle
    EXPECT_EQ(Stations(), (std::vector<StationRecord*>{b, d}));
    EXPECT_EQ(RemoveStation(TheCore().stations, d), 1);  // tail
    EXPECT_EQ(b->next, nullptr);
    StationRecord stranger{};
    EXPECT_EQ(RemoveStation(TheCore().stations, &stranger), 0);
    // RemoveAllStations returns 1 on a list that is already empty as well.
    EXPECT_EQ(RemoveAllStations(TheCore().stations), 1);
    EXPECT_EQ(FirstStation(TheCore().stations), nullptr);
    EXPECT_EQ(RemoveAllStations(TheCore().stations), 1);
}

// A refresh from the same station overwrites what the reply carries (seed, address) and keeps the
// fields set by the user or by later queries: password, list index, module text and selector.
TEST_F(RegistryTest, RefreshKeepsWhatTheUserAndTheQueriesStored) {
    StationRecord* s = Decode({});
    std::strcpy(s->password, "pw");
    s->listIndex = 3;
    std::strcpy(s->moduleText, "ISDN 1.0");
    s->moduleSelector = 1;
    DiscoveryReply later;
    later.seed = 99;
    later.ipAddress = 0xC0000263;
    ASSERT_EQ(Decode(later), s);
    EXPECT_EQ(s->seed, 99u);
    EXPECT_EQ(s->ipAddress, 0xC0000263u);
    EXPECT_STREQ(s->password, "pw");
    EXPECT_EQ(s->listIndex, 3);
    EXPECT_STREQ(s->moduleText, "ISDN 1.0");
    EXPECT_EQ(s->moduleSelector, 1u);
}

namespace {

struct VersionCase {
    std::uint32_t version;
    const char* tail;
    const char* identity;
    std::uint32_t flags;
    std::uint16_t modelCode;
};

}  // namespace

// The same reply decoded at each version. 0x10000 ignores the tail identity. From 0x10001 a
// non-empty tail replaces the short identity, even when longer. From 0x10002 two flags and the
// model code are decoded, and 0x10003 adds two more. 0x20000 decodes as 0x10003 does here. Seed,
// netmask and station id come through in every version.
TEST_F(RegistryTest, DecodingByReplyVersion) {
    const std::uint16_t allBits = 0x0F00;
    const VersionCase cases[] = {
        {0x10000, "IGNORED TAIL IDENTITY", "KVZ-3170 2.02", 0, 0},
        {0x10001, "", "KVZ-3170 2.02", 0, 0},
        {0x10001, "KVZ-3170 2.02 build 4711 long", "KVZ-3170 2.02 build 4711 long", 0, 0},
        {0x10002, "", "KVZ-3170 2.02", SF_UPDATABLE | SF_UPDATING, 52},
        {0x10003, "", "KVZ-3170 2.02", SF_UPDATABLE | SF_UPDATING | SF_EXTENDED_REQUEST | SF_HAS_MODULE, 52},
        {0x20000, "", "KVZ-3170 2.02", SF_UPDATABLE | SF_UPDATING | SF_EXTENDED_REQUEST | SF_HAS_MODULE, 52},
    };
    for (const auto& c : cases) {
        RemoveAllStations(TheCore().stations);
        DiscoveryReply reply;
        reply.version = c.version;
        reply.status = allBits;
        reply.tailIdentity = c.tail;
        StationRecord* s = Decode(reply);
        ASSERT_NE(s, nullptr);
        EXPECT_STREQ(s->identity, c.identity) << std::hex << c.version;
        EXPECT_EQ(s->flags, c.flags) << std::hex << c.version;
        EXPECT_EQ(s->modelCode, c.modelCode) << std::hex << c.version;
        EXPECT_EQ(s->seed, 0x12345678u);
        EXPECT_EQ(s->netmask, 0xFFFFFF00u);
        EXPECT_EQ(s->stationId, MakeStationId(0x11));
    }
}

// A later reply of an older version clears the flags and model code it does not carry, instead of
// keeping those from the earlier reply.
TEST_F(RegistryTest, OlderLaterReplyDropsWhatItDoesNotCarry) {
    DiscoveryReply reply;
    reply.status = 0x0F00;
    StationRecord* s = Decode(reply);
    EXPECT_EQ(s->modelCode, 52);
    reply.version = 0x10001;
    Decode(reply);
    EXPECT_EQ(s->flags, 0u);
    EXPECT_EQ(s->modelCode, 0);
}

// Text that fills its reply field without a terminator is kept in full and terminated, so each
// record field holds at least one more byte than its reply field.
TEST_F(RegistryTest, FullWidthTextFieldsAreKeptWholeAndTerminated) {
    DiscoveryReply reply;
    reply.productName = std::string(32, 'P');
    reply.shortIdentity = std::string(16, 'I');
    StationRecord* s = Decode(reply);
    EXPECT_EQ(std::string(s->productName), std::string(32, 'P'));
    EXPECT_EQ(std::string(s->identity), std::string(16, 'I'));
}

TEST_F(RegistryTest, MalformedRepliesNeverReadBeyondTheDatagram) {
    struct Case {
        const char* name;
        int fixedLength;
        int backOffset;
        std::string tail;
        bool terminated;
        std::string identity;
    };
    const Case cases[] = {
        {"payload ends inside the short identity", 84, 0, "", true, "KVZ-"},
        {"back-offset beyond the payload", 140, 500, "", true, "KVZ-3170 2.02"},
        {"tail without terminator", 140, 5, "ABCDE", false, "ABCDE"},
        {"tail of 300 bytes is cut to 255", 140, -1, std::string(300, 'T'), true, std::string(255, 'T')},
    };
    for (const auto& c : cases) {
        RemoveAllStations(TheCore().stations);
        DiscoveryReply reply;
        reply.version = 0x10003;
        reply.fixedLength = c.fixedLength;
        reply.tailIdentity = c.tail;
        reply.backOffset = c.backOffset;
        Bytes d = reply.Datagram(MakeStationId(1), BROADCAST_STATION_ID);
        // Drops the tail's final byte, its terminator, leaving the tail open until the datagram's
        // end.
        if (!c.terminated) d.pop_back();
        // Rewrites the length at byte 10 as the datagram size less 32, so the length matches the
        // bytes actually present after any pop.
        WriteU16(&d[10], static_cast<std::uint16_t>(d.size() - 32));
        // The exact size in its own allocation lets the sanitizer catch any overread.
        std::vector<std::uint8_t> exact(d.begin(), d.end());
        StationRecord* s = DecodeDiscoveryReply(TheCore().stations, exact.data(), static_cast<int>(exact.size()), 1);
        ASSERT_NE(s, nullptr) << c.name;
        EXPECT_EQ(std::string(s->identity), c.identity) << c.name;
    }
}

// Whatever the order of replies from the two addresses, the record keeps the latest reply's
// address as ipAddress and the other one as otherIpAddress, including when one address answers
// twice in a row.
TEST_F(RegistryTest, StationIdFromTwoAddressesNamesBothWhateverTheOrder) {
    constexpr std::uint32_t A = 0xC000020B, B = 0xC000020C;
    // Three sendings of one search, each answered from both addresses in either order.
    const std::vector<std::vector<std::uint32_t>> orders = {
        {A, B, A, B, A, B}, {A, B, B, A, A, B}, {A, B, B, A, B, A}, {B, A, A, B, B, A}, {A, A, B, B, A, A}};
    for (const auto& order : orders) {
        RemoveAllStations(TheCore().stations);
        StationRecord* s = nullptr;
        for (std::uint32_t address : order) {
            DiscoveryReply reply;
            reply.ipAddress = address;
            const Bytes d = reply.Datagram(MakeStationId(0x11), BROADCAST_STATION_ID);
            s = DecodeDiscoveryReply(TheCore().stations, d.data(), static_cast<int>(d.size()), 1);
        }
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->ipAddress, order.back());
        EXPECT_EQ(s->otherIpAddress, order.back() == A ? B : A) << "order starting " << order[0] << ", " << order[1];
    }
}

// A reply of another type yields no record and adds nothing to the list.
TEST_F(RegistryTest, OtherRepliesAreNotDecoded) {
    const Bytes d = ReplyDatagram(REPLY_MODULE_INFO, MakeStationId(1), BROADCAST_STATION_ID, Bytes(140, 0));
    EXPECT_EQ(DecodeDiscoveryReply(TheCore().stations, d.data(), static_cast<int>(d.size()), 1), nullptr);
    EXPECT_EQ(FirstStation(TheCore().stations), nullptr);
}

// --- Catalogue

TEST(Catalogue, MatchingTheBuiltInRow) {
    // The built-in row matches only identities beginning with "KVZ-3170 " (the space included,
    // case-sensitive) and only model 52; model 0 does not match. Index 0 is that row; -1 means no
    // row.
    const struct {
        const char* identity;
        std::uint16_t model;
        int index;
    } cases[] = {
        {"KVZ-3170 2.03", 52, 0}, {"KVZ-3170 1.00", 52, 0}, {"KVZ-3170 ", 52, 0},   {"KVZ-3170", 52, -1},
        {"KVZ-3170 2.03", 53, -1}, {"KVZ-3170 2.03", 0, -1}, {"kvz-3170 2.03", 52, -1}, {"", 52, -1},
    };
    // Each case must give the expected row index.
    for (const auto& c : cases) EXPECT_EQ(MatchCatalogue(TheCore().catalogue, c.identity, c.model), c.index) << c.identity << " " << c.model;
}

namespace {

// A pattern ending in '$' matches only the whole identity, as the first four checks below show.
// Rows whose model is 0 match any model code.
const CatalogueEntry testCatalogue[] = {
    {"EXACT 1.0$", 7, "EXACT 1.1", "1.1", 5, 0x0101, 0},
    {"ANY ", 0, "ANY 2", "2", 0x10001, 0x0200, 9},
    {"MODEM ", 0, "MODEM 3", "3", 0x20000, 0x0300, 0},
};

class TestCatalogueTest : public RegistryTest {
   protected:
    void SetUp() override {
        RegistryTest::SetUp();
        // Each test of this fixture matches against these three rows instead of the built-in
        // catalogue; the count must equal the array's length.
        TheCore().catalogue = {testCatalogue, 3};
    }
};

}  // namespace

TEST_F(TestCatalogueTest, DollarPatternsAndModelCodeZero) {
    EXPECT_EQ(MatchCatalogue(TheCore().catalogue, "EXACT 1.0", 7), 0);
    EXPECT_EQ(MatchCatalogue(TheCore().catalogue, "EXACT 1.0x", 7), -1);
    EXPECT_EQ(MatchCatalogue(TheCore().catalogue, "EXACT 1.", 7), -1);
    EXPECT_EQ(MatchCatalogue(TheCore().catalogue, "EXACT 1.0", 8), -1);
    EXPECT_EQ(MatchCatalogue(TheCore().catalogue, "ANY 5", 1234), 1);
    EXPECT_EQ(MatchCatalogue(TheCore().catalogue, "ANY 5", 0), 1);
}

// Every station has model 7, so only the identity, flags and module text decide. On the EXACT row,
// either of two flags suffices. The ANY row needs the extended request together with module text.
// An identity matching no row is never eligible.
TEST_F(TestCatalogueTest, Eligibility) {
    const struct {
        const char* identity;
        std::uint32_t flags;
        const char* moduleText;
        int eligible;
    } cases[] = {
        {"EXACT 1.0", SF_UPDATABLE, "", 1},
        {"EXACT 1.0", SF_EXTENDED_REQUEST, "", 1},
        {"EXACT 1.0", SF_HAS_MODULE | SF_UPDATING, "", 0},
        {"ANY 1", SF_UPDATABLE, "ISDN", 0},
        {"ANY 1", SF_EXTENDED_REQUEST, "", 0},
        {"ANY 1", SF_EXTENDED_REQUEST, "ISDN", 1},
        {"NONE", SF_UPDATABLE | SF_EXTENDED_REQUEST, "x", 0},
    };
    for (const auto& c : cases) {
        StationRecord s{};
        std::strcpy(s.identity, c.identity);
        s.modelCode = 7;
        s.flags = c.flags;
        std::strcpy(s.moduleText, c.moduleText);
        EXPECT_EQ(IsStationEligible(TheCore().catalogue, &s), c.eligible) << c.identity << " " << c.flags << " " << c.moduleText;
    }
}

// A station that reports an update in progress is still eligible with the built-in catalogue.
TEST_F(RegistryTest, UpdatingStationIsStillListed) {
    DiscoveryReply reply;
    reply.status = STATUS_UPDATABLE | STATUS_UPDATING;
    StationRecord* s = Decode(reply);
    EXPECT_EQ(IsStationEligible(TheCore().catalogue, s), 1);
}

// The listing shows the eligible stations in list order, numbers them 0 to 2, and removes the
// other records. The second round shows the same names, indexes and status text.
TEST_F(RegistryTest, ListingShowsTheEligibleAndForgetsTheRest) {
    const struct {
        const char* name;
        const char* identity;
        std::uint16_t model;
        std::uint16_t status;
    } stations[] = {
        {"first", "KVZ-3170 2.02", 52, STATUS_UPDATABLE},
        {"other model", "KVZ-3170 2.02", 53, STATUS_UPDATABLE},
        {"second", "KVZ-3170 2.01", 52, STATUS_EXTENDED_REQUEST},
        {"not updatable", "KVZ-3170 2.02", 52, 0},
        {"third", "KVZ-3170 2.03", 52, STATUS_UPDATABLE},
    };
    std::uint8_t id = 1;
    for (const auto& s : stations) {
        DiscoveryReply reply;
        reply.productName = s.name;
        reply.shortIdentity = s.identity;
        reply.modelCode = s.model;
        reply.status = s.status;
        Decode(reply, id++);
    }
    for (int round = 0; round < 2; ++round) {
        ListEligibleStations(TheCore());
        EXPECT_EQ(World().display.listLines, (std::vector<std::string>{"first", "second", "third"}));
        std::vector<int> indexes;
        for (StationRecord* s = FirstStation(TheCore().stations); s; s = s->next) indexes.push_back(s->listIndex);
        EXPECT_EQ(indexes, (std::vector<int>{0, 1, 2}));
        EXPECT_EQ(Utf8(Status()), "3台のルミナゲートが見つかりました。");
    }
}

// With no stations, no list lines are shown and the status reads the no-station text.
TEST_F(RegistryTest, EmptyListingShowsText6) {
    ListEligibleStations(TheCore());
    EXPECT_TRUE(World().display.listLines.empty());
    EXPECT_EQ(Status(), Text(TEXT_NO_STATION_FOUND));
}

// A long tail identity keeps the whole characters that fit in 255 bytes: a code page
// 932 lead byte (0x81-0x9F, 0xE0-0xFC) and the byte after it are one character.
TEST_F(RegistryTest, LongTailIdentityIsCutAtAWholeCharacter) {
    // 254 single bytes, so the character under test starts at the 255th byte.
    const std::string ascii254(254, 'A');
    const struct {
        const char* name;
        std::string tail;
        std::string kept;
    } cases[] = {
        {"double-byte character across the 255th byte", ascii254 + "\x82\xA0" + "BC", ascii254},
        {"double-byte character ending on the 255th byte", ascii254.substr(1) + "\x82\xA0" + "BC",
         ascii254.substr(1) + "\x82\xA0"},
        {"lowest lead byte", ascii254 + "\x81\x40" + "B", ascii254},
        {"highest lead byte of the first range", ascii254 + "\x9F\x40" + "B", ascii254},
        {"lowest lead byte of the second range", ascii254 + "\xE0\x40" + "B", ascii254},
        {"highest lead byte", ascii254 + "\xFC\x40" + "B", ascii254},
        {"0x80 stands alone", ascii254 + "\x80\x40" + "B", ascii254 + "\x80"},
        {"half-width katakana stands alone", ascii254 + "\xA0\xB1\xDF" + "B", ascii254 + "\xA0"},
        {"0xFD stands alone", ascii254 + "\xFD\x40" + "B", ascii254 + "\xFD"},
        {"255th byte a trail byte in the lead range", "A" + std::string(254, '\x82') + "\x82\x40",
         "A" + std::string(254, '\x82')},
        {"double-byte text of 300 bytes", std::string(300, '\x88'), std::string(254, '\x88')},
        {"exactly 256 bytes of single bytes", std::string(256, 'S'), std::string(255, 'S')},
    };
    // Worked cases: a lead byte at byte 255 would need byte 256, so it is dropped. The "trail
    // byte" case reads "A" and then 127 pairs ending exactly at byte 255, which is why scanning
    // must start from the front. 300 bytes of 0x88 keep 127 pairs, that is 254 bytes.
    for (const auto& c : cases) {
        RemoveAllStations(TheCore().stations);
        DiscoveryReply reply;
        reply.tailIdentity = c.tail;
        StationRecord* s = Decode(reply);
        ASSERT_NE(s, nullptr) << c.name;
        EXPECT_EQ(std::string(s->identity), c.kept) << c.name;
        // Whatever is cut, the identity's last byte is always the terminator.
        EXPECT_EQ(s->identity[IDENTITY_SIZE - 1], '\0') << c.name;
    }
}
