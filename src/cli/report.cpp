/*
 * Decides where the program's own lines go and writes the run's final report. Whether standard
 * error is the journal is checked once, against JOURNAL_STREAM. When it is, SayError and
 * SayWarning put a syslog priority before their line, and ErrorOutput passes people's lines
 * through a cookie stream that marks each line "<6>" before the locale conversion. Say flushes
 * that stream first, so an error never overtakes lines written before it. Report gathers warnings
 * and a body, and Finish writes the error and then, under asJson, one JSON object whose keys from
 * body are merged in last and so win over the fixed ones.
 */
#include "cli/report.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "cli/json_report.h"
#include "cli/locale_output.h"
#include "cli/printable.h"
#include "dialog/front_end.h"
#include "version.h"

namespace cli {

// The prefix of every line that Say writes.
const char* const PROGRAM = "kvz3170-update";

namespace {

// systemd names the journal's stream in JOURNAL_STREAM ("device:inode"); a program
// whose standard error is that stream may prefix each line with its syslog priority.
bool StandardErrorIsJournal() {
    // Only "number:number" counts, and it must match standard error's own device and inode, so a
    // variable inherited from a parent whose standard error went elsewhere gives false.
    const char* stream = std::getenv("JOURNAL_STREAM");
    unsigned long device = 0;
    unsigned long inode = 0;
    if (!stream || std::sscanf(stream, "%lu:%lu", &device, &inode) != 2) return false;
    struct stat info = {};
    return fstat(STDERR_FILENO, &info) == 0 && info.st_dev == device && info.st_ino == inode;
}

// A stream that puts the journal's "info" mark before each line it passes on to out.
struct InfoLines {
    // atLineStart starts true, so the very first byte gets its mark.
    std::FILE* out;
    bool atLineStart = true;
};

// Works byte by byte, so a line split across several writes gets only one "<6>", placed before the
// byte that follows a newline. It flushes out on every call and reports all of size as written.
ssize_t WriteInfoLines(void* cookie, const char* bytes, std::size_t size) {
    auto* lines = static_cast<InfoLines*>(cookie);
    for (std::size_t i = 0; i < size; ++i) {
        if (lines->atLineStart) std::fputs("<6>", lines->out);
        std::fputc(bytes[i], lines->out);
        lines->atLineStart = bytes[i] == '\n';
    }
    std::fflush(lines->out);
    return static_cast<ssize_t>(size);
}

// Both statics are set on the first call, so the out of that call is the one kept. If fopencookie
// fails, the unmarked out is used instead. Line buffering hands each line to WriteInfoLines when
// it ends.
std::FILE* MarkedAsInfo(std::FILE* out) {
    static InfoLines lines{out};
    static std::FILE* const marked = fopencookie(&lines, "w", {nullptr, WriteInfoLines, nullptr, nullptr});
    if (!marked) return out;
    setvbuf(marked, nullptr, _IOLBF, 0);
    return marked;
}

// Errors and warnings go straight to standard error, after what people's lines hold.
void Say(const char* priority, const char* kind, const std::string& line) {
    // Flushes people's buffered lines first, so this line appears after them.
    std::fflush(ErrorOutput());
    const std::string text = std::string(PROGRAM) + ": " + kind + Printable(line) + "\n";
    std::fputs(StandardErrorIsJournalStream() ? priority : "", stderr);
    std::fputs(text.c_str(), stderr);
}

}  // namespace

// Computed once and reused by every later line.
bool StandardErrorIsJournalStream() {
    static const bool journal = StandardErrorIsJournal();
    return journal;
}

// Chosen once; later calls return the same stream.
std::FILE* ErrorOutput() {
    static std::FILE* const converted =
        InLocaleCharset(StandardErrorIsJournalStream() ? MarkedAsInfo(stderr) : stderr);
    return converted;
}

void SayError(const std::string& line) { Say("<3>", "", line); }
void SayWarning(const std::string& line) { Say("<4>", "warning: ", line); }

// Standard error gets the Printable form through Say, while the report keeps the exact text for
// the JSON writer to escape.
void Report::Warn(const std::string& warning) {
    SayWarning(warning);
    warnings.push_back(warning);
}

// The error reaches standard error even under --json; std::endl flushes the report at once.
int Report::Finish(int status, const std::string& error) {
    if (!error.empty()) SayError(error);
    if (asJson) {
        nlohmann::json out = {{"command", command},
                              {"exit_status", status},
                              {"program_version", PRODUCT_VERSION_STRING},
                              {"carried_identity", front_end::CarriedIdentity()}};
        if (!error.empty()) out["error"] = error;
        if (!warnings.empty()) out["warnings"] = warnings;
        out.update(body);
        std::cout << ReportText(out) << std::endl;
    }
    return status;
}

}  // namespace cli
