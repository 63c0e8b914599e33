// Visible escapes for control characters, and the widths of what is left.
#include "cli/printable.h"

#include <cstdio>

namespace cli {

namespace {

// The UTF-8 character at text[i]: its code point and length, or false when the bytes
// there are not one (a stray continuation byte, a cut or overlong sequence, a surrogate).
bool DecodeAt(const std::string& text, std::size_t i, char32_t* codePoint, std::size_t* length) {
    const auto lead = static_cast<unsigned char>(text[i]);
    int extra = 0;
    char32_t value = 0;
    char32_t smallest = 0;
    if (lead < 0x80) {
        *codePoint = lead;
        *length = 1;
        return true;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        extra = 1, value = lead & 0x1F, smallest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        extra = 2, value = lead & 0x0F, smallest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        extra = 3, value = lead & 0x07, smallest = 0x10000;
    } else {
        return false;
    }
    if (i + static_cast<std::size_t>(extra) >= text.size()) return false;
    for (int k = 1; k <= extra; ++k) {
        const auto next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80) return false;
        value = (value << 6) | (next & 0x3F);
    }
    if (value < smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
    *codePoint = value;
    *length = static_cast<std::size_t>(extra) + 1;
    return true;
}

bool IsControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

bool IsBidiControl(char32_t c) { return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069); }

std::string Escaped(const char* format, unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// East Asian wide and full-width characters take two columns.
int ColumnsOf(char32_t c) {
    const bool wide = (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3) ||
                      (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
                      (c >= 0xFFE0 && c <= 0xFFE6);
    return wide ? 2 : 1;
}

// The columns of the character at text[i] and its length in bytes (printable text).
int ColumnsAt(const std::string& text, std::size_t i, std::size_t* length) {
    char32_t c = 0;
    if (!DecodeAt(text, i, &c, length)) {
        *length = 1;
        return 1;
    }
    return ColumnsOf(c);
}

}  // namespace

std::string Printable(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        char32_t c = 0;
        std::size_t length = 1;
        if (!DecodeAt(text, i, &c, &length)) {
            out += Escaped("\\x%02x", static_cast<unsigned char>(text[i]));
        } else if (IsControl(c)) {
            out += Escaped("\\x%02x", static_cast<unsigned>(c));
        } else if (IsBidiControl(c)) {
            out += Escaped("\\u%04x", static_cast<unsigned>(c));
        } else {
            out.append(text, i, length);
        }
        i += length;
    }
    return out;
}

std::string PrintableLines(const std::string& text) {
    std::string out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find('\n', start);
        out += Printable(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return out;
        out += '\n';
        start = end + 1;
    }
}

int DisplayColumns(const std::string& text) {
    int columns = 0;
    for (std::size_t i = 0, length = 1; i < text.size(); i += length) columns += ColumnsAt(text, i, &length);
    return columns;
}

std::string PadToColumns(const std::string& text, int width) {
    const int columns = DisplayColumns(text);
    return columns >= width ? text : text + std::string(static_cast<std::size_t>(width - columns), ' ');
}

std::string FitToColumns(const std::string& text, int width) {
    int used = 0;
    std::size_t i = 0;
    for (std::size_t length = 1; i < text.size(); i += length) {
        const int columns = ColumnsAt(text, i, &length);
        if (used + columns > width) break;
        used += columns;
    }
    return text.substr(0, i);
}

}  // namespace cli
