// Outcomes and listing reasons as exit statuses, JSON keys and sentences.
#include "cli/outcomes.h"

namespace {

struct OutcomeWords {
    UpdateOutcome outcome;
    int exitStatus;
    const char* key;
    const char* sentence;
    bool mayHaveChanged;
};

constexpr OutcomeWords OUTCOMES[] = {
    {OUTCOME_NONE, exit_status::UNEXPECTED, "unknown", "the update ended without an outcome", true},
    {OUTCOME_UPDATED, exit_status::OK, "updated", "updated and restarted with the carried version", true},
    {OUTCOME_WRONG_PASSWORD, exit_status::WRONG_PASSWORD, "wrong-password", "the password is wrong", false},
    {OUTCOME_REFUSED, exit_status::REFUSED, "refused", "the station refused the update", false},
    {OUTCOME_NOT_ELIGIBLE, exit_status::REFUSED, "not-eligible", "the image does not fit the station", false},
    {OUTCOME_BUSY, exit_status::BUSY, "busy-updating", "the station is updating already", false},
    {OUTCOME_UNREACHABLE, exit_status::UNREACHABLE, "unreachable", "the station did not answer", false},
    {OUTCOME_UPLOAD_FAILED, exit_status::UPLOAD_FAILED, "upload-failed", "the upload failed", true},
    {OUTCOME_DECLINED, exit_status::DECLINED, "declined", "the question was answered No", false},
    {OUTCOME_CANCELLED_BEFORE_UPLOAD, exit_status::INTERRUPTED, "interrupted", "interrupted before the upload", false},
    {OUTCOME_CANCELLED_DURING_UPLOAD, exit_status::INTERRUPTED, "upload-cancelled", "the upload was cancelled", true},
    {OUTCOME_CANCELLED_AFTER_ACCEPT, exit_status::RESTART_NOT_CONFIRMED, "accepted-restart-not-confirmed",
     "accepted, restart not confirmed (the wait was interrupted)", true},
    {OUTCOME_NOT_RESTARTED, exit_status::NOT_RESTARTED, "not-restarted", "accepted, then never answered again", true},
    {OUTCOME_OLD_IDENTITY, exit_status::OLD_IDENTITY, "old-identity", "restarted with another version", true},
    // The fleet says why it held a station back (current, or updating by another run).
    {OUTCOME_HELD_BACK, exit_status::OK, "held-back", "held back after the re-find: nothing more was sent", false},
};

const OutcomeWords& WordsOf(UpdateOutcome outcome) {
    for (const OutcomeWords& w : OUTCOMES)
        if (w.outcome == outcome) return w;
    return OUTCOMES[0];
}

}  // namespace

std::string DottedAddress(std::uint32_t a) {
    return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 0xFF) + "." + std::to_string((a >> 8) & 0xFF) +
           "." + std::to_string(a & 0xFF);
}

int ExitStatusOf(UpdateOutcome outcome) { return WordsOf(outcome).exitStatus; }
const char* OutcomeKey(UpdateOutcome outcome) { return WordsOf(outcome).key; }
const char* OutcomeSentence(UpdateOutcome outcome) { return WordsOf(outcome).sentence; }
bool MayHaveChanged(UpdateOutcome outcome) { return WordsOf(outcome).mayHaveChanged; }

NotListedReason WhyNotListed(Eligibility reason, const StationRecord& station, const FirmwareCatalogue& catalogue) {
    switch (reason) {
        case NOT_ELIGIBLE_DUPLICATE_STATION_ID:
            return {"duplicate-station-id", "its hardware address answered from two addresses, " +
                                                DottedAddress(station.ipAddress) + " and " +
                                                DottedAddress(station.otherIpAddress) + ": requests would reach either"};
        case NOT_ELIGIBLE_OTHER_MODEL:
            return {"other-model", "another model: model code " + std::to_string(station.modelCode) +
                                       ", the image is for model " + std::to_string(ModelOfRowNaming(catalogue, station.identity))};
        case NOT_ELIGIBLE_NO_CATALOGUE_ROW:
            if (station.modelCode == 0)
                return {"no-catalogue-row", "no catalogue row fits: it reports no model code (an old reply version)"};
            return {"no-catalogue-row", "no catalogue row fits its identity"};
        case NOT_ELIGIBLE_UPDATING:
            return {"updating", "already updating: it accepts no update now"};
        case NOT_ELIGIBLE_ACCEPTS_NO_UPDATE:
            return {"not-updatable", "it reports that it accepts no update"};
        case NOT_ELIGIBLE_NO_EXTENDED_REQUEST:
            return {"module-needs-extended-request",
                    "module firmware, but the station lacks the extended update request"};
        case NOT_ELIGIBLE_NO_MODULE:
            return {"no-module", "module firmware without a module: the station reported no module"};
        case ELIGIBLE:
            break;
    }
    return {"listed", "it is listed"};
}

int ExitStatusOf(Eligibility reason) {
    return reason == NOT_ELIGIBLE_UPDATING ? exit_status::BUSY : exit_status::REFUSED;
}
