// The station's side of the KVZ-3170 wire format, for the stand-in stations: the station
// simulator and the hostile peer (tools/station-sim) and the tests' scriptable station
// (tests/support/station_peer, packets). Written from the design's byte layout
// (Parts 2.1 datagram header and command words, 2.2 requests, 2.3 password scrambling,
// 3.2 discovery reply) and sharing no code with the core (src/protocol, src/registry):
// the stand-ins are the core's independent oracles, so a wrong offset or scramble in the
// core meets a station that disagrees. The known-answer table in
// tests/station_wire_test.cpp pins this file to the design's examples.
//
// Everything is in namespace station_wire, so that a test that drives the core (whose
// headers name the same things in the global namespace) can use both side by side.
// Numbers on the wire are little-endian; IPv4 addresses are host-order numbers with the
// first octet in the most significant byte, as the datagrams carry them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace station_wire {

using Bytes = std::vector<std::uint8_t>;
// The six bytes that name a station or a PC in the header: its hardware address.
using StationId = std::array<std::uint8_t, 6>;
using CommandWord = std::uint16_t;

constexpr StationId BROADCAST_STATION_ID = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr std::uint16_t STATION_PORT = 22359;              // UDP and TCP
constexpr std::uint32_t BROADCAST_ADDRESS = 0xFFFFFFFFu;   // 255.255.255.255
constexpr std::uint32_t PROTOCOL_VERSION = 0x00010003u;    // what every request carries
constexpr std::uint32_t MIN_PROTOCOL_VERSION = 0x00010000u;
constexpr int HEADER_LENGTH = 32;
constexpr int MAX_DATAGRAM = 1500;

// --- The 32-byte header. Offsets from the datagram's first byte.
namespace header {
constexpr int LENGTH = 0;           // 16 bits: where the payload begins
constexpr int VERSION = 4;          // 32 bits
constexpr int WORD = 8;             // 16 bits: the command word (byte 8 low, byte 9 high)
constexpr int PAYLOAD_LENGTH = 10;  // 16 bits
constexpr int SOURCE = 16;          // 6 bytes
constexpr int DESTINATION = 22;     // 6 bytes
constexpr int RESULT = 28;          // 32 bits, signed
}  // namespace header

// Command words, as the design's table gives them.
constexpr CommandWord CMD_FIND = 0x807F;
constexpr CommandWord CMD_UPDATE_REQUEST = 0x847B;
constexpr CommandWord CMD_TRANSFER_RESULT = 0x857A;
constexpr CommandWord CMD_MODULE_INFO = 0x8679;
constexpr CommandWord CMD_UPDATE_REQUEST_EX = 0x8778;
constexpr CommandWord REPLY_FIND = 0xC03F;
constexpr CommandWord REPLY_UPDATE_REQUEST = 0xC43B;
constexpr CommandWord REPLY_TRANSFER_RESULT = 0xC53A;
constexpr CommandWord REPLY_MODULE_INFO = 0xC639;
constexpr CommandWord REPLY_UPDATE_REQUEST_EX = 0xC738;

// The reply to a request: its high byte with 0x40 added, and that byte's complement low.
constexpr CommandWord ReplyTo(CommandWord request) {
    const unsigned high = ((request >> 8) & 0xFFu) | 0x40u;
    return static_cast<CommandWord>((high << 8) | (0xFFu - high));
}
static_assert(ReplyTo(CMD_FIND) == REPLY_FIND && ReplyTo(CMD_UPDATE_REQUEST_EX) == REPLY_UPDATE_REQUEST_EX,
              "reply words of the design's table");
// A request word: 0x80 set and 0x40 clear in the high byte, the low byte its complement.
bool IsRequestWord(CommandWord word);
// A reply word as a PC accepts it: 0x40 set in the high byte, the low byte its complement.
bool IsReplyWord(CommandWord word);

constexpr std::int32_t RESULT_OK = 0;
constexpr std::int32_t RESULT_FAILED = -1;
constexpr std::int32_t RESULT_BAD_PASSWORD = static_cast<std::int32_t>(0x80000001u);

// --- The requests' payloads. Offsets from the datagram's first byte.
constexpr int FIND_LENGTH = 32;
constexpr int TRANSFER_RESULT_LENGTH = 32;
constexpr int UPDATE_REQUEST_LENGTH = 44;
constexpr int UPDATE_REQUEST_EX_LENGTH = 56;
constexpr int MODULE_INFO_LENGTH = 36;
constexpr int SCRAMBLED_PASSWORD_SIZE = 8;
namespace update_request {
constexpr int IMAGE_SIZE = 32;
constexpr int PASSWORD = 36;
}  // namespace update_request
namespace update_request_ex {
constexpr int IMAGE_SIZE = 32;
constexpr int MODULE_WORD = 36;
constexpr int KIND = 40;
constexpr int VERSION_CODE = 44;
constexpr int PASSWORD = 48;
}  // namespace update_request_ex
namespace module_info {
constexpr int SELECTOR = 32;
}  // namespace module_info

// --- The discovery reply's payload. Offsets from the payload's first byte.
namespace discovery {
constexpr int IP_ADDRESS = 0;
constexpr int NETMASK = 4;
constexpr int STATUS = 8;          // 16 bits
constexpr int SEED = 12;
constexpr int PRODUCT_NAME = 16;   // 32 bytes of text
constexpr int PRODUCT_NAME_SIZE = 32;
constexpr int IDENTITY = 80;       // 16 bytes of text: the short identity
constexpr int IDENTITY_SIZE = 16;
constexpr int BACK_OFFSET = 130;   // 16 bits, from 0x10001: tail identity's distance from the end
constexpr int MODEL_CODE = 138;    // 16 bits, from 0x10002
constexpr int TEXT_AFTER_MODEL = 140;  // 16 bytes of text nobody reads
// Where the fields that a reply version carries end.
constexpr std::size_t END_0x10000 = 96;
constexpr std::size_t END_0x10001 = 132;
constexpr std::size_t END_0x10002 = 140;
constexpr std::size_t END_OF_TABLE = 156;  // with the text field after the model code
constexpr std::uint32_t VERSION_TAIL_IDENTITY = 0x00010001;
constexpr std::uint32_t VERSION_MODEL_CODE = 0x00010002;
constexpr std::uint32_t VERSION_EXTENDED = 0x00010003;
}  // namespace discovery
// The status word's bits (bit 0 the least significant).
constexpr std::uint16_t STATUS_UPDATABLE = 0x0100;
constexpr std::uint16_t STATUS_UPDATING = 0x0200;
constexpr std::uint16_t STATUS_EXTENDED_REQUEST = 0x0400;
constexpr std::uint16_t STATUS_HAS_MODULE = 0x0800;

// --- Little-endian numbers.
std::uint16_t Get16(const std::uint8_t* at);
std::uint32_t Get32(const std::uint8_t* at);
void Put16(std::uint8_t* at, std::uint16_t value);
void Put32(std::uint8_t* at, std::uint32_t value);

// --- Datagrams.
struct Header {
    std::uint16_t headerLength = HEADER_LENGTH;
    std::uint32_t version = PROTOCOL_VERSION;
    CommandWord word = 0;
    std::uint16_t payloadLength = 0;
    StationId source{};
    StationId destination{};
    std::int32_t result = 0;
};
// The header of a datagram of at least HEADER_LENGTH bytes.
Header ReadHeader(const std::uint8_t* datagram);

// A 32-byte header (reserved bytes zero) and the payload behind it.
Bytes Datagram(std::uint32_t version, CommandWord word, const StationId& source, const StationId& destination,
               std::int32_t result, const Bytes& payload);
// A station's reply: its own version, its id as source, the requester as destination.
Bytes Reply(std::uint32_t version, CommandWord replyWord, const StationId& station, const StationId& requester,
            std::int32_t result, const Bytes& payload = {});
// The requests as a PC sends them (version 0x10003, result 0).
Bytes Request(CommandWord word, const StationId& pc, const StationId& destination, const Bytes& payload = {});
Bytes FindRequest(const StationId& pc, const StationId& destination = BROADCAST_STATION_ID);
Bytes TransferResultRequest(const StationId& pc, const StationId& station);
Bytes ModuleInfoRequest(const StationId& pc, const StationId& station, std::uint32_t selector);
Bytes UpdateRequest(const StationId& pc, const StationId& station, std::uint32_t imageSize,
                    const std::array<std::uint8_t, 8>& scrambledPassword);
Bytes UpdateRequestEx(const StationId& pc, const StationId& station, std::uint32_t imageSize,
                      std::uint32_t moduleWord, std::uint32_t kind, std::uint32_t versionCode,
                      const std::array<std::uint8_t, 8>& scrambledPassword);

// What a station reports in its discovery reply (payload of 0xC03F).
struct DiscoveryFields {
    std::uint32_t ipAddress = 0;
    std::uint32_t netmask = 0;
    std::uint16_t status = 0;
    std::uint32_t seed = 0;
    std::string productName;     // cut at 32 bytes
    std::string shortIdentity;   // cut at 16 bytes
    std::uint16_t modelCode = 0;
    bool tail = false;           // the tail identity is appended, with its terminator, after the fixed part
    std::string tailIdentity;
    int backOffset = -1;         // -1: the tail's length with its terminator, 0 without a tail
    std::size_t fixedLength = discovery::END_0x10002;  // bytes of the fixed part sent
};
Bytes DiscoveryPayload(const DiscoveryFields& fields);

// --- The eight bytes that stand for a password scrambled with a seed.
// password: its first eight bytes, zeros after a shorter one.
std::array<std::uint8_t, 8> Scramble(const std::string& password, std::uint32_t seed);
std::array<std::uint8_t, 8> Scramble(const std::array<std::uint8_t, 8>& password, std::uint32_t seed);

// --- Addresses as the stand-ins print and read them.
// "02:00:c0:00:02:0b"
std::string FormatStationId(const StationId& id);
// The same form, exactly 17 characters; false for anything else.
bool ParseStationId(const std::string& text, StationId* id);
// "192.0.2.11"
std::string FormatIpv4(std::uint32_t address);
bool ParseIpv4(const std::string& text, std::uint32_t* address);

}  // namespace station_wire
