/*
 * Turns a front end's station values into what the command line prints: code page 932 texts become
 * UTF-8, and both addresses take their usual written forms.
 */
#include "cli/station_view.h"

#include <cstdio>

#include "hosts/posix/terminal_text.h"

namespace cli {

std::string Utf8(const std::string& cp932) { return posix_host::Cp932ToUtf8(cp932); }

std::string DottedAddress(std::uint32_t a) {
    return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 0xFF) + "." + std::to_string((a >> 8) & 0xFF) +
           "." + std::to_string(a & 0xFF);
}

std::string HardwareAddress(const StationId& id) {
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", id[0], id[1], id[2], id[3], id[4], id[5]);
    return text;
}

// otherIp stays empty when the second address is 0.
StationView ViewOf(const front_end::Station& s) {
    StationView view;
    view.line = s.line;
    view.id = s.id;
    view.name = Utf8(s.name);
    view.identity = Utf8(s.identity);
    view.moduleText = Utf8(s.moduleText);
    view.ip = DottedAddress(s.ip);
    if (s.otherIp != 0) view.otherIp = DottedAddress(s.otherIp);
    view.mac = HardwareAddress(s.id);
    view.model = s.model;
    return view;
}

}  // namespace cli
