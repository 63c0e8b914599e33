// A module answer (0xC639) on its way into a station's moduleText and onto the screen:
// a search with a module catalogue row asks the one station for its module text, the
// fuzzer's bytes arrive as the answer, and the listing and the selection details show
// what was stored. The station takes its id from the bytes' source id, so an answer
// the fuzzer shapes is always "from" the station being asked.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "hosts/fake/fake_world.h"
#include "procedures/exchange.h"
#include "registry/catalogue.h"
#include "registry/station_list.h"
#include "support/station_peer.h"
#include "view/display.h"
#include "wire_reading.h"

namespace {

const wire::Id LOCAL_ID = {0x00, 0x16, 0x01, 0x02, 0x03, 0x04};

const CatalogueEntry moduleCatalogue[] = {
    {"KVZ-3170 ", 52, "MODEM 3.00", "3.00", 0x20001, 0x0300, 7},
};

std::string TableText(unsigned id) {
    char buffer[2048];
    const int n = LoadTextResource(id, buffer, sizeof buffer);
    return std::string(buffer, static_cast<std::size_t>(n > 0 ? n : 0));
}

// Text 34 filled in by hand: identity, the four octets, the module text last.
std::string SelectionDetails(const std::string& identity, std::uint32_t ip, const std::string& moduleText) {
    std::string format = TableText(TEXT_DETAILS_WITH_MODULE), out;
    int octet = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size()) {
            const char kind = format[++i];
            if (kind == 'd') out += std::to_string((ip >> (24 - 8 * octet++)) & 0xFF);
            if (kind == 's') out += octet == 0 ? identity : moduleText;
            continue;
        }
        out.push_back(format[i]);
    }
    return out;
}

bool Idle() {
    const auto& enabled = World().display.enabled;
    const auto it = enabled.find(ExecuteButton);
    return !TheCore().exchange.busy && it != enabled.end() && it->second;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ResetWorld();
    std::memcpy(World().adapterAddress, LOCAL_ID.data(), LOCAL_ID.size());
    TheCore().catalogue = {moduleCatalogue, 1};

    const std::vector<std::uint8_t> bytes(data, data + size);
    const wire::View view{bytes.data(), bytes.size()};
    const wire::Header h = wire::ReadHeader(view);

    static StationPeer station;
    station = StationPeer();
    if (size >= 22) std::memcpy(station.id.data(), data + 16, 6);
    station.discovery.status = (1u << 8) | (1u << 10) | (1u << 11);  // extended, with a module
    station.silentFor[CMD_MODULE_INFO] = 3;  // the fuzzer's bytes are the only answer
    AddPeer(station);

    StartDialog();
    if (!RunUntil([] { return TheCore().exchange.command == CMD_MODULE_INFO; }, 20000)) return 0;
    DeliverDatagram(bytes);
    FUZZ_CHECK(RunUntil(Idle, 20000), "the module query never ended");

    const bool answer = wire::Accepted(view, LOCAL_ID) && h.command == 0xC639 && h.source == station.id;
    const bool stored = answer && h.result == 0;
    std::string expectedText;  // up to its terminator, as shown
    if (stored) {
        const wire::View payload = wire::Payload(view);
        expectedText = wire::FieldText(payload, 0, 256);
    }
    const bool listed = stored && !expectedText.empty();

    const auto& lines = World().display.listLines;
    FUZZ_CHECK(lines.size() == (listed ? 1u : 0u), "%zu lines listed, %s", lines.size(),
               listed ? "the answer gave a module text" : "no module text was given");
    StationRecord* record = FirstStation(TheCore().stations);
    if (!listed) {
        FUZZ_CHECK(record == nullptr, "a station without a module text is kept");
        return 0;
    }
    FUZZ_CHECK(record != nullptr && record->next == nullptr, "the one station's record is missing");

    // The record holds the payload's first 256 bytes, the rest of the field zero.
    const wire::View payload = wire::Payload(view);
    const std::size_t kept = payload.size < 256 ? payload.size : 256;
    FUZZ_CHECK(std::memcmp(record->moduleText, payload.bytes, kept) == 0, "moduleText differs from the answer");
    for (std::size_t i = kept; i < 256; ++i)
        FUZZ_CHECK(record->moduleText[i] == 0, "moduleText byte %zu left over", i);

    SelectLine(0);
    const std::string shown = World().display.controlText[StatusPane];
    const std::string identity = wire::TerminatedField(record->identity, sizeof record->identity, "identity");
    const std::string expected =
        SelectionDetails(identity, record->ipAddress, wire::CutAtWholeCharacters(expectedText, 255));
    FUZZ_CHECK(expected.size() <= 511, "test assumption: details of %zu bytes need no cut", expected.size());
    FUZZ_CHECK(shown == expected, "details of %zu bytes shown, %zu expected (module text of %zu bytes)",
               shown.size(), expected.size(), expectedText.size());
    return 0;
}
