// kvz3170-update, the command-line front end: options (CLI11), the password, the search,
// the updates, and their report as text or JSON (nlohmann-json; one schema for every
// command, docs/kvz3170-update.schema.json). Needs a POSIX terminal for prompts; the
// network work happens in the POSIX host loop.
#include <fcntl.h>
#include <net/if.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cli/fleet.h"
#include "cli/human_text.h"
#include "cli/json_report.h"
#include "cli/interrupts.h"
#include "cli/outcomes.h"
#include "cli/printable.h"
#include "cli/progress_view.h"
#include "cli/secret.h"
#include "cli/session.h"
#include "cli/sha256.h"
#include "hosts/posix/event_loop.h"
#include "hosts/posix/posix_host.h"
#include "hosts/posix/terminal_text.h"
#include "version.h"

namespace {

using cli::Printable;
using nlohmann::json;

constexpr char PROGRAM[] = "kvz3170-update";
constexpr char PROGRAM_VERSION[] = PRODUCT_VERSION_STRING;
// Uploads share the link; past a few dozen at once a busy link only slows each down.
constexpr int DEFAULT_UPLOADS = 32;
// The station takes the first 8 bytes of the password (code page 932).
constexpr std::size_t PASSWORD_BYTES = 8;
// How often a search that waits for named stations looks at what it has heard.
constexpr std::chrono::milliseconds HEARD_CHECK_INTERVAL{200};

struct Options {
    std::string interfaceName;
    bool json = false;
    bool allStations = false;
    std::vector<std::string> stations;  // --station values, then the --stations-file's
    std::string stationsFile;
    bool all = false;
    int expect = 0;  // how many stations should answer the search; 0: not said
    std::string passwordFile;
    bool passwordStdin = false;
    std::string passwordEnv;
    bool yes = false;
    bool check = false;
    bool force = false;
    bool fullSearch = false;
    int parallel = 0;  // 0: every chosen station at once
    int uploads = DEFAULT_UPLOADS;
    int maxFailures = 0;
    bool canary = false;
    bool quiet = false;
};

// The run's report: printed as JSON at the end under --json, whatever ended the run.
// Texts in it are exact; a byte that is not UTF-8 (from an option, the environment or a
// station) becomes U+FFFD there, and the report is written all the same.
struct Report {
    const char* command = "search";
    json body = json::object();
    std::vector<std::string> warnings;
    bool asJson = false;

    // A warning goes to standard error at once and into the report.
    void Warn(const std::string& warning) {
        std::fprintf(stderr, "%s: warning: %s\n", PROGRAM, Printable(warning).c_str());
        warnings.push_back(warning);
    }

    int Finish(int status, const std::string& error = "") {
        if (!error.empty()) std::fprintf(stderr, "%s: %s\n", PROGRAM, Printable(error).c_str());
        if (asJson) {
            json out = {{"command", command}, {"exit_status", status}};
            if (!error.empty()) out["error"] = error;
            if (!warnings.empty()) out["warnings"] = warnings;
            out.update(body);
            std::cout << cli::ReportText(out) << std::endl;
        }
        return status;
    }
};

// Under --quiet what people would follow goes nowhere; errors still reach standard error.
std::FILE* HumanOutput(const Options& o) {
    if (o.quiet) {
        static std::FILE* const nowhere = std::fopen("/dev/null", "w");
        if (nowhere) return nowhere;
    }
    return o.json ? stderr : stdout;
}

// --- The password.

bool HasTerminal() {
    const int fd = open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    close(fd);
    return true;
}

// Reads one line from fd into line (at most its capacity, so that it is never moved
// and leaves no copy behind). quietly: with echo off when fd is a terminal, whatever
// asked for it (a password). False when a signal interrupted the reading.
bool ReadLine(int fd, bool quietly, std::string& line) {
    termios saved = {};
    const bool hideEcho = quietly && tcgetattr(fd, &saved) == 0;
    if (hideEcho) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(fd, TCSAFLUSH, &quiet);
    }
    line.clear();
    char c = 0;
    while (read(fd, &c, 1) == 1 && c != '\n')
        if (line.size() < line.capacity()) line += c;
    explicit_bzero(&c, sizeof c);
    if (hideEcho) {
        tcsetattr(fd, TCSAFLUSH, &saved);
        if (write(fd, "\n", 1) < 0) {
        }
    }
    if (cli::Interrupted()) return false;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

// The answer to prompt on the controlling terminal, in answer; false without a
// terminal, or when interrupted. The prompt may name a station: it is shown printable.
bool AskOnTerminal(const std::string& prompt, bool quietly, std::string& answer) {
    const int tty = open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (tty < 0) return false;
    const std::string shown = Printable(prompt);
    if (write(tty, shown.data(), shown.size()) < 0) {
    }
    const bool read = ReadLine(tty, quietly, answer);
    close(tty);
    return read;
}

// The first line of the password file, in line. Warns when others than its owner may
// read the file (ssh would refuse such a key; the run goes on, and says so).
std::string ReadPasswordFile(const std::string& path, std::string& line, Report& report) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return "cannot read the password file " + path + ": " + std::strerror(errno);
    struct stat info = {};
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & (S_IRGRP | S_IROTH))) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
        report.Warn("the password file " + path + " can be read by others than its owner (mode " + mode +
                    "); chmod 600 it");
    }
    ReadLine(fd, false, line);
    close(fd);
    return "";
}

// The password from the environment variable, which is then removed from the
// environment, so that nothing started later inherits it, and wiped where it was
// ("NAME=VALUE" in the process's memory, which /proc/PID/environ shows).
std::string ReadPasswordVariable(const std::string& name, std::string& value) {
    char* found = std::getenv(name.c_str());
    if (!found) return "the environment variable " + name + " is not set";
    const std::size_t length = std::strlen(found);
    value.assign(found, std::min(length, value.capacity()));
    char* entry = found - name.size() - 1;
    unsetenv(name.c_str());
    explicit_bzero(entry, name.size() + 1 + length);
    return "";
}

// The password must reach the station whole: refused before anything is sent.
std::string PasswordProblem(const std::string& cp932) {
    if (cp932.empty()) return "the password is empty";
    if (cp932.size() > PASSWORD_BYTES)
        return "the password is " + std::to_string(cp932.size()) + " bytes long; the station takes at most " +
               std::to_string(PASSWORD_BYTES) + " (a Japanese character takes two)";
    return "";
}

// The password from the option given, as code page 932; an error message when none.
// Every copy of it on the way is wiped.
std::string ReadPassword(const Options& o, const std::string& forWhom, std::string& cp932, Report& report) {
    cli::KeepSecretsOutOfDumps();
    cli::Secret typed;
    if (!o.passwordFile.empty()) {
        if (std::string problem = ReadPasswordFile(o.passwordFile, typed.Value(), report); !problem.empty())
            return problem;
    } else if (o.passwordStdin) {
        if (!ReadLine(STDIN_FILENO, true, typed.Value())) return "interrupted";
    } else if (!o.passwordEnv.empty()) {
        if (std::string problem = ReadPasswordVariable(o.passwordEnv, typed.Value()); !problem.empty()) return problem;
    } else if (!AskOnTerminal("Administrator password of " + forWhom + ": ", true, typed.Value())) {
        return cli::Interrupted() ? "interrupted"
                                  : "no terminal to ask for the password on; use --password-file, "
                                    "--password-stdin or --password-env";
    }
    if (!posix_host::TerminalToCp932(typed.Value(), cp932))
        return "the password has characters that the station cannot take (code page 932)";
    return PasswordProblem(cp932);
}

bool PasswordGivenUpFront(const Options& o) { return !o.passwordFile.empty() || o.passwordStdin || !o.passwordEnv.empty(); }

// --- Choosing stations.

// The --stations-file's addresses, added to stations; an error naming the file and line
// when a line holds anything but one address (a name could be taken by any station, so
// a list meant to pin stations down takes addresses only), or when it holds none.
std::string ReadStationsFile(const std::string& path, std::vector<std::string>& stations) {
    std::ifstream file(path);
    if (!file) return "cannot read the stations file " + path + ": " + std::strerror(errno);
    constexpr std::size_t QUOTED = 60;  // of a bad line, enough to find it
    std::size_t found = 0;
    std::string line;
    for (int number = 1; std::getline(file, line); ++number) {
        std::string value = line.substr(0, line.find('#'));
        const auto first = value.find_first_not_of(" \t\r");
        value = first == std::string::npos ? "" : value.substr(first, value.find_last_not_of(" \t\r") - first + 1);
        if (value.empty()) continue;
        if (!cli::ReadsAsAddress(value)) {
            const std::string quoted = value.size() > QUOTED ? value.substr(0, QUOTED) + "..." : value;
            return path + " line " + std::to_string(number) + ": not an IPv4 or hardware address: \"" + quoted + "\"";
        }
        stations.push_back(value);
        ++found;
    }
    if (file.bad()) return "cannot read the stations file " + path + ": " + std::strerror(errno);
    if (found == 0) return "the stations file " + path + " names no station";
    return "";
}

bool AllNamedHeard(const std::vector<std::string>& named, const std::vector<cli::StationView>& heard) {
    return std::all_of(named.begin(), named.end(), [&](const std::string& wanted) {
        return std::any_of(heard.begin(), heard.end(), [&](const auto& s) { return cli::NamesStation(s, wanted); });
    });
}

// What the search has heard so far, each answer once however often it came: a long
// --stations-file is matched against a segment's stations, not every reply repeated.
// An id answering from two addresses is one station with both addresses.
struct Heard {
    std::vector<cli::StationView> answers;  // one per station id and address
    int stations = 0;
};

Heard HeardOnce(const std::vector<cli::StationView>& replies) {
    Heard heard;
    std::set<StationId> ids;
    std::set<std::pair<StationId, std::string>> answers;
    for (const auto& s : replies) {
        if (answers.insert({s.id, s.ip}).second) heard.answers.push_back(s);
        ids.insert(s.id);
    }
    heard.stations = static_cast<int>(ids.size());
    return heard;
}

// --- The search.

struct SearchOutcome {
    int status = 0;  // 0, or the exit status that ends the run
    std::string error;
    bool endedEarly = false;
    double seconds = 0;
};

std::string NetworkError(const cli::Session& session) {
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
SearchOutcome RunSearch(cli::Session& search, const Options& o, cli::ProgressView& view) {
    SearchOutcome outcome;
    const auto started = std::chrono::steady_clock::now();
    search.SetListener({[&view](const std::string& status) { view.Status("search", cli::StatusLines(status)); },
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
    const bool waitForNamed = !o.stations.empty() && !o.fullSearch;
    auto lastLook = started;
    bool cancelledForInterrupt = false;
    while (!search.Idle()) {
        if (!posix_host::HostLoop().RunOnce(nullptr, 100) && posix_host::HostLoop().PollError() != 0) {
            view.EndLive();
            return {exit_status::UNEXPECTED, std::string("waiting for the network failed: ") +
                                                 std::strerror(posix_host::HostLoop().PollError())};
        }
        // The first Ctrl-C, SIGTERM or SIGHUP ends the search as its button would.
        if (cli::Interrupted() && !cancelledForInterrupt) {
            cancelledForInterrupt = true;
            search.Cancel();
            continue;
        }
        const auto now = std::chrono::steady_clock::now();
        if (waitForNamed && !outcome.endedEarly && now - lastLook >= HEARD_CHECK_INTERVAL) {
            lastLook = now;
            const Heard heard = HeardOnce(search.HeardSoFar());
            if (heard.stations >= o.expect && AllNamedHeard(o.stations, heard.answers)) {
                outcome.endedEarly = true;
                search.Cancel();
            }
        }
    }
    view.End("search", "search: " + search.Status());
    if (!search.NetworkProblem().empty()) return {exit_status::NETWORK_REFUSED, NetworkError(search)};
    outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (cli::Interrupted()) outcome.status = exit_status::INTERRUPTED;
    return outcome;
}

json SearchJson(cli::Session& search, const SearchOutcome& outcome) {
    json j = {{"status", search.Status()},
              {"seconds", cli::InHundredths(outcome.seconds)},
              {"ended_early", outcome.endedEarly}};
    return j;
}

// How many stations answered a finished search against --expect: every station heard
// counts, listed or not, so that the shortfall is of stations that said nothing at all.
struct Shortfall {
    int expected = 0;  // 0: --expect not given
    int answered = 0;
    int Missing() const { return std::max(0, expected - answered); }
    int Status() const { return Missing() > 0 ? exit_status::STATIONS_MISSING : exit_status::OK; }
};

Shortfall CountAnswered(const Options& o, cli::Session& search, Report& report) {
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
    const std::string line = cli::ShortfallLine(shortfall.expected, shortfall.answered);
    if (o.quiet)
        std::fprintf(stderr, "%s: %s\n", PROGRAM, line.c_str());
    else
        std::fprintf(HumanOutput(o), "%s\n", line.c_str());
}

int Search(const Options& o, FirmwareImage image, Report& report) {
    cli::ProgressView view(HumanOutput(o), isatty(fileno(HumanOutput(o))) != 0);
    cli::Session search(image);
    const SearchOutcome outcome = RunSearch(search, o, view);
    if (outcome.status == exit_status::NETWORK_REFUSED || outcome.status == exit_status::UNEXPECTED)
        return report.Finish(outcome.status, outcome.error);
    const auto listed = search.Listed();
    const auto notListed = search.NotListed();
    report.body["search"] = SearchJson(search, outcome);
    report.body["stations"] = json::array();
    for (const auto& s : listed) report.body["stations"].push_back(cli::StationJson(s));
    if (o.allStations) report.body["not_listed"] = cli::NotListedJson(notListed);
    if (!o.json) {
        if (!listed.empty()) cli::PrintTable(HumanOutput(o), listed);
        if (o.allStations) cli::PrintNotListed(HumanOutput(o), notListed);
    }
    if (outcome.status == exit_status::INTERRUPTED) {
        report.body["interrupted"] = true;
        return report.Finish(outcome.status, "interrupted during the search");
    }
    const Shortfall shortfall = CountAnswered(o, search, report);
    PrintShortfall(o, shortfall);
    return report.Finish(std::max(listed.empty() ? exit_status::NO_STATION : exit_status::OK, shortfall.Status()));
}

// --- The update.

// The stations the options choose, with what cannot be updated already decided.
struct Choice {
    std::vector<cli::StationResult> decided;  // not found, not eligible, current, would-update
    std::vector<StationRecord> toUpdate;
    std::string error;  // an option that names nothing sensible
};

cli::StationResult Decided(const cli::StationView& station, Fate fate, int status, const std::string& key,
                           const std::string& why) {
    cli::StationResult r;
    r.station = station;
    r.fate = fate;
    r.exitStatus = status;
    r.reasonKey = key;
    r.explanation = why;
    return r;
}

// A station the dialog refuses before anything is sent: busy, or the image does not fit.
cli::StationResult Refused(const cli::StationView& station, UpdateOutcome refusal, const NotListedReason& why) {
    if (refusal == OUTCOME_NOT_ELIGIBLE)
        return Decided(station, Fate::NotEligible, ExitStatusOf(refusal), why.key, why.explanation);
    cli::StationResult r = Decided(station, Fate::Failed, ExitStatusOf(refusal), "", OutcomeSentence(refusal));
    r.outcome = refusal;
    return r;
}

Choice Choose(cli::Session& search, const Options& o) {
    Choice choice;
    const auto listed = search.Listed();
    const auto notListed = search.NotListed();
    std::vector<cli::StationView> chosen;
    if (o.all) {
        chosen = listed;
        // Every station that answered and is not listed is named in the summary, with why.
        for (const auto& n : notListed)
            choice.decided.push_back(Decided(n.station, Fate::NotEligible, exit_status::OK, n.reason.key,
                                             n.reason.explanation));
    }
    for (auto w = o.stations.begin(); w != o.stations.end(); ++w) {
        const std::string& wanted = *w;
        // The same value twice (an option and the file, say) is one station, one result.
        if (std::find(o.stations.begin(), w, wanted) != w) continue;
        std::vector<cli::StationView> matches;
        for (const auto& s : listed)
            if (cli::NamesStation(s, wanted)) matches.push_back(s);
        if (matches.size() > 1) {
            choice.error = "more than one station is named " + wanted;
            return choice;
        }
        if (!matches.empty()) {
            const bool twice = std::any_of(chosen.begin(), chosen.end(), [&](const auto& c) { return c.id == matches[0].id; });
            if (!twice) chosen.push_back(matches[0]);
            continue;
        }
        const auto n = std::find_if(notListed.begin(), notListed.end(), [&](const auto& v) { return cli::NamesStation(v.station, wanted); });
        if (n != notListed.end()) {
            choice.decided.push_back(Decided(n->station, Fate::NotEligible, ExitStatusOf(n->eligibility),
                                             n->reason.key, n->reason.explanation));
            continue;
        }
        cli::StationView named;
        named.name = wanted;
        choice.decided.push_back(Decided(named, Fate::NotFound, exit_status::NO_STATION, "not-found",
                                         "no station named " + wanted + " answered the search (" +
                                             cli::NOT_ANSWERING + ")"));
    }
    for (const auto& s : chosen) {
        const StationRecord* record = search.Record(s.id);
        if (!record) continue;
        if (!o.force && RunsCarriedFirmware(search.Catalogue(), *record)) {
            choice.decided.push_back(Decided(s, Fate::Current, exit_status::OK, "current",
                                             "it runs the carried version already (--force updates it again)"));
            continue;
        }
        if (o.check) {
            // What the dialog would refuse at once, from the dialog's own rule, so that the
            // prediction is what the update then reports (with the dialog's text).
            Eligibility reason = ELIGIBLE;
            if (const UpdateOutcome refusal = search.Refusal(*record, &reason); refusal != OUTCOME_NONE) {
                choice.decided.push_back(Refused(s, refusal, WhyNotListed(reason, *record, search.Catalogue())));
                continue;
            }
            choice.decided.push_back(Decided(s, Fate::WouldUpdate, exit_status::OK, "",
                                             "it would be updated from " + s.identity));
            continue;
        }
        choice.toUpdate.push_back(*record);
    }
    return choice;
}

// The dialog's question, once for the whole run; its warning shows even with --yes.
bool Confirm(const Options& o, const std::vector<StationRecord>& stations, std::FILE* out) {
    std::fprintf(out, "Updating erases every setting of %s:\n",
                 stations.size() == 1 ? "this station" : "these stations");
    for (const auto& s : stations) cli::PrintConfirmLine(out, cli::ViewOf(s));
    if (o.yes) {
        std::fprintf(out, "  -> yes (--yes)\n");
        return true;
    }
    std::string line;
    line.reserve(64);
    return AskOnTerminal("Update? [y/N] ", false, line) &&
           (line == "y" || line == "Y" || line == "yes" || line == "YES" || line == "Yes");
}

int WorstStatus(const std::vector<cli::StationResult>& results) {
    int worst = exit_status::OK;
    for (const auto& r : results) worst = std::max(worst, r.exitStatus);
    return worst;
}

int Update(Options o, FirmwareImage image, Report& report) {
    report.command = o.check ? "check" : "update";
    if (!o.all && o.stations.empty() && o.stationsFile.empty())
        return report.Finish(exit_status::USAGE, "update needs --station, --stations-file or --all");
    if (!o.stationsFile.empty()) {
        if (const std::string problem = ReadStationsFile(o.stationsFile, o.stations); !problem.empty())
            return report.Finish(exit_status::USAGE, problem);
    }
    // A password from a file, standard input or the environment is read and checked
    // before anything is sent.
    cli::Secret password;
    if (PasswordGivenUpFront(o) && !o.check) {
        if (const std::string problem = ReadPassword(o, "", password.Value(), report); !problem.empty())
            return report.Finish(problem == "interrupted" ? exit_status::INTERRUPTED : exit_status::USAGE, problem);
    }
    if (!o.yes && !o.check && !HasTerminal())
        return report.Finish(exit_status::USAGE, "no terminal to answer the question on; use --yes");

    std::FILE* out = HumanOutput(o);
    cli::ProgressView view(out, isatty(fileno(out)) != 0);
    report.body["results"] = json::array();
    cli::Session search(image);
    const SearchOutcome searched = RunSearch(search, o, view);
    if (searched.status == exit_status::NETWORK_REFUSED || searched.status == exit_status::UNEXPECTED)
        return report.Finish(searched.status, searched.error);
    report.body["search"] = SearchJson(search, searched);
    if (searched.status == exit_status::INTERRUPTED) {
        report.body["interrupted"] = true;
        return report.Finish(searched.status, "interrupted during the search");
    }
    if (!o.json) cli::PrintTable(out, search.Listed());
    const Shortfall shortfall = CountAnswered(o, search, report);

    Choice choice = Choose(search, o);
    if (!choice.error.empty()) return report.Finish(exit_status::USAGE, choice.error);
    std::vector<cli::StationResult> results = choice.decided;
    if (o.all && search.Listed().empty() && choice.decided.empty()) {
        PrintShortfall(o, shortfall);
        return report.Finish(std::max(exit_status::NO_STATION, shortfall.Status()), "no station to update was found");
    }

    if (!choice.toUpdate.empty()) {
        if (!PasswordGivenUpFront(o)) {
            const cli::StationView first = cli::ViewOf(choice.toUpdate.front());
            const std::string whom =
                choice.toUpdate.size() == 1 ? first.name + " (" + first.ip + ")" : "the stations";
            if (const std::string problem = ReadPassword(o, whom, password.Value(), report); !problem.empty())
                return report.Finish(problem == "interrupted" ? exit_status::INTERRUPTED : exit_status::USAGE, problem);
        }
        // A question asked still names the stations, --quiet or not.
        if (!Confirm(o, choice.toUpdate, o.quiet && !o.yes ? stderr : out)) {
            for (const auto& s : choice.toUpdate)
                results.push_back(Decided(cli::ViewOf(s), Fate::NotAttempted,
                                          cli::Interrupted() ? exit_status::INTERRUPTED : exit_status::DECLINED,
                                          "declined", "the question was answered No"));
        } else {
            cli::FleetSettings settings;
            settings.parallel = o.parallel > 0 ? o.parallel : static_cast<int>(choice.toUpdate.size());
            settings.uploads = o.uploads;
            settings.maxFailures = o.maxFailures;
            settings.canary = o.canary;
            settings.force = o.force;
            settings.passwordCp932 = password.Value();
            const auto updated = cli::UpdateStations(choice.toUpdate, image, settings, view);
            cli::Wipe(settings.passwordCp932);
            results.insert(results.end(), updated.begin(), updated.end());
        }
    }
    view.EndLive();
    for (const auto& r : results) report.body["results"].push_back(cli::ResultJson(r));
    if (!o.json) cli::PrintSummary(out, results);
    for (const auto& r : results) {
        if (!o.quiet || r.exitStatus == exit_status::OK) continue;
        std::fprintf(stderr, "%s: %s\n", PROGRAM, cli::FailureLine(r).c_str());
    }
    PrintShortfall(o, shortfall);
    if (cli::Interrupted()) report.body["interrupted"] = true;
    return report.Finish(std::max(WorstStatus(results), shortfall.Status()));
}

bool Given(int argc, char** argv, const char* option) {
    return std::find_if(argv, argv + argc, [&](const char* a) { return std::string(a) == option; }) != argv + argc;
}

int Run(int argc, char** argv, Report& report) {

    const FirmwareImage image = LoadFirmwareImage();
    const std::string carried = BuiltInCatalogue()[0].expectedIdentity;
    Options o;
    CLI::App app{"Finds KVZ-3170 access points (\"LuminaGate\") on the local segment and updates their firmware "
                 "to " + carried + " with the image built into this program. AN UPDATE ERASES EVERY SETTING OF "
                 "THE STATION.",
                 PROGRAM};
    // The digest is worked out only when asked for: it reads the whole image.
    app.set_version_flag("--version", [&image, &carried] {
        return std::string(PROGRAM) + " " + PROGRAM_VERSION + " (firmware " + carried + ")\nfirmware image: " +
               std::to_string(image.count) + " bytes, SHA-256 " + cli::Sha256Hex(image.bytes, image.count);
    });
    app.require_subcommand(1);
    app.footer(
        "Exit status: 0 success (updated, or current already); 1 unexpected failure; "
        "2 bad options or password; 3 no (such) station; "
        "4 the system refused the network; 5 the question was answered No; 6 fewer stations answered the search "
        "than --expect says (those that answered were still dealt with); 8 the station's lock could not be "
        "taken safely; 9 another run on this host is updating the station; 10 wrong password; 11 refused or not eligible; 12 busy updating; 13 unreachable; 14 upload "
        "failed; 15 not restarted; 16 restarted with another version; 17 accepted, restart not confirmed (the wait "
        "was interrupted); 130 interrupted (Ctrl-C, SIGTERM, SIGHUP). With several stations, the highest.");

    CLI::App* search = app.add_subcommand("search", "Search once and list the stations the image fits");
    search->add_flag("--json", o.json, "Write the result as JSON on standard output");
    search->add_flag("--all-stations", o.allStations, "Also list every station that answered but is not listed, and why");
    search->add_option("--interface", o.interfaceName, "Search through this network interface only");
    search->add_option("--expect", o.expect, "How many stations should answer; fewer end with status 6")
        ->check(CLI::PositiveNumber);
    search->add_flag("--quiet", o.quiet, "No progress, status or table: only errors (and the JSON under --json)");

    CLI::App* update = app.add_subcommand(
        "update", "Search, then update the named stations or every listed one. The update erases every setting of "
                  "the station; a station that runs the carried version already is left alone (see --force)");
    auto* station = update->add_option("--station", o.stations,
                                       "A station: its IP address, hardware address or name (may be given again)");
    auto* stationsFile =
        update->add_option("--stations-file", o.stationsFile,
                           "Stations by IP or hardware address, one a line (# comments), as with --station")
            ->check(CLI::ExistingFile);
    auto* all = update->add_flag("--all", o.all, "Every listed station of the segment");
    station->excludes(all);
    stationsFile->excludes(all);
    update->add_option("--expect", o.expect,
                       "How many stations should answer the search (named ones do not end it early before as many "
                       "have); fewer end with status 6, the stations found still dealt with")
        ->check(CLI::PositiveNumber);
    auto* file = update->add_option("--password-file", o.passwordFile, "Read the password from this file's first line")
                     ->check(CLI::ExistingFile);
    auto* fromStdin = update->add_flag("--password-stdin", o.passwordStdin, "Read the password from standard input");
    auto* fromEnv = update->add_option("--password-env", o.passwordEnv, "Read the password from this environment variable");
    file->excludes(fromStdin)->excludes(fromEnv);
    fromStdin->excludes(fromEnv);
    update->add_flag("--yes", o.yes, "Answer Yes to the question before the updates (it says the settings are erased)");
    update->add_flag("--check", o.check, "Search and report what would be done; send nothing beyond the search");
    update->add_flag("--force", o.force, "Update stations that run the carried version already, too");
    update->add_option("--parallel", o.parallel,
                       "Updates at once (default: every chosen station); a wrong password still reaches one station only")
        ->check(CLI::PositiveNumber);
    update->add_option("--uploads", o.uploads,
                       "Uploads at once (default 32): they share the link, while the waits for the stations' "
                       "restarts overlap freely")
        ->check(CLI::PositiveNumber);
    update->add_option("--max-failures", o.maxFailures, "Start no further update after this many have failed")
        ->check(CLI::PositiveNumber);
    update->add_flag("--canary", o.canary, "Update one station alone first; go on only if it was updated");
    update->add_flag("--full-search", o.fullSearch, "Search the whole 9.3 s even when every named station answered");
    update->add_flag("--json", o.json, "Write the results as JSON on standard output");
    update->add_option("--interface", o.interfaceName, "Search and update through this network interface only");
    update->add_flag("--quiet", o.quiet, "No progress, status or summary: only errors (a line per station that "
                                         "failed) and the JSON under --json");

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        report.command = !*update ? "search" : Given(argc, argv, "--check") ? "check" : "update";
        return report.Finish(exit_status::USAGE, std::string(e.what()) + " (see --help)");
    }
    report.command = *search ? "search" : "update";

    if (!o.interfaceName.empty() && if_nametoindex(o.interfaceName.c_str()) == 0)
        return report.Finish(exit_status::USAGE, "no network interface " + o.interfaceName);
    if (image.count == 0) return report.Finish(exit_status::UNEXPECTED, "the built-in firmware image is missing");
    posix_host::UseInterface(o.interfaceName);
    cli::InstallInterruptHandling(cli::StopFleet);
    if (*search) return Search(o, image, report);
    return Update(o, image, report);
}

}  // namespace

// Whatever ends the run, --json gets its one report: an exception that nothing else
// caught ends it with status 1 and says what it was.
int main(int argc, char** argv) {
    std::setlocale(LC_CTYPE, "");
    signal(SIGPIPE, SIG_IGN);
    Report report;
    report.asJson = Given(argc, argv, "--json");
    try {
        return Run(argc, argv, report);
    } catch (const std::exception& e) {
        return report.Finish(exit_status::UNEXPECTED, std::string("unexpected error: ") + e.what());
    } catch (...) {
        return report.Finish(exit_status::UNEXPECTED, "unexpected error");
    }
}
