// Exchange engine. Runs inside the dialog's timer, datagram and command handling;
// handlers it calls may start, stop or chain exchanges before they return.
#include "procedures/exchange.h"

#include <algorithm>
#include <cstring>

#include "procedures/core.h"
#include "protocol/requests.h"
#include "protocol/scramble.h"

namespace {

void DatagramNotificationsOn(Core& core) { SubscribeDatagrams(core.endpoint.datagramSocket, core.dialog); }
void DatagramNotificationsOff(Core& core) { UnsubscribeDatagrams(core.endpoint.datagramSocket, core.dialog); }

void StartTickTimerIfIdle(Core& core) {
    ExchangeEngine& exchange = core.exchange;
    if (exchange.tickTimer != 0) return;
    exchange.tickTimer = SetWindowTimer(core.dialog, TICK_TIMER_ID, TICK_MS);
    exchange.lastTickAt = MillisecondClock();
}

void ScramblePassword(const StationRecord& station, std::uint8_t secret[SCRAMBLED_SECRET_SIZE]) {
    ScrambleSecret(secret, station.password, station.seed);
}

void SendExtendedUpdateRequest(Core& core, const StationRecord& station) {
    // A station that no row fits gets nothing; its exchange times out.
    const int index = MatchCatalogue(core.catalogue, station.identity, station.modelCode);
    if (index == -1) return;
    const CatalogueEntry& entry = core.catalogue[index];
    std::uint8_t secret[SCRAMBLED_SECRET_SIZE];
    ScramblePassword(station, secret);
    SendUpdateRequestEx(core.endpoint, station.stationId, station.ipAddress, core.firmwareImage.count,
                        {entry.moduleWord, entry.kind, entry.versionCode}, secret);
    WipeSecret(secret, sizeof secret);
}

void SendPlainUpdateRequest(Core& core, const StationRecord& station) {
    std::uint8_t secret[SCRAMBLED_SECRET_SIZE];
    ScramblePassword(station, secret);
    SendUpdateRequest(core.endpoint, station.stationId, station.ipAddress, core.firmwareImage.count, secret);
    WipeSecret(secret, sizeof secret);
}

ReceiveOutcome ReceiveNextReply(Core& core) {
    return ReceiveReplyOutcome(core.replies, core.endpoint.datagramSocket, core.endpoint.localStationId);
}

void HandleArrival(Core& core) {
    ExchangeEngine& exchange = core.exchange;
    if (exchange.collect || !exchange.busy || !exchange.phaseHandler) return;
    if (exchange.phaseHandler(core, EV_ARRIVAL) == 1) {
        StopExchange(core);
        DatagramNotificationsOff(core);
    }
}

struct ReplyFrom {
    CommandWord word;
    const StationRecord* station;
};

bool IsReplyFrom(const DatagramHeader& h, const void* context) {
    const auto* wanted = static_cast<const ReplyFrom*>(context);
    return h.commandWord == wanted->word && h.sourceId == wanted->station->stationId;
}

}  // namespace

void SendRequest(Core& core, CommandWord command, const StationRecord* station) {
    // Every request but the broadcast find addresses one station.
    if (command != CMD_FIND && !station) return;
    switch (command) {
        case CMD_FIND:
            SendFindRequest(core.endpoint, station ? station->stationId : BROADCAST_STATION_ID);
            break;
        case CMD_UPDATE_REQUEST:
            SendPlainUpdateRequest(core, *station);
            break;
        case CMD_TRANSFER_RESULT:
            SendTransferResultRequest(core.endpoint, station->stationId, station->ipAddress);
            break;
        case CMD_MODULE_INFO:
            SendModuleInfoRequest(core.endpoint, station->stationId, station->moduleSelector);
            break;
        case CMD_UPDATE_REQUEST_EX:
            SendExtendedUpdateRequest(core, *station);
            break;
        default:
            break;
    }
}

int StartExchange(Core& core, std::uint32_t firstWaitMs, std::uint32_t retryIntervalMs, int collect,
                  std::uint32_t sendings, CommandWord command, StationRecord* station, PhaseHandler handler) {
    ExchangeEngine& exchange = core.exchange;
    ClearReplies(core.replies);
    ++exchange.serial;
    exchange.command = command;
    exchange.phaseHandler = handler;
    exchange.retriesLeft = sendings - 1;
    exchange.collect = (collect & 1) != 0;
    exchange.retryTicks = retryIntervalMs / 100;
    exchange.countdown = firstWaitMs / 100;
    exchange.station = station;
    const auto total = static_cast<std::uint16_t>((sendings - 1) * exchange.retryTicks + exchange.countdown);
    exchange.progressCounter = total;
    exchange.progressEnd = total;
    if (station) exchange.catalogueIndex = MatchCatalogue(core.catalogue, station->identity, station->modelCode);
    const bool wasRunning = exchange.busy || exchange.tickTimer != 0;

    DatagramNotificationsOn(core);
    // What waits in the socket came before this request went out, so it answers nothing
    // the new exchange asks; a buffer that filled while the upload read little (a flood)
    // would otherwise have no room for the answer. The subscription has made the socket
    // one that does not block, so this never waits.
    DiscardWaitingDatagrams(core.endpoint.datagramSocket);
    SendRequest(core, exchange.command, exchange.station);
    StartTickTimerIfIdle(core);
    ShowProgressRange(core.view, total);
    exchange.progressCounter = 0;

    if (wasRunning) return 0;
    exchange.busy = true;
    SetControlsEnabled(core.view, false);
    return 1;
}

int StopExchange(Core& core) {
    ExchangeEngine& exchange = core.exchange;
    // The bar ends where the exchange ended before the controls come back, so the
    // positions the last ticks left pending never reach the control on their own.
    if (exchange.busy) ShowProgressPosition(core.view, exchange.progressEnd);
    SetControlsEnabled(core.view, true);
    if (!exchange.busy) return 0;
    exchange.retriesLeft = 0;
    exchange.busy = false;
    if (exchange.tickTimer != 0) KillWindowTimer(core.dialog, exchange.tickTimer);
    exchange.tickTimer = 0;
    return 1;
}

int ContinueExchange(Core& core) {
    DatagramNotificationsOn(core);
    SendRequest(core, core.exchange.command, core.exchange.station);
    StartTickTimerIfIdle(core);
    core.exchange.busy = true;
    SetControlsEnabled(core.view, false);
    return 1;
}

int AdvanceProgressSlot(Core& core) {
    ExchangeEngine& exchange = core.exchange;
    exchange.progressCounter = exchange.progressEnd;
    exchange.progressEnd = static_cast<std::uint16_t>(exchange.progressEnd + exchange.progressIncrement);
    ShowProgressPosition(core.view, exchange.progressCounter);
    return 1;
}

void TurnExchangeIntoQueries(Core& core, std::uint32_t retryIntervalMs, std::uint32_t sendings,
                             CommandWord command, PhaseHandler handler, std::uint16_t progressSlot) {
    ExchangeEngine& exchange = core.exchange;
    exchange.retryTicks = retryIntervalMs / 100;
    exchange.countdown = exchange.retryTicks;
    exchange.progressEnd = progressSlot;
    exchange.progressIncrement = progressSlot;
    exchange.collect = false;
    exchange.command = command;
    exchange.phaseHandler = handler;
    exchange.retriesLeft = sendings - 1;
    ShowProgressRange(core.view, static_cast<std::uint16_t>(StationCount(core.stations) * progressSlot));
    exchange.progressCounter = 0;
}

void AimExchange(Core& core, StationRecord* station, std::uint32_t retryIntervalMs, std::uint32_t sendings) {
    ExchangeEngine& exchange = core.exchange;
    exchange.retriesLeft = sendings - 1;
    exchange.station = station;
    ForgetExaminedReplies(core.replies);  // another station's answer may be queued already
    exchange.countdown = retryIntervalMs / 100;
    exchange.catalogueIndex = MatchCatalogue(core.catalogue, station->identity, station->modelCode);
}

void ExchangeTick(Core& core) {
    ExchangeEngine& exchange = core.exchange;
    exchange.lastTickAt = MillisecondClock();
    ++exchange.progressCounter;
    ShowProgressPosition(core.view, exchange.progressCounter);
    if (exchange.countdown > 0) {
        --exchange.countdown;
        return;
    }
    exchange.countdown = exchange.retryTicks;
    if (exchange.retriesLeft > 0) {
        SendRequest(core, exchange.command, exchange.station);
        --exchange.retriesLeft;
        return;
    }
    StopExchange(core);
    DatagramNotificationsOff(core);
    if (exchange.phaseHandler) exchange.phaseHandler(core, EV_TIMEOUT);
}

// A notification takes every datagram waiting, each handled as if it had come with its
// own notification: a thousand stations answer a broadcast within milliseconds, more
// than the socket's buffer holds between two notifications. Once the exchange ends the
// rest waits; past the bound the next notification goes on, so a flood cannot keep the
// dialog from its other messages.
void DispatchArrival(Core& core) {
    for (int taken = 0; taken < MAX_DATAGRAMS_PER_NOTIFICATION; ++taken) {
        const ReceiveOutcome outcome = ReceiveNextReply(core);
        if (outcome == RECEIVED_NOTHING) return;
        if (outcome == RECEIVED_QUEUED) HandleArrival(core);
        if (!core.exchange.busy) return;
    }
}

void TakeWaitingReplies(Core& core) {
    for (int taken = 0; taken < MAX_DATAGRAMS_PER_NOTIFICATION; ++taken) {
        const ReceiveOutcome outcome = ReceiveNextReply(core);
        if (outcome == RECEIVED_NOTHING) return;
    }
}

void CancelExchange(Core& core) {
    StopExchange(core);
    DatagramNotificationsOff(core);
    if (core.exchange.phaseHandler) core.exchange.phaseHandler(core, EV_CANCEL);
}

int CopyQueuedReply(Core& core, int position, QueuedReply* reply) {
    if (!CopyReply(core.replies, position, reply->bytes, MAX_DATAGRAM)) return 0;
    reply->header = ReadHeader(reply->bytes, MAX_DATAGRAM);
    reply->length = reply->header.headerLength + reply->header.payloadLength;
    // resultCode bytes beyond a 30- or 31-byte datagram's end count as zero.
    if (reply->length < HEADER_LENGTH) reply->header = ReadHeader(reply->bytes, reply->length);
    return 1;
}

int FindUnexaminedReply(Core& core, bool (*wanted)(const DatagramHeader& header, const void* context),
                        const void* context, QueuedReply* reply) {
    DatagramHeader h;
    int i = FirstUnexaminedReply(core.replies);
    for (; ReadReplyHeader(core.replies, i, &h); ++i) {
        if (!wanted(h, context)) continue;
        MarkRepliesExamined(core.replies, i);
        CopyQueuedReply(core, i, reply);
        return i;
    }
    MarkRepliesExamined(core.replies, i);
    return -1;
}

int FindQueuedReply(Core& core, CommandWord replyWord, const StationRecord* station, QueuedReply* reply) {
    const ReplyFrom wanted{replyWord, station};
    return FindUnexaminedReply(core, IsReplyFrom, &wanted, reply);
}

void StoreModuleText(StationRecord* station, const QueuedReply& reply) {
    const int start = std::min<int>(reply.header.headerLength, reply.length);
    const int length = std::min({int{reply.header.payloadLength}, reply.length - start, MODULE_TEXT_SIZE});
    // A shorter text than the one before must not leave the old one's tail behind.
    std::memset(station->moduleText, 0, sizeof station->moduleText);
    std::memcpy(station->moduleText, reply.bytes + start, static_cast<std::size_t>(length));
}
