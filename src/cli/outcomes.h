// What the command-line program makes of the dialog's results: the outcome family of a
// procedure's final status text, its exit status, and why an answering station is not
// listed. Reads the core's text table and catalogue; needs nothing from the host.
#pragma once

#include <string>

#include "registry/station_list.h"

// Exit statuses. Outcome families of an update are 10..15, higher meaning worse for
// the station, so that --all ends with the highest one met.
namespace exit_status {
constexpr int OK = 0;
constexpr int UNEXPECTED = 1;
constexpr int USAGE = 2;
constexpr int NO_STATION = 3;
constexpr int NETWORK_REFUSED = 4;
constexpr int DECLINED = 5;
constexpr int WRONG_PASSWORD = 10;
constexpr int REFUSED = 11;
constexpr int BUSY = 12;
constexpr int UNREACHABLE = 13;
constexpr int UPLOAD_FAILED = 14;
constexpr int NOT_RESTARTED = 15;
constexpr int INTERRUPTED = 130;
}  // namespace exit_status

enum class Outcome { Updated, WrongPassword, Refused, Busy, Unreachable, UploadFailed, NotRestarted, Declined, Interrupted, Unknown };

// The family of the text a procedure ended with. uploadStarted: text 15 was shown, so a
// lost connection (text 12) broke an upload off rather than kept the station unreached.
Outcome ClassifyFinalStatus(const std::string& finalTextCp932, bool uploadStarted);
int ExitStatusOf(Outcome outcome);
const char* OutcomeKey(Outcome outcome);  // for JSON: "updated", "wrong-password", ...

// Whether shownCp932 is text id as the dialog shows it: the whole text, or for a text
// with a conversion, everything before the first one.
bool ShowsText(const std::string& shownCp932, unsigned id);

// Why a station that answered the search is not listed, from its record as it was
// freed: the same tests as the listing rule, in the same order.
struct NotListedReason {
    const char* key;         // "other-model", "no-catalogue-row", "updating", ...
    std::string explanation;  // one English sentence
};
NotListedReason WhyNotListed(const StationRecord& station);
