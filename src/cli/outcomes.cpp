// Outcomes and listing reasons as exit statuses, JSON keys and sentences.
#include "cli/outcomes.h"

namespace cli {

namespace {

// The three forms an outcome is shown in, kept together so that one outcome's status, key and
// sentence change in one place.
struct OutcomeWords {
    int exitStatus;
    const char* key;
    const char* sentence;
};

// No default: an outcome the core adds must be given its words here before it builds.
OutcomeWords WordsOf(UpdateOutcome outcome) {
    using namespace exit_status;
    switch (outcome) {
        case OUTCOME_NONE:
            return {UNEXPECTED, "unknown", "the update ended without an outcome"};
        case OUTCOME_UPDATED:
            return {OK, "updated", "updated and restarted with the carried version"};
        case OUTCOME_WRONG_PASSWORD:
            return {WRONG_PASSWORD, "wrong-password", "the password is wrong"};
        case OUTCOME_REFUSED:
            return {REFUSED, "refused", "the station refused the update"};
        case OUTCOME_NOT_ELIGIBLE:
            // Shares status 11 with a refusal but has a key of its own, so only the key tells the
            // two apart.
            return {REFUSED, "not-eligible", "the image does not fit the station"};
        case OUTCOME_BUSY:
            return {BUSY, "busy-updating", "the station is updating already"};
        case OUTCOME_UNREACHABLE:
            return {UNREACHABLE, "unreachable", "the station did not answer"};
        case OUTCOME_UPLOAD_FAILED:
            return {UPLOAD_FAILED, "upload-failed", "the upload failed"};
        case OUTCOME_DECLINED:
            return {DECLINED, "declined", "the question was answered No"};
        case OUTCOME_CANCELLED_BEFORE_UPLOAD:
            // Both cancellations end with 130, the same status as a signal, and keep separate keys
            // for whether the upload had begun.
            return {INTERRUPTED, "interrupted", "interrupted before the upload"};
        case OUTCOME_CANCELLED_DURING_UPLOAD:
            return {INTERRUPTED, "upload-cancelled", "the upload was cancelled"};
        case OUTCOME_CANCELLED_AFTER_ACCEPT:
            return {RESTART_NOT_CONFIRMED, "accepted-restart-not-confirmed",
                    "accepted, restart not confirmed (the wait was interrupted)"};
        case OUTCOME_NOT_RESTARTED:
            return {NOT_RESTARTED, "not-restarted", "accepted, then never answered again"};
        case OUTCOME_OLD_IDENTITY:
            return {OLD_IDENTITY, "old-identity", "restarted with another version"};
        case OUTCOME_HELD_BACK:
            // The fleet says why it held a station back (current, or updating by another run).
            return {OK, "held-back", "held back after the re-find: nothing more was sent"};
    }
    // Reached only for a value outside the enumerators, which then ends the run with status 1.
    return {UNEXPECTED, "unknown", "the update ended with an outcome this program does not know"};
}

}  // namespace

int ExitStatusOf(UpdateOutcome outcome) { return WordsOf(outcome).exitStatus; }
const char* OutcomeKey(UpdateOutcome outcome) { return WordsOf(outcome).key; }
const char* OutcomeSentence(UpdateOutcome outcome) { return WordsOf(outcome).sentence; }

NotListedReason WhyNotEligible(Eligibility reason, const StationView& station, int imageModel) {
    switch (reason) {
        case NOT_ELIGIBLE_DUPLICATE_STATION_ID:
            return {"duplicate-station-id", "its hardware address answered from two addresses, " +
                                                station.ip + " and " + station.otherIp +
                                                ": requests would reach either"};
        case NOT_ELIGIBLE_OTHER_MODEL:
            return {"other-model", "another model: model code " + std::to_string(station.model) +
                                       ", the image is for model " + std::to_string(imageModel)};
        case NOT_ELIGIBLE_NO_CATALOGUE_ROW:
            // A model of 0 is read as no model code reported; the sentence differs, but the key
            // stays the same.
            if (station.model == 0)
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
    // ELIGIBLE and any value outside the enumerators both come out as "listed".
    return {"listed", "it is listed"};
}

int ExitStatusOf(Eligibility reason) {
    // Only a station that is updating already maps to 12 (busy); every other reason, ELIGIBLE
    // included, maps to 11.
    return reason == NOT_ELIGIBLE_UPDATING ? exit_status::BUSY : exit_status::REFUSED;
}

NotListedView ViewOf(const front_end::NotListed& n) {
    // The station is converted once, so the sentence quotes exactly the texts the view carries.
    const StationView station = ViewOf(n.station);
    return {station, n.reason, WhyNotEligible(n.reason, station, n.imageModel)};
}

ListedView ViewOf(const front_end::Listed& l) {
    ListedView view;
    view.station = ViewOf(l.station);
    view.current = l.current;
    view.verdict = l.verdict;
    // why is filled only for this verdict; for the others it keeps an empty key and explanation,
    // and ListedJson reads it only in this case.
    if (l.verdict == VERDICT_NOT_ELIGIBLE) view.why = WhyNotEligible(l.reason, view.station, l.imageModel);
    return view;
}

// The busy and not-eligible verdicts reuse the outcome keys, so a report shows one key whether a
// listing foresaw the result or an update met it.
const char* VerdictKey(UpdateVerdict verdict) {
    switch (verdict) {
        case VERDICT_WOULD_UPDATE:
            return "would-update";
        case VERDICT_CURRENT:
            return "current";
        case VERDICT_BUSY:
            return OutcomeKey(OUTCOME_BUSY);
        case VERDICT_NOT_ELIGIBLE:
            return OutcomeKey(OUTCOME_NOT_ELIGIBLE);
    }
    return "unknown";
}

}  // namespace cli
