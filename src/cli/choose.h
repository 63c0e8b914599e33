// Which stations a run deals with, from the search's listed and not-listed stations and
// the options that name them: what is decided without an update (not found, not
// eligible, current, and under --check what the update would come to), and the stations
// to update. Pure: no loop, no network.
#pragma once

#include <string>
#include <vector>

#include "cli/fleet.h"
#include "cli/outcomes.h"

namespace cli {

struct ChooseOptions {
    bool all = false;                   // every listed station
    std::vector<std::string> stations;  // --station values, then the --stations-file's
    bool check = false;                 // predict; update nothing
};

struct Choice {
    std::vector<StationResult> decided;
    std::vector<StationId> toUpdate;
    std::string error;  // an option that names nothing sensible
};

// listed: as judged with or without --force (front_end::ListedStations).
Choice Choose(const std::vector<ListedView>& listed, const std::vector<NotListedView>& notListed,
              const ChooseOptions& options);

// A result decided without an update.
StationResult Decided(const StationView& station, Fate fate, int status, const std::string& key,
                      const std::string& why);

// The --stations-file's addresses, added to stations; an error naming the file and line
// when a line holds anything but one address, or when it holds none.
std::string ReadStationsFile(const std::string& path, std::vector<std::string>& stations);

}  // namespace cli
