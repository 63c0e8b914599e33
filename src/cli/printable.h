// Text from the other side made safe for a terminal. A station's name, identity and
// module text, an option's value and anything quoted from them reach people only
// through Printable: control characters become visible escapes, so nothing a station
// sends can move the cursor, clear the screen, set a title or forge a line. The JSON
// report carries the exact text instead (its writer escapes it). Needs the C library's
// wcwidth and a UTF-8 locale for the widths (C.UTF-8).
#pragma once

#include <string>

namespace cli {

// text (UTF-8, valid or not) on one line: C0 controls (TAB and LF included), DEL and
// C1 controls as \xNN, the bidirectional controls U+202A..U+202E and U+2066..U+2069 as
// \uNNNN, and every byte that is not part of a UTF-8 character as \xNN. A backslash
// stays as it is, so that Printable(Printable(t)) == Printable(t).
std::string Printable(const std::string& text);

// A text of several lines (the dialog's status, "\n" between lines): each line as
// Printable makes it, the line breaks kept.
std::string PrintableLines(const std::string& text);

// Terminal columns that printable text takes, as wcwidth counts them in UTF-8 whatever
// the locale: East Asian wide characters take two, combining marks none.
int DisplayColumns(const std::string& text);
// printable text with spaces after it up to width columns; longer text stays whole.
std::string PadToColumns(const std::string& text, int width);
// printable text cut to at most width columns, at a character's end.
std::string FitToColumns(const std::string& text, int width);

}  // namespace cli
