// The report's JSON for stations and results: texts exactly as the stations sent them.
#include "cli/json_report.h"

#include <cmath>
#include <cstdio>

namespace cli {

using nlohmann::json;

// Seconds to the hundredth: an update the station refuses at once takes a few tens of
// milliseconds, which tenths cut down would report as no time at all.
double InHundredths(double seconds) { return std::round(seconds * 100) / 100; }

json StationJson(const StationView& s) {
    json j = {{"name", s.name}, {"identity", s.identity}, {"ip", s.ip}, {"mac", s.mac}, {"model", s.model}};
    if (s.line >= 0) j["number"] = s.line + 1;
    if (!s.moduleText.empty()) j["module"] = s.moduleText;
    if (!s.otherIp.empty()) j["other_ip"] = s.otherIp;
    return j;
}

json ListedJson(const ListedView& l) {
    json j = StationJson(l.station);
    j["current"] = l.current;
    j["decision"] = VerdictKey(l.verdict);
    if (l.verdict == VERDICT_NOT_ELIGIBLE) j["reason"] = l.why.key;
    return j;
}

json NotListedJson(const std::vector<NotListedView>& stations) {
    json list = json::array();
    for (const auto& n : stations) {
        json j = StationJson(n.station);
        j["reason"] = n.reason.key;
        j["explanation"] = n.reason.explanation;
        list.push_back(j);
    }
    return list;
}

json ResultJson(const StationResult& r) {
    json station = r.fate == Fate::NotFound ? json{{"named", r.station.name}} : StationJson(r.station);
    json j = {{"station", station},
              {"outcome", FateKey(r)},
              {"exit_status", r.exitStatus},
              {"changed", r.changed},
              {"seconds", InHundredths(r.seconds)},
              {"identity_before", r.fate == Fate::NotFound ? json(nullptr) : json(r.station.identity)},
              {"identity_after", r.identityAfter.empty() ? json(nullptr) : json(r.identityAfter)}};
    if (!r.finalText.empty()) j["text"] = r.finalText;
    if (!r.reasonKey.empty()) j["reason"] = r.reasonKey;
    if (!r.explanation.empty()) j["explanation"] = r.explanation;
    return j;
}

namespace {

// The \u escape of the character that starts at text[i] when it is DEL, a C1 control
// or a bidirectional control, which the writer leaves raw (JSON needs only C0 escaped)
// but a terminal showing the report would obey; empty otherwise. *length: its bytes.
std::string TerminalSafeEscape(const std::string& text, std::size_t i, std::size_t* length) {
    const auto byte = [&](std::size_t k) { return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0; };
    unsigned codePoint = 0;
    if (byte(0) == 0x7F) {
        codePoint = 0x7F, *length = 1;
    } else if (byte(0) == 0xC2 && byte(1) >= 0x80 && byte(1) <= 0x9F) {
        codePoint = byte(1), *length = 2;
    } else if (byte(0) == 0xE2 && ((byte(1) == 0x80 && byte(2) >= 0xAA && byte(2) <= 0xAE) ||
                                   (byte(1) == 0x81 && byte(2) >= 0xA6 && byte(2) <= 0xA9))) {
        codePoint = 0x2000 + ((byte(1) & 0x3F) << 6) + (byte(2) & 0x3F), *length = 3;
    } else {
        *length = 1;
        return "";
    }
    char escape[8];
    std::snprintf(escape, sizeof escape, "\\u%04x", codePoint);
    return escape;
}

}  // namespace

std::string ReportText(const json& report) {
    // The writer's text is valid UTF-8 and holds such characters only inside strings,
    // where an escape stands for the very same character.
    const std::string written = report.dump(2, ' ', false, json::error_handler_t::replace);
    std::string out;
    out.reserve(written.size());
    for (std::size_t i = 0, length = 1; i < written.size(); i += length) {
        const std::string escape = TerminalSafeEscape(written, i, &length);
        if (escape.empty())
            out += written[i];
        else
            out += escape;
    }
    return out;
}

}  // namespace cli
