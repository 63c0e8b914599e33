// Station texts on their way to people and to scripts: the fuzzer's bytes become a
// station's name, identity and module text (code page 932 as the station sends them, or
// whatever it sends), and go through every human-readable output of the command line
// and through its JSON. Checked with a UTF-8 reader of this file's own: people's lines
// hold no control character (but their line ends and the live view's own cursor
// movements), no C1 or bidirectional control and only valid UTF-8; the JSON is one
// valid document holding the very texts the station view holds.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>

#include "cli/fleet.h"
#include "cli/human_text.h"
#include "cli/json_report.h"
#include "cli/printable.h"
#include "cli/progress_view.h"
#include "cli/station_view.h"
#include "support/captured_output.h"

namespace {

void Check(bool ok, const char* what, const std::string& text) {
    if (ok) return;
    std::fprintf(stderr, "fuzz check failed: %s\n%s\n", what, text.c_str());
    std::abort();
}

// Code points of text, or false at the first byte that is not UTF-8.
template <typename Visit>
bool EachCodePoint(const std::string& text, Visit visit) {
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        const int n = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
        if (n == 0 || i + n > text.size()) return false;
        std::uint32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
        for (int k = 1; k < n; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            c = (c << 6) | (next & 0x3F);
        }
        const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (c < least[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
        visit(c);
        i += static_cast<std::size_t>(n);
    }
    return true;
}

bool Unsafe(std::uint32_t c) {
    return (c < 0x20 && c != '\n') || (c >= 0x7F && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
}

// The live view's own "ESC [ n A" and "CR ESC [ J" taken out.
std::string WithoutOwnCursorMoves(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text.compare(i, 4, "\r\x1b[J") == 0) {
            i += 3;
            continue;
        }
        if (text.compare(i, 2, "\x1b[") == 0) {
            std::size_t k = i + 2;
            while (k < text.size() && text[k] >= '0' && text[k] <= '9') ++k;
            if (k < text.size() && text[k] == 'A') {
                i = k;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

void CheckForPeople(const std::string& written, const char* path) {
    const std::string text = WithoutOwnCursorMoves(written);
    bool safe = true;
    Check(EachCodePoint(text, [&](std::uint32_t c) { safe = safe && !Unsafe(c); }), path, text);
    Check(safe, path, text);
}


// The input split at its first two 0xFF 0x00 pairs: name, identity, module text.
std::string NextField(const std::uint8_t*& data, std::size_t& size, std::size_t limit) {
    std::size_t n = 0;
    while (n + 1 < size && !(data[n] == 0xFF && data[n + 1] == 0x00)) ++n;
    if (n + 1 >= size) n = size;
    std::string field(reinterpret_cast<const char*>(data), std::min(n, limit));
    const std::size_t used = std::min(size, n + 2);
    data += used;
    size -= used;
    return field;
}

// A station's text field ends at its first zero byte.
std::string Field(const std::string& from) { return from.substr(0, from.find('\0')); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    front_end::Station record;
    record.name = Field(NextField(data, size, PRODUCT_NAME_SIZE - 1));
    record.identity = Field(NextField(data, size, IDENTITY_SIZE - 1));
    record.moduleText = Field(NextField(data, size, MODULE_TEXT_SIZE - 1));
    record.ip = 0xC000020B;
    record.id = {0x02, 0x00, 0xC0, 0x00, 0x02, 0x0B};

    cli::StationResult result;
    result.station = cli::ViewOf(record);
    result.fate = Fate::Failed;
    result.outcome = OUTCOME_UPLOAD_FAILED;
    result.explanation = "the upload to " + result.station.name + " failed";
    result.identityAfter = result.station.moduleText;
    const std::string who = cli::Printable(result.station.name) + " (" + result.station.ip + ")";

    Captured people;
    cli::PrintTable(people.file, {result.station});
    cli::PrintNotListed(people.file, {{result.station, NOT_ELIGIBLE_OTHER_MODEL, {"other-model", result.station.identity}}});
    cli::PrintSummary(people.file, {result});
    cli::PrintConfirmLine(people.file, result.station);
    std::fprintf(people.file, "%s\n", cli::FailureLine(result).c_str());
    for (const bool terminal : {false, true}) {
        cli::ProgressView view(people.file, terminal);
        view.Begin(result.station.name);
        view.Status(result.station.name, result.station.identity + "\n" + result.station.moduleText);
        view.Percent(result.station.name, 40);
        view.Note(who + ": " + result.station.moduleText);
        view.End(result.station.name, who + ": done");
    }
    CheckForPeople(people.Text(), "a line for people");

    nlohmann::json report = {{"stations", {cli::StationJson(result.station)}}, {"results", {cli::ResultJson(result)}}};
    const std::string written = cli::ReportText(report);
    CheckForPeople(written, "the JSON report");
    const auto parsed = nlohmann::json::parse(written, nullptr, false);
    Check(!parsed.is_discarded(), "the JSON report does not parse", written);
    // Texts that are UTF-8 come back exactly; others as far as the writer could keep them.
    if (EachCodePoint(result.station.name, [](std::uint32_t) {}))
        Check(parsed["stations"][0]["name"] == result.station.name, "the name changed in the JSON", written);
    if (EachCodePoint(result.station.identity, [](std::uint32_t) {}))
        Check(parsed["results"][0]["identity_before"] == result.station.identity, "the identity changed", written);
    return 0;
}
