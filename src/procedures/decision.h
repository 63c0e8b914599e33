// Whether an update of a station may go on, decided by one rule at each point where
// the update may stop before anything reaches the station: the listing after a search,
// the user's request for a listed station, and the re-find just before the update
// request. A front end that predicts an update (a dry run) asks the same rule.
#pragma once

#include "procedures/outcome.h"

enum UpdateStage {
    STAGE_LISTING,   // the search lists the stations the image fits
    STAGE_QUESTION,  // the user asks to update a listed station, before the question
    STAGE_REFIND,    // the re-find has just refreshed the station's record
};

struct UpdateDecision {
    UpdateOutcome refusal = OUTCOME_NONE;  // OUTCOME_NONE: the update may go on
    Eligibility reason = ELIGIBLE;         // behind OUTCOME_NOT_ELIGIBLE
    bool current = false;                  // it runs the carried firmware already
};

UpdateDecision DecideUpdate(const FirmwareCatalogue& catalogue, const StationRecord& station, UpdateStage stage);

// What a front end that leaves a station at the carried version alone (unless forced)
// makes of a decision: the same verdict for a dry run, for the update it starts, and for
// the station as the re-find finds it just before the update request.
UpdateVerdict VerdictOf(const UpdateDecision& decision, bool force);
