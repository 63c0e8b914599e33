// kvz3170-update, the command-line front end: options (CLI11), the password, the search,
// the updates, and their report as text or JSON (nlohmann-json; one schema for every
// command, docs/kvz3170-update.schema.json). Needs a POSIX terminal for prompts; the
// network work happens in the POSIX host loop.
#include <fcntl.h>
#include <net/if.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "cli/fleet.h"
#include "cli/interrupts.h"
#include "cli/outcomes.h"
#include "cli/progress_view.h"
#include "cli/session.h"
#include "cli/sha256.h"
#include "platform/posix/event_loop.h"
#include "platform/posix/posix_host.h"
#include "platform/posix/terminal_text.h"
#include "version.h"

namespace {

using nlohmann::json;

constexpr char PROGRAM[] = "kvz3170-update";
constexpr char PROGRAM_VERSION[] = PRODUCT_VERSION_STRING;
constexpr int DEFAULT_PARALLEL = 8;
// The station takes the first 8 bytes of the password (code page 932).
constexpr std::size_t PASSWORD_BYTES = 8;
// How often a search that waits for named stations looks at what it has heard.
constexpr std::chrono::milliseconds HEARD_CHECK_INTERVAL{200};

struct Options {
    std::string interfaceName;
    bool json = false;
    bool allStations = false;
    std::vector<std::string> stations;
    bool all = false;
    std::string passwordFile;
    bool passwordStdin = false;
    std::string passwordEnv;
    bool yes = false;
    bool check = false;
    bool force = false;
    bool fullSearch = false;
    int parallel = DEFAULT_PARALLEL;
    int maxFailures = 0;
    bool canary = false;
    bool quiet = false;
};

// The run's report: printed as JSON at the end under --json, whatever ended the run.
struct Report {
    const char* command = "search";
    json body = json::object();
    bool asJson = false;

    int Finish(int status, const std::string& error = "") {
        if (!error.empty()) std::fprintf(stderr, "%s: %s\n", PROGRAM, error.c_str());
        if (asJson) {
            json out = {{"command", command}, {"exit_status", status}};
            if (!error.empty()) out["error"] = error;
            out.update(body);
            std::cout << out.dump(2) << std::endl;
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

// Reads one line from fd. quietly: with echo off when fd is a terminal, whatever asked
// for it (a password). nullopt when a signal interrupted the reading.
std::optional<std::string> ReadLine(int fd, bool quietly) {
    termios saved = {};
    const bool hideEcho = quietly && tcgetattr(fd, &saved) == 0;
    if (hideEcho) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(fd, TCSAFLUSH, &quiet);
    }
    std::string line;
    char c = 0;
    while (read(fd, &c, 1) == 1 && c != '\n') line += c;
    if (hideEcho) {
        tcsetattr(fd, TCSAFLUSH, &saved);
        if (write(fd, "\n", 1) < 0) {
        }
    }
    if (cli::Interrupted()) return std::nullopt;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

// The answer to prompt on the controlling terminal; nullopt without one, or when interrupted.
std::optional<std::string> AskOnTerminal(const std::string& prompt, bool quietly) {
    const int tty = open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (tty < 0) return std::nullopt;
    if (write(tty, prompt.data(), prompt.size()) < 0) {
    }
    auto line = ReadLine(tty, quietly);
    close(tty);
    return line;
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
std::string ReadPassword(const Options& o, const std::string& forWhom, std::string& cp932) {
    std::string typed;
    if (!o.passwordFile.empty()) {
        std::ifstream file(o.passwordFile);
        if (!file) return "cannot read the password file " + o.passwordFile;
        std::getline(file, typed);
        if (!typed.empty() && typed.back() == '\r') typed.pop_back();
    } else if (o.passwordStdin) {
        const auto line = ReadLine(STDIN_FILENO, true);
        if (!line) return "interrupted";
        typed = *line;
    } else if (!o.passwordEnv.empty()) {
        const char* value = std::getenv(o.passwordEnv.c_str());
        if (!value) return "the environment variable " + o.passwordEnv + " is not set";
        typed = value;
    } else {
        const auto prompted = AskOnTerminal("Administrator password of " + forWhom + ": ", true);
        if (!prompted) {
            return cli::Interrupted() ? "interrupted"
                                      : "no terminal to ask for the password on; use --password-file, "
                                        "--password-stdin or --password-env";
        }
        typed = *prompted;
    }
    if (!posix_host::TerminalToCp932(typed, cp932))
        return "the password has characters that the station cannot take (code page 932)";
    return PasswordProblem(cp932);
}

bool PasswordGivenUpFront(const Options& o) { return !o.passwordFile.empty() || o.passwordStdin || !o.passwordEnv.empty(); }

// --- Stations as JSON and as lines.

// Seconds to the hundredth: an update the station refuses at once takes a few tens of
// milliseconds, which tenths cut down would report as no time at all.
double InHundredths(double seconds) { return std::round(seconds * 100) / 100; }

json StationJson(const cli::StationView& s) {
    json j = {{"name", s.name}, {"identity", s.identity}, {"ip", s.ip}, {"mac", s.mac}, {"model", s.model}};
    if (s.line >= 0) j["number"] = s.line + 1;
    if (!s.moduleText.empty()) j["module"] = s.moduleText;
    if (!s.otherIp.empty()) j["other_ip"] = s.otherIp;
    return j;
}

json NotListedJson(const std::vector<cli::NotListedView>& stations) {
    json list = json::array();
    for (const auto& n : stations) {
        json j = StationJson(n.station);
        j["reason"] = n.reason.key;
        j["explanation"] = n.reason.explanation;
        list.push_back(j);
    }
    return list;
}

const char* FateKey(const cli::StationResult& r) {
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
        case Fate::NotAttempted:
            return "not-attempted";
    }
    return "unknown";
}

json ResultJson(const cli::StationResult& r) {
    json station = r.fate == Fate::NotFound ? json{{"named", r.station.name}} : StationJson(r.station);
    json j = {{"station", station},
              {"outcome", FateKey(r)},
              {"exit_status", r.exitStatus},
              {"changed", r.changed},
              {"seconds", InHundredths(r.seconds)},
              {"identity_before", r.fate == Fate::NotFound ? json(nullptr) : json(r.station.identity)},
              {"identity_after", r.identityAfter.empty() ? json(nullptr) : json(r.identityAfter)}};
    if (!r.finalText.empty()) j["text"] = r.finalText;
    if (!r.reasonKey.empty()) j["reason"] = r.reasonKey;
    if (!r.explanation.empty()) j["explanation"] = r.explanation;
    return j;
}

void PrintTable(std::FILE* out, const std::vector<cli::StationView>& stations) {
    std::fprintf(out, "%-4s %-32s %-20s %-15s %s\n", "No.", "Name", "Identity", "IP address", "Hardware address");
    for (const auto& s : stations)
        std::fprintf(out, "%-4d %-32s %-20s %-15s %s\n", s.line + 1, s.name.c_str(), s.identity.c_str(), s.ip.c_str(),
                     s.mac.c_str());
}

void PrintNotListed(std::FILE* out, const std::vector<cli::NotListedView>& stations) {
    if (stations.empty()) {
        std::fprintf(out, "Every station that answered is listed.\n");
        return;
    }
    std::fprintf(out, "Answered but not listed:\n");
    for (const auto& n : stations)
        std::fprintf(out, "     %-32s %-20s %-15s %s  %s\n", n.station.name.c_str(), n.station.identity.c_str(),
                     n.station.ip.c_str(), n.station.mac.c_str(), n.reason.explanation.c_str());
}

void PrintSummary(std::FILE* out, const std::vector<cli::StationResult>& results) {
    std::fprintf(out, "\n%-32s %-15s %-8s %-30s %s\n", "Station", "IP address", "Seconds", "Outcome", "Why");
    for (const auto& r : results)
        std::fprintf(out, "%-32s %-15s %-8.1f %-30s %s\n", r.station.name.c_str(), r.station.ip.c_str(), r.seconds,
                     FateKey(r), r.explanation.c_str());
}

// --- Choosing stations.

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The station a --station value names: its IP address, its hardware address (":" or
// "-" between the bytes) or its name as listed.
bool Names(const cli::StationView& s, const std::string& wanted) {
    if (wanted == s.ip || wanted == s.name) return true;
    std::string mac = Lower(wanted);
    for (char& c : mac)
        if (c == '-') c = ':';
    return mac == s.mac;
}

bool AllNamedHeard(const std::vector<std::string>& named, const std::vector<cli::StationView>& heard) {
    return std::all_of(named.begin(), named.end(), [&](const std::string& wanted) {
        return std::any_of(heard.begin(), heard.end(), [&](const auto& s) { return Names(s, wanted); });
    });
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

// Runs the search to its end, or until every named station has answered (then the
// dialog's own cancel ends it, keeping every station heard).
SearchOutcome RunSearch(cli::Session& search, const Options& o, cli::ProgressView& view) {
    SearchOutcome outcome;
    const auto started = std::chrono::steady_clock::now();
    search.SetListener({[&view](const std::string& status) { view.Status("search", cli::Utf8(status)); },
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
            if (AllNamedHeard(o.stations, search.HeardSoFar())) {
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
              {"seconds", InHundredths(outcome.seconds)},
              {"ended_early", outcome.endedEarly}};
    return j;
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
    for (const auto& s : listed) report.body["stations"].push_back(StationJson(s));
    if (o.allStations) report.body["not_listed"] = NotListedJson(notListed);
    if (!o.json) {
        if (!listed.empty()) PrintTable(HumanOutput(o), listed);
        if (o.allStations) PrintNotListed(HumanOutput(o), notListed);
    }
    if (outcome.status == exit_status::INTERRUPTED) {
        report.body["interrupted"] = true;
        return report.Finish(outcome.status, "interrupted during the search");
    }
    return report.Finish(listed.empty() ? exit_status::NO_STATION : exit_status::OK);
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
    for (const std::string& wanted : o.stations) {
        std::vector<cli::StationView> matches;
        for (const auto& s : listed)
            if (Names(s, wanted)) matches.push_back(s);
        if (matches.size() > 1) {
            choice.error = "more than one station is named " + wanted;
            return choice;
        }
        if (!matches.empty()) {
            const bool twice = std::any_of(chosen.begin(), chosen.end(), [&](const auto& c) { return c.id == matches[0].id; });
            if (!twice) chosen.push_back(matches[0]);
            continue;
        }
        const auto n = std::find_if(notListed.begin(), notListed.end(), [&](const auto& v) { return Names(v.station, wanted); });
        if (n != notListed.end()) {
            choice.decided.push_back(Decided(n->station, Fate::NotEligible, ExitStatusOf(n->eligibility),
                                             n->reason.key, n->reason.explanation));
            continue;
        }
        cli::StationView named;
        named.name = wanted;
        choice.decided.push_back(Decided(named, Fate::NotFound, exit_status::NO_STATION, "not-found",
                                         "no station named " + wanted + " answered the search"));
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
    for (const auto& s : stations) {
        const cli::StationView v = cli::ViewOf(s);
        std::fprintf(out, "  %s (%s, %s, %s)\n", v.name.c_str(), v.ip.c_str(), v.mac.c_str(), v.identity.c_str());
    }
    if (o.yes) {
        std::fprintf(out, "  -> yes (--yes)\n");
        return true;
    }
    const auto line = AskOnTerminal("Update? [y/N] ", false);
    return line && (*line == "y" || *line == "Y" || *line == "yes" || *line == "YES" || *line == "Yes");
}

int WorstStatus(const std::vector<cli::StationResult>& results) {
    int worst = exit_status::OK;
    for (const auto& r : results) worst = std::max(worst, r.exitStatus);
    return worst;
}

int Update(const Options& o, FirmwareImage image, Report& report) {
    report.command = o.check ? "check" : "update";
    if (!o.all && o.stations.empty()) return report.Finish(exit_status::USAGE, "update needs --station or --all");
    if (o.parallel < 1) return report.Finish(exit_status::USAGE, "--parallel needs at least 1");
    // A password from a file, standard input or the environment is read and checked
    // before anything is sent.
    std::string password;
    if (PasswordGivenUpFront(o) && !o.check) {
        if (const std::string problem = ReadPassword(o, "", password); !problem.empty())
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
    if (!o.json) PrintTable(out, search.Listed());

    Choice choice = Choose(search, o);
    if (!choice.error.empty()) return report.Finish(exit_status::USAGE, choice.error);
    std::vector<cli::StationResult> results = choice.decided;
    if (o.all && search.Listed().empty() && choice.decided.empty())
        return report.Finish(exit_status::NO_STATION, "no station to update was found");

    if (!choice.toUpdate.empty()) {
        if (!PasswordGivenUpFront(o)) {
            const cli::StationView first = cli::ViewOf(choice.toUpdate.front());
            const std::string whom =
                choice.toUpdate.size() == 1 ? first.name + " (" + first.ip + ")" : "the stations";
            if (const std::string problem = ReadPassword(o, whom, password); !problem.empty())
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
            settings.parallel = o.parallel;
            settings.maxFailures = o.maxFailures;
            settings.canary = o.canary;
            settings.passwordCp932 = password;
            const auto updated = cli::UpdateStations(choice.toUpdate, image, settings, view);
            results.insert(results.end(), updated.begin(), updated.end());
        }
    }
    view.EndLive();
    for (const auto& r : results) report.body["results"].push_back(ResultJson(r));
    if (!o.json) PrintSummary(out, results);
    for (const auto& r : results) {
        if (!o.quiet || r.exitStatus == exit_status::OK) continue;
        const std::string where = r.station.ip.empty() ? "" : " (" + r.station.ip + ")";
        std::fprintf(stderr, "%s: %s%s: %s: %s\n", PROGRAM, r.station.name.c_str(), where.c_str(), FateKey(r),
                     r.explanation.c_str());
    }
    if (cli::Interrupted()) report.body["interrupted"] = true;
    return report.Finish(WorstStatus(results));
}

}  // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_CTYPE, "");
    signal(SIGPIPE, SIG_IGN);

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
        "4 the system refused the network; 5 the question was answered No; 9 another run on this host is updating "
        "the station; 10 wrong password; 11 refused or not eligible; 12 busy updating; 13 unreachable; 14 upload "
        "failed; 15 not restarted; 16 restarted with another version; 17 accepted, restart not confirmed (the wait "
        "was interrupted); 130 interrupted (Ctrl-C, SIGTERM, SIGHUP). With several stations, the highest.");

    CLI::App* search = app.add_subcommand("search", "Search once and list the stations the image fits");
    search->add_flag("--json", o.json, "Write the result as JSON on standard output");
    search->add_flag("--all-stations", o.allStations, "Also list every station that answered but is not listed, and why");
    search->add_option("--interface", o.interfaceName, "Search through this network interface only");
    search->add_flag("--quiet", o.quiet, "No progress, status or table: only errors (and the JSON under --json)");

    CLI::App* update = app.add_subcommand(
        "update", "Search, then update the named stations or every listed one. The update erases every setting of "
                  "the station; a station that runs the carried version already is left alone (see --force)");
    auto* station = update->add_option("--station", o.stations,
                                       "A station: its IP address, hardware address or name (may be given again)");
    auto* all = update->add_flag("--all", o.all, "Every listed station of the segment");
    station->excludes(all);
    auto* file = update->add_option("--password-file", o.passwordFile, "Read the password from this file's first line")
                     ->check(CLI::ExistingFile);
    auto* fromStdin = update->add_flag("--password-stdin", o.passwordStdin, "Read the password from standard input");
    auto* fromEnv = update->add_option("--password-env", o.passwordEnv, "Read the password from this environment variable");
    file->excludes(fromStdin)->excludes(fromEnv);
    fromStdin->excludes(fromEnv);
    update->add_flag("--yes", o.yes, "Answer Yes to the question before the updates (it says the settings are erased)");
    update->add_flag("--check", o.check, "Search and report what would be done; send nothing beyond the search");
    update->add_flag("--force", o.force, "Update stations that run the carried version already, too");
    update->add_option("--parallel", o.parallel, "Updates at once (default 8); a wrong password still reaches one station only")
        ->check(CLI::PositiveNumber);
    update->add_option("--max-failures", o.maxFailures, "Start no further update after this many have failed")
        ->check(CLI::PositiveNumber);
    update->add_flag("--canary", o.canary, "Update one station alone first; go on only if it was updated");
    update->add_flag("--full-search", o.fullSearch, "Search the whole 9.3 s even when every named station answered");
    update->add_flag("--json", o.json, "Write the results as JSON on standard output");
    update->add_option("--interface", o.interfaceName, "Search and update through this network interface only");
    update->add_flag("--quiet", o.quiet, "No progress, status or summary: only errors (a line per station that "
                                         "failed) and the JSON under --json");

    Report report;
    const auto given = [&](const char* option) {
        return std::find_if(argv, argv + argc, [&](const char* a) { return std::string(a) == option; }) != argv + argc;
    };
    report.asJson = given("--json");
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        report.command = !*update ? "search" : given("--check") ? "check" : "update";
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
