// The tables and lines people read, and the matching of --station values.
#include "cli/human_text.h"

#include <arpa/inet.h>

#include <cctype>
#include <utility>

#include "cli/printable.h"

namespace cli {

namespace {

// One line of a table: each cell made printable and padded to its width in terminal
// columns; the last cell as it is.
void PrintRow(std::FILE* out, const std::vector<std::pair<std::string, int>>& cells, const std::string& last) {
    std::string line;
    for (const auto& [text, width] : cells) line += PadToColumns(Printable(text), width) + " ";
    std::fprintf(out, "%s\n", (line + Printable(last)).c_str());
}

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// A --station value that reads as a hardware address (":" or "-" between the bytes),
// in the form the views give it; empty when it does not read as one.
std::string AsHardwareAddress(const std::string& wanted) {
    constexpr std::size_t LENGTH = 17;  // six pairs of hex digits, five separators
    if (wanted.size() != LENGTH || (wanted[2] != ':' && wanted[2] != '-')) return "";
    std::string mac = Lower(wanted);
    for (std::size_t i = 0; i < LENGTH; ++i) {
        const bool separatorPlace = i % 3 == 2;
        if (separatorPlace ? mac[i] != wanted[2] : !std::isxdigit(static_cast<unsigned char>(mac[i]))) return "";
        if (separatorPlace) mac[i] = ':';
    }
    return mac;
}

bool ReadsAsIpAddress(const std::string& wanted) {
    in_addr address = {};
    // A value read from a file may hold a NUL, past which inet_pton would not look.
    return wanted.find('\0') == std::string::npos && inet_pton(AF_INET, wanted.c_str(), &address) == 1;
}

}  // namespace

void PrintTable(std::FILE* out, const std::vector<StationView>& stations) {
    PrintRow(out, {{"No.", 4}, {"Name", 32}, {"Identity", 20}, {"IP address", 15}}, "Hardware address");
    for (const auto& s : stations)
        PrintRow(out, {{std::to_string(s.line + 1), 4}, {s.name, 32}, {s.identity, 20}, {s.ip, 15}}, s.mac);
}

void PrintNotListed(std::FILE* out, const std::vector<NotListedView>& stations) {
    if (stations.empty()) {
        std::fprintf(out, "Every station that answered is listed.\n");
        return;
    }
    std::fprintf(out, "Answered but not listed:\n");
    for (const auto& n : stations)
        PrintRow(out, {{"", 4}, {n.station.name, 32}, {n.station.identity, 20}, {n.station.ip, 15}, {n.station.mac, 18}},
                 n.reason.explanation);
}

void PrintSummary(std::FILE* out, const std::vector<StationResult>& results) {
    std::fprintf(out, "\n");
    PrintRow(out, {{"Station", 32}, {"IP address", 15}, {"Seconds", 8}, {"Outcome", 30}}, "Why");
    for (const auto& r : results) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.1f", r.seconds);
        PrintRow(out, {{r.station.name, 32}, {r.station.ip, 15}, {seconds, 8}, {FateKey(r), 30}}, r.explanation);
    }
}

void PrintConfirmLine(std::FILE* out, const StationView& v) {
    std::fprintf(out, "  %s (%s, %s, %s)\n", Printable(v.name).c_str(), v.ip.c_str(), v.mac.c_str(),
                 Printable(v.identity).c_str());
}

std::string FailureLine(const StationResult& r) {
    const std::string where = r.station.ip.empty() ? "" : " (" + r.station.ip + ")";
    return Printable(r.station.name) + where + ": " + FateKey(r) + ": " + Printable(r.explanation);
}

bool NamesStation(const StationView& s, const std::string& wanted) {
    if (ReadsAsIpAddress(wanted)) return wanted == s.ip;
    if (const std::string mac = AsHardwareAddress(wanted); !mac.empty()) return mac == s.mac;
    return wanted == s.name;
}

bool ReadsAsAddress(const std::string& value) { return ReadsAsIpAddress(value) || !AsHardwareAddress(value).empty(); }

// A re-run soon after an update meets its stations silent while they restart.
const char* const NOT_ANSWERING =
    "a station restarting after an update does not answer for a while: run again once it has restarted; "
    "one switched off or on another segment does not answer at all";

std::string ShortfallLine(int expected, int answered) {
    return "expected " + std::to_string(expected) + (expected == 1 ? " station, " : " stations, ") +
           std::to_string(answered) + " answered: " + std::to_string(expected - answered) + " missing (" +
           NOT_ANSWERING + ")";
}

}  // namespace cli
