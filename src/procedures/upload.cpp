// Upload: connect (30 s watchdog), one chunk of at most 1024 bytes per write-ready
// notification (10 s watchdog each), shutdown and close, then the transfer result.
#include "procedures/upload.h"

#include <algorithm>

#include "app/firmware_image.h"
#include "procedures/exchange.h"
#include "procedures/verification.h"
#include "protocol/upload_channel.h"
#include "ui/display.h"

UploadState upload = {};

static void StopWatchdog(Window dialog) {
    if (upload.watchdogTimer != 0) KillWindowTimer(dialog, upload.watchdogTimer);
    upload.watchdogTimer = 0;
}

static void StartWatchdog(Window dialog, unsigned ms) {
    upload.watchdogTimer = SetWindowTimer(dialog, WATCHDOG_TIMER_ID, ms);
    upload.watchdogSetAt = MillisecondClock();
    upload.watchdogMs = ms;
}

static void AskTransferResult(Window dialog) {
    StartExchange(dialog, 3000, 3000, DISPATCH, 3, CMD_TRANSFER_RESULT, upload.uploadTarget, TransferResultHandler);
}

int StartUpload(Window dialog, StationRecord* station) {
    // A connection that a user abort left open goes before a new one opens.
    CloseUploadChannel();
    SetControlsEnabled(dialog, false);
    upload.bytesRemaining = firmwareImage.count;
    upload.chunkCount = 0;
    upload.uploadTarget = station;
    upload.updateState = US_CONNECTING;
    upload.readPosition = firmwareImage.bytes;
    ShowProgressRange(dialog, static_cast<std::uint16_t>(firmwareImage.count / CHUNK_SIZE));
    ShowStatus(dialog, 19);
    StartWatchdog(dialog, CONNECT_WATCHDOG_MS);
    return OpenUploadChannel(station, dialog);
}

// Only the current connection's notifications count, and only those its state awaits:
// one posted before its socket was closed, or an event out of turn, is ignored whole.
static bool NotificationFits(SocketHandle socket, std::uint32_t event) {
    if (socket == NO_SOCKET || socket != UploadChannel) return false;
    switch (upload.updateState) {
        case US_CONNECTING:
            return event == NOTIFY_CONNECT || event == NOTIFY_CLOSE;
        case US_SENDING:
            return event == NOTIFY_WRITE || event == NOTIFY_CLOSE;
        default:
            return false;
    }
}

static void FinishUpload(Window dialog) {
    StopWatchdog(dialog);
    upload.updateState = US_CLOSING;
    FinishUploadSending();
    CloseUploadChannel();
    RequestTransferResult(dialog);
}

void UploadSocketEvent(Window dialog, SocketHandle socket, std::uint32_t lParam) {
    const std::uint32_t event = lParam & 0xFFFF;
    const std::uint32_t error = lParam >> 16;
    if (!NotificationFits(socket, event)) return;
    // A close while connecting ends the attempt too: nothing else would.
    if (error != 0 || event == NOTIFY_CLOSE) {
        StopWatchdog(dialog);
        AbortUploadOnError(dialog, lParam);
        return;
    }
    if (event == NOTIFY_CONNECT) {
        ShowStatus(dialog, 15);
        upload.updateState = US_SENDING;
        StartWatchdog(dialog, CHUNK_WATCHDOG_MS);
    }
    if (PumpChunk(dialog) == 1) FinishUpload(dialog);
}

int PumpChunk(Window dialog) {
    if (upload.bytesRemaining == 0) return 1;
    const int length = static_cast<int>(std::min<std::uint32_t>(upload.bytesRemaining, CHUNK_SIZE));
    const int accepted = SendUploadChunk(upload.readPosition, length, dialog);
    // Nothing accepted: the same bytes go again at the next write-ready notification,
    // and the watchdog keeps counting from the last progress, so a station that takes
    // nothing ends the upload however many notifications still come.
    if (accepted <= 0) return 0;
    const auto n = static_cast<std::uint32_t>(std::min(accepted, length));
    ++upload.chunkCount;
    ShowProgressPosition(dialog, static_cast<std::uint16_t>(upload.chunkCount));
    upload.readPosition += n;
    upload.bytesRemaining -= n;
    StartWatchdog(dialog, CHUNK_WATCHDOG_MS);
    return 0;
}

int RequestTransferResult(Window dialog) {
    upload.updateState = US_AWAIT_RESULT;
    AskTransferResult(dialog);
    return 1;
}

void UploadWatchdog(Window dialog) {
    StopWatchdog(dialog);
    switch (upload.updateState) {
        case US_IDLE:
            return;
        case US_CONNECTING:
            AbortUploadOnError(dialog, NOTIFY_CONNECT);
            return;
        case US_SENDING:
            AbortUploadOnError(dialog, NOTIFY_WRITE);
            return;
        default:
            AbortUploadOnError(dialog, NOTIFY_CLOSE);
            return;
    }
}

int AbortUploadOnError(Window dialog, std::uint32_t event) {
    if (upload.updateState == US_IDLE || upload.updateState == US_ERROR_ABORT) return 0;
    upload.updateState = US_ERROR_ABORT;
    CloseUploadChannel();
    if ((event & 0xFFFF) == NOTIFY_WRITE) {
        ShowStatus(dialog, 25);
        AskTransferResult(dialog);
        return 1;
    }
    ShowStatusWithText(dialog, 12, 17);
    SetControlsEnabled(dialog, true);
    upload.updateState = US_IDLE;
    return 1;
}

void AbortUploadByUser(Window dialog) {
    upload.updateState = US_USER_ABORT;
    StopWatchdog(dialog);
    // Nothing more is sent; the connection is closed once the transfer result is known.
    StopUploadNotifications(dialog);
    ShowStatus(dialog, 26);
    AskTransferResult(dialog);
}
