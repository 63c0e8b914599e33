// How an update ended, as data: the dialog shows a text for people, and records beside
// it what happened, so that no front end has to read the screen to know.
#pragma once

#include <cstdint>

#include "registry/catalogue.h"
#include "registry/station_list.h"
#include "view/texts.h"

enum UpdateOutcome {
    OUTCOME_NONE,                      // no update yet, or one still running
    OUTCOME_UPDATED,                   // restarted with the expected identity
    OUTCOME_WRONG_PASSWORD,
    OUTCOME_REFUSED,                   // the station declined the update request
    OUTCOME_NOT_ELIGIBLE,              // the image does not fit it (see reason)
    OUTCOME_BUSY,                      // it is updating already
    OUTCOME_UNREACHABLE,               // no answer before the upload began
    OUTCOME_UPLOAD_FAILED,             // the transfer broke off or was not good
    OUTCOME_DECLINED,                  // the question before the update was answered No
    OUTCOME_CANCELLED_BEFORE_UPLOAD,   // cancelled while preparing: nothing was sent
    OUTCOME_CANCELLED_DURING_UPLOAD,   // the user aborted the transfer
    OUTCOME_CANCELLED_AFTER_ACCEPT,    // the image was accepted; the restart was not awaited
    OUTCOME_NOT_RESTARTED,             // accepted, then never answered again
    OUTCOME_OLD_IDENTITY,              // answered after the restart with another identity
    OUTCOME_HELD_BACK,                 // its front end held the update request back after the re-find
};

// A front end's verdict on updating a station (see VerdictOf).
enum UpdateVerdict {
    VERDICT_WOULD_UPDATE,
    VERDICT_CURRENT,       // it runs the carried version already
    VERDICT_BUSY,          // it reports an update in progress
    VERDICT_NOT_ELIGIBLE,  // the image does not fit it (see the reason)
};

struct UpdateRecord {
    StationId stationId = {};
    UpdateOutcome outcome = OUTCOME_NONE;
    TextId text = 0;                     // the final text shown; 0 when none was
    TextId insert = 0;                   // the text shown in its %s, if any
    std::int32_t resultCode = 0;         // the station's code behind OUTCOME_REFUSED or a failed transfer
    Eligibility reason = ELIGIBLE;       // behind OUTCOME_NOT_ELIGIBLE
    UpdateVerdict heldBack = VERDICT_WOULD_UPDATE;  // behind OUTCOME_HELD_BACK: current or busy
    bool passwordAccepted = false;       // the station answered the update request: it took the password
    bool uploadStarted = false;          // the connection was made and the image began to go
    bool accepted = false;               // the station reported the transfer good
    char reportedIdentity[IDENTITY_SIZE] = {};  // what it answered after the restart
};
