// The scripted station's reactions to this PC's requests, read and answered with the
// stand-ins' own wire code.
#include "support/station_peer.h"

#include <algorithm>
#include <array>

namespace sw = station_wire;

// The world keeps only a pointer, so the peer must stay alive for as long as the world may deliver
// to it.
void AddPeer(StationPeer& peer) { World().peers.push_back(&peer); }

// Every answer carries discovery.version, so a station set to report 0x10000 also answers each
// request with that version, after replyDelayMs.
void StationPeer::Reply(const sw::StationId& to, sw::CommandWord word, const Bytes& payload, std::int32_t result) {
    DeliverDatagram(sw::Reply(discovery.version, word, id, to, result, payload), replyDelayMs);
}

// Unless a fixed code is set, the password is judged before the size: a wrong password with a
// wrong size gives RESULT_BAD_PASSWORD, and a right password with a wrong size gives
// RESULT_FAILED.
std::int32_t StationPeer::JudgeUpdate(const SentDatagram& request, int passwordOffset) const {
    if (fixedUpdateResult) return updateResult;
    const std::array<std::uint8_t, 8> expected = sw::Scramble(password, discovery.seed);
    // Both update requests carry the image size first, at the same offset.
    const bool sizeFits = sw::Get32(&request.bytes[sw::update_request::IMAGE_SIZE]) == TheCore().firmwareImage.count;
    if (!std::equal(expected.begin(), expected.end(), request.bytes.begin() + passwordOffset))
        return sw::RESULT_BAD_PASSWORD;
    return sizeFits ? sw::RESULT_OK : sw::RESULT_FAILED;
}

// Success needs the upload shut down, its length equal to the core's image and every byte equal;
// anything else gives RESULT_FAILED.
std::int32_t StationPeer::JudgeTransfer() const {
    if (fixedTransferResult) return transferResult;
    const bool whole = imageShutdown && image.size() == TheCore().firmwareImage.count &&
                       std::equal(image.begin(), image.end(), TheCore().firmwareImage.bytes);
    return whole ? sw::RESULT_OK : sw::RESULT_FAILED;
}

// Datagrams go only to this station's port and to its address or the broadcast address, with its
// id or the broadcast id in the header. Each accepted one is recorded and counted before silentFor
// is checked, so silentFor 2 leaves the first two sendings unanswered and answers the third.
void StationPeer::OnDatagram(const SentDatagram& d) {
    if (gone || d.bytes.size() < static_cast<std::size_t>(sw::HEADER_LENGTH) || d.port != sw::STATION_PORT) return;
    if (d.ipAddress != sw::BROADCAST_ADDRESS && d.ipAddress != Address()) return;
    const sw::Header h = sw::ReadHeader(d.bytes.data());
    if (h.destination != id && h.destination != sw::BROADCAST_STATION_ID) return;
    requests.push_back(d);
    const int seen = ++received[h.word];
    if (seen <= silentFor[h.word]) return;

    // Until restartDoneAt every request is counted but unanswered, and with restarts false it
    // stays that way for good. After that the identity turns into identityAfterRestart with no
    // tail, so a new search sees the new version.
    if (restarting) {
        if (World().nowMs < restartDoneAt || !restarts) return;
        restarting = false;
        discovery.shortIdentity = identityAfterRestart;
        discovery.tailIdentity.clear();
        if (!moduleTextAfterRestart.empty()) moduleText = moduleTextAfterRestart;
    }
    // An update request too short for its password is not answered.
    const auto holds = [&d](int length) { return d.bytes.size() >= static_cast<std::size_t>(length); };
    switch (h.word) {
        case sw::CMD_FIND:
            DeliverDatagram(discovery.Datagram(id, h.source), replyDelayMs);
            break;
        case sw::CMD_UPDATE_REQUEST:
            if (holds(sw::UPDATE_REQUEST_LENGTH))
                Reply(h.source, sw::REPLY_UPDATE_REQUEST, {}, JudgeUpdate(d, sw::update_request::PASSWORD));
            break;
        case sw::CMD_UPDATE_REQUEST_EX:
            if (holds(sw::UPDATE_REQUEST_EX_LENGTH))
                Reply(h.source, sw::REPLY_UPDATE_REQUEST_EX, {}, JudgeUpdate(d, sw::update_request_ex::PASSWORD));
            break;
        // The reply goes out first; the restart window of restartMs then starts at the current
        // time.
        case sw::CMD_TRANSFER_RESULT: {
            const std::int32_t result = JudgeTransfer();
            Reply(h.source, sw::REPLY_TRANSFER_RESULT, {}, result);
            if (result == sw::RESULT_OK) {
                restarting = true;
                restartDoneAt = World().nowMs + restartMs;
            }
            break;
        }
        case sw::CMD_MODULE_INFO:
            // The text's bytes are sent without a terminator, whatever the selector.
            Reply(h.source, sw::REPLY_MODULE_INFO, Bytes(moduleText.begin(), moduleText.end()), moduleResult);
            break;
        default:
            break;
    }
}

// Each call counts in sends, even a refused one. Once a stall limit is reached the result is -1, a
// take-nothing limit gives 0, and blockEveryNth 3 gives 0 on calls 3, 6, 9. Otherwise the take is
// cut so the image stops exactly at each limit: with closeAfterBytes 700, 600 held and 200
// offered, it takes 100. A take of 0 or less, as when the close limit is already reached, gives
// -1.
int StationPeer::Receive(const std::uint8_t* bytes, int length) {
    ++sends;
    if (stallAfterBytes >= 0 && static_cast<long>(image.size()) >= stallAfterBytes) return -1;
    if (takeNothingAfterBytes >= 0 && static_cast<long>(image.size()) >= takeNothingAfterBytes) return 0;
    if (blockEveryNth > 0 && sends % blockEveryNth == 0) return 0;
    int take = maxPerSend > 0 ? std::min(length, maxPerSend) : length;
    if (stallAfterBytes >= 0) take = static_cast<int>(std::min<long>(take, stallAfterBytes - static_cast<long>(image.size())));
    if (takeNothingAfterBytes >= 0)
        take = static_cast<int>(std::min<long>(take, takeNothingAfterBytes - static_cast<long>(image.size())));
    if (closeAfterBytes >= 0) take = static_cast<int>(std::min<long>(take, closeAfterBytes - static_cast<long>(image.size())));
    if (take <= 0) return -1;
    image.insert(image.end(), bytes, bytes + take);
    return take;
}

// Reads the word from each recorded datagram, so sendings left unanswered by silentFor or a
// restart are counted too.
int StationPeer::CountSent(sw::CommandWord command) const {
    int n = 0;
    for (const SentDatagram& d : requests)
        if (sw::Get16(&d.bytes[sw::header::WORD]) == command) ++n;
    return n;
}

// Marks the upload whole for JudgeTransfer and starts the clock that BytesInFlight reads.
void StationPeer::OnShutdown() {
    imageShutdown = true;
    imageShutdownAtMs = World().nowMs;
}

// With 3000 bytes in flight at 1000 per second, 1500 ms after shutdown it gives 1500, never less
// than 0; with rate 0 it stays at inFlightAtShutdown.
int StationPeer::BytesInFlight() {
    if (!imageShutdown) return 0;
    const long delivered = static_cast<long>((World().nowMs - imageShutdownAtMs) * deliveredPerSecond / 1000);
    return static_cast<int>(std::max(0L, inFlightAtShutdown - delivered));
}
