// What a received datagram says, read straight from its bytes without the core's
// decoders, so the fuzz targets can hold the core's reading against it. Offsets and
// rules are written out here on purpose instead of taken from the core's headers.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// Stops the run with a message that names the broken expectation.
#define FUZZ_CHECK(condition, ...)                                      \
    do {                                                                \
        if (!(condition)) {                                             \
            std::fprintf(stderr, "fuzz check failed: %s\n  ", #condition); \
            std::fprintf(stderr, __VA_ARGS__);                          \
            std::fprintf(stderr, "\n");                                 \
            std::abort();                                               \
        }                                                               \
    } while (0)

namespace wire {

using Id = std::array<std::uint8_t, 6>;

// Bytes of a datagram, reading as zero past its end.
struct View {
    const std::uint8_t* bytes;
    std::size_t size;
    std::uint8_t At(std::size_t i) const { return i < size ? bytes[i] : 0; }
    std::uint16_t U16(std::size_t i) const { return static_cast<std::uint16_t>(At(i) | At(i + 1) << 8); }
    std::uint32_t U32(std::size_t i) const {
        return static_cast<std::uint32_t>(U16(i)) | static_cast<std::uint32_t>(U16(i + 2)) << 16;
    }
    Id IdAt(std::size_t i) const {
        Id id;
        for (std::size_t k = 0; k < 6; ++k) id[k] = At(i + k);
        return id;
    }
};

struct Header {
    std::uint16_t headerLength, payloadLength, command;
    std::uint32_t version;
    std::int32_t result;
    Id source, destination;
};

inline Header ReadHeader(const View& v) {
    Header h;
    h.headerLength = v.U16(0);
    h.version = v.U32(4);
    h.command = v.U16(8);
    h.payloadLength = v.U16(10);
    h.source = v.IdAt(16);
    h.destination = v.IdAt(22);
    h.result = static_cast<std::int32_t>(v.U32(28));
    return h;
}

// Whether this PC (id local) takes the datagram into its queue at all.
inline bool Accepted(const View& v, const Id& local) {
    if (v.size < 30 || v.size > 1500) return false;
    const Header h = ReadHeader(v);
    const Id everyone = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    if (h.version < 0x10000) return false;
    if (std::size_t{h.headerLength} + h.payloadLength != v.size) return false;
    if (h.destination != local && h.destination != everyone) return false;
    const std::uint8_t low = v.At(8), high = v.At(9);
    return (high & 0x40) && (low ^ high) == 0xFF;
}

// The payload of an accepted datagram: it starts where the header says it ends.
inline View Payload(const View& v) {
    const Header h = ReadHeader(v);
    return View{v.bytes + h.headerLength, h.payloadLength};
}

// The bytes of a zero-terminated text inside a field of `field` bytes.
inline std::string FieldText(const View& payload, std::size_t offset, std::size_t field) {
    std::string text;
    for (std::size_t i = 0; i < field && payload.At(offset + i) != 0; ++i)
        text.push_back(static_cast<char>(payload.At(offset + i)));
    return text;
}

inline bool IsLeadByte(std::uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

// The longest prefix of whole code page 932 characters within limit bytes. A lead
// byte that ends the text has no partner and stands alone.
inline std::string CutAtWholeCharacters(const std::string& text, std::size_t limit) {
    if (text.size() <= limit) return text;
    // Walk the characters to find which byte at the limit starts one.
    std::size_t start = 0;
    while (true) {
        const std::size_t width = IsLeadByte(static_cast<std::uint8_t>(text[start])) ? 2 : 1;
        if (start + width > limit) return text.substr(0, start);
        start += width;
    }
}

// A station's discovery reply (0xC03F), as its bytes describe the station.
struct Discovery {
    std::uint32_t ipAddress, netmask, seed, flags;
    std::uint16_t modelCode;
    std::string productName, identity;
    Id stationId;
};

inline Discovery ReadDiscovery(const View& datagram) {
    const Header h = ReadHeader(datagram);
    const View p = Payload(datagram);
    Discovery d;
    d.ipAddress = p.U32(0);
    d.netmask = p.U32(4);
    d.seed = p.U32(12);
    d.stationId = h.source;
    d.productName = FieldText(p, 16, 32);
    d.identity = FieldText(p, 80, 16);
    if (h.version >= 0x10001) {
        // The tail identity: back-offset bytes before the payload's end.
        const std::size_t back = p.U16(130);
        if (back != 0 && back <= p.size) {
            const View tail{p.bytes + (p.size - back), back};
            d.identity = CutAtWholeCharacters(FieldText(tail, 0, back), 255);
        }
    }
    const std::uint16_t status = p.U16(8);
    d.flags = 0;
    d.modelCode = 0;
    if (h.version >= 0x10002) {
        if (status & 0x100) d.flags |= 0x40;
        if (status & 0x200) d.flags |= 0x80;
        d.modelCode = p.U16(138);
    }
    if (h.version >= 0x10003) {
        if (status & 0x400) d.flags |= 0x100;
        if (status & 0x800) d.flags |= 0x200;
    }
    return d;
}

// Bytes of a field of the core's records up to the terminator, which must be inside it.
inline std::string TerminatedField(const char* field, std::size_t size, const char* name) {
    const void* end = std::memchr(field, 0, size);
    FUZZ_CHECK(end != nullptr, "%s has no terminator within its %zu bytes", name, size);
    return std::string(field, static_cast<const char*>(end));
}

}  // namespace wire
