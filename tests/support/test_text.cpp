// Conversions with iconv, so tests can state expected texts in readable UTF-8.
#include "support/test_text.h"

#include <iconv.h>

#include <stdexcept>
#include <vector>

#include "seam/platform.h"

// Converts the whole input in one iconv call. The output buffer allows four bytes per input byte
// plus 16, so a single call is meant to take everything. An unknown code page, an input byte that
// is invalid in the source code page, or a full buffer throws std::runtime_error.
static std::string Convert(const std::string& in, const char* to, const char* from) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("iconv_open");
    std::vector<char> out(in.size() * 4 + 16);
    char* inPtr = const_cast<char*>(in.data());
    std::size_t inLeft = in.size();
    char* outPtr = out.data();
    std::size_t outLeft = out.size();
    const std::size_t r = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    iconv_close(cd);
    // The descriptor is closed before this check, so a failed conversion still releases it when it
    // throws.
    if (r == static_cast<std::size_t>(-1)) throw std::runtime_error("iconv");
    return std::string(out.data(), out.size() - outLeft);
}

// Copies the table's own bytes, in code page 932, and keeps only the count that LoadTextResource
// returns; the text table test expects an empty string for ids that have no row.
std::string Text(unsigned id) {
    char buffer[2048];
    const int n = LoadTextResource(id, buffer, sizeof buffer);
    return std::string(buffer, static_cast<std::size_t>(n));
}

// Cp932 and Utf8 are the two directions of the same conversion, so expected texts can be written
// as UTF-8 literals and failure messages printed back as UTF-8.
std::string Cp932(const std::string& utf8) { return Convert(utf8, "CP932", "UTF-8"); }
std::string Utf8(const std::string& cp932) { return Convert(cp932, "UTF-8", "CP932"); }
