// What a front end that drives the dialog on someone's behalf (the command line, a
// script's host) learns of it and asks of it, as values. It includes this header and
// nothing else of the core: the dialog's entry points come with it, the rules stay in
// the core, and no front end reads the core's members or its screen text.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dialog/main_dialog.h"

namespace front_end {

using ::Eligibility;
using ::StationId;
using ::UpdateOutcome;
using ::UpdateVerdict;

// The dialog's state, created for a dialog window and ended after MainDialogDestroy.
struct CoreDeleter {
    void operator()(Core* core) const;
};
using CorePointer = std::unique_ptr<Core, CoreDeleter>;
CorePointer NewCore(Window dialog, FirmwareImage image);

// A station as it answered the search. Its texts are as it sent them (code page 932).
struct Station {
    StationId id{};
    std::string name;
    std::string identity;
    std::string moduleText;
    std::uint32_t ip = 0;
    std::uint32_t otherIp = 0;  // a second address its station id answered from; 0: none
    std::uint16_t model = 0;
    int line = -1;              // its list line; -1 when not listed
};

// A listed station, with what a front end that leaves current stations alone (unless
// forced) would do with it now: the verdict the update then comes to, before anything
// beyond the search is sent.
struct Listed {
    Station station;
    bool current = false;  // it runs the carried version already
    UpdateVerdict verdict = VERDICT_WOULD_UPDATE;
    Eligibility reason = ELIGIBLE;  // behind VERDICT_NOT_ELIGIBLE
    int imageModel = -1;            // behind another model: the model the image is for
};

// A station that answered the last search and is not listed, and why.
struct NotListed {
    Station station;
    Eligibility reason = ELIGIBLE;
    int imageModel = -1;  // the model the image is for, when the reason is another model
};

// How the update under way or last ended.
struct UpdateResult {
    StationId station{};
    UpdateOutcome outcome = OUTCOME_NONE;  // OUTCOME_NONE while it runs
    Eligibility reason = ELIGIBLE;         // behind OUTCOME_NOT_ELIGIBLE
    UpdateVerdict heldBack = VERDICT_WOULD_UPDATE;  // behind OUTCOME_HELD_BACK: current or busy
    std::int32_t resultCode = 0;           // the station's code behind a refusal or a failed transfer
    bool passwordAccepted = false;         // the station took the password
    // The station accepted the image: its firmware and settings were replaced, or may have been.
    bool changed = false;
    std::string reportedIdentity;          // what it answered after its restart (code page 932)
    int imageModel = -1;                   // behind another model: the model the image is for
};

// A station as a search found it, for another dialog to update without a search of its own.
class Found {
   public:
    const Station& station() const { return station_; }

   private:
    friend Found FoundOf(const StationRecord& record);
    friend void StartWith(Core& core, const Found& found);
    Station station_;
    StationRecord record_{};
};

// A host's or a test's record of a station, as the API hands it out.
Found FoundOf(const StationRecord& record);

// The identity a station reports when it runs the carried firmware.
std::string CarriedIdentity();

std::vector<Listed> ListedStations(const Core& core, bool force);
std::vector<NotListed> NotListedStations(const Core& core);
// The last search was cut short (by the search button's cancel).
bool SearchCancelled(const Core& core);
// Every station whose answer the running search holds so far, as it answered.
std::vector<Station> HeardSoFar(Core& core);
// The listed station with this id; false when none is.
bool FindListed(const Core& core, const StationId& id, Found* found);

// The dialog (MainDialogInit's part) with the found station listed on line 0.
void StartWith(Core& core, const Found& found);
// From now on the re-find judges the station again just before the update request, as
// ListedStations judged it, and holds the request back from a station found current
// (unless force) or updating: another run got there since the search.
void HoldBackStationsTakenMeanwhile(Core& core, bool force);

UpdateResult LastUpdate(const Core& core);

}  // namespace front_end
