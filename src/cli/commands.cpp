// The search and the update as the command line runs them.
#include "cli/commands.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <set>

#include "cli/fleet.h"
#include "cli/human_text.h"
#include "cli/interrupts.h"
#include "cli/json_report.h"
#include "cli/locale_output.h"
#include "cli/progress_view.h"
#include "hosts/console/session.h"
#include "hosts/posix/event_loop.h"
#include "hosts/posix/posix_host.h"
#include "hosts/posix/secret.h"

namespace cli {

namespace {

using console::Session;
using nlohmann::json;

// How often a search that waits for named stations looks at what it has heard.
constexpr std::chrono::milliseconds HEARD_CHECK_INTERVAL{200};

// Under --quiet what people would follow goes nowhere; errors still reach standard
// error. Under --json standard output is the report's. People's lines are written in the
// locale's character set.
std::FILE* HumanOutput(const Options& o) {
    if (o.quiet) {
        static std::FILE* const nowhere = std::fopen("/dev/null", "w");
        if (nowhere) return nowhere;
    }
    static std::FILE* const toStandardOutput = InLocaleCharset(stdout);
    return o.json ? ErrorOutput() : toStandardOutput;
}

// The terminal people's lines go to, if they go to one: then the progress is drawn in
// place, fitted to its size. -1: none.
int HumanTerminal(const Options& o) {
    const int fd = o.json ? STDERR_FILENO : STDOUT_FILENO;
    return !o.quiet && isatty(fd) ? fd : -1;
}

// --- The search.

template <typename T>
std::vector<StationView> ViewsOf(const std::vector<T>& stations) {
    std::vector<StationView> views;
    for (const auto& s : stations) views.push_back(ViewOf(s));
    return views;
}

std::vector<ListedView> ListedViews(const Session& search, bool force) {
    std::vector<ListedView> views;
    for (const auto& l : search.Listed(force)) views.push_back(ViewOf(l));
    return views;
}

std::vector<StationView> StationsOf(const std::vector<ListedView>& listed) {
    std::vector<StationView> stations;
    for (const auto& l : listed) stations.push_back(l.station);
    return stations;
}

std::vector<NotListedView> NotListedViews(const Session& search) {
    std::vector<NotListedView> views;
    for (const auto& n : search.NotListed()) views.push_back(ViewOf(n));
    std::sort(views.begin(), views.end(), [](const auto& a, const auto& b) { return a.station.ip < b.station.ip; });
    return views;
}

bool AllNamedHeard(const std::vector<std::string>& named, const std::vector<StationView>& heard) {
    return std::all_of(named.begin(), named.end(), [&](const std::string& wanted) {
        return std::any_of(heard.begin(), heard.end(), [&](const auto& s) { return NamesStation(s, wanted); });
    });
}

// What the search has heard so far, each answer once however often it came: a long
// --stations-file is matched against a segment's stations, not every reply repeated.
// An id answering from two addresses is one station with both addresses.
struct Heard {
    std::vector<StationView> answers;  // one per station id and address
    int stations = 0;
};

Heard HeardOnce(const std::vector<front_end::Station>& replies) {
    Heard heard;
    std::set<StationId> ids;
    std::set<std::pair<StationId, std::uint32_t>> answers;
    for (const auto& s : replies) {
        if (answers.insert({s.id, s.ip}).second) heard.answers.push_back(ViewOf(s));
        ids.insert(s.id);
    }
    heard.stations = static_cast<int>(ids.size());
    return heard;
}

struct SearchOutcome {
    int status = 0;  // 0, or the exit status that ends the run
    std::string error;
    bool endedEarly = false;
    double seconds = 0;
};

std::string NetworkError(const Session& session) {
    std::string error = session.NetworkProblem();
    if (session.NetworkProblemIsPermission())
        error += " (the system refused a right: broadcasting, or binding to an interface, which kernels before 5.7 allow only root or CAP_NET_RAW)";
    else if (posix_host::InterfaceInUse().empty())
        error += " (no route to 255.255.255.255: name the adapter that reaches the stations with --interface)";
    return error;
}

// Runs the search to its end, or until every named station and at least --expect
// stations have answered (then the dialog's own cancel ends it, keeping every station
// heard). --expect never ends a search by itself: more stations may be there.
SearchOutcome RunSearch(Session& search, const Options& o, ProgressView& view) {
    SearchOutcome outcome;
    const auto started = std::chrono::steady_clock::now();
    search.SetListener({[&view](const std::string& status) { view.Status("search", console::StatusLines(status)); },
                        [&view, &search](int percent) {
                            if (!search.ShowsFinalText()) view.Percent("search", percent);
                        },
                        nullptr});
    view.Begin("search");
    search.StartSearch();
    if (!search.NetworkProblem().empty()) {
        view.EndLive();
        return {exit_status::NETWORK_REFUSED, NetworkError(search)};
    }
    const bool waitForNamed = !o.choose.stations.empty() && !o.fullSearch;
    auto lastLook = started;
    bool cancelledForInterrupt = false;
    while (!search.Idle()) {
        if (!posix_host::HostLoop().RunOnce(nullptr, 100) && posix_host::HostLoop().PollError() != 0) {
            view.EndLive();
            return {exit_status::UNEXPECTED, std::string("waiting for the network failed: ") +
                                                      std::strerror(posix_host::HostLoop().PollError())};
        }
        // The first Ctrl-C, SIGTERM or SIGHUP ends the search as its button would.
        if (Interrupted() && !cancelledForInterrupt) {
            cancelledForInterrupt = true;
            search.Cancel();
            continue;
        }
        const auto now = std::chrono::steady_clock::now();
        if (waitForNamed && !outcome.endedEarly && now - lastLook >= HEARD_CHECK_INTERVAL) {
            lastLook = now;
            const Heard heard = HeardOnce(search.HeardSoFar());
            if (heard.stations >= o.expect && AllNamedHeard(o.choose.stations, heard.answers)) {
                outcome.endedEarly = true;
                search.Cancel();
            }
        }
    }
    view.End("search", "search: " + search.Status());
    if (!search.NetworkProblem().empty()) return {exit_status::NETWORK_REFUSED, NetworkError(search)};
    outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (Interrupted()) outcome.status = exit_status::INTERRUPTED;
    return outcome;
}

json SearchJson(const Session& search, const SearchOutcome& outcome) {
    return {{"status", search.Status()},
            {"seconds", InHundredths(outcome.seconds)},
            {"ended_early", outcome.endedEarly}};
}

// How many stations answered a finished search against --expect: every station heard
// counts, listed or not, so that the shortfall is of stations that said nothing at all.
struct Shortfall {
    int expected = 0;  // 0: --expect not given
    int answered = 0;
    int Missing() const { return std::max(0, expected - answered); }
    int Status() const { return Missing() > 0 ? exit_status::STATIONS_MISSING : exit_status::OK; }
};

Shortfall CountAnswered(const Options& o, const Session& search, Report& report) {
    Shortfall shortfall;
    if (o.expect == 0) return shortfall;
    shortfall.expected = o.expect;
    shortfall.answered = static_cast<int>(search.Listed().size() + search.NotListed().size());
    report.body["expected"] = {
        {"stations", shortfall.expected}, {"answered", shortfall.answered}, {"missing", shortfall.Missing()}};
    return shortfall;
}

// The shortfall's line, last in what people read; under --quiet it is an error's line.
void PrintShortfall(const Options& o, const Shortfall& shortfall) {
    if (shortfall.Missing() == 0) return;
    const std::string line = ShortfallLine(shortfall.expected, shortfall.answered);
    if (o.quiet)
        SayError(line);
    else
        std::fprintf(HumanOutput(o), "%s\n", line.c_str());
}

}  // namespace

int Search(const Options& o, FirmwareImage image, Report& report) {
    ProgressView view(HumanOutput(o), HumanTerminal(o) >= 0);
    view.MeasureTerminal(HumanTerminal(o));
    Session search(image);
    const SearchOutcome outcome = RunSearch(search, o, view);
    if (outcome.status == exit_status::NETWORK_REFUSED || outcome.status == exit_status::UNEXPECTED)
        return report.Finish(outcome.status, outcome.error);
    const auto listed = ListedViews(search, false);
    const auto notListed = NotListedViews(search);
    report.body["search"] = SearchJson(search, outcome);
    report.body["stations"] = json::array();
    for (const auto& l : listed) report.body["stations"].push_back(ListedJson(l));
    if (o.allStations) report.body["not_listed"] = NotListedJson(notListed);
    if (!o.json) {
        if (!listed.empty()) PrintTable(HumanOutput(o), StationsOf(listed));
        if (o.allStations) PrintNotListed(HumanOutput(o), notListed);
    }
    if (outcome.status == exit_status::INTERRUPTED) {
        report.body["interrupted"] = true;
        return report.Finish(outcome.status, "interrupted during the search");
    }
    const Shortfall shortfall = CountAnswered(o, search, report);
    PrintShortfall(o, shortfall);
    return report.Finish(
        std::max(listed.empty() ? exit_status::NO_STATION : exit_status::OK, shortfall.Status()));
}

namespace {

// --- The update.

// The dialog's question, once for the whole run; its warning shows even with --yes.
bool Confirm(const Options& o, const std::vector<front_end::Found>& stations, std::FILE* out) {
    std::fprintf(out, "Updating erases every setting of %s:\n", stations.size() == 1 ? "this station" : "these stations");
    for (const auto& s : stations) PrintConfirmLine(out, ViewOf(s.station()));
    if (o.yes) {
        std::fprintf(out, "  -> yes (--yes)\n");
        return true;
    }
    std::string line;
    line.reserve(64);
    return AskOnTerminal("Update? [y/N] ", false, line) &&
           (line == "y" || line == "Y" || line == "yes" || line == "YES" || line == "Yes");
}

int WorstStatus(const std::vector<StationResult>& results) {
    int worst = exit_status::OK;
    for (const auto& r : results) worst = std::max(worst, r.exitStatus);
    return worst;
}

std::vector<front_end::Found> FoundStations(const Session& search, const std::vector<StationId>& ids) {
    std::vector<front_end::Found> found;
    for (const auto& id : ids) {
        front_end::Found station;
        if (search.FindListed(id, &station)) found.push_back(station);
    }
    return found;
}

int ReadPasswordOrEnd(const Options& o, const std::string& forWhom, std::string& cp932, Report& report) {
    const std::string problem =
        ReadPassword(o.password, forWhom, cp932, [&report](const std::string& w) { report.Warn(w); });
    if (problem.empty()) return exit_status::OK;
    return report.Finish(problem == "interrupted" ? exit_status::INTERRUPTED : exit_status::USAGE, problem);
}

std::vector<StationResult> UpdateChosen(const Options& o, const std::vector<front_end::Found>& chosen,
                                             FirmwareImage image, const std::string& passwordCp932,
                                             ProgressView& view) {
    FleetSettings settings;
    settings.parallel = o.parallel > 0 ? o.parallel : static_cast<int>(chosen.size());
    settings.uploads = o.uploads;
    settings.maxFailures = o.maxFailures;
    settings.canary = o.canary;
    settings.force = o.force;
    settings.passwordCp932 = passwordCp932;
    auto results = UpdateStations(chosen, image, settings, view, posix_host::HostLoop(), Interrupted);
    posix_host::Wipe(settings.passwordCp932);
    return results;
}

std::vector<StationResult> Declined(const std::vector<front_end::Found>& chosen) {
    std::vector<StationResult> results;
    const int status = Interrupted() ? exit_status::INTERRUPTED : exit_status::DECLINED;
    for (const auto& s : chosen)
        results.push_back(Decided(ViewOf(s.station()), Fate::NotAttempted, status, "declined",
                                       "the question was answered No"));
    return results;
}

void TellResults(const Options& o, const std::vector<StationResult>& results, Report& report) {
    for (const auto& r : results) report.body["results"].push_back(ResultJson(r));
    if (!o.json) PrintSummary(HumanOutput(o), results);
    // Under --quiet, and in the journal, where they are to be found as errors, each
    // station that failed has a line of its own on standard error.
    if (!o.quiet && !StandardErrorIsJournalStream()) return;
    for (const auto& r : results)
        if (r.exitStatus != exit_status::OK) SayError(FailureLine(r));
}

}  // namespace

int Update(Options o, FirmwareImage image, Report& report) {
    report.command = o.choose.check ? "check" : "update";
    if (!o.choose.all && o.choose.stations.empty() && o.stationsFile.empty())
        return report.Finish(exit_status::USAGE, "update needs --station, --stations-file or --all");
    if (!o.stationsFile.empty()) {
        if (const std::string problem = ReadStationsFile(o.stationsFile, o.choose.stations); !problem.empty())
            return report.Finish(exit_status::USAGE, problem);
    }
    // A password from a file, standard input or the environment is read and checked
    // before anything is sent.
    posix_host::Secret password;
    if (PasswordGivenUpFront(o.password) && !o.choose.check) {
        if (const int status = ReadPasswordOrEnd(o, "", password.Value(), report); status != exit_status::OK)
            return status;
    }
    if (!o.yes && !o.choose.check && !HasTerminal())
        return report.Finish(exit_status::USAGE, "no terminal to answer the question on; use --yes");

    std::FILE* out = HumanOutput(o);
    ProgressView view(out, HumanTerminal(o) >= 0);
    view.MeasureTerminal(HumanTerminal(o));
    report.body["results"] = json::array();
    Session search(image);
    const SearchOutcome searched = RunSearch(search, o, view);
    if (searched.status == exit_status::NETWORK_REFUSED || searched.status == exit_status::UNEXPECTED)
        return report.Finish(searched.status, searched.error);
    report.body["search"] = SearchJson(search, searched);
    if (searched.status == exit_status::INTERRUPTED) {
        report.body["interrupted"] = true;
        return report.Finish(searched.status, "interrupted during the search");
    }
    const auto listed = ListedViews(search, o.force);
    if (!o.json) PrintTable(out, StationsOf(listed));
    const Shortfall shortfall = CountAnswered(o, search, report);

    const Choice choice = Choose(listed, NotListedViews(search), o.choose);
    if (!choice.error.empty()) return report.Finish(exit_status::USAGE, choice.error);
    std::vector<StationResult> results = choice.decided;
    if (o.choose.all && listed.empty() && choice.decided.empty()) {
        PrintShortfall(o, shortfall);
        return report.Finish(std::max(exit_status::NO_STATION, shortfall.Status()),
                             "no station to update was found");
    }

    const std::vector<front_end::Found> chosen = FoundStations(search, choice.toUpdate);
    if (!chosen.empty()) {
        if (!PasswordGivenUpFront(o.password)) {
            const StationView first = ViewOf(chosen.front().station());
            const std::string whom = chosen.size() == 1 ? first.name + " (" + first.ip + ")" : "the stations";
            if (const int status = ReadPasswordOrEnd(o, whom, password.Value(), report); status != exit_status::OK)
                return status;
        }
        // A question asked still names the stations, --quiet or not.
        const auto updated = Confirm(o, chosen, o.quiet && !o.yes ? ErrorOutput() : out)
                                 ? UpdateChosen(o, chosen, image, password.Value(), view)
                                 : Declined(chosen);
        results.insert(results.end(), updated.begin(), updated.end());
    }
    view.EndLive();
    TellResults(o, results, report);
    PrintShortfall(o, shortfall);
    if (Interrupted()) report.body["interrupted"] = true;
    return report.Finish(std::max(WorstStatus(results), shortfall.Status()));
}

}  // namespace cli
