// The one rule for whether an update may go on. The listing applies every test; a
// listed station is tested again only for what may have changed since: an update that
// began meanwhile (at the question), other firmware or model, or a second address that
// answers for its station id (at the re-find: the request would reach either station).
#include "procedures/decision.h"

namespace {

UpdateDecision NotEligible(Eligibility reason) {
    UpdateDecision decision;
    decision.refusal = OUTCOME_NOT_ELIGIBLE;
    decision.reason = reason;
    return decision;
}

bool FitsNoRow(const FirmwareCatalogue& catalogue, const StationRecord& station) {
    return MatchCatalogue(catalogue, station.identity, station.modelCode) == -1;
}

UpdateDecision Decide(const FirmwareCatalogue& catalogue, const StationRecord& station, UpdateStage stage) {
    switch (stage) {
        case STAGE_LISTING:
            if (const Eligibility reason = StationEligibility(catalogue, station); reason != ELIGIBLE)
                return NotEligible(reason);
            break;
        case STAGE_QUESTION:
            if (station.flags & SF_UPDATING) {
                UpdateDecision busy;
                busy.refusal = OUTCOME_BUSY;
                return busy;
            }
            if (FitsNoRow(catalogue, station)) return NotEligible(StationEligibility(catalogue, station));
            break;
        case STAGE_REFIND:
            if (station.otherIpAddress != 0) return NotEligible(NOT_ELIGIBLE_DUPLICATE_STATION_ID);
            if (FitsNoRow(catalogue, station)) return NotEligible(StationEligibility(catalogue, station));
            break;
    }
    return UpdateDecision();
}

}  // namespace

UpdateDecision DecideUpdate(const FirmwareCatalogue& catalogue, const StationRecord& station, UpdateStage stage) {
    UpdateDecision decision = Decide(catalogue, station, stage);
    decision.current = RunsCarriedFirmware(catalogue, station);
    return decision;
}

UpdateVerdict VerdictOf(const UpdateDecision& decision, bool force) {
    if (decision.current && !force) return VERDICT_CURRENT;
    switch (decision.refusal) {
        case OUTCOME_NONE:
            return VERDICT_WOULD_UPDATE;
        case OUTCOME_BUSY:
            return VERDICT_BUSY;
        default:
            return VERDICT_NOT_ELIGIBLE;
    }
}
