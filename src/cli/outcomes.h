// What the command-line program makes of the dialog's results: exit statuses and JSON
// keys of the outcomes the core records, and the words for why a station is not listed.
// Only data goes in; no text of the dialog is read.
#pragma once

#include <string>

#include "cli/station_view.h"

// Exit statuses. Outcomes of an update are 10..17, higher meaning worse for the
// station, so that a run over several stations ends with the highest one met.
namespace exit_status {
constexpr int OK = 0;
constexpr int UNEXPECTED = 1;
constexpr int USAGE = 2;
constexpr int NO_STATION = 3;
constexpr int NETWORK_REFUSED = 4;
constexpr int DECLINED = 5;
// Fewer stations answered the search than --expect says there are. Below the stations'
// own failures: the stations that answered were still dealt with.
constexpr int STATIONS_MISSING = 6;
constexpr int LOCK_FAILED = 8;  // the station's lock could not be opened or was not to be trusted
constexpr int LOCKED = 9;       // another run on this host is updating the station
constexpr int WRONG_PASSWORD = 10;
constexpr int REFUSED = 11;
constexpr int BUSY = 12;
constexpr int UNREACHABLE = 13;
constexpr int UPLOAD_FAILED = 14;
constexpr int NOT_RESTARTED = 15;
constexpr int OLD_IDENTITY = 16;
constexpr int RESTART_NOT_CONFIRMED = 17;  // accepted, then the wait was cancelled
constexpr int INTERRUPTED = 130;
}  // namespace exit_status

// How a station fared in a run: an update's outcome, or why none was made.
enum class Fate {
    Updated,
    Current,        // already at the carried version: nothing sent (no --force)
    WouldUpdate,    // --check: it would be updated
    NotEligible,    // answered but is not listed (see the reason)
    NotFound,       // named, but did not answer
    Locked,         // another run on this host is updating it
    LockFailed,     // its lock could not be taken safely: nothing was sent
    NotAttempted,   // the run stopped before its turn (see why)
    Failed,         // an update ended otherwise (see the outcome)
};

namespace cli {

int ExitStatusOf(UpdateOutcome outcome);
const char* OutcomeKey(UpdateOutcome outcome);  // "updated", "wrong-password", ...
// One English sentence for the outcome, for people (the dialog's own text goes with it).
const char* OutcomeSentence(UpdateOutcome outcome);

struct NotListedReason {
    const char* key = "";     // "other-model", "no-catalogue-row", "updating", ...
    std::string explanation;  // one English sentence
};
// The words for why a station cannot be updated: as the listing left it out, or as the
// re-find found it. imageModel: the model the image is for (another model's reason).
NotListedReason WhyNotEligible(Eligibility reason, const StationView& station, int imageModel);
// The exit status of naming a station that is not listed for this reason.
int ExitStatusOf(Eligibility reason);

// A station that answered the search and is not listed, and why.
struct NotListedView {
    StationView station;
    Eligibility eligibility;
    NotListedReason reason;
};
NotListedView ViewOf(const front_end::NotListed& station);

// A listed station and what the run would do with it now (see front_end::Listed).
struct ListedView {
    StationView station;
    bool current = false;
    UpdateVerdict verdict = VERDICT_WOULD_UPDATE;
    NotListedReason why;  // behind VERDICT_NOT_ELIGIBLE
};
ListedView ViewOf(const front_end::Listed& station);
// The verdict's key in reports: "would-update", "current", "busy-updating", "not-eligible".
const char* VerdictKey(UpdateVerdict verdict);

}  // namespace cli
