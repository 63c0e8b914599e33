// Exchange engine. Runs inside the dialog's timer, datagram and command handling;
// handlers it calls may start, stop or chain exchanges before they return.
#include "procedures/exchange.h"

#include <algorithm>
#include <cstring>

#include "protocol/endpoint.h"
#include "protocol/reply_queue.h"
#include "protocol/requests.h"
#include "registry/catalogue.h"
#include "ui/display.h"

ExchangeEngine exchange = {};

static void DatagramNotificationsOn(Window dialog) { SubscribeDatagrams(DatagramSocket, dialog); }
static void DatagramNotificationsOff(Window dialog) { UnsubscribeDatagrams(DatagramSocket, dialog); }

static void StartTickTimerIfIdle(Window dialog) {
    if (exchange.tickTimer != 0) return;
    exchange.tickTimer = SetWindowTimer(dialog, TICK_TIMER_ID, TICK_MS);
    exchange.lastTickAt = MillisecondClock();
}

int StartExchange(Window dialog, std::uint32_t firstWaitMs, std::uint32_t retryIntervalMs, int collect,
                  std::uint32_t sendings, CommandWord command, StationRecord* station, PhaseHandler handler) {
    ClearReplies();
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
    if (station) exchange.catalogueIndex = MatchCatalogue(station->identity, station->modelCode);
    const bool wasRunning = exchange.busy || exchange.tickTimer != 0;

    DatagramNotificationsOn(dialog);
    // What waits in the socket came before this request went out, so it answers nothing
    // the new exchange asks; a buffer that filled while the upload read little (a flood)
    // would otherwise have no room for the answer. The subscription has made the socket
    // one that does not block, so this never waits.
    DiscardWaitingDatagrams(DatagramSocket);
    SendRequest(DatagramSocket, exchange.command, exchange.station);
    StartTickTimerIfIdle(dialog);
    ShowProgressRange(dialog, total);
    exchange.progressCounter = 0;

    if (wasRunning) return 0;
    exchange.dialog = dialog;
    exchange.busy = true;
    SetControlsEnabled(dialog, false);
    return 1;
}

int StopExchange(Window dialog) {
    // The bar ends where the exchange ended before the controls come back, so the
    // positions the last ticks left pending never reach the control on their own.
    if (exchange.busy) ShowProgressPosition(dialog, exchange.progressEnd);
    SetControlsEnabled(dialog, true);
    if (!exchange.busy) return 0;
    exchange.retriesLeft = 0;
    exchange.busy = false;
    if (exchange.tickTimer != 0) KillWindowTimer(dialog, exchange.tickTimer);
    exchange.tickTimer = 0;
    return 1;
}

int ContinueExchange(Window dialog) {
    DatagramNotificationsOn(dialog);
    SendRequest(DatagramSocket, exchange.command, exchange.station);
    StartTickTimerIfIdle(dialog);
    exchange.busy = true;
    SetControlsEnabled(dialog, false);
    return 1;
}

int AdvanceProgressSlot(Window dialog) {
    exchange.progressCounter = exchange.progressEnd;
    exchange.progressEnd = static_cast<std::uint16_t>(exchange.progressEnd + exchange.progressIncrement);
    ShowProgressPosition(dialog, exchange.progressCounter);
    return 1;
}

void ExchangeTick(Window dialog) {
    exchange.lastTickAt = MillisecondClock();
    ++exchange.progressCounter;
    ShowProgressPosition(dialog, exchange.progressCounter);
    if (exchange.countdown > 0) {
        --exchange.countdown;
        return;
    }
    exchange.countdown = exchange.retryTicks;
    if (exchange.retriesLeft > 0) {
        SendRequest(DatagramSocket, exchange.command, exchange.station);
        --exchange.retriesLeft;
        return;
    }
    StopExchange(dialog);
    DatagramNotificationsOff(dialog);
    if (exchange.phaseHandler) exchange.phaseHandler(dialog, EV_TIMEOUT);
}

static void HandleArrival(Window dialog) {
    if (exchange.collect || !exchange.busy || !exchange.phaseHandler) return;
    if (exchange.phaseHandler(dialog, EV_ARRIVAL) == 1) {
        StopExchange(dialog);
        DatagramNotificationsOff(dialog);
    }
}

// A notification takes every datagram waiting, each handled as if it had come with its
// own notification: a thousand stations answer a broadcast within milliseconds, more
// than the socket's buffer holds between two notifications. Once the exchange ends the
// rest waits; past the bound the next notification goes on, so a flood cannot keep the
// dialog from its other messages.
void DispatchArrival(Window dialog) {
    for (int taken = 0; taken < MAX_DATAGRAMS_PER_NOTIFICATION; ++taken) {
        const ReceiveOutcome outcome = ReceiveReplyOutcome(DatagramSocket);
        if (outcome == RECEIVED_NOTHING) return;
        if (outcome == RECEIVED_QUEUED) HandleArrival(dialog);
        if (!exchange.busy) return;
    }
}

void CancelExchange(Window dialog) {
    StopExchange(dialog);
    DatagramNotificationsOff(dialog);
    if (exchange.phaseHandler) exchange.phaseHandler(dialog, EV_CANCEL);
}

int CopyQueuedReply(int position, QueuedReply* reply) {
    if (!CopyReply(position, reply->bytes, MAX_DATAGRAM)) return 0;
    reply->header = ReadHeader(reply->bytes, MAX_DATAGRAM);
    reply->length = reply->header.headerLength + reply->header.payloadLength;
    // resultCode bytes beyond a 30- or 31-byte datagram's end count as zero.
    if (reply->length < HEADER_LENGTH) reply->header = ReadHeader(reply->bytes, reply->length);
    return 1;
}

int FindUnexaminedReply(bool (*wanted)(const DatagramHeader& header, const void* context), const void* context,
                        QueuedReply* reply) {
    DatagramHeader h;
    int i = FirstUnexaminedReply();
    for (; ReadReplyHeader(i, &h); ++i) {
        if (!wanted(h, context)) continue;
        MarkRepliesExamined(i);
        CopyQueuedReply(i, reply);
        return i;
    }
    MarkRepliesExamined(i);
    return -1;
}

namespace {

struct ReplyFrom {
    CommandWord word;
    const StationRecord* station;
};

bool IsReplyFrom(const DatagramHeader& h, const void* context) {
    const auto* wanted = static_cast<const ReplyFrom*>(context);
    return h.commandWord == wanted->word && h.sourceId == wanted->station->stationId;
}

}  // namespace

int FindQueuedReply(CommandWord replyWord, const StationRecord* station, QueuedReply* reply) {
    const ReplyFrom wanted{replyWord, station};
    return FindUnexaminedReply(IsReplyFrom, &wanted, reply);
}

void StoreModuleText(StationRecord* station, const QueuedReply& reply) {
    const int start = std::min<int>(reply.header.headerLength, reply.length);
    const int length = std::min({int{reply.header.payloadLength}, reply.length - start, MODULE_TEXT_SIZE});
    // A shorter text than the one before must not leave the old one's tail behind.
    std::memset(station->moduleText, 0, sizeof station->moduleText);
    std::memcpy(station->moduleText, reply.bytes + start, static_cast<std::size_t>(length));
}
