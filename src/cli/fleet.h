// Updates of several stations from one search: up to --parallel at once, one session
// (one core, its own sockets) each, in one loop, started and stopped by the fleet's
// policy (cli/fleet_policy.h). Needs the host loop, the station locks and the sessions.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "cli/fleet_policy.h"
#include "cli/outcomes.h"
#include "cli/progress_view.h"
#include "cli/station_view.h"
#include "hosts/posix/event_loop.h"

namespace cli {

// What became of one station in a run.
struct StationResult {
    StationView station;
    Fate fate = Fate::NotAttempted;
    UpdateOutcome outcome = OUTCOME_NONE;  // for Updated and Failed
    std::string reasonKey;                 // why not eligible or not attempted
    std::string explanation;               // one sentence for people
    std::string finalText;                 // the dialog's final text, UTF-8
    std::string identityAfter;             // what it reported after its restart
    bool changed = false;                  // it accepted the image: firmware and settings were replaced
    double seconds = 0;
    int exitStatus = exit_status::OK;
};

// The station's outcome as the JSON and the summary name it: the update's outcome key,
// or why none was made ("current", "locked", ...).
const char* FateKey(const StationResult& result);

struct FleetSettings : FleetRules {
    bool force = false;  // update stations found at the carried version at the re-find, too
    std::string passwordCp932;
};

// Updates every station (as the search found it) in loop, reporting as it goes, until
// done or stopRequested answers true (asked after each turn of the loop): then nothing
// new starts and the running updates take the dialog's cancel route. Returns one result
// per station, in the order given.
std::vector<StationResult> UpdateStations(const std::vector<front_end::Found>& stations, FirmwareImage image,
                                          const FleetSettings& settings, ProgressView& view,
                                          posix_host::EventLoop& loop, const std::function<bool()>& stopRequested);

}  // namespace cli
