// Updates of several stations from one search: up to --parallel at once, one session
// (one core, its own sockets) each, in one loop. A wrong password, --max-failures or a
// failed --canary stops new updates from starting; those running always finish. Until
// one station has taken the password, no other is sent it, so a wrong password reaches
// one station only. Needs the host loop, the station locks and the sessions.
#pragma once

#include <string>
#include <vector>

#include "cli/outcomes.h"
#include "cli/progress_view.h"
#include "cli/session.h"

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

struct FleetSettings {
    int parallel = 8;  // updates at once, each from its re-find to its restart
    int uploads = 32;  // of those, how many may be before the station took the image
    int maxFailures = 0;  // 0: no limit
    bool canary = false;
    bool force = false;  // update stations found at the carried version at the re-find, too
    std::string passwordCp932;
};

// Updates every station (records as the search found them), reporting as it goes.
// Returns one result per station, in the order given.
std::vector<StationResult> UpdateStations(const std::vector<StationRecord>& stations, FirmwareImage image,
                                          const FleetSettings& settings, ProgressView& view);

// The run is asked to stop (the first Ctrl-C, SIGTERM or SIGHUP): nothing new starts and
// the running updates take the dialog's cancel route.
void StopFleet();

}  // namespace cli
