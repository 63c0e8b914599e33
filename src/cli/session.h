// One dialog of the command-line program: its console display, its core object and its
// place in the POSIX loop. The program runs one to search and one per station it
// updates, side by side in the one loop; this class acts as the person in front of each.
// Needs the POSIX host (loop, sockets); the core is reached through dialog/main_dialog.h.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cli/console_dialog.h"
#include "cli/outcomes.h"
#include "dialog/main_dialog.h"

namespace cli {

// A station as the program reports it (texts converted to UTF-8).
struct StationView {
    int line = -1;  // list line, -1 when not listed
    StationId id{};
    std::string name;
    std::string identity;
    std::string moduleText;
    std::string ip;
    std::string otherIp;  // a second address its station id answered from
    std::string mac;
    std::uint16_t model = 0;
};

struct NotListedView {
    StationView station;
    Eligibility eligibility;
    NotListedReason reason;
};

class Session {
   public:
    explicit Session(FirmwareImage image);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // What the dialog shows, as it happens; the details a selection shows are left out.
    void SetListener(console::Dialog::Listener listener);

    // The dialog's start: opens the endpoint and starts the search.
    void StartSearch();
    // Opens the endpoint with a station another session found, listed and ready.
    void StartWith(const StationRecord& station);
    // Why the system refused the network to this dialog; empty when it did not.
    std::string NetworkProblem() const;
    bool NetworkProblemIsPermission() const;

    // Nothing runs: the dialog waits for the person.
    bool Idle() const { return MainDialogIdle(*core_); }
    // The search button while something runs: the dialog's cancel route.
    void Cancel();
    // The search was cut short (by Cancel), so the list holds what was heard until then.
    bool SearchCancelled() const { return core_->searchCancelled; }

    std::vector<StationView> Listed();
    std::vector<NotListedView> NotListed();
    // Every station whose answer the running search holds so far.
    std::vector<StationView> HeardSoFar();
    const StationRecord* Record(const StationId& id);
    std::string Status() const;  // the status pane, UTF-8, lines joined by "\n"

    // Why the session held its station back at the re-find.
    enum class HeldBack { No, Current, Updating };
    // From now on the session looks at the station as the re-find finds it, just before
    // the update request, and holds the request back when the station runs the carried
    // version already (unless force) or reports an update in progress: another run, on
    // this host or another, got there since the search.
    void HoldBackStationsTakenMeanwhile(bool force);
    HeldBack HeldBackBecause() const { return heldBack_; }

    // Selects the station, types the password (code page 932), presses execute and says
    // Yes to the question. False when the station is not listed or nothing started.
    bool BeginUpdate(const StationId& id, const std::string& passwordCp932);
    // The update has started and the dialog is idle again: its outcome is recorded.
    bool UpdateEnded() const { return updateBegun_ && Idle(); }
    const UpdateRecord& Update() const { return core_->update; }
    // The station got past its update request: the password was taken.
    bool PasswordTaken() const { return core_->update.uploadStarted || core_->upload.updateState != US_IDLE; }
    // The station reported the image good; the restart is being awaited or was.
    bool Accepted() const { return core_->update.accepted; }
    const FirmwareCatalogue& Catalogue() const { return core_->catalogue; }
    // What the dialog would refuse at once if asked to update the station (OUTCOME_NONE:
    // nothing; OUTCOME_NOT_ELIGIBLE with *reason).
    UpdateOutcome Refusal(const StationRecord& station, Eligibility* reason) const {
        return MainDialogRefusal(*core_, station, reason);
    }
    // The dialog shows its final text: the listing after a search, or an update's end.
    // The bar the dialog fills as its exchange stops afterwards is not worth showing.
    bool ShowsFinalText() const {
        return updateBegun_ ? core_->update.outcome != OUTCOME_NONE : dialog_.Listed();
    }

   private:
    void Command(int controlId);

    console::Dialog dialog_;
    std::unique_ptr<Core> core_;
    console::Dialog::Listener listener_;
    bool started_ = false;
    bool updateBegun_ = false;
    bool selecting_ = false;
    bool force_ = false;
    HeldBack heldBack_ = HeldBack::No;
};

StationView ViewOf(const StationRecord& record);
std::string Utf8(const std::string& cp932);
// A status text of the dialog in UTF-8 with "\n" for its line breaks (CR LF in the dialog).
std::string StatusLines(const std::string& cp932);
std::string HardwareAddress(const StationId& id);

}  // namespace cli
