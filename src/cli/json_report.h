// The JSON of the run's report (nlohmann-json; docs/kvz3170-update.schema.json): the
// stations and results with every text exact, and the report written whatever its
// texts hold. Needs nlohmann-json.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/fleet.h"
#include "cli/outcomes.h"
#include "cli/station_view.h"

namespace cli {

// Seconds to the hundredth.
double InHundredths(double seconds);
nlohmann::json StationJson(const StationView& station);
// A listed station with whether it runs the carried version and what an update of it
// would come to now.
nlohmann::json ListedJson(const ListedView& station);
nlohmann::json NotListedJson(const std::vector<NotListedView>& stations);
nlohmann::json ResultJson(const StationResult& result);
// The report as text. A byte that is not UTF-8 (an option, the environment, a station
// text iconv could not convert) becomes U+FFFD instead of ending the program; DEL, C1
// and bidirectional controls are escaped like C0, so that the report is safe to show.
std::string ReportText(const nlohmann::json& report);

}  // namespace cli
