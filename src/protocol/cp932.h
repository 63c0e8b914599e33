// Code page 932 (Shift_JIS) texts as the stations and the text table carry them: a
// lead byte and the byte after it form one character, which a cut must not split.
#pragma once

constexpr bool IsCp932LeadByte(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

// The longest prefix of the length bytes at text that holds whole characters only and
// has at most limit bytes.
inline int WholeCharacterLength(const char* text, int length, int limit) {
    int cut = 0;
    while (cut < length) {
        const bool pair = IsCp932LeadByte(static_cast<unsigned char>(text[cut])) && cut + 1 < length;
        const int width = pair ? 2 : 1;
        if (cut + width > limit) break;
        cut += width;
    }
    return cut;
}
