// Visible escapes for control characters, and the widths of what is left.
#include "cli/printable.h"

#include <langinfo.h>
#include <locale.h>
#include <wchar.h>

#include <cstdio>
#include <cstring>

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

// wcwidth answers by LC_CTYPE, while the text here is UTF-8 whatever the locale: its
// widths come from a UTF-8 locale of their own, C.UTF-8 (always there in glibc), else
// the user's if that is UTF-8; none when neither is.
locale_t Utf8Widths() {
    static const locale_t widths = [] {
        if (const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{}); utf8 != locale_t{}) return utf8;
        const locale_t user = newlocale(LC_CTYPE_MASK, "", locale_t{});
        if (user != locale_t{} && std::strcmp(nl_langinfo_l(CODESET, user), "UTF-8") != 0) {
            freelocale(user);
            return locale_t{};
        }
        return user;
    }();
    return widths;
}

// East Asian wide characters take two columns, combining marks none. Without a UTF-8
// locale, or for a character wcwidth does not know (unassigned, a line separator), one:
// what most terminals draw for it.
int ColumnsOf(char32_t c) {
    const locale_t utf8 = Utf8Widths();
    if (utf8 == locale_t{}) return 1;
    const locale_t previous = uselocale(utf8);
    const int columns = wcwidth(static_cast<wchar_t>(c));
    uselocale(previous);
    return columns < 0 ? 1 : columns;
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
