// People's lines in the locale's character set. The program makes every text in UTF-8;
// a user whose locale is not UTF-8 (ja_JP.eucJP, say) reads them through a stream that
// converts them on their way out. The JSON report stays UTF-8 and never goes through it.
// Needs glibc's fopencookie, iconv and nl_langinfo; the program calls
// setlocale(LC_CTYPE, "") first.
#pragma once

#include <cstdio>

namespace cli {

// A stream that takes UTF-8 and writes it to out in the locale's character set, or out
// itself when there is nothing to convert: the locale is UTF-8, or only ASCII (C, POSIX:
// UTF-8 stays, as for the dialog's texts), or iconv does not know its set. A character
// that has no form there is written as iconv transliterates it, else as "?"; so is a
// byte that is not UTF-8. A character cut between two writes is kept until its end comes.
// The stream is line buffered and flushes out with every line it passes on, so a line
// reaches out as it ends and fflush on the stream reaches out too. fclose it when done,
// never out itself: that writes what it still holds (a character left cut as "?") and
// leaves out open.
std::FILE* InLocaleCharset(std::FILE* out);

}  // namespace cli
