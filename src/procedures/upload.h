// The firmware upload over the upload channel, with its watchdogs and aborts.
#pragma once

#include <cstdint>

#include "seam/platform.h"
#include "registry/station_list.h"

struct Core;

using UpdateState = std::int32_t;
constexpr UpdateState US_IDLE = 0;
constexpr UpdateState US_CONNECTING = 1;
constexpr UpdateState US_SENDING = 2;
constexpr UpdateState US_AWAIT_RESULT = 3;
constexpr UpdateState US_USER_ABORT = 4;
constexpr UpdateState US_ERROR_ABORT = 5;
constexpr UpdateState US_CLOSING = 6;
// The last chunk is taken; the system still holds bytes the station has not
// acknowledged (hosts that can tell): the transfer result waits until they arrived.
constexpr UpdateState US_DELIVERING = 7;

constexpr int CHUNK_SIZE = 1024;
constexpr unsigned WATCHDOG_TIMER_ID = 1;
constexpr unsigned CONNECT_WATCHDOG_MS = 30000;
constexpr unsigned CHUNK_WATCHDOG_MS = 10000;
// How often the bytes still on their way are counted while the upload is delivering.
constexpr unsigned DELIVERY_POLL_MS = 100;

struct UploadState {
    UpdateState updateState;
    std::uint32_t bytesRemaining;
    const std::uint8_t* readPosition;
    std::int32_t chunkCount;
    StationRecord* uploadTarget;
    unsigned watchdogTimer;
    std::uint32_t watchdogSetAt;  // MillisecondClock() when the watchdog was set
    unsigned watchdogMs;
    std::int32_t bytesInFlight;      // while delivering: the last count of bytes on their way
    std::uint32_t deliveryProgressAt;  // MillisecondClock() when that count last fell
};

int StartUpload(Core& core, StationRecord* station);
// A notification of the current connection that its state admits; any other (a
// socket closed since, an event not expected now) changes nothing, the watchdog included.
void UploadSocketEvent(Core& core, SocketHandle socket, std::uint32_t lParam);
void UploadWatchdog(Core& core);
void AbortUploadByUser(Core& core);
int PumpChunk(Core& core);
int AbortUploadOnError(Core& core, std::uint32_t event);
int RequestTransferResult(Core& core);
