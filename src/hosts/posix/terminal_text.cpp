// Conversions between the core's code page 932 and the terminal's character set, all
// through iconv. Needs a C library whose iconv knows CP932 (glibc's does).
#include "hosts/posix/terminal_text.h"

#include <iconv.h>
#include <langinfo.h>

#include <cerrno>
#include <cstring>

namespace posix_host {

namespace {

// Converts text; with `lenient`, an unconvertible sequence becomes "?" and the rest
// follows, otherwise the conversion fails. false when iconv does not know the pair.
bool Convert(const char* to, const char* from, const std::string& text, bool lenient, std::string& out) {
    out.clear();
    iconv_t converter = iconv_open(to, from);
    if (converter == reinterpret_cast<iconv_t>(-1)) return false;
    std::string input = text;
    char* in = input.data();
    std::size_t inLeft = input.size();
    bool ok = true;
    char buffer[1024];
    while (inLeft > 0) {
        char* outPointer = buffer;
        std::size_t outLeft = sizeof buffer;
        const std::size_t result = iconv(converter, &in, &inLeft, &outPointer, &outLeft);
        out.append(buffer, static_cast<std::size_t>(outPointer - buffer));
        if (result != static_cast<std::size_t>(-1)) continue;
        if (errno == E2BIG) continue;
        if (!lenient) {
            ok = false;
            break;
        }
        // EILSEQ or a sequence cut at the end: one byte is given up for a "?".
        out += '?';
        ++in;
        --inLeft;
        iconv(converter, nullptr, nullptr, nullptr, nullptr);
    }
    char* outPointer = buffer;
    std::size_t outLeft = sizeof buffer;
    iconv(converter, nullptr, nullptr, &outPointer, &outLeft);
    out.append(buffer, static_cast<std::size_t>(outPointer - buffer));
    iconv_close(converter);
    // The text may be a password: the copies made here go with it.
    explicit_bzero(buffer, sizeof buffer);
    explicit_bzero(input.data(), input.capacity());
    return ok;
}

}  // namespace

std::string TerminalCharset() {
    const char* charset = nl_langinfo(CODESET);
    if (!charset || !*charset || std::strcmp(charset, "ANSI_X3.4-1968") == 0 || std::strcmp(charset, "ASCII") == 0 ||
        std::strcmp(charset, "US-ASCII") == 0)
        return "UTF-8";
    return charset;
}

std::string Cp932ToUtf8(const std::string& text) {
    std::string out;
    if (!Convert("UTF-8", "CP932", text, true, out)) return text;
    return out;
}

std::string Cp932ToTerminal(const std::string& text) {
    std::string out;
    const std::string charset = TerminalCharset() + "//TRANSLIT";
    if (!Convert(charset.c_str(), "CP932", text, true, out)) return Cp932ToUtf8(text);
    return out;
}

bool TerminalToCp932(const std::string& text, std::string& converted) {
    return Convert("CP932", TerminalCharset().c_str(), text, false, converted);
}

}  // namespace posix_host
