// Upload: connect (30 s watchdog), one chunk of at most 1024 bytes per write-ready
// notification (10 s watchdog each), shutdown, on hosts that can tell the wait until
// the station has acknowledged every byte (10 s watchdog on each step forward), close,
// then the transfer result.
#include "procedures/upload.h"

#include <algorithm>

#include "procedures/core.h"
#include "procedures/verification.h"

namespace {

void StopWatchdog(Core& core) {
    UploadState& upload = core.upload;
    if (upload.watchdogTimer != 0) KillWindowTimer(core.dialog, upload.watchdogTimer);
    upload.watchdogTimer = 0;
}

void StartWatchdog(Core& core, unsigned ms) {
    UploadState& upload = core.upload;
    upload.watchdogTimer = SetWindowTimer(core.dialog, WATCHDOG_TIMER_ID, ms);
    upload.watchdogSetAt = MillisecondClock();
    upload.watchdogMs = ms;
}

void AskTransferResult(Core& core) {
    StartExchange(core, 3000, 3000, DISPATCH, 3, CMD_TRANSFER_RESULT, core.upload.uploadTarget,
                  TransferResultHandler);
}

// Only the current connection's notifications count, and only those its state awaits:
// one posted before its socket was closed, or an event out of turn, is ignored whole.
bool NotificationFits(const Core& core, SocketHandle socket, std::uint32_t event) {
    if (socket == NO_SOCKET || socket != core.uploadChannel.socket) return false;
    switch (core.upload.updateState) {
        case US_CONNECTING:
            return event == NOTIFY_CONNECT || event == NOTIFY_CLOSE;
        case US_SENDING:
            return event == NOTIFY_WRITE || event == NOTIFY_CLOSE;
        default:
            return false;
    }
}

void CloseAndAskTransferResult(Core& core) {
    core.upload.updateState = US_CLOSING;
    CloseUploadChannel(core.uploadChannel);
    RequestTransferResult(core);
}

// The station answers the transfer-result request at once, as it is: asked while a busy
// link still carries part of the image, it reports a failed transfer.
void AwaitDelivery(Core& core, int bytesInFlight) {
    UploadState& upload = core.upload;
    upload.updateState = US_DELIVERING;
    upload.bytesInFlight = bytesInFlight;
    upload.deliveryProgressAt = MillisecondClock();
    StopUploadNotifications(core.uploadChannel, core.dialog);
    StartWatchdog(core, DELIVERY_POLL_MS);
}

void CheckDelivery(Core& core) {
    UploadState& upload = core.upload;
    const int inFlight = StreamBytesInFlight(core.uploadChannel.socket);
    if (inFlight <= 0) {
        CloseAndAskTransferResult(core);
        return;
    }
    if (inFlight < upload.bytesInFlight) {
        upload.bytesInFlight = inFlight;
        upload.deliveryProgressAt = MillisecondClock();
    } else if (MillisecondClock() - upload.deliveryProgressAt >= CHUNK_WATCHDOG_MS) {
        AbortUploadOnError(core, NOTIFY_WRITE);
        return;
    }
    StartWatchdog(core, DELIVERY_POLL_MS);
}

void FinishUpload(Core& core) {
    StopWatchdog(core);
    core.upload.updateState = US_CLOSING;
    FinishUploadSending(core.uploadChannel);
    const int inFlight = StreamBytesInFlight(core.uploadChannel.socket);
    if (inFlight > 0) {
        AwaitDelivery(core, inFlight);
        return;
    }
    CloseAndAskTransferResult(core);
}

}  // namespace

int StartUpload(Core& core, StationRecord* station) {
    UploadState& upload = core.upload;
    // A connection that a user abort left open goes before a new one opens.
    CloseUploadChannel(core.uploadChannel);
    SetControlsEnabled(core.view, false);
    upload.bytesRemaining = core.firmwareImage.count;
    upload.chunkCount = 0;
    upload.uploadTarget = station;
    upload.updateState = US_CONNECTING;
    upload.readPosition = core.firmwareImage.bytes;
    ShowProgressRange(core.view, static_cast<std::uint16_t>(core.firmwareImage.count / CHUNK_SIZE));
    ShowStatus(core.view, TEXT_CONNECTING);
    StartWatchdog(core, CONNECT_WATCHDOG_MS);
    return OpenUploadChannel(core.uploadChannel, station->ipAddress, core.dialog);
}

void UploadSocketEvent(Core& core, SocketHandle socket, std::uint32_t lParam) {
    const std::uint32_t event = lParam & 0xFFFF;
    const std::uint32_t error = lParam >> 16;
    if (!NotificationFits(core, socket, event)) return;
    // A close while connecting ends the attempt too: nothing else would.
    if (error != 0 || event == NOTIFY_CLOSE) {
        StopWatchdog(core);
        AbortUploadOnError(core, lParam);
        return;
    }
    if (event == NOTIFY_CONNECT) {
        ShowStatus(core.view, TEXT_UPLOADING);
        core.upload.updateState = US_SENDING;
        core.update.uploadStarted = true;
        StartWatchdog(core, CHUNK_WATCHDOG_MS);
    }
    if (PumpChunk(core) == 1) FinishUpload(core);
}

int PumpChunk(Core& core) {
    UploadState& upload = core.upload;
    if (upload.bytesRemaining == 0) return 1;
    const int length = static_cast<int>(std::min<std::uint32_t>(upload.bytesRemaining, CHUNK_SIZE));
    const int accepted = SendUploadChunk(core.uploadChannel, upload.readPosition, length, core.dialog);
    // Nothing accepted: the same bytes go again at the next write-ready notification,
    // and the watchdog keeps counting from the last progress, so a station that takes
    // nothing ends the upload however many notifications still come.
    if (accepted <= 0) return 0;
    const auto n = static_cast<std::uint32_t>(std::min(accepted, length));
    ++upload.chunkCount;
    ShowProgressPosition(core.view, static_cast<std::uint16_t>(upload.chunkCount));
    upload.readPosition += n;
    upload.bytesRemaining -= n;
    StartWatchdog(core, CHUNK_WATCHDOG_MS);
    return 0;
}

int RequestTransferResult(Core& core) {
    core.upload.updateState = US_AWAIT_RESULT;
    AskTransferResult(core);
    return 1;
}

void UploadWatchdog(Core& core) {
    StopWatchdog(core);
    switch (core.upload.updateState) {
        case US_IDLE:
            return;
        case US_CONNECTING:
            AbortUploadOnError(core, NOTIFY_CONNECT);
            return;
        case US_SENDING:
            AbortUploadOnError(core, NOTIFY_WRITE);
            return;
        case US_DELIVERING:
            CheckDelivery(core);
            return;
        default:
            AbortUploadOnError(core, NOTIFY_CLOSE);
            return;
    }
}

int AbortUploadOnError(Core& core, std::uint32_t event) {
    UploadState& upload = core.upload;
    if (upload.updateState == US_IDLE || upload.updateState == US_ERROR_ABORT) return 0;
    upload.updateState = US_ERROR_ABORT;
    CloseUploadChannel(core.uploadChannel);
    if ((event & 0xFFFF) == NOTIFY_WRITE) {
        // The station may have taken the image whole: its transfer result decides.
        ShowStatus(core.view, TEXT_DOWNLOAD_ERROR_CLOSING);
        AskTransferResult(core);
        return 1;
    }
    EndUpdateShowing(core, core.update.uploadStarted ? OUTCOME_UPLOAD_FAILED : OUTCOME_UNREACHABLE,
                     TEXT_NO_COMMUNICATION, TEXT_HINT_POWER_OR_CABLE);
    SetControlsEnabled(core.view, true);
    upload.updateState = US_IDLE;
    return 1;
}

void AbortUploadByUser(Core& core) {
    core.upload.updateState = US_USER_ABORT;
    StopWatchdog(core);
    // Nothing more is sent; the connection is closed once the transfer result is known.
    StopUploadNotifications(core.uploadChannel, core.dialog);
    ShowStatus(core.view, TEXT_DOWNLOAD_CANCELLING);
    AskTransferResult(core);
}
