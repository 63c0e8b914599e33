// Station-side datagram builders for the tests, on the stand-ins' wire code.
#include "support/packets.h"

namespace sw = station_wire;

// Reorders the arguments for sw::Reply, which takes the version first and the result before the
// payload, so the defaults give a success reply of version 0x10003.
Bytes ReplyDatagram(sw::CommandWord replyWord, const sw::StationId& source, const sw::StationId& destination,
                    const Bytes& payload, std::int32_t resultCode, std::uint32_t version) {
    return sw::Reply(version, replyWord, source, destination, resultCode, payload);
}

// A tail is sent only when tailIdentity is not empty, and a backOffset of -1 lets DiscoveryPayload
// derive it: "KVZ-3170 2.02" has 13 bytes, plus its terminator gives 14.
Bytes DiscoveryReply::Payload() const {
    sw::DiscoveryFields f;
    f.ipAddress = ipAddress;
    f.netmask = netmask;
    f.status = status;
    f.seed = seed;
    f.productName = productName;
    f.shortIdentity = shortIdentity;
    f.modelCode = modelCode;
    f.tail = !tailIdentity.empty();
    f.tailIdentity = tailIdentity;
    f.backOffset = backOffset;
    f.fixedLength = static_cast<std::size_t>(fixedLength);
    return sw::DiscoveryPayload(f);
}

// The header carries result 0 and this reply's own version.
Bytes DiscoveryReply::Datagram(const sw::StationId& source, const sw::StationId& destination) const {
    return ReplyDatagram(sw::REPLY_FIND, source, destination, Payload(), 0, version);
}

// Ids differ only in the last byte, so at most 256 distinct stations come from here.
sw::StationId MakeStationId(std::uint8_t last) { return {0x02, 0x00, 0x5E, 0x10, 0x00, last}; }
