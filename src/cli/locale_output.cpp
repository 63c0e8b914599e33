// A stdio stream over another that converts UTF-8 to the locale's character set:
// glibc's fopencookie, with iconv doing the conversion.
#include "cli/locale_output.h"

#include <iconv.h>
#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>

#include "hosts/posix/terminal_text.h"

namespace cli {

namespace {

const iconv_t NO_ICONV = reinterpret_cast<iconv_t>(-1);

struct Converter {
    std::FILE* out;
    iconv_t iconv;
    std::string held;  // what is written and not converted yet: a character cut short
};

bool IsContinuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

std::size_t DeclaredLength(char lead) {
    const auto byte = static_cast<unsigned char>(lead);
    if (byte >= 0xC2 && byte <= 0xDF) return 2;
    if (byte >= 0xE0 && byte <= 0xEF) return 3;
    if (byte >= 0xF0 && byte <= 0xF4) return 4;
    return 1;
}

// The bytes that one "?" stands for where iconv stopped: a character with no form in
// the set, or what there is of one cut short (its lead and the continuation bytes that
// follow), or one byte that begins none; what follows is converted still.
std::size_t RefusedLength(const char* at, std::size_t left) {
    const std::size_t most = std::min(DeclaredLength(at[0]), left);
    std::size_t length = 1;
    while (length < most && IsContinuation(at[length])) ++length;
    return length;
}

// Converts what is held into out. A character cut at the end stays held unless `last`.
bool Pass(Converter& c, bool last) {
    char* in = c.held.data();
    std::size_t inLeft = c.held.size();
    bool written = true;
    char buffer[4096];
    while (inLeft > 0) {
        char* to = buffer;
        std::size_t room = sizeof buffer;
        const std::size_t result = iconv(c.iconv, &in, &inLeft, &to, &room);
        const int error = errno;
        const auto count = static_cast<std::size_t>(to - buffer);
        written &= std::fwrite(buffer, 1, count, c.out) == count;
        if (result != static_cast<std::size_t>(-1) || error == E2BIG) continue;
        if (error == EINVAL && !last) break;
        const std::size_t skipped = RefusedLength(in, inLeft);
        written &= std::fputc('?', c.out) != EOF;
        in += skipped;
        inLeft -= skipped;
    }
    c.held.erase(0, static_cast<std::size_t>(in - c.held.data()));
    return written;
}

ssize_t Write(void* cookie, const char* bytes, std::size_t size) {
    auto& c = *static_cast<Converter*>(cookie);
    c.held.append(bytes, size);
    const bool written = Pass(c, false);
    // 0 tells stdio the write failed; a negative count is not allowed.
    return std::fflush(c.out) == 0 && written ? static_cast<ssize_t>(size) : 0;
}

int Close(void* cookie) {
    const std::unique_ptr<Converter> c(static_cast<Converter*>(cookie));
    bool written = Pass(*c, true);
    // A set with shift states ends in its initial one.
    char buffer[64];
    char* to = buffer;
    std::size_t room = sizeof buffer;
    iconv(c->iconv, nullptr, nullptr, &to, &room);
    const auto count = static_cast<std::size_t>(to - buffer);
    written &= std::fwrite(buffer, 1, count, c->out) == count;
    iconv_close(c->iconv);
    return std::fflush(c->out) == 0 && written ? 0 : EOF;
}

}  // namespace

std::FILE* InLocaleCharset(std::FILE* out) {
    const std::string charset = posix_host::TerminalCharset();
    if (strcasecmp(charset.c_str(), "UTF-8") == 0) return out;
    const iconv_t converter = iconv_open((charset + "//TRANSLIT").c_str(), "UTF-8");
    if (converter == NO_ICONV) return out;
    auto c = std::make_unique<Converter>(Converter{out, converter, {}});
    std::FILE* stream = fopencookie(c.get(), "w", cookie_io_functions_t{nullptr, Write, nullptr, Close});
    if (!stream) {
        iconv_close(converter);
        return out;
    }
    c.release();
    // Each line reaches out as it ends, as it would on a terminal.
    std::setvbuf(stream, nullptr, _IOLBF, 0);
    return stream;
}

}  // namespace cli
