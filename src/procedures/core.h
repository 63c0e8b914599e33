// Everything one dialog's updater holds between two events: the endpoint and its reply
// queue, the station list, the exchange engine, the upload, the display's own state, and
// the outcome of the last update. The dialog owns one; several run side by side in one
// process without touching each other, as nothing of it lives outside this object.
#pragma once

#include <vector>

#include "seam/platform.h"
#include "procedures/exchange.h"
#include "procedures/firmware_image.h"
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

// A front end's last word on an update, given the station as the re-find has just found
// it: 1 sends the update request, 0 holds it back (nothing more is sent, and the update
// ends with OUTCOME_HELD_BACK). The Windows program asks nobody.
using UpdateRequestHook = int (*)(void* context, const StationRecord& refreshed);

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
    UpdateRequestHook beforeUpdateRequest = nullptr;
    void* beforeUpdateRequestContext = nullptr;
};

// The dialog's state allows nothing to start: an exchange or the upload runs.
bool SomethingRuns(const Core& core);

// Records how the update ended, beside the final text shown (text 0: none; insert: the
// text shown in its %s).
void RecordOutcome(Core& core, UpdateOutcome outcome, TextId text, TextId insert = 0);
