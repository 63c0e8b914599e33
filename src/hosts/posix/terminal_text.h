// The core's code page 932 texts at the edge of a POSIX terminal: converted with the C
// library's iconv (glibc's CP932 table) to and from the locale's character set.
// Needs iconv and nl_langinfo; the program calls setlocale(LC_CTYPE, "") first.
#pragma once

#include <string>

namespace posix_host {

// The character set of the terminal: the locale's, or UTF-8 when the locale is only
// ASCII (C, POSIX), since a Japanese text has no ASCII form and terminals take UTF-8.
std::string TerminalCharset();

// Code page 932 bytes as UTF-8 (for JSON) or as the terminal's; a byte sequence that
// is not code page 932 shows as "?", so that no text is lost whole.
std::string Cp932ToUtf8(const std::string& text);
std::string Cp932ToTerminal(const std::string& text);

// Text in the terminal's character set as code page 932; false when a character
// has no code page 932 form (the password could not be typed in the dialog either).
bool TerminalToCp932(const std::string& text, std::string& converted);

}  // namespace posix_host
