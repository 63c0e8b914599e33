// The byte language of the dialog fuzz target's event scripts, shared with the seed
// generator: two header bytes, then operations of one opcode byte and fixed arguments.
// Missing bytes read as zero, so every byte string is a script.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace script {

// Header: image size choice; station flags (bit 0: takes the extended request, bit 1:
// has a modem module and the catalogue's row is the modem module's).
constexpr std::uint8_t IMAGE_SIZES = 5;
constexpr std::uint8_t EXTENDED = 1, MODEM_ROW = 2;

enum Op : std::uint8_t {
    RUN,                // a: 0..127 tens of ms, 128..255 whole seconds (a - 127)
    RUN_UNTIL_STATUS,   // a: seconds at most, until the status text changes
    PRESS,              // a: 0 execute, 1 search, 2 exit
    SELECT_LINE,        // a: line (signed)
    TYPE_PASSWORD,      // a: 0 the station's, 1 wrong, 2 empty, else a%13 bytes follow
    ANSWER,             // a: 1 yes, else no
    STATION_SILENT,     // a: request, b: sendings to ignore from now
    STATION_DELAY,      // a: reply delay in tens of ms
    STATION_CONNECT,    // a: bit 0 refuses, bit 1 ignores the connect
    STATION_TAKE,       // a: bytes per send choice, b: every nth send blocks (0 never)
    STATION_CLOSE,      // a, b: closes after a + 256 b bytes (0xFFFF never)
    STATION_STALL,      // a, b: stalls after a + 256 b bytes (0xFFFF never)
    STATION_WRITE_DELAY,  // a: ms until write readiness
    STATION_RESTART,    // a: bit 0 never restarts, bits 1-2 identity choice; b: seconds
    STATION_PASSWORD,   // a: 1 another password than the one typed
    STATION_GONE,       // a: 1 gone, 0 back
    STATION_STATUS,     // a: status bit choice
    STRANGER_RAW,       // a: delay tens of ms, b: length, then b bytes
    STRANGER_REPLY,     // a: word, b: destination, c: source, d: result, e: version, f: delay, g: length, bytes
    UPLOAD_NOTIFY,      // a: socket, b: event, c: error
    STATION_TAKE_NOTHING,  // a, b: stops reading after a + 256 b bytes (0xFFFF never)
    STATION_MODULE_RESULT,  // a: 0 success, 1 failed, else another result
    STRANGER_FLOOD,     // a: kind, b: (b % 8 + 1) * 128 datagrams, c: ms between them (c % 4)
    OP_COUNT
};

// Appends operations for the seed generator.
struct Writer {
    std::vector<std::uint8_t> bytes;
    Writer(std::uint8_t image, std::uint8_t flags) { bytes = {image, flags}; }
    Writer& Add(Op op, std::vector<std::uint8_t> args = {}) {
        bytes.push_back(op);
        bytes.insert(bytes.end(), args.begin(), args.end());
        return *this;
    }
};

// Reads operations and arguments front to back.
struct Reader {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
    bool Done() const { return at >= size; }
    std::uint8_t Byte() { return at < size ? data[at++] : 0; }
};

}  // namespace script
