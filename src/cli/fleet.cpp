// The fleet scheduler: starts updates while the rules allow, runs the loop, and collects
// each update's outcome as it ends.
#include "cli/fleet.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <memory>

#include "cli/printable.h"
#include "cli/station_lock.h"
#include "hosts/posix/event_loop.h"

namespace cli {

namespace {

using Clock = std::chrono::steady_clock;

struct Running {
    std::size_t index;  // into the results
    StationLock lock;
    std::unique_ptr<Session> session;
    Clock::time_point started;
};

struct Fleet {
    const FleetSettings& settings;
    FirmwareImage image;
    ProgressView& view;
    std::vector<StationResult> results;
    std::deque<std::size_t> waiting;
    std::vector<std::unique_ptr<Running>> running;
    std::vector<StationRecord> records;
    std::vector<bool> askedAgain;  // by station: its password was refused once already
    bool passwordTaken = false;    // a station got past its update request
    int started = 0;
    int failures = 0;
    bool stopped = false;
    std::string stopKey;
    std::string stopWhy;
};

Fleet* activeFleet = nullptr;

// How people see a station in progress lines; its name is what the station sent.
std::string Who(const StationView& s) { return Printable(s.name) + " (" + s.ip + ")"; }

// How the overall progress line counts a station's end.
ProgressView::Ending EndingOf(const StationResult& result) {
    const bool fine = result.fate == Fate::Updated || result.fate == Fate::Current;
    return fine ? ProgressView::Ending::Done : ProgressView::Ending::Failed;
}

void Stop(Fleet& fleet, const std::string& key, const std::string& why) {
    if (fleet.stopped) return;
    fleet.stopped = true;
    fleet.stopKey = key;
    fleet.stopWhy = why;
    if (!fleet.waiting.empty()) fleet.view.Note("No further update starts: " + why + ".");
}

// Updates not yet past their upload: until the station reports the image good, an
// update may still send it bytes. The uploads share the link; the restart waits do not.
int Uploading(const Fleet& fleet) {
    return static_cast<int>(std::count_if(fleet.running.begin(), fleet.running.end(),
                                          [](const auto& r) { return !r->session->Accepted(); }));
}

// Until a station has taken the password, one update at a time; a canary runs alone.
bool MayStartAnother(const Fleet& fleet) {
    if (fleet.stopped || fleet.waiting.empty()) return false;
    if (static_cast<int>(fleet.running.size()) >= fleet.settings.parallel) return false;
    if (Uploading(fleet) >= fleet.settings.uploads) return false;
    if (fleet.settings.canary && fleet.started == 1 && !fleet.running.empty()) return false;
    if (!fleet.passwordTaken && !fleet.running.empty()) return false;
    return true;
}

void Listen(Fleet& fleet, Running& r) {
    const std::string who = Who(fleet.results[r.index].station);
    Session* session = r.session.get();
    ProgressView* view = &fleet.view;
    r.session->SetListener({[view, who, session](const std::string& status) {
                                if (session->Accepted()) view->SetPhase(who, ProgressView::Phase::Restarting);
                                view->Status(who, StatusLines(status));
                            },
                            [view, who, session](int percent) {
                                if (session->Accepted()) view->SetPhase(who, ProgressView::Phase::Restarting);
                                if (!session->ShowsFinalText()) view->Percent(who, percent);
                            },
                            [](const std::string&) { return true; }});  // asked before the run began
}

void StartOne(Fleet& fleet) {
    const std::size_t index = fleet.waiting.front();
    fleet.waiting.pop_front();
    StationResult& result = fleet.results[index];
    auto r = std::make_unique<Running>();
    r->index = index;
    if (const LockResult lock = r->lock.Acquire(result.station.id); lock != LockResult::Held) {
        const bool busy = lock == LockResult::Busy;
        result.fate = busy ? Fate::Locked : Fate::LockFailed;
        result.reasonKey = busy ? "locked" : "lock-error";
        result.explanation = r->lock.Error();
        result.exitStatus = busy ? exit_status::LOCKED : exit_status::LOCK_FAILED;
        fleet.view.End(Who(result.station), Who(result.station) + ": not updated: " + result.explanation,
                       ProgressView::Ending::Failed);
        return;
    }
    if (!fleet.askedAgain[index]) ++fleet.started;
    r->started = Clock::now();
    r->session = std::make_unique<Session>(fleet.image);
    Listen(fleet, *r);
    fleet.view.Begin(Who(result.station), ProgressView::Phase::Updating);
    r->session->StartWith(fleet.records[index]);
    r->session->HoldBackStationsTakenMeanwhile(fleet.settings.force);
    if (!r->session->BeginUpdate(result.station.id, fleet.settings.passwordCp932)) {
        result.fate = Fate::Failed;
        result.exitStatus = exit_status::UNEXPECTED;
        result.explanation = "the update did not start";
        fleet.view.End(Who(result.station), Who(result.station) + ": " + result.explanation,
                       ProgressView::Ending::Failed);
        return;
    }
    fleet.running.push_back(std::move(r));
}

void Judge(Fleet& fleet, const StationResult& result) {
    if (result.fate == Fate::Current) return;
    // Before any station took the password, a refusal says the password is wrong: it
    // stops the rest. After that, the refusing station's own password differs.
    if (result.outcome == OUTCOME_WRONG_PASSWORD && !fleet.passwordTaken) {
        Stop(fleet, "wrong-password", "the password was refused by " + Who(result.station));
        return;
    }
    if (result.outcome != OUTCOME_UPDATED) ++fleet.failures;
    if (fleet.settings.canary && fleet.started == 1 && result.outcome != OUTCOME_UPDATED)
        Stop(fleet, "canary-failed", "the canary " + Who(result.station) + " was not updated");
    else if (fleet.settings.maxFailures > 0 && fleet.failures >= fleet.settings.maxFailures)
        Stop(fleet, "max-failures", std::to_string(fleet.failures) + " updates failed (--max-failures)");
}

// A refusal of the password may come from a seed that changed between the re-find and
// the update request (another host's search, a late reply): the station is asked once
// more, after a re-find of its own, before the refusal counts.
bool AskAgain(Fleet& fleet, Running& r) {
    StationResult& result = fleet.results[r.index];
    if (r.session->Update().outcome != OUTCOME_WRONG_PASSWORD || fleet.askedAgain[r.index] || fleet.stopped)
        return false;
    fleet.askedAgain[r.index] = true;
    fleet.waiting.push_front(r.index);
    fleet.view.End(Who(result.station),
                   Who(result.station) + ": the password was refused; asking once more with a fresh seed");
    return true;
}

// The re-find found the station taken since the search: updated by another run
// (current: its identity now is reported), or being updated (busy).
void FinishHeldBack(Fleet& fleet, Running& r) {
    StationResult& result = fleet.results[r.index];
    if (const StationRecord* now = r.session->Record(result.station.id)) result.station.identity = ViewOf(*now).identity;
    if (r.session->HeldBackBecause() == Session::HeldBack::Current) {
        result.fate = Fate::Current;
        result.exitStatus = exit_status::OK;
        result.reasonKey = "current";
        result.explanation = "another run updated it since the search: it runs the carried version (--force updates "
                             "it again)";
    } else {
        result.fate = Fate::Failed;
        result.outcome = OUTCOME_BUSY;
        result.exitStatus = ExitStatusOf(OUTCOME_BUSY);
        result.explanation = "another run is updating it: it reported an update in progress";
    }
    fleet.view.End(Who(result.station), Who(result.station) + ": " + FateKey(result) + " (" + result.explanation + ")",
                   EndingOf(result));
}

void Finish(Fleet& fleet, Running& r) {
    StationResult& result = fleet.results[r.index];
    Session& session = *r.session;
    const UpdateRecord& update = session.Update();
    result.seconds += std::chrono::duration<double>(Clock::now() - r.started).count();
    if (AskAgain(fleet, r)) return;
    if (update.outcome == OUTCOME_HELD_BACK) {
        FinishHeldBack(fleet, r);
        Judge(fleet, result);
        return;
    }
    result.outcome = update.outcome;
    result.fate = update.outcome == OUTCOME_UPDATED ? Fate::Updated : Fate::Failed;
    result.exitStatus = ExitStatusOf(update.outcome);
    result.changed = update.accepted;
    result.finalText = session.Status();
    result.identityAfter = Utf8(update.reportedIdentity);
    if (update.outcome == OUTCOME_NOT_ELIGIBLE) {
        const NotListedReason reason = WhyNotListed(update.reason, *session.Record(result.station.id),
                                                    session.Catalogue());
        result.reasonKey = reason.key;
        result.explanation = reason.explanation;
    } else {
        result.explanation = OutcomeSentence(update.outcome);
    }
    fleet.view.End(Who(result.station),
                   Who(result.station) + ": " + OutcomeKey(update.outcome) + " (" + result.explanation + ")",
                   EndingOf(result));
    Judge(fleet, result);
}

void CollectEnded(Fleet& fleet) {
    for (auto it = fleet.running.begin(); it != fleet.running.end();) {
        Running& r = **it;
        if (r.session->PasswordTaken()) fleet.passwordTaken = true;
        if (!r.session->UpdateEnded()) {
            ++it;
            continue;
        }
        Finish(fleet, r);
        it = fleet.running.erase(it);  // the session ends: its sockets close, its lock goes
    }
}

void MarkNotAttempted(Fleet& fleet) {
    for (std::size_t index : fleet.waiting) {
        StationResult& result = fleet.results[index];
        result.fate = Fate::NotAttempted;
        result.reasonKey = fleet.stopKey;
        result.explanation = fleet.stopWhy;
        result.exitStatus = fleet.stopKey == "interrupted" ? exit_status::INTERRUPTED : exit_status::OK;
    }
    fleet.waiting.clear();
}

}  // namespace

const char* FateKey(const StationResult& r) {
    switch (r.fate) {
        case Fate::Updated:
        case Fate::Failed:
            return OutcomeKey(r.outcome);
        case Fate::Current:
            return "current";
        case Fate::WouldUpdate:
            return "would-update";
        case Fate::NotEligible:
            return "not-eligible";
        case Fate::NotFound:
            return "not-found";
        case Fate::Locked:
            return "locked";
        case Fate::LockFailed:
            return "lock-failed";
        case Fate::NotAttempted:
            return "not-attempted";
    }
    return "unknown";
}

void StopFleet() {
    if (!activeFleet) return;
    Stop(*activeFleet, "interrupted", "interrupted");
    for (auto& r : activeFleet->running) r->session->Cancel();
}

std::vector<StationResult> UpdateStations(const std::vector<StationRecord>& stations, FirmwareImage image,
                                          const FleetSettings& settings, ProgressView& view) {
    Fleet fleet{settings, image, view, {}, {}, {}, stations, std::vector<bool>(stations.size(), false),
                false, 0, 0, false, "", ""};
    for (std::size_t i = 0; i < stations.size(); ++i) {
        StationResult result;
        result.station = ViewOf(stations[i]);
        fleet.results.push_back(result);
        fleet.waiting.push_back(i);
    }
    view.SetTotal(static_cast<int>(stations.size()));
    activeFleet = &fleet;
    while (!fleet.running.empty() || (!fleet.waiting.empty() && !fleet.stopped)) {
        while (MayStartAnother(fleet)) StartOne(fleet);
        if (fleet.running.empty()) continue;
        if (!posix_host::HostLoop().RunOnce(nullptr, 100) && posix_host::HostLoop().PollError() != 0) {
            Stop(fleet, "error", "the program's wait for the network failed");
            break;
        }
        CollectEnded(fleet);
    }
    MarkNotAttempted(fleet);
    activeFleet = nullptr;
    return fleet.results;
}

}  // namespace cli
