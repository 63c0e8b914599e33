// Requests in, replies out, as a KVZ-3170 station does it, on the stand-ins' own wire
// code (support/station_wire); only the station's own side is written here.
#include "station_logic.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

using namespace station_wire;

namespace {

// Fixed part of the discovery payload by reply version: the fields that version
// carries, plus the text field that follows the model code from 0x10002 on.
std::size_t DiscoveryFixedLength(std::uint32_t version) {
    // The thresholds are tested in rising order, so each version gets the first extent it falls
    // below. Going by the layout test, 0x10000 stops before the tail field at 96 bytes, 0x10001
    // has the tail but no model code at 132 bytes, and 0x10002 and 0x10003 reach the end of the
    // table at 156 bytes.
    if (version < discovery::VERSION_TAIL_IDENTITY) return discovery::END_0x10000;  // 96
    if (version < discovery::VERSION_MODEL_CODE) return discovery::END_0x10001;     // 132
    return discovery::END_OF_TABLE;                                                   // 156
}

}  // namespace

// Only the five request words get a name. Replies and any other value all map to the same "unknown
// request" text.
const char* CommandName(CommandWord word) {
    switch (word) {
        case CMD_FIND: return "CMD_FIND";
        case CMD_UPDATE_REQUEST: return "CMD_UPDATE_REQUEST";
        case CMD_TRANSFER_RESULT: return "CMD_TRANSFER_RESULT";
        case CMD_MODULE_INFO: return "CMD_MODULE_INFO";
        case CMD_UPDATE_REQUEST_EX: return "CMD_UPDATE_REQUEST_EX";
        default: return "unknown request";
    }
}

// The checks run in a fixed order and the first one that fails sets the reason; valid stays false
// unless every check passes. The header fields are copied before the later checks, so an invalid
// request that got past the size checks still shows its word, version and ids. For example, a
// 33-byte find whose header says 32 + 0 fails on the length fields.
StationRequest ReadStationRequest(const std::uint8_t* datagram, int length) {
    StationRequest request;
    // Below a full header nothing at all is read, so every field keeps its zero default.
    if (length < HEADER_LENGTH) {
        request.reason = "shorter than a header";
        return request;
    }
    // Only the header may be read here: the caller's buffer may hold less than length
    // says when the datagram was larger than any request can be.
    if (length > MAX_DATAGRAM) {
        request.reason = "longer than " + std::to_string(MAX_DATAGRAM) + " bytes";
        return request;
    }
    // From here length lies between HEADER_LENGTH and MAX_DATAGRAM, so the caller's buffer holds
    // the whole datagram and the header can be read.
    const Header h = ReadHeader(datagram);
    request.protocolVersion = h.version;
    request.commandWord = h.word;
    request.sourceId = h.source;
    request.destinationId = h.destination;
    // The length fields must add up to exactly the received size, and the header may not claim to
    // be shorter than a header. Together these keep the payload copy below inside the datagram's
    // bytes.
    if (h.headerLength < HEADER_LENGTH || static_cast<int>(h.headerLength) + h.payloadLength != length) {
        request.reason = "length fields disagree with the datagram";
    } else if (request.protocolVersion < MIN_PROTOCOL_VERSION) {
        request.reason = "protocol version too old";
    } else if (!IsRequestWord(h.word)) {
        request.reason = "not a request word";
    } else {
        request.valid = true;
        // The payload starts at the header length the datagram declares, not at HEADER_LENGTH, so
        // any extra header bytes are skipped.
        request.payload.assign(datagram + h.headerLength, datagram + length);
    }
    return request;
}

bool IsAddressedTo(const StationRequest& request, const StationId& station) {
    return request.destinationId == BROADCAST_STATION_ID || request.destinationId == station;
}

std::vector<std::uint8_t> BuildReply(const StationConfig& station, CommandWord replyWord,
                                     const StationId& requester, std::int32_t resultCode,
                                     const std::vector<std::uint8_t>& payload) {
    return Reply(station.replyVersion, replyWord, station.stationId, requester, resultCode, payload);
}

// The identity and the seed are parameters rather than fields of station, so the same
// configuration can be answered with whatever identity and seed the caller chooses. The four
// status bits map one-to-one onto the four flags.
std::vector<std::uint8_t> BuildDiscoveryReply(const StationConfig& station, const std::string& identity,
                                              std::uint32_t seed, const StationId& requester) {
    const std::uint32_t version = station.replyVersion;
    DiscoveryFields f;
    f.ipAddress = station.ipAddress;
    f.netmask = station.netmask;
    if (station.updatable) f.status |= STATUS_UPDATABLE;
    if (station.updating) f.status |= STATUS_UPDATING;
    if (station.extended) f.status |= STATUS_EXTENDED_REQUEST;
    if (station.hasModule) f.status |= STATUS_HAS_MODULE;
    f.seed = seed;
    f.productName = station.productName;
    f.shortIdentity = identity;
    if (version >= discovery::VERSION_MODEL_CODE) f.modelCode = station.modelCode;
    // The identity again at the payload's end; the back-offset counts from its first byte.
    f.tail = version >= discovery::VERSION_TAIL_IDENTITY && station.tailIdentity != 0;
    if (f.tail) f.tailIdentity = identity;
    f.fixedLength = DiscoveryFixedLength(version);
    return BuildReply(station, REPLY_FIND, requester, RESULT_OK, DiscoveryPayload(f));
}

// scrambled must point at eight readable bytes. The same password with another seed gives other
// bytes, so a request scrambled with a stale seed fails.
bool PasswordMatches(const std::string& password, std::uint32_t seed, const std::uint8_t scrambled[8]) {
    const std::array<std::uint8_t, 8> expected = Scramble(password, seed);
    return std::equal(expected.begin(), expected.end(), scrambled);
}

UpdateDecision DecideUpdateRequest(const StationConfig& station, std::uint32_t lastSeed,
                                   const StationRequest& request) {
    // Every early return leaves the request not understood, with RESULT_FAILED and a size of 0.
    UpdateDecision decision{false, RESULT_FAILED, 0, ""};
    const bool extendedRequest = request.commandWord == CMD_UPDATE_REQUEST_EX;
    // This is the payload the request's full length leaves after the header. With the full lengths
    // the hostile test lists, 44 and 56, it is 12 or 24 bytes.
    const std::size_t wanted =
        static_cast<std::size_t>((extendedRequest ? UPDATE_REQUEST_EX_LENGTH : UPDATE_REQUEST_LENGTH) - HEADER_LENGTH);
    if (request.payload.size() != wanted) {
        decision.detail = "payload of " + std::to_string(request.payload.size()) + " bytes, expected " +
                          std::to_string(wanted) + ": ignored";
        return decision;
    }
    // Only the extended form needs the extended flag; a plain request to an extended station is
    // still taken.
    if (extendedRequest && !station.extended) {
        decision.detail = "extended request not taken by this station: ignored";
        return decision;
    }
    decision.understood = true;
    // The request offsets count from the datagram's start, the payload from byte 32.
    auto at = [&request](int offset) { return request.payload.data() + (offset - HEADER_LENGTH); };
    decision.imageSize = Get32(at(extendedRequest ? update_request_ex::IMAGE_SIZE : update_request::IMAGE_SIZE));
    char text[160];
    if (extendedRequest)
        std::snprintf(text, sizeof text, "size %u, module word %u, kind %u, version code 0x%04x", decision.imageSize,
                      Get32(at(update_request_ex::MODULE_WORD)), Get32(at(update_request_ex::KIND)),
                      Get32(at(update_request_ex::VERSION_CODE)));
    else
        std::snprintf(text, sizeof text, "size %u", decision.imageSize);
    decision.detail = text;

    const std::uint8_t* scrambled = at(extendedRequest ? update_request_ex::PASSWORD : update_request::PASSWORD);
    const bool passwordOk = PasswordMatches(station.password, lastSeed, scrambled);
    decision.detail += passwordOk ? ", password ok" : ", password wrong";
    // A forced result overrides both the password and the empty-image check. The detail still
    // records whether the password matched.
    if (station.forceUpdateResult) {
        decision.result = station.updateResult;
        decision.detail += " (result set by option)";
    } else if (!passwordOk) {
        decision.result = RESULT_BAD_PASSWORD;
    } else if (decision.imageSize == 0) {
        decision.result = RESULT_FAILED;
        decision.detail += ", empty image refused";
    } else {
        decision.result = RESULT_OK;
    }
    return decision;
}

// The key is the command word (low byte first), the destination and the payload. The source id is
// not part of the key, so identical requests from two requesters share one series. A series
// restarts when the key changes or when SERIES_GAP seconds or more have passed since the last
// call. Because lastTime moves on every call, sendings less than 5 s apart keep one series going.
// With dropFirst 2, sendings at 0 and 3.1 are dropped and the one at 6.2 is answered.
bool SeriesDropper::Drop(const StationRequest& request, double now) {
    std::vector<std::uint8_t> key;
    key.push_back(static_cast<std::uint8_t>(request.commandWord));
    key.push_back(static_cast<std::uint8_t>(request.commandWord >> 8));
    key.insert(key.end(), request.destinationId.begin(), request.destinationId.end());
    key.insert(key.end(), request.payload.begin(), request.payload.end());
    if (key != lastKey || now - lastTime >= SERIES_GAP) {
        lastKey = key;
        position = 0;
    }
    lastTime = now;
    ++position;
    // When dropFirst is 0 or below, nothing is ever dropped.
    return position <= dropFirst;
}
