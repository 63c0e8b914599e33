// Verification: text 21 and polling by CMD_FIND (main firmware, 60 sendings) or
// CMD_MODULE_INFO (module firmware, 230 sendings), then 27, 28 or 29.
#include "procedures/verification.h"

#include <cstring>

#include "procedures/core.h"
#include "procedures/search.h"

namespace {

void EndUpdate(Core& core) {
    SetControlsEnabled(core.view, true);
    core.upload.updateState = US_IDLE;
}

// A transfer that was not good: what the user sees depends on how the upload ended.
TextId FailedTransferText(UpdateState state) {
    switch (state) {
        case US_AWAIT_RESULT:
            return TEXT_DOWNLOAD_FAILED;
        case US_USER_ABORT:
            return TEXT_DOWNLOAD_CANCELLED;
        case US_ERROR_ABORT:
            return TEXT_DOWNLOAD_ABORTED_ON_ERROR;
        default:
            return 0;
    }
}

UpdateOutcome FailedTransferOutcome(UpdateState state) {
    return state == US_USER_ABORT ? OUTCOME_CANCELLED_DURING_UPLOAD : OUTCOME_UPLOAD_FAILED;
}

int StartRebootPolling(Core& core, StationRecord* station) {
    // Without a catalogue row the station is polled as for main firmware; the
    // polling counts a missing row as success.
    const int row = core.exchange.catalogueIndex;
    const std::uint32_t kindClass = row == -1 ? KIND_MAIN : KindClass(core.catalogue[row].kind);
    switch (kindClass) {
        case KIND_MAIN:
            return StartExchange(core, 1000, 1000, DISPATCH, 60, CMD_FIND, station, RebootPollHandler);
        case KIND_ISDN_MODULE:
        case KIND_MODEM_MODULE:
            station->moduleSelector = kindClass == KIND_ISDN_MODULE ? 0 : 1;
            return StartExchange(core, 1000, 1000, DISPATCH, 230, CMD_MODULE_INFO, station,
                                 ModuleRebootPollHandler);
        default:
            EndUpdate(core);
            EndUpdateSilently(core, OUTCOME_NOT_RESTARTED);
            return 1;
    }
}

TextId VerdictFor(const Core& core, const char* reported) {
    const int row = core.exchange.catalogueIndex;
    if (row == -1) return TEXT_UPDATED;
    return ReportsExpectedIdentity(core.catalogue[row], reported) ? TEXT_UPDATED : TEXT_NOT_UPDATED;
}

// The station answered after its restart: the verdict on what it reports.
int ShowVerdict(Core& core, const char* reported) {
    SetControlsEnabled(core.view, true);
    const TextId verdict = VerdictFor(core, reported);
    CopyTextCut(core.update.reportedIdentity, IDENTITY_SIZE, reported);
    EndUpdateShowing(core, verdict == TEXT_UPDATED ? OUTCOME_UPDATED : OUTCOME_OLD_IDENTITY, verdict);
    return 1;
}

int EndPolling(Core& core, ExchangeEvent event) {
    SetControlsEnabled(core.view, true);
    if (event == EV_TIMEOUT) {
        EndUpdateShowing(core, OUTCOME_NOT_RESTARTED, TEXT_RESTART_NOT_CONFIRMED);
    } else {
        EndUpdateSilently(core, OUTCOME_CANCELLED_AFTER_ACCEPT);
    }
    return 1;
}

}  // namespace

int TransferResultHandler(Core& core, ExchangeEvent event) {
    QueuedReply reply;
    const int position =
        event == EV_ARRIVAL ? FindQueuedReply(core, REPLY_TRANSFER_RESULT, core.exchange.station, &reply) : -1;
    if (event == EV_ARRIVAL && position == -1) return 0;
    // The exchange ends here, whatever its outcome: a connection a user abort left
    // open is of no further use.
    CloseUploadChannel(core.uploadChannel);
    const UpdateState state = core.upload.updateState;
    if (event == EV_TIMEOUT) {
        EndUpdate(core);
        EndUpdateShowing(core, FailedTransferOutcome(state), TEXT_NO_COMMUNICATION, TEXT_HINT_POWER_OR_CABLE);
        return 1;
    }
    if (event == EV_CANCEL) {
        EndUpdate(core);
        EndUpdateSilently(core, OUTCOME_CANCELLED_DURING_UPLOAD);
        return 1;
    }
    const std::int32_t result = reply.header.resultCode;
    if (result == RESULT_OK) {
        ShowStatus(core.view, TEXT_STATION_WRITING);
        core.update.accepted = true;
        core.upload.updateState = US_IDLE;
        return StartRebootPolling(core, core.exchange.station);
    }
    core.update.resultCode = result;
    if (result == RESULT_FAILED) {
        const TextId text = FailedTransferText(state);
        if (text != 0)
            EndUpdateShowing(core, FailedTransferOutcome(state), text);
        else
            EndUpdateSilently(core, FailedTransferOutcome(state));
    } else {
        EndUpdateShowingNumber(core, FailedTransferOutcome(state), TEXT_INTERNAL_ERROR, result);
    }
    EndUpdate(core);
    return 1;
}

int RebootPollHandler(Core& core, ExchangeEvent event) {
    if (event != EV_ARRIVAL) return EndPolling(core, event);
    StationRecord* station = DecodeQueuedDiscoveryReplies(core, core.exchange.station);
    if (!station) return 0;
    return ShowVerdict(core, station->identity);
}

int ModuleRebootPollHandler(Core& core, ExchangeEvent event) {
    if (event != EV_ARRIVAL) return EndPolling(core, event);
    StationRecord* station = core.exchange.station;
    QueuedReply reply;
    const int position = FindQueuedReply(core, REPLY_MODULE_INFO, station, &reply);
    if (position == -1) return 0;
    StoreModuleText(station, reply);
    RemoveReply(core.replies, position);
    return ShowVerdict(core, ModuleTextOf(*station).text);
}
