// A station as the command line shows and reports it: the dialog's values with their
// texts converted to UTF-8 and their addresses written as people write them.
#pragma once

#include <cstdint>
#include <string>

#include "dialog/front_end.h"

namespace cli {

struct StationView {
    int line = -1;  // list line, -1 when not listed
    StationId id{};
    std::string name;
    std::string identity;
    std::string moduleText;
    std::string ip;
    std::string otherIp;  // a second address its station id answered from
    std::string mac;
    std::uint16_t model = 0;
};

StationView ViewOf(const front_end::Station& station);
std::string Utf8(const std::string& cp932);
// An IPv4 address (first octet most significant) as people write it: "192.0.2.11".
std::string DottedAddress(std::uint32_t address);
// A hardware address as "00:80:92:12:34:56".
std::string HardwareAddress(const StationId& id);

}  // namespace cli
