// The fleet: starts updates while its policy allows, runs the loop, and finishes each
// update when its session says it has ended.
#include "cli/fleet.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <memory>

#include "cli/printable.h"
#include "cli/station_lock.h"
#include "hosts/console/session.h"

namespace cli {

namespace {

using Clock = std::chrono::steady_clock;
using console::Session;

// One update in flight, owning its station lock and session. It is held through a unique_ptr
// because Listen hands the session a raw pointer to it for the end event, and that address must
// not move when the running vector grows or erases.
struct Running {
    std::size_t index;  // into the results
    StationLock lock;
    std::unique_ptr<Session> session;
    Clock::time_point started;
    bool ended = false;
};

// The run's shared state. Results, askedAgain and the indices in waiting all follow the order of
// stations. Settings, view and stations are references, so they must outlive UpdateStations, which
// they do because Fleet is local to it.
struct Fleet {
    const FleetSettings& settings;
    FirmwareImage image;
    ProgressView& view;
    FleetPolicy policy;
    const std::vector<front_end::Found>& stations;
    std::vector<StationResult> results;
    std::deque<std::size_t> waiting;
    std::vector<std::unique_ptr<Running>> running;
    std::vector<bool> askedAgain;  // by station: its password was refused once already
    std::string stopWhy;           // the stop's sentence for people
};

// How people see a station in progress lines; its name is what the station sent.
std::string Who(const StationView& s) { return Printable(s.name) + " (" + s.ip + ")"; }

// How the overall progress line counts a station's end.
ProgressView::Ending EndingOf(const StationResult& result) {
    // A station held back as already current counts as done, the same as an updated one.
    const bool fine = result.fate == Fate::Updated || result.fate == Fate::Current;
    return fine ? ProgressView::Ending::Done : ProgressView::Ending::Failed;
}

void Stop(Fleet& fleet, StopReason reason, const std::string& why) {
    // The first stop wins: a later call keeps both the earlier reason and its sentence. The note
    // is printed only when stations are still waiting to start.
    if (fleet.policy.Stopped() != StopReason::None) return;
    fleet.policy.Stop(reason);
    fleet.stopWhy = why;
    if (!fleet.waiting.empty()) fleet.view.Note("No further update starts: " + why + ".");
}

// Updates not yet past their upload: until the station reports the image good, an
// update may still send it bytes. The uploads share the link; the restart waits do not.
int Uploading(const Fleet& fleet) {
    // Counts running sessions whose update has not yet reported changed. For example, with 3
    // running and one already accepted, 2 are uploading.
    return static_cast<int>(std::count_if(fleet.running.begin(), fleet.running.end(),
                                          [](const auto& r) { return !r->session->Update().changed; }));
}

// The policy answers false when nothing waits, so the start loop in UpdateStations never pops an
// empty deque.
bool MayStartAnother(const Fleet& fleet) {
    return fleet.policy.MayStart(static_cast<int>(fleet.running.size()), Uploading(fleet),
                                 static_cast<int>(fleet.waiting.size()));
}

void Listen(Fleet& fleet, Running& r) {
    const std::string who = Who(fleet.results[r.index].station);
    Session* session = r.session.get();
    ProgressView* view = &fleet.view;
    // The phase switches to Restarting on the first status or percent that arrives after the
    // station accepted the image, since both callbacks call this first.
    auto restarting = [view, who, session] {
        if (session->Update().changed) view->SetPhase(who, ProgressView::Phase::Restarting);
    };
    r.session->SetListener({[view, who, restarting](const std::string& status) {
                                restarting();
                                view->Status(who, console::StatusLines(status));
                            },
                            [view, who, session, restarting](int percent) {
                                restarting();
                                // Once the session shows its final text, percents no longer move
                                // this station's bar.
                                if (!session->ShowsFinalText()) view->Percent(who, percent);
                            },
                            [](const std::string&) { return true; }});  // asked before the run began
    FleetPolicy* policy = &fleet.policy;
    Running* running = &r;
    // The end event only sets a flag. Finishing erases the Running and so destroys the session,
    // which FinishEnded does later from the loop rather than inside the session's own call. An
    // accepted password lets the policy allow more than one update at once.
    r.session->SetEvents({[policy] { policy->PasswordAccepted(); }, [running] { running->ended = true; }});
}

// Ends the station's progress line as failed. Its outcome stays OUTCOME_NONE.
void NotStarted(Fleet& fleet, StationResult& result, Fate fate, const std::string& key, int status,
                const std::string& why) {
    result.fate = fate;
    result.reasonKey = key;
    result.explanation = why;
    result.exitStatus = status;
    fleet.view.End(Who(result.station), Who(result.station) + ": not updated: " + why, ProgressView::Ending::Failed);
}

// Precondition: waiting is not empty, as MayStartAnother ensures. The lock is taken first, and if
// it is not held, the Running and its lock are dropped on return.
void StartOne(Fleet& fleet) {
    const std::size_t index = fleet.waiting.front();
    fleet.waiting.pop_front();
    StationResult& result = fleet.results[index];
    auto r = std::make_unique<Running>();
    r->index = index;
    if (const LockResult lock = r->lock.Acquire(result.station.id); lock != LockResult::Held) {
        if (lock == LockResult::Busy)
            NotStarted(fleet, result, Fate::Locked, "locked", exit_status::LOCKED, r->lock.Error());
        else
            NotStarted(fleet, result, Fate::LockFailed, "lock-error", exit_status::LOCK_FAILED, r->lock.Error());
        return;
    }
    // A retry after a refused password is not a new start, so the canary rule still looks at the
    // first station only.
    if (!fleet.askedAgain[index]) fleet.policy.Started();
    r->started = Clock::now();
    // Each start, a retry included, gets a new session and so does its own re-find.
    r->session = std::make_unique<Session>(fleet.image);
    Listen(fleet, *r);
    fleet.view.Begin(Who(result.station), ProgressView::Phase::Updating);
    r->session->StartWith(fleet.stations[index]);
    r->session->HoldBackStationsTakenMeanwhile(fleet.settings.force);
    // When the update does not start, the Running is dropped here and its lock goes with it. The
    // policy is not told, so this end does not count towards --max-failures.
    if (!r->session->BeginUpdate(result.station.id, fleet.settings.passwordCp932)) {
        result.fate = Fate::Failed;
        result.exitStatus = exit_status::UNEXPECTED;
        result.explanation = "the update did not start";
        fleet.view.End(Who(result.station), Who(result.station) + ": " + result.explanation,
                       ProgressView::Ending::Failed);
        return;
    }
    // From here on, FinishEnded is the only way this update leaves the running set.
    fleet.running.push_back(std::move(r));
}

// The policy's verdict on an ended update, and the stop's words for people.
void Judge(Fleet& fleet, const StationResult& result) {
    // Current fate gives Current, OUTCOME_UPDATED gives Updated, and a refused password gives
    // WrongPassword. Everything else, a busy held-back station included, counts as Failed.
    Ending ending = Ending::Failed;
    if (result.fate == Fate::Current)
        ending = Ending::Current;
    else if (result.outcome == OUTCOME_UPDATED)
        ending = Ending::Updated;
    else if (result.outcome == OUTCOME_WRONG_PASSWORD)
        ending = Ending::WrongPassword;
    // When the run was already stopped, the policy still counts the failure, but stopWhy keeps the
    // first stop's sentence.
    const bool wasStopped = fleet.policy.Stopped() != StopReason::None;
    fleet.policy.Ended(ending);
    if (wasStopped) return;
    switch (fleet.policy.Stopped()) {
        case StopReason::WrongPassword:
            fleet.stopWhy = "the password was refused by " + Who(result.station);
            break;
        case StopReason::CanaryFailed:
            fleet.stopWhy = "the canary " + Who(result.station) + " was not updated";
            break;
        case StopReason::MaxFailures:
            fleet.stopWhy = std::to_string(fleet.policy.Failures()) + " updates failed (--max-failures)";
            break;
        // Interrupted and Error come only through Stop, which already wrote their sentence; None
        // means no stop.
        case StopReason::None:
        case StopReason::Interrupted:
        case StopReason::Error:
            return;
    }
    if (!fleet.waiting.empty()) fleet.view.Note("No further update starts: " + fleet.stopWhy + ".");
}

// A refusal of the password may come from a seed that changed between the re-find and
// the update request (another host's search, a late reply): the station is asked once
// more, after a re-find of its own, before the refusal counts.
bool AskAgain(Fleet& fleet, Running& r) {
    StationResult& result = fleet.results[r.index];
    // A retry happens only for a refusal, only on this station's first refusal, and only while the
    // run is not stopped.
    if (r.session->Update().outcome != OUTCOME_WRONG_PASSWORD || fleet.askedAgain[r.index] ||
        fleet.policy.Stopped() != StopReason::None)
        return false;
    fleet.askedAgain[r.index] = true;
    // Pushed to the front, so the retry starts before other waiting stations. Judge is skipped, so
    // this refusal neither stops the run nor counts as a failure.
    fleet.waiting.push_front(r.index);
    fleet.view.End(Who(result.station),
                   Who(result.station) + ": the password was refused; asking once more with a fresh seed");
    return true;
}

// The re-find found the station taken since the search: updated by another run
// (current: its identity now is reported), or being updated (busy).
void FinishHeldBack(Fleet& fleet, Running& r, const front_end::UpdateResult& update) {
    StationResult& result = fleet.results[r.index];
    front_end::Found now;
    // The identity is refreshed only when the session still lists the station.
    if (r.session->FindListed(result.station.id, &now)) result.station.identity = Utf8(now.station().identity);
    if (update.heldBack == VERDICT_CURRENT) {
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
    const front_end::UpdateResult update = r.session->Update();
    // Added, not set, so a retried station's seconds cover both tries.
    result.seconds += std::chrono::duration<double>(Clock::now() - r.started).count();
    if (AskAgain(fleet, r)) return;
    if (update.outcome == OUTCOME_HELD_BACK) {
        FinishHeldBack(fleet, r, update);
        Judge(fleet, result);
        return;
    }
    result.outcome = update.outcome;
    // Only OUTCOME_UPDATED makes the fate Updated. Not eligible and every other outcome make it
    // Failed, and FateKey then names the outcome itself.
    result.fate = update.outcome == OUTCOME_UPDATED ? Fate::Updated : Fate::Failed;
    result.exitStatus = ExitStatusOf(update.outcome);
    result.changed = update.changed;
    result.finalText = r.session->Status();
    result.identityAfter = Utf8(update.reportedIdentity);
    // The reason comes from the update's own reason, the station, and the model the image carries.
    if (update.outcome == OUTCOME_NOT_ELIGIBLE) {
        const NotListedReason reason = WhyNotEligible(update.reason, result.station, update.imageModel);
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

// The sessions that said their update ended are finished and closed (their sockets
// close, their locks go).
void FinishEnded(Fleet& fleet) {
    // Finish may push onto waiting but never touches running, so the iterator that erase returns
    // stays valid.
    for (auto it = fleet.running.begin(); it != fleet.running.end();) {
        if (!(*it)->ended) {
            ++it;
            continue;
        }
        Finish(fleet, **it);
        it = fleet.running.erase(it);
    }
}

void Interrupt(Fleet& fleet) {
    Stop(fleet, StopReason::Interrupted, "interrupted");
    // Cancelled sessions still end through the loop, which keeps turning while any are running.
    for (auto& r : fleet.running) r->session->Cancel();
}

void MarkNotAttempted(Fleet& fleet) {
    // Stations left waiting at the end exist only after a stop. They take the stop's key and
    // sentence, and an exit status that is INTERRUPTED only for an interruption.
    for (std::size_t index : fleet.waiting) {
        StationResult& result = fleet.results[index];
        result.fate = Fate::NotAttempted;
        result.reasonKey = StopKey(fleet.policy.Stopped());
        result.explanation = fleet.stopWhy;
        result.exitStatus = NotAttemptedStatus(fleet.policy.Stopped());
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

std::vector<StationResult> UpdateStations(const std::vector<front_end::Found>& stations, FirmwareImage image,
                                          const FleetSettings& settings, ProgressView& view,
                                          posix_host::EventLoop& loop, const std::function<bool()>& stopRequested) {
    // The braces follow Fleet's field order: settings, image, view, policy, stations, results,
    // waiting, running, askedAgain, stopWhy.
    Fleet fleet{settings, image, view, FleetPolicy(settings), stations, {}, {}, {},
                std::vector<bool>(stations.size(), false), ""};
    for (std::size_t i = 0; i < stations.size(); ++i) {
        StationResult result;
        result.station = ViewOf(stations[i].station());
        fleet.results.push_back(result);
        fleet.waiting.push_back(i);
    }
    view.SetTotal(static_cast<int>(stations.size()));
    const auto stopped = [&fleet] { return fleet.policy.Stopped() != StopReason::None; };
    bool interrupted = false;
    // After a stop nothing new starts, but the loop keeps turning until the running updates have
    // all finished.
    while (!fleet.running.empty() || (!fleet.waiting.empty() && !stopped())) {
        // The stop request is acted on once; the stop it sets then refuses every later start.
        if (!interrupted && stopRequested()) {
            interrupted = true;
            Interrupt(fleet);
        }
        while (MayStartAnother(fleet)) StartOne(fleet);
        FinishEnded(fleet);
        // With nothing running there is nothing to wait for. For example, when every start just
        // failed its lock, the condition is checked again at once, and the loop either starts more
        // or ends.
        if (fleet.running.empty()) continue;
        // A false turn is an error only when PollError reports one. Then the run stops and leaves
        // the loop at once.
        if (!loop.RunOnce(nullptr, 100) && loop.PollError() != 0) {
            Stop(fleet, StopReason::Error, "the program's wait for the network failed");
            break;
        }
        // Finished right after the wait, so ended updates free their slot and lock before the next
        // start check.
        FinishEnded(fleet);
    }
    // One result per station, in the order the stations were given.
    MarkNotAttempted(fleet);
    return fleet.results;
}

}  // namespace cli
