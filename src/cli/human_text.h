// What people read of a run: the station table, the stations not listed, the summary,
// the stations named before the question, the one line per failure under --quiet and
// the line for stations that did not answer. Station texts go in exact and come out as
// Printable makes them, each cell padded in terminal columns. Also how a --station value
// names a station. Needs stdio only.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "cli/fleet.h"
#include "cli/outcomes.h"
#include "cli/station_view.h"

namespace cli {

void PrintTable(std::FILE* out, const std::vector<StationView>& stations);
void PrintNotListed(std::FILE* out, const std::vector<NotListedView>& stations);
void PrintSummary(std::FILE* out, const std::vector<StationResult>& results);
// A station as the question before the updates names it.
void PrintConfirmLine(std::FILE* out, const StationView& station);
// "NAME (IP): OUTCOME: WHY", for standard error under --quiet.
std::string FailureLine(const StationResult& result);

// Whether a --station value names the station. A value that reads as an IPv4 address
// names by address only, one that reads as a hardware address (":" or "-" between the
// bytes) by hardware address only, anything else by name: a station cannot pose as
// another by taking its address for a name.
bool NamesStation(const StationView& station, const std::string& wanted);
// Whether a value reads as an IPv4 or a hardware address, and so names by it alone.
bool ReadsAsAddress(const std::string& value);

// Why a station may be missing from a search; goes with every report of one.
extern const char* const NOT_ANSWERING;
// "expected 20 stations, 19 answered: 1 missing (...)", for fewer answers than expected.
std::string ShortfallLine(int expected, int answered);

}  // namespace cli
