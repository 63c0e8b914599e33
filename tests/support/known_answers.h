// Known answers of the wire format, written out by hand from the design: the
// byte sequences its Parts give (2.1 and 2.2, "Edge cases worth testing"), the discovery
// reply laid out field by field from the design's table of its fields, and password scrambles worked
// through the scramble's steps. Nothing here is computed by project code, so the stand-ins'
// wire code (tests/station_wire_test.cpp, tools/station-sim/tests) and the core
// (tests/station_wire_test.cpp) are each held against the same independent values.
#pragma once

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace known_answers {

// "20 00 | 7F 80": hexadecimal byte pairs; blanks and '|' only separate.
inline std::vector<std::uint8_t> FromHex(const std::string& text) {
    std::vector<std::uint8_t> out;
    int high = -1;
    for (char c : text) {
        if (c == ' ' || c == '|' || c == '\n') continue;
        const int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10;
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<std::uint8_t>(high * 16 + v));
            high = -1;
        }
    }
    return out;
}

// Bytes as "0B 5C ...", so that a failed comparison shows where the bytes part.
inline std::string ToHex(const std::vector<std::uint8_t>& bytes) {
    std::string out;
    char pair[4];
    for (std::uint8_t b : bytes) {
        std::snprintf(pair, sizeof pair, "%02X ", b);
        out += pair;
    }
    return out;
}

inline std::string Zeros(int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += " 00";
    return out;
}

// The ids of the design's examples: this PC (LocalStationId) and a station.
constexpr std::uint8_t PC_ID[6] = {0x00, 0x16, 0x01, 0x02, 0x03, 0x04};
constexpr std::uint8_t STATION_ID[6] = {0x02, 0x00, 0xC0, 0x00, 0x02, 0x0B};
constexpr std::uint32_t STATION_ADDRESS = 0xC000020B;  // 192.0.2.11
constexpr std::uint32_t IMAGE_SIZE = 885240;            // the carried image: F8 81 0D 00

// The scramble. The first row worked by hand: seed 0x12345678 gives K0..K3 = 78 56 34 12;
// K4 = 78*(78^12) = 78*6A = 31B0 -> B0, K5 = 56*(56^34) = 56*62 = 20EC -> EC,
// K6 = 34*(34^56) = 34*62 = 13E8 -> E8, K7 = 12*(12^78) = 12*6A = 0774 -> 74;
// "secret" is P = 73 65 63 72 65 74 00 00; then O0 = K0^P0 = 0B, O1 = K0^K2^P0^P2 = 5C,
// O2 = K2^K4^P4 = E1, O3 = K0^K4^K6^P0^P2^P4^P6 = 55, O4 = K1^K5^K7^P1^P3^P5^P7 = AD,
// O5 = K3^K5^P5 = 8A, O6 = K1^K3^P1^P3 = 53, O7 = K1^P1 = 33.
struct ScrambleCase {
    const char* why;
    std::string password;  // as typed; only its first eight bytes count
    std::uint32_t seed;
    const char* scrambled;
};
inline const ScrambleCase SCRAMBLES[] = {
    {"worked by hand above", "secret", 0x12345678, "0B 5C E1 55 AD 8A 53 33"},
    {"seed 0, empty password: eight zeros", "", 0, "00 00 00 00 00 00 00 00"},
    {"seed 0: O0 = P0, O7 = P1, O2 = P4, O5 = P5", std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8), 0,
     "01 02 05 00 08 06 06 02"},
    {"products wrap: K4 = FF*FE = FD02 -> 02", "", 0x010000FF, "FF FF 02 FD FE 01 01 00"},
    {"outer seed bytes equal: K4 = K7 = 0, O2 = K2", "", 0x5A12345A, "5A 48 12 F6 8C E2 6E 34"},
    {"middle seed bytes equal: K5 = K6 = 0, O5 = K3", "", 0x12777734, "34 43 CF 8C DB 12 65 77"},
    {"eight characters", "abcdefgh", 0xA1B2C3D4, "B5 64 33 A2 4D D4 64 A1"},
    {"a ninth character takes no part", "abcdefghi", 0xA1B2C3D4, "B5 64 33 A2 4D D4 64 A1"},
    {"short password, zeros after it", "admin", 0x5A17C0DE, "BF C5 01 95 E5 1A 97 A4"},
    {"all ones", std::string(8, '\xFF'), 0xFFFFFFFF, "00 00 00 FF FF 00 00 00"},
    {"code page 932 characters (two bytes each)", "\x83\x70\x83\x58", 0x0BADF00D, "8E A0 E3 9A AA 3B D3 80"},
};

// CMD_FIND to every station, from PC_ID.
inline const std::string FIND_TO_ALL =
    "20 00 00 00 03 00 01 00 7F 80 00 00 00 00 00 00 | 00 16 01 02 03 04 | FF FF FF FF FF FF | 00 00 00 00";
// CMD_FIND for one station differs in the destination only.
inline const std::string FIND_TO_STATION =
    "20 00 00 00 03 00 01 00 7F 80 00 00 00 00 00 00 | 00 16 01 02 03 04 | 02 00 C0 00 02 0B | 00 00 00 00";
// CMD_TRANSFER_RESULT.
inline const std::string TRANSFER_RESULT =
    "20 00 00 00 03 00 01 00 7A 85 00 00 00 00 00 00 | 00 16 01 02 03 04 | 02 00 C0 00 02 0B | 00 00 00 00";
// CMD_UPDATE_REQUEST for the carried image, password "secret", seed 0x12345678.
inline const std::string UPDATE_REQUEST =
    "20 00 00 00 03 00 01 00 7B 84 0C 00 00 00 00 00 | 00 16 01 02 03 04 | 02 00 C0 00 02 0B | 00 00 00 00"
    " | F8 81 0D 00 | 0B 5C E1 55 AD 8A 53 33";
// CMD_UPDATE_REQUEST_EX for the one catalogue row (module word 0, kind 5,
// version code 0x0203), the same password and seed.
inline const std::string UPDATE_REQUEST_EX =
    "20 00 00 00 03 00 01 00 78 87 18 00 00 00 00 00 | 00 16 01 02 03 04 | 02 00 C0 00 02 0B | 00 00 00 00"
    " | F8 81 0D 00 | 00 00 00 00 | 05 00 00 00 | 03 02 00 00 | 0B 5C E1 55 AD 8A 53 33";
// CMD_MODULE_INFO with selector 1.
inline const std::string MODULE_INFO =
    "20 00 00 00 03 00 01 00 79 86 04 00 00 00 00 00 | 00 16 01 02 03 04 | 02 00 C0 00 02 0B | 00 00 00 00"
    " | 01 00 00 00";

// A station's answer to the update request: 0xC43B with RESULT_BAD_PASSWORD, reply
// version 0x10003, from STATION_ID to PC_ID.
inline const std::string UPDATE_REFUSED_BAD_PASSWORD =
    "20 00 00 00 03 00 01 00 3B C4 00 00 00 00 00 00 | 02 00 C0 00 02 0B | 00 16 01 02 03 04 | 01 00 00 80";
// The transfer result, failed (-1), from a station of reply version 0x10001.
inline const std::string TRANSFER_FAILED =
    "20 00 00 00 01 00 01 00 3A C5 00 00 00 00 00 00 | 02 00 C0 00 02 0B | 00 16 01 02 03 04 | FF FF FF FF";

// the discovery reply of "LuminaGate st1" at 192.0.2.11/24, updatable and
// taking the extended request (status 0x0500), seed 0x12345678, identity
// "KVZ-3170 2.02" both short and as tail identity (back-offset 14), model code 52,
// reply version 0x10003, with the 16-byte text field after the model code: a fixed part
// of 156 bytes and the 14-byte tail, payload 170 (0xAA).
inline const std::string DISCOVERY_REPLY =
    "20 00 00 00 03 00 01 00 3F C0 AA 00 00 00 00 00 | 02 00 C0 00 02 0B | 00 16 01 02 03 04 | 00 00 00 00"
    " | 0B 02 00 C0"                                        // 0: address 192.0.2.11
    " | 00 FF FF FF"                                        // 4: netmask 255.255.255.0
    " | 00 05 | 00 00"                                      // 8: status bits 8 and 10; 10: not read
    " | 78 56 34 12"                                        // 12: seed
    " | 4C 75 6D 69 6E 61 47 61 74 65 20 73 74 31" + Zeros(18) +  // 16: "LuminaGate st1", 32 bytes
    " |" + Zeros(32) +                                      // 48: not read
    " | 4B 56 5A 2D 33 31 37 30 20 32 2E 30 32 00 00 00"   // 80: "KVZ-3170 2.02", 16 bytes
    " |" + Zeros(32) +                                      // 96: not read
    " | 00 00 | 0E 00"                                      // 128: not read; 130: back-offset 14
    " |" + Zeros(6) +                                       // 132: not read
    " | 34 00"                                              // 138: model code 52
    " |" + Zeros(16) +                                      // 140: text, not read
    " | 4B 56 5A 2D 33 31 37 30 20 32 2E 30 32 00";        // 156: tail identity
// The same station as reply version 0x10000: the fields up to the short identity alone,
// payload 96 (0x60), and no tail.
inline const std::string DISCOVERY_REPLY_0x10000 =
    "20 00 00 00 00 00 01 00 3F C0 60 00 00 00 00 00 | 02 00 C0 00 02 0B | 00 16 01 02 03 04 | 00 00 00 00"
    " | 0B 02 00 C0 | 00 FF FF FF | 00 05 | 00 00 | 78 56 34 12"
    " | 4C 75 6D 69 6E 61 47 61 74 65 20 73 74 31" + Zeros(18) + " |" + Zeros(32) +
    " | 4B 56 5A 2D 33 31 37 30 20 32 2E 30 32 00 00 00";

}  // namespace known_answers
