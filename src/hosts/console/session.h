// One dialog on a terminal: its console display, its core object and its place in the
// POSIX loop. A front end runs one to search and one per station it updates, side by
// side in the one loop; the session acts as the person in front of each, and tells its
// front end when the update has taken the password and when it has ended.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "dialog/front_end.h"
#include "hosts/console/console_dialog.h"

namespace console {

class Session {
   public:
    // What the update does that its front end acts on; each is called once, from the
    // loop, after the dialog has done with the event (the session may be ended in it).
    struct Events {
        std::function<void()> passwordAccepted;
        std::function<void()> ended;
    };

    explicit Session(FirmwareImage image);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // What the dialog shows, as it happens; the details a selection shows are left out.
    void SetListener(Dialog::Listener listener);
    void SetEvents(Events events) { events_ = std::move(events); }

    // The dialog's start: opens the endpoint and starts the search.
    void StartSearch();
    // Opens the endpoint with a station another session found, listed and ready.
    void StartWith(const front_end::Found& station);
    // Why the system refused the network to this dialog; empty when it did not.
    std::string NetworkProblem() const;
    bool NetworkProblemIsPermission() const;

    // Nothing runs: the dialog waits for the person.
    bool Idle() const { return MainDialogIdle(*core_); }
    // The search button while something runs: the dialog's cancel route.
    void Cancel();
    bool SearchCancelled() const { return front_end::SearchCancelled(*core_); }

    std::vector<front_end::Listed> Listed(bool force = false) const { return front_end::ListedStations(*core_, force); }
    std::vector<front_end::NotListed> NotListed() const { return front_end::NotListedStations(*core_); }
    std::vector<front_end::Station> HeardSoFar() { return front_end::HeardSoFar(*core_); }
    bool FindListed(const StationId& id, front_end::Found* found) const {
        return front_end::FindListed(*core_, id, found);
    }
    std::string Status() const;  // the status pane, UTF-8, lines joined by "\n"

    // See front_end::HoldBackStationsTakenMeanwhile.
    void HoldBackStationsTakenMeanwhile(bool force) { front_end::HoldBackStationsTakenMeanwhile(*core_, force); }

    // Selects the station, types the password (code page 932), presses execute and says
    // Yes to the question. False when the station is not listed or nothing started.
    bool BeginUpdate(const StationId& id, const std::string& passwordCp932);
    front_end::UpdateResult Update() const { return front_end::LastUpdate(*core_); }
    // The dialog shows its final text: the listing after a search, or an update's end.
    // The bar the dialog fills as its exchange stops afterwards is not worth showing.
    bool ShowsFinalText() const { return updateBegun_ ? Update().outcome != OUTCOME_NONE : dialog_.Listed(); }

   private:
    void Command(int controlId);
    // After each event the dialog handled: what the front end is to hear of.
    void Report();

    Dialog dialog_;
    front_end::CorePointer core_;
    Dialog::Listener listener_;
    Events events_;
    bool started_ = false;
    bool updateBegun_ = false;
    bool passwordReported_ = false;
    bool endReported_ = false;
    bool selecting_ = false;
};

// A status text of the dialog in UTF-8 with "\n" for its line breaks (CR LF in the dialog).
std::string StatusLines(const std::string& cp932);

}  // namespace console
