// The station's side of the wire, from the design's tables (see station_wire.h).
#include "support/station_wire.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace station_wire {

// The top two bits of the high byte must be 10: 0x807F passes (0x80, and 0x7F^0x80 = 0xFF), while
// the reply 0xC03F fails because 0x40 is set.
bool IsRequestWord(CommandWord word) {
    const std::uint8_t high = static_cast<std::uint8_t>(word >> 8);
    const std::uint8_t low = static_cast<std::uint8_t>(word & 0xFF);
    return (high & 0xC0) == 0x80 && (low ^ high) == 0xFF;
}

// Only 0x40 is tested, not 0x80: 0xC43B passes since 0x3B^0xC4 = 0xFF.
bool IsReplyWord(CommandWord word) {
    const std::uint8_t high = static_cast<std::uint8_t>(word >> 8);
    const std::uint8_t low = static_cast<std::uint8_t>(word & 0xFF);
    return (high & 0x40) != 0 && (low ^ high) == 0xFF;
}

// Low byte first: the bytes 7F 80 read as 0x807F.
std::uint16_t Get16(const std::uint8_t* at) { return static_cast<std::uint16_t>(at[0] + 256u * at[1]); }

// F8 81 0D 00 reads as 0x000D81F8, which is 885240.
std::uint32_t Get32(const std::uint8_t* at) { return Get16(at) + 65536u * Get16(at + 2); }

void Put16(std::uint8_t* at, std::uint16_t value) {
    at[0] = static_cast<std::uint8_t>(value & 0xFF);
    at[1] = static_cast<std::uint8_t>(value >> 8);
}

void Put32(std::uint8_t* at, std::uint32_t value) {
    Put16(at, static_cast<std::uint16_t>(value & 0xFFFF));
    Put16(at + 2, static_cast<std::uint16_t>(value >> 16));
}

// The caller must supply at least HEADER_LENGTH bytes; the fields are read as sent, with no check
// of length, word or payload length, and bytes 2-3 and 12-15 are skipped.
Header ReadHeader(const std::uint8_t* d) {
    Header h;
    h.headerLength = Get16(d + header::LENGTH);
    h.version = Get32(d + header::VERSION);
    h.word = Get16(d + header::WORD);
    h.payloadLength = Get16(d + header::PAYLOAD_LENGTH);
    std::copy_n(d + header::SOURCE, 6, h.source.begin());
    std::copy_n(d + header::DESTINATION, 6, h.destination.begin());
    h.result = static_cast<std::int32_t>(Get32(d + header::RESULT));
    return h;
}

// The buffer starts zeroed, so bytes 2-3 and 12-15 stay zero; the result is stored as its
// two's-complement bits, so -1 becomes FF FF FF FF.
Bytes Datagram(std::uint32_t version, CommandWord word, const StationId& source, const StationId& destination,
               std::int32_t result, const Bytes& payload) {
    Bytes d(HEADER_LENGTH + payload.size(), 0);
    Put16(&d[header::LENGTH], HEADER_LENGTH);
    Put32(&d[header::VERSION], version);
    Put16(&d[header::WORD], word);
    Put16(&d[header::PAYLOAD_LENGTH], static_cast<std::uint16_t>(payload.size()));
    std::copy(source.begin(), source.end(), d.begin() + header::SOURCE);
    std::copy(destination.begin(), destination.end(), d.begin() + header::DESTINATION);
    Put32(&d[header::RESULT], static_cast<std::uint32_t>(result));
    std::copy(payload.begin(), payload.end(), d.begin() + HEADER_LENGTH);
    return d;
}

Bytes Reply(std::uint32_t version, CommandWord replyWord, const StationId& station, const StationId& requester,
            std::int32_t result, const Bytes& payload) {
    return Datagram(version, replyWord, station, requester, result, payload);
}

// Every request carries PROTOCOL_VERSION and result 0.
Bytes Request(CommandWord word, const StationId& pc, const StationId& destination, const Bytes& payload) {
    return Datagram(PROTOCOL_VERSION, word, pc, destination, 0, payload);
}

Bytes FindRequest(const StationId& pc, const StationId& destination) { return Request(CMD_FIND, pc, destination); }

Bytes TransferResultRequest(const StationId& pc, const StationId& station) {
    return Request(CMD_TRANSFER_RESULT, pc, station);
}

// Builds a 4-byte zero payload, then places the selector at offset 32 of the whole datagram, the
// payload's first byte.
Bytes ModuleInfoRequest(const StationId& pc, const StationId& station, std::uint32_t selector) {
    Bytes d = Request(CMD_MODULE_INFO, pc, station, Bytes(MODULE_INFO_LENGTH - HEADER_LENGTH, 0));
    Put32(&d[module_info::SELECTOR], selector);
    return d;
}

// The 12-byte payload holds the image size at 32 and the eight scrambled bytes at 36.
Bytes UpdateRequest(const StationId& pc, const StationId& station, std::uint32_t imageSize,
                    const std::array<std::uint8_t, 8>& scrambledPassword) {
    Bytes d = Request(CMD_UPDATE_REQUEST, pc, station, Bytes(UPDATE_REQUEST_LENGTH - HEADER_LENGTH, 0));
    Put32(&d[update_request::IMAGE_SIZE], imageSize);
    std::copy(scrambledPassword.begin(), scrambledPassword.end(), d.begin() + update_request::PASSWORD);
    return d;
}

// The 24-byte payload holds four 32-bit fields from offset 32, then the password at 48.
Bytes UpdateRequestEx(const StationId& pc, const StationId& station, std::uint32_t imageSize,
                      std::uint32_t moduleWord, std::uint32_t kind, std::uint32_t versionCode,
                      const std::array<std::uint8_t, 8>& scrambledPassword) {
    Bytes d = Request(CMD_UPDATE_REQUEST_EX, pc, station, Bytes(UPDATE_REQUEST_EX_LENGTH - HEADER_LENGTH, 0));
    Put32(&d[update_request_ex::IMAGE_SIZE], imageSize);
    Put32(&d[update_request_ex::MODULE_WORD], moduleWord);
    Put32(&d[update_request_ex::KIND], kind);
    Put32(&d[update_request_ex::VERSION_CODE], versionCode);
    std::copy(scrambledPassword.begin(), scrambledPassword.end(), d.begin() + update_request_ex::PASSWORD);
    return d;
}

namespace {

// A text field: the text's bytes, cut at the field's size; the zeros already there pad it.
void PutText(Bytes& p, int at, int size, const std::string& text) {
    // A text as long as the field fills it with no terminator: a 32-byte product name leaves no
    // zero behind it.
    const std::size_t n = std::min(text.size(), static_cast<std::size_t>(size));
    std::copy_n(text.begin(), n, p.begin() + at);
}

}  // namespace

Bytes DiscoveryPayload(const DiscoveryFields& f) {
    // Built to at least END_OF_TABLE bytes so that every field write stays in range, then cut to
    // fixedLength; with 96, for example, the back-offset and model code are dropped.
    Bytes p(std::max(f.fixedLength, discovery::END_OF_TABLE), 0);
    Put32(&p[discovery::IP_ADDRESS], f.ipAddress);
    Put32(&p[discovery::NETMASK], f.netmask);
    Put16(&p[discovery::STATUS], f.status);
    Put32(&p[discovery::SEED], f.seed);
    PutText(p, discovery::PRODUCT_NAME, discovery::PRODUCT_NAME_SIZE, f.productName);
    PutText(p, discovery::IDENTITY, discovery::IDENTITY_SIZE, f.shortIdentity);
    // An explicit backOffset wins; otherwise a 13-byte tail gives 14, matching the known-answer
    // reply.
    const int back = f.backOffset >= 0 ? f.backOffset
                     : f.tail      ? static_cast<int>(f.tailIdentity.size()) + 1
                                   : 0;
    Put16(&p[discovery::BACK_OFFSET], static_cast<std::uint16_t>(back));
    Put16(&p[discovery::MODEL_CODE], f.modelCode);
    p.resize(f.fixedLength);
    // The tail and its terminator follow the fixed part directly, so the back-offset counts from
    // the payload's end to the tail's start.
    if (f.tail) {
        p.insert(p.end(), f.tailIdentity.begin(), f.tailIdentity.end());
        p.push_back(0);
    }
    return p;
}

// The scramble in its closed form: K0..K3 the seed's bytes, least significant first; K4..K7
// their products; each output a XOR of key and password bytes (the design's table).
std::array<std::uint8_t, 8> Scramble(const std::array<std::uint8_t, 8>& P, std::uint32_t seed) {
    // Products keep only their low byte: seed 0x12345678 gives K4 = 0x78*(0x78^0x12) = 0x31B0,
    // kept as 0xB0. K5 and K6 share the factor K1^K2.
    std::uint8_t K[8];
    for (int i = 0; i < 4; ++i) K[i] = static_cast<std::uint8_t>((seed >> (8 * i)) & 0xFF);
    const auto product = [](unsigned a, unsigned b) { return static_cast<std::uint8_t>((a * b) & 0xFF); };
    K[4] = product(K[0], K[0] ^ K[3]);
    K[5] = product(K[1], K[1] ^ K[2]);
    K[6] = product(K[2], K[2] ^ K[1]);
    K[7] = product(K[3], K[3] ^ K[0]);
    std::array<std::uint8_t, 8> O;
    O[0] = K[0] ^ P[0];
    O[1] = K[0] ^ K[2] ^ P[0] ^ P[2];
    O[2] = K[2] ^ K[4] ^ P[4];
    O[3] = K[0] ^ K[4] ^ K[6] ^ P[0] ^ P[2] ^ P[4] ^ P[6];
    O[4] = K[1] ^ K[5] ^ K[7] ^ P[1] ^ P[3] ^ P[5] ^ P[7];
    O[5] = K[3] ^ K[5] ^ P[5];
    O[6] = K[1] ^ K[3] ^ P[1] ^ P[3];
    O[7] = K[1] ^ P[1];
    return O;
}

// Bytes past the eighth are dropped and a shorter password is zero-padded; chars are cast
// bytewise, so each two-byte character keeps its raw bytes.
std::array<std::uint8_t, 8> Scramble(const std::string& password, std::uint32_t seed) {
    std::array<std::uint8_t, 8> p{};
    for (std::size_t i = 0; i < p.size() && i < password.size(); ++i) p[i] = static_cast<std::uint8_t>(password[i]);
    return Scramble(p, seed);
}

// Lower-case hex; the 17 characters and the terminator fill the 18-byte buffer exactly.
std::string FormatStationId(const StationId& id) {
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", id[0], id[1], id[2], id[3], id[4], id[5]);
    return text;
}

// The length check and the trailing %c, which must match nothing for the count to be 6, reject
// other forms; on false *id is left as it was.
bool ParseStationId(const std::string& text, StationId* id) {
    unsigned b[6];
    char extra;
    if (text.size() != 17) return false;
    if (std::sscanf(text.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x%c", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5], &extra) != 6)
        return false;
    for (int i = 0; i < 6; ++i) (*id)[i] = static_cast<std::uint8_t>(b[i]);
    return true;
}

std::string FormatIpv4(std::uint32_t address) {
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", address >> 24, (address >> 16) & 0xFF, (address >> 8) & 0xFF,
                  address & 0xFF);
    return text;
}

bool ParseIpv4(const std::string& text, std::uint32_t* address) {
    unsigned a, b, c, d;
    char extra;
    if (std::sscanf(text.c_str(), "%3u.%3u.%3u.%3u%c", &a, &b, &c, &d, &extra) != 4) return false;
    if (a > 255 || b > 255 || c > 255 || d > 255) return false;
    *address = (a << 24) | (b << 16) | (c << 8) | d;
    return true;
}

}  // namespace station_wire
