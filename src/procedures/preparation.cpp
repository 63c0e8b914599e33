// Preparation: a CMD_FIND addressed to the chosen station refreshes its seed and
// flags, then CMD_UPDATE_REQUEST(_EX) carries the scrambled password.
#include "procedures/preparation.h"

#include "procedures/core.h"
#include "procedures/decision.h"
#include "procedures/search.h"

namespace {

bool UsesExtendedRequest(const StationRecord* station) { return (station->flags & SF_EXTENDED_REQUEST) != 0; }

// The station gave no answer the update can go on with.
void ShowUnreachable(Core& core, UpdateOutcome outcome) {
    EndUpdateShowing(core, outcome, TEXT_NO_COMMUNICATION, TEXT_HINT_POWER_OR_CABLE);
}

// Text 16 when this PC is not in the station's network by the station's own netmask.
void ShowUnanswered(Core& core, const StationRecord* station) {
    const std::uint32_t host = LocalHostAddress();
    const std::uint32_t mask = station->netmask;
    const TextId hint = (station->ipAddress & mask) == (host & mask) ? TEXT_HINT_POWER_OR_CABLE
                                                                     : TEXT_HINT_OTHER_NETWORK;
    EndUpdateShowing(core, OUTCOME_UNREACHABLE, TEXT_NO_COMMUNICATION, hint);
}

// The refreshed record may fit no row any more (other firmware or model since the
// listing), or its station id may have answered from two addresses. A station that
// cannot be told apart shows as one that cannot be reached.
bool FitsForUpdate(Core& core, const StationRecord* station) {
    const UpdateDecision decision = DecideUpdate(core.catalogue, *station, STAGE_REFIND);
    if (decision.refusal == OUTCOME_NONE) return true;
    core.update.reason = decision.reason;
    if (decision.reason == NOT_ELIGIBLE_DUPLICATE_STATION_ID)
        ShowUnreachable(core, OUTCOME_NOT_ELIGIBLE);
    else
        EndUpdateShowing(core, OUTCOME_NOT_ELIGIBLE, TEXT_FIRMWARE_NOT_USABLE);
    return false;
}

// The front end, when it asked to be, has the refreshed record judged as it judged the
// search's: a station that another run has updated or is updating since the search is
// not sent the request.
bool HeldBack(Core& core, const StationRecord& station) {
    if (!core.holdBack.active) return false;
    const UpdateVerdict verdict = VerdictOf(DecideUpdate(core.catalogue, station, STAGE_QUESTION), core.holdBack.force);
    if (verdict != VERDICT_CURRENT && verdict != VERDICT_BUSY) return false;
    core.update.heldBack = verdict;
    EndUpdateSilently(core, OUTCOME_HELD_BACK);
    return true;
}

}  // namespace

int StartPreparation(Core& core, StationRecord* station) {
    ShowStatus(core.view, TEXT_PREPARING);
    return StartExchange(core, 3000, 3000, DISPATCH, 3, CMD_FIND, station, RefindHandler);
}

int RefindHandler(Core& core, ExchangeEvent event) {
    if (event != EV_ARRIVAL) {
        ShowUnreachable(core, event == EV_CANCEL ? OUTCOME_CANCELLED_BEFORE_UPLOAD : OUTCOME_UNREACHABLE);
        return 1;
    }
    StationRecord* station = DecodeQueuedDiscoveryReplies(core, core.exchange.station);
    if (!station) return 0;
    // Answers that came with this one count too: a second address among them is caught.
    // What is taken here would be dropped unread by the next exchange's start anyway.
    TakeWaitingReplies(core);
    NoteOtherAddresses(core, station);
    if (HeldBack(core, *station)) return 1;
    if (!FitsForUpdate(core, station)) return 1;
    StopExchange(core);
    const CommandWord request = UsesExtendedRequest(station) ? CMD_UPDATE_REQUEST_EX : CMD_UPDATE_REQUEST;
    StartExchange(core, 3000, 3000, DISPATCH, 3, request, station, UpdateReplyHandler);
    return 0;
}

int UpdateReplyHandler(Core& core, ExchangeEvent event) {
    StationRecord* station = core.exchange.station;
    if (event == EV_TIMEOUT) {
        ShowUnanswered(core, station);
        return 1;
    }
    if (event == EV_CANCEL) {
        EndUpdateSilently(core, OUTCOME_CANCELLED_BEFORE_UPLOAD);
        return 1;
    }

    const CommandWord expected = UsesExtendedRequest(station) ? REPLY_UPDATE_REQUEST_EX : REPLY_UPDATE_REQUEST;
    QueuedReply reply;
    const int position = FindQueuedReply(core, expected, station, &reply);
    if (position == -1) return 0;
    const std::int32_t result = reply.header.resultCode;
    switch (result) {
        case RESULT_OK:
            core.update.passwordAccepted = true;
            StopExchange(core);
            RemoveReply(core.replies, position);
            StartUpload(core, station);
            return 0;
        case RESULT_BAD_PASSWORD:
            EndUpdateShowing(core, OUTCOME_WRONG_PASSWORD, TEXT_WRONG_PASSWORD);
            return 1;
        case RESULT_FAILED:
            core.update.resultCode = result;
            EndUpdateShowing(core, OUTCOME_REFUSED, TEXT_FIRMWARE_NOT_USABLE);
            return 1;
        default:
            core.update.resultCode = result;
            EndUpdateShowingNumber(core, OUTCOME_REFUSED, TEXT_INTERNAL_ERROR, result);
            return 1;
    }
}
