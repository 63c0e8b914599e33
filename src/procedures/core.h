// Everything one dialog's updater holds between two events: the endpoint and its reply
// queue, the station list, the exchange engine, the upload, the display's own state, and
// the outcome of the last update. The dialog owns one; several run side by side in one
// process without touching each other, as nothing of it lives outside this object.
#pragma once

#include <vector>

#include "seam/platform.h"
#include "procedures/exchange.h"
#include "seam/firmware_image.h"
#include "procedures/outcome.h"
#include "procedures/upload.h"
#include "protocol/endpoint.h"
#include "protocol/reply_queue.h"
#include "protocol/upload_channel.h"
#include "registry/catalogue.h"
#include "registry/station_list.h"
#include "view/display.h"

// A station that answered the last search and is not listed, as it was when the search
// dropped it, and why.
struct NotListedStation {
    StationRecord record;
    Eligibility reason;
};

// What a front end that decides on each update at the last moment asks of the re-find:
// a station found current (unless forced) or updating since the search is not sent the
// update request; the update ends with OUTCOME_HELD_BACK. The Windows program asks nothing.
struct HoldBackPolicy {
    bool active = false;
    bool force = false;
};

struct Core {
    Core(Window dialogWindow, FirmwareImage image);
    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;

    const Window dialog;
    FirmwareImage firmwareImage;
    FirmwareCatalogue catalogue;
    View view;
    Endpoint endpoint;
    ReplyQueue replies;
    StationList stations;
    ExchangeEngine exchange = {};
    UploadChannel uploadChannel;
    UploadState upload = {};

    bool searchCancelled = false;            // the last search was cut short by the user
    std::vector<NotListedStation> notListed;  // by the last search, in the order dropped
    UpdateRecord update;                      // the update under way or last ended
    HoldBackPolicy holdBack;
};

// The dialog's state allows nothing to start: an exchange or the upload runs.
bool SomethingRuns(const Core& core);

// The one way an update ends: its final text is shown and its outcome recorded beside
// it, together, so that what people read and what a front end learns cannot part.
// Without a text the status pane keeps what it shows.
void EndUpdateSilently(Core& core, UpdateOutcome outcome);
void EndUpdateShowing(Core& core, UpdateOutcome outcome, TextId text);
// The text with another in its %s.
void EndUpdateShowing(Core& core, UpdateOutcome outcome, TextId text, TextId insert);
// The text with a number in its %d (the station's code behind an internal error).
void EndUpdateShowingNumber(Core& core, UpdateOutcome outcome, TextId text, std::int32_t number);
