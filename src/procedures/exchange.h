// The exchange engine: one outstanding request, re-sent on a fixed schedule of
// 100 ms ticks, with time-out, progress, and a phase handler told what happened.
#pragma once

#include <cstdint>

#include "seam/platform.h"
#include "protocol/datagram.h"
#include "registry/station_list.h"

struct Core;

using ExchangeEvent = std::int32_t;
constexpr ExchangeEvent EV_ARRIVAL = 0;
constexpr ExchangeEvent EV_CANCEL = 1;
constexpr ExchangeEvent EV_TIMEOUT = -1;

// Returns 1 when its exchange is finished (on EV_ARRIVAL), else 0.
using PhaseHandler = int (*)(Core& core, ExchangeEvent event);

constexpr unsigned TICK_TIMER_ID = 1;
constexpr int MAX_DATAGRAMS_PER_NOTIFICATION = 128;
constexpr unsigned TICK_MS = 100;

struct ExchangeEngine {
    bool busy;
    bool collect;
    CommandWord command;
    StationRecord* station;
    std::int32_t catalogueIndex;
    std::uint32_t retriesLeft;
    std::uint32_t countdown;
    std::uint32_t retryTicks;
    std::uint16_t progressCounter;
    std::uint16_t progressEnd;
    std::uint16_t progressIncrement;
    PhaseHandler phaseHandler;
    unsigned tickTimer;
    std::uint32_t lastTickAt;  // MillisecondClock() when the timer last ticked or started
    std::uint32_t serial;      // counts the exchanges started, so replies know which they answered
};

constexpr int COLLECT = 1;
constexpr int DISPATCH = 0;

// 1 when a new exchange was started, 0 when the running one took the new parameters.
int StartExchange(Core& core, std::uint32_t firstWaitMs, std::uint32_t retryIntervalMs, int collect,
                  std::uint32_t sendings, CommandWord command, StationRecord* station, PhaseHandler handler);
int StopExchange(Core& core);
int ContinueExchange(Core& core);
int AdvanceProgressSlot(Core& core);
void ExchangeTick(Core& core);
void DispatchArrival(Core& core);
void CancelExchange(Core& core);
// Queues what already waits in the socket (at most MAX_DATAGRAMS_PER_NOTIFICATION
// datagrams) without handing it to the phase handler, so a handler can judge an answer
// together with those that came with it.
void TakeWaitingReplies(Core& core);

// The running exchange goes on as a series of dispatching queries, one per station and
// progress slot, each sent sendings times retryIntervalMs apart; AimExchange points it
// at the next station. The module queries follow the search this way.
void TurnExchangeIntoQueries(Core& core, std::uint32_t retryIntervalMs, std::uint32_t sendings,
                             CommandWord command, PhaseHandler handler, std::uint16_t progressSlot);
void AimExchange(Core& core, StationRecord* station, std::uint32_t retryIntervalMs, std::uint32_t sendings);

// Sends the request for command to station (nullptr: CMD_FIND to every station) from
// the core's endpoint. A command word outside the table sends nothing.
void SendRequest(Core& core, CommandWord command, const StationRecord* station);

// Header of a datagram copied out of the reply queue, and its length.
struct QueuedReply {
    std::uint8_t bytes[MAX_DATAGRAM];
    DatagramHeader header;
    int length;
};
// Copies the entry at position into reply; 1 when there was one.
int CopyQueuedReply(Core& core, int position, QueuedReply* reply);
// Position of the first queued reply whose header is wanted, copied into reply; -1 if
// none. The scan starts after what the running handler has examined already, and
// marks what it passed over.
int FindUnexaminedReply(Core& core, bool (*wanted)(const DatagramHeader& header, const void* context),
                        const void* context, QueuedReply* reply);
// Position of the first queued reply with this word from this station, -1 if none.
int FindQueuedReply(Core& core, CommandWord replyWord, const StationRecord* station, QueuedReply* reply);
// Replaces moduleText by the reply's payload, at most MODULE_TEXT_SIZE bytes.
void StoreModuleText(StationRecord* station, const QueuedReply& reply);
