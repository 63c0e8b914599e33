// One received datagram through acceptance, the reply queue, discovery decoding and
// the listing, each outcome held against an independent reading of the same bytes.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "hosts/fake/fake_world.h"
#include "procedures/exchange.h"
#include "procedures/search.h"
#include "protocol/endpoint.h"
#include "protocol/reply_queue.h"
#include "registry/catalogue.h"
#include "registry/station_list.h"
#include "wire_reading.h"

namespace {

// The same id is copied into the fake adapter and handed to wire::Accepted, so the endpoint and
// the independent reading judge the destination against one local station.
const wire::Id LOCAL_ID = {0x00, 0x16, 0x01, 0x02, 0x03, 0x04};

// The built-in row: "KVZ-3170 " identities of model 52, main firmware.
bool Listable(const wire::Discovery& d) {
    // compare(0, 9, ...) is zero only when the identity starts with all nine prefix bytes,
    // trailing space included; a shorter identity compares unequal rather than throwing.
    const bool identityFits = d.identity.compare(0, 9, "KVZ-3170 ") == 0;
    // Either flag bit is enough for the built-in row; a station with neither bit set is expected
    // to drop out of the listing.
    const bool updatable = (d.flags & (0x40 | 0x100)) != 0;
    return identityFits && d.modelCode == 52 && updatable;
}

// Each decoded field of the fresh record must match the wire reading; password and moduleText are
// expected to be empty, since the reply alone only makes the record.
void CheckRecord(const StationRecord* s, const wire::Discovery& d) {
    FUZZ_CHECK(s->ipAddress == d.ipAddress, "ipAddress %08x, the bytes say %08x", s->ipAddress, d.ipAddress);
    FUZZ_CHECK(s->netmask == d.netmask, "netmask %08x, the bytes say %08x", s->netmask, d.netmask);
    FUZZ_CHECK(s->seed == d.seed, "seed %08x, the bytes say %08x", s->seed, d.seed);
    FUZZ_CHECK(s->flags == d.flags, "flags %x, the bytes say %x", s->flags, d.flags);
    FUZZ_CHECK(s->modelCode == d.modelCode, "modelCode %u, the bytes say %u", s->modelCode, d.modelCode);
    FUZZ_CHECK(std::memcmp(s->stationId.data(), d.stationId.data(), 6) == 0, "stationId differs from the source id");
    const std::string name = wire::TerminatedField(s->productName, sizeof s->productName, "productName");
    FUZZ_CHECK(name == d.productName, "productName of %zu bytes, the bytes say %zu", name.size(), d.productName.size());
    const std::string identity = wire::TerminatedField(s->identity, sizeof s->identity, "identity");
    FUZZ_CHECK(identity == d.identity, "identity of %zu bytes, the bytes say %zu", identity.size(), d.identity.size());
    FUZZ_CHECK(wire::TerminatedField(s->password, sizeof s->password, "password").empty(), "password not empty");
    FUZZ_CHECK(wire::TerminatedField(s->moduleText, sizeof s->moduleText, "moduleText").empty(), "moduleText not empty");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ResetWorld();
    std::memcpy(World().adapterAddress, LOCAL_ID.data(), LOCAL_ID.size());
    OpenEndpoint(TheCore().endpoint);

    // A copy of exactly the input's size, so ASan sees any read past the datagram.
    const std::vector<std::uint8_t> bytes(data, data + size);
    const wire::View view{bytes.data(), bytes.size()};
    // Acceptance is predicted from the bytes before delivery, so ReceiveReply's count (0 or 1) is
    // held against a reading that never touched the endpoint.
    const bool accepted = wire::Accepted(view, LOCAL_ID);
    DeliverDatagram(bytes);
    const int queued = ReceiveReply(TheCore().replies, TheCore().endpoint.datagramSocket, TheCore().endpoint.localStationId);
    FUZZ_CHECK(queued == (accepted ? 1 : 0), "ReceiveReply %d for a datagram the bytes say is %s", queued,
               accepted ? "acceptable" : "not acceptable");
    FUZZ_CHECK(QueuedReplyCount(TheCore().replies) == queued, "queue holds %d", QueuedReplyCount(TheCore().replies));
    // A datagram the bytes say is not acceptable must leave the queue empty, and nothing further
    // can be checked.
    if (!accepted) return 0;

    QueuedReply reply;
    FUZZ_CHECK(CopyQueuedReply(TheCore(), 0, &reply) == 1, "queued reply cannot be copied");
    // The queued copy must keep the whole datagram: its length equals the input size and every
    // byte matches.
    FUZZ_CHECK(reply.length == static_cast<int>(size), "queued length %d of a %zu-byte datagram", reply.length, size);
    FUZZ_CHECK(std::memcmp(reply.bytes, bytes.data(), size) == 0, "queued bytes differ from the datagram");
    const wire::Header h = wire::ReadHeader(view);
    FUZZ_CHECK(reply.header.commandWord == h.command && reply.header.resultCode == h.result &&
                   reply.header.protocolVersion == h.version,
               "queued header differs from the datagram's");

    // Only this command word is expected to turn into a record and leave the queue; any other
    // reply stays queued and makes no record.
    const bool discovery = h.command == 0xC03F;
    DecodeQueuedDiscoveryReplies(TheCore(), nullptr);
    FUZZ_CHECK(QueuedReplyCount(TheCore().replies) == (discovery ? 0 : 1), "queue holds %d after decoding", QueuedReplyCount(TheCore().replies));
    StationRecord* station = FirstStation(TheCore().stations);
    FUZZ_CHECK((station != nullptr) == discovery, "a record %s for command %04x", station ? "made" : "missing",
               h.command);
    if (!discovery) return 0;
    FUZZ_CHECK(station->next == nullptr, "one reply made two records");
    FUZZ_CHECK(FindStation(TheCore().stations, station->stationId) == station, "record not found by its id");
    const wire::Discovery d = wire::ReadDiscovery(view);
    CheckRecord(station, d);

    ListEligibleStations(TheCore());
    const auto& lines = World().display.listLines;
    if (Listable(d)) {
        FUZZ_CHECK(lines.size() == 1 && lines[0] == d.productName, "listed %zu lines for one eligible station",
                   lines.size());
        FUZZ_CHECK(FirstStation(TheCore().stations) == station && station->listIndex == 0, "listed record lost");
    } else {
        FUZZ_CHECK(lines.empty(), "listed %zu lines for an ineligible station", lines.size());
        FUZZ_CHECK(FirstStation(TheCore().stations) == nullptr, "ineligible record kept");
    }
    return 0;
}
