// Flood traffic and the flooded update, in virtual time.
#include "support/flood.h"

#include <algorithm>
#include <ctime>

#include "procedures/exchange.h"
#include "protocol/reply_queue.h"
#include "support/station_peer.h"
#include "support/test_text.h"
#include "support/world_fixture.h"
#include "view/display.h"

namespace sw = station_wire;

namespace {

// Replies nothing waits for: other requests' words, and two awaited words whose
// source never matches the genuine station. The flood is station-side traffic: built
// with the stand-ins' wire code.
constexpr sw::CommandWord JUNK_WORDS[] = {0xC13E, 0xC23D, 0xC837, 0xC936, sw::REPLY_UPDATE_REQUEST,
                                          sw::REPLY_TRANSFER_RESULT, sw::REPLY_MODULE_INFO,
                                          sw::REPLY_UPDATE_REQUEST_EX};
// The flood's delivery times are spread over this span.
constexpr std::uint64_t FLOOD_SPAN_MS = 3000;

// The re-find stage is flooded with forged discovery replies, and the update stage with junk
// replies. Their lengths run from HEADER_LENGTH to MAX_DATAGRAM; serial 0 gives a header-only
// datagram.
Bytes FloodDatagram(FloodStage stage, std::uint32_t serial) {
    if (stage == FloodStage::Refind) return ForgedDiscoveryReply(serial);
    return JunkReply(serial, sw::HEADER_LENGTH +
                                 static_cast<int>(serial * 7919u % (sw::MAX_DATAGRAM - sw::HEADER_LENGTH + 1)));
}

}  // namespace

// The core's firmware image points into TestImage's bytes rather than holding its own.
void ResetWorldWithImage() {
    ResetWorld();
    auto& image = TestImage();
    TheCore().firmwareImage = {image.data(), static_cast<std::uint32_t>(image.size())};
}

// Succeeds only if, within 20000 ms, exactly one station is listed and no exchange is still
// running.
bool SearchListsOneStation() {
    StartDialog();
    return RunUntil([] { return World().display.listLines.size() == 1 && !TheCore().exchange.busy; }, 20000);
}

// The answer 1 is queued before Execute is pressed, so it is already there when the confirmation
// is asked.
void ConfirmUpdateOf(const StationPeer& station) {
    SelectLine(0);
    TypePassword(station.password);
    World().display.answers.push_back(1);
    Press(ExecuteButton);
}

// The serial's four bytes, most significant first, sit between the fixed bytes 0x0A and 0xF0, so
// each serial up to 2^32 - 1 gets its own id.
sw::StationId MadeUpStationId(std::uint32_t serial) {
    return {0x0A, static_cast<std::uint8_t>(serial >> 24), static_cast<std::uint8_t>(serial >> 16),
            static_cast<std::uint8_t>(serial >> 8), static_cast<std::uint8_t>(serial), 0xF0};
}

Bytes JunkReply(std::uint32_t serial, int length) {
    // The serial both picks the word, cycling through JUNK_WORDS, and fills the payload with its
    // low byte; length must be at least HEADER_LENGTH.
    const sw::CommandWord word = JUNK_WORDS[serial % (sizeof JUNK_WORDS / sizeof JUNK_WORDS[0])];
    Bytes payload(static_cast<std::size_t>(length - sw::HEADER_LENGTH), static_cast<std::uint8_t>(serial));
    return ReplyDatagram(word, MadeUpStationId(serial), sw::BROADCAST_STATION_ID, payload, sw::RESULT_OK);
}

Bytes ForgedDiscoveryReply(std::uint32_t serial) {
    DiscoveryReply forged;
    forged.ipAddress = 0xC6120000u + (serial & 0xFFFF);  // 198.18.x.y
    forged.productName = "forged";
    return forged.Datagram(MadeUpStationId(serial), sw::BROADCAST_STATION_ID);
}

// Starts a fresh world with one station, lists it, confirms its update, floods it and then follows
// the update to its end.
FloodOutcome RunFloodedUpdate(FloodStage stage, int datagrams) {
    ResetWorldWithImage();
    StationPeer station;
    station.discovery.productName = "LuminaGate A";
    AddPeer(station);
    FloodOutcome outcome{};
    const auto watch = [&outcome] {
        outcome.stationsAtMost = std::max(outcome.stationsAtMost, StationCount(TheCore().stations));
        outcome.queuedAtMost = std::max(outcome.queuedAtMost, QueuedReplyCount(TheCore().replies));
    };

    SearchListsOneStation();
    const sw::CommandWord stageRequest = stage == FloodStage::Refind ? sw::CMD_FIND : sw::CMD_UPDATE_REQUEST;
    // The station stays silent up to its next request of the stage's kind. The wait below ends
    // once that request has arrived, so the flood lands while the core is waiting for an answer it
    // will not get.
    station.silentFor[stageRequest] = station.received[stageRequest] + 1;
    ConfirmUpdateOf(station);
    RunUntil([&] { return station.received[stageRequest] > station.silentFor[stageRequest] - 1; }, 20000);

    // Datagram i is due at 1 + i*3000/datagrams ms; with 1000 datagrams, number 500 is due at 1501
    // ms.
    for (int i = 0; i < datagrams; ++i)
        DeliverDatagram(FloodDatagram(stage, static_cast<std::uint32_t>(i)),
                        1 + static_cast<std::uint64_t>(i) * FLOOD_SPAN_MS / static_cast<std::uint64_t>(datagrams));
    // std::clock measures the process's CPU time, not virtual time: the cost of working through
    // the flood until the status reads Connecting.
    const std::clock_t began = std::clock();
    const std::string connecting = Text(TEXT_CONNECTING);
    // On every step, watch records the highest station count and reply-queue length seen.
    RunUntil([&] { watch(); return World().display.controlText[StatusPane] == connecting; }, 20000);
    outcome.cpuSeconds = static_cast<double>(std::clock() - began) / CLOCKS_PER_SEC;

    const std::string success = Text(TEXT_UPDATED);
    // updated is true only if the success text shows within 120000 ms.
    outcome.updated = RunUntil([&] { watch(); return World().display.controlText[StatusPane] == success; }, 120000);
    // Leaves no peer added here in the world after returning.
    World().peers.clear();
    return outcome;
}
