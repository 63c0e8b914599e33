// kvz3170-update, the command-line front end: options (CLI11), the password, the search
// and update runs of the dialog, and their report as text or JSON (nlohmann-json).
// Needs a POSIX terminal for prompts; the network work happens in the POSIX host loop.
#include <fcntl.h>
#include <net/if.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <clocale>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "procedures/firmware_image.h"
#include "cli/console_dialog.h"
#include "cli/outcomes.h"
#include "cli/session.h"
#include "platform/posix/terminal_text.h"
#include "registry/catalogue.h"

namespace {

constexpr char PROGRAM[] = "kvz3170-update";
constexpr char PROGRAM_VERSION[] = "2.00";

struct Options {
    std::string interfaceName;
    bool json = false;
    bool allStations = false;
    std::string station;
    bool all = false;
    std::string passwordFile;
    bool passwordStdin = false;
    bool yes = false;
};

// A one-line error and the usage status.
int UsageError(const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", PROGRAM, message.c_str());
    return exit_status::USAGE;
}

// Whether there is a controlling terminal to ask on (a script under cron has none).
bool HasTerminal() {
    const int fd = open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    close(fd);
    return true;
}

std::string FirstLine(std::istream& in) {
    std::string line;
    std::getline(in, line);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

// The password typed on the terminal without echo; nullopt when there is no terminal.
std::optional<std::string> PromptPassword(const std::string& stationName) {
    std::FILE* tty = std::fopen("/dev/tty", "r+");
    if (!tty) return std::nullopt;
    std::fprintf(tty, "Administrator password of %s: ", stationName.c_str());
    std::fflush(tty);
    termios saved = {};
    const bool isTerminal = tcgetattr(fileno(tty), &saved) == 0;
    if (isTerminal) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(fileno(tty), TCSAFLUSH, &quiet);
    }
    std::string line;
    int c = 0;
    while ((c = std::fgetc(tty)) != EOF && c != '\n') line += static_cast<char>(c);
    if (isTerminal) tcsetattr(fileno(tty), TCSAFLUSH, &saved);
    std::fprintf(tty, "\n");
    std::fclose(tty);
    if (cli::Interrupted()) return std::nullopt;
    return line;
}

nlohmann::json StationJson(const cli::StationView& s) {
    nlohmann::json j = {{"name", s.name}, {"identity", s.identity}, {"ip", s.ip}, {"mac", s.mac}, {"model", s.model}};
    if (s.line >= 0) j["number"] = s.line + 1;
    if (!s.moduleText.empty()) j["module"] = s.moduleText;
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

nlohmann::json NotListedJson(const std::vector<cli::NotListedView>& stations) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& n : stations) {
        nlohmann::json j = StationJson(n.station);
        j["reason"] = n.reason.key;
        j["explanation"] = n.reason.explanation;
        list.push_back(j);
    }
    return list;
}

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The station an --station value names: its IP address, its hardware address (":" or
// "-" between the bytes) or its name as listed.
bool Names(const cli::StationView& s, const std::string& wanted) {
    if (wanted == s.ip || wanted == s.name) return true;
    std::string mac = Lower(wanted);
    for (char& c : mac)
        if (c == '-') c = ':';
    return mac == s.mac;
}

void SetUpOutput(const Options& o) {
    console::Settings settings;
    settings.out = o.json ? stderr : stdout;
    settings.progressLine = isatty(fileno(settings.out)) != 0;
    console::Configure(settings);
}

int Search(const Options& o) {
    SetUpOutput(o);
    std::FILE* out = console::Out();
    const int started = cli::StartDialog(o.interfaceName);
    if (started == exit_status::NETWORK_REFUSED || started == exit_status::UNEXPECTED) return started;
    const auto listed = cli::ListedStations();
    const auto notListed = cli::NotListedStations();
    if (o.json) {
        nlohmann::json j = {{"status", cli::CurrentStatus()}, {"stations", nlohmann::json::array()}};
        for (const auto& s : listed) j["stations"].push_back(StationJson(s));
        if (o.allStations) j["not_listed"] = NotListedJson(notListed);
        if (started == exit_status::INTERRUPTED) j["interrupted"] = true;
        std::cout << j.dump(2) << std::endl;
    } else {
        if (!listed.empty()) PrintTable(out, listed);
        if (o.allStations) PrintNotListed(out, notListed);
    }
    cli::EndDialog();
    if (started != 0) return started;
    return listed.empty() ? exit_status::NO_STATION : exit_status::OK;
}

// The password by the options: a file's first line, standard input's, or the prompt.
// Returns an exit status when there is none.
int ReadPassword(const Options& o, const std::string& forWhom, std::string& cp932) {
    std::string typed;
    if (!o.passwordFile.empty()) {
        std::ifstream file(o.passwordFile);
        if (!file) return UsageError("cannot read the password file " + o.passwordFile);
        typed = FirstLine(file);
    } else if (o.passwordStdin) {
        typed = FirstLine(std::cin);
    } else {
        const auto prompted = PromptPassword(forWhom);
        if (!prompted) {
            if (cli::Interrupted()) return exit_status::INTERRUPTED;
            return UsageError("no terminal to ask for the password on; use --password-file or --password-stdin");
        }
        typed = *prompted;
    }
    if (!posix_host::TerminalToCp932(typed, cp932))
        return UsageError("the password has characters that the station cannot take (code page 932)");
    return 0;
}

std::string FirstLineOf(const std::string& text) { return text.substr(0, text.find_first_of("\r\n")); }

int Update(const Options& o) {
    if (!o.all && o.station.empty()) return UsageError("update needs --station IP|MAC|NAME or --all");
    // A password from a file or standard input is read before anything is sent, so a
    // missing file stops the run at once.
    std::string password;
    const bool passwordFirst = !o.passwordFile.empty() || o.passwordStdin;
    if (passwordFirst) {
        if (const int status = ReadPassword(o, "", password)) return status;
    }
    if (!o.yes && !HasTerminal()) return UsageError("no terminal to answer the question on; use --yes");

    SetUpOutput(o);
    std::FILE* out = console::Out();
    nlohmann::json report = {{"results", nlohmann::json::array()}};
    const auto finish = [&](int status, const std::string& error) {
        cli::EndDialog();
        if (!error.empty()) std::fprintf(stderr, "%s: %s\n", PROGRAM, error.c_str());
        if (o.json) {
            report["exit_status"] = status;
            if (!error.empty()) report["error"] = error;
            std::cout << report.dump(2) << std::endl;
        }
        return status;
    };

    const int started = cli::StartDialog(o.interfaceName);
    if (started == exit_status::NETWORK_REFUSED || started == exit_status::UNEXPECTED)
        return finish(started, "");
    report["search_status"] = cli::CurrentStatus();
    if (started == exit_status::INTERRUPTED) return finish(started, "interrupted during the search");

    const auto listed = cli::ListedStations();
    std::vector<cli::StationView> chosen;
    if (o.all) {
        chosen = listed;
        if (chosen.empty()) return finish(exit_status::NO_STATION, "no station to update was found");
    } else {
        for (const auto& s : listed)
            if (Names(s, o.station)) chosen.push_back(s);
        if (chosen.size() > 1) return finish(exit_status::USAGE, "more than one station is named " + o.station);
        if (chosen.empty()) {
            for (const auto& n : cli::NotListedStations()) {
                if (!Names(n.station, o.station)) continue;
                report["not_listed"] = NotListedJson({n});
                return finish(exit_status::REFUSED, o.station + " answered but is not listed: " + n.reason.explanation);
            }
            return finish(exit_status::NO_STATION, "no listed station is " + o.station);
        }
    }
    if (!o.json) PrintTable(out, listed);

    if (!passwordFirst) {
        const std::string whom = o.all ? "the stations" : chosen.front().name + " (" + chosen.front().ip + ")";
        if (const int status = ReadPassword(o, whom, password)) return finish(status, "");
    }

    int worst = exit_status::OK;
    std::vector<cli::UpdateResult> results;
    for (const auto& station : chosen) {
        if (cli::Interrupted()) break;
        std::fprintf(out, "== %s (%s, %s)\n", station.name.c_str(), station.ip.c_str(), station.mac.c_str());
        std::fflush(out);
        const cli::UpdateResult r = cli::UpdateStation(station, password, o.yes ? cli::Answer::Yes : cli::Answer::Ask);
        results.push_back(r);
        worst = std::max(worst, ExitStatusOf(r.outcome));
        report["results"].push_back({{"station", StationJson(r.station)},
                                     {"outcome", OutcomeKey(r.outcome)},
                                     {"exit_status", ExitStatusOf(r.outcome)},
                                     {"text", r.finalText},
                                     {"seconds", static_cast<double>(static_cast<long>(r.seconds * 10)) / 10}});
    }
    if (o.all) {
        std::fprintf(out, "\n%-32s %-15s %-8s %s\n", "Station", "IP address", "Seconds", "Final text");
        for (const auto& r : results)
            std::fprintf(out, "%-32s %-15s %-8.1f %s\n", r.station.name.c_str(), r.station.ip.c_str(), r.seconds,
                         FirstLineOf(posix_host::Cp932ToTerminal(r.finalTextCp932)).c_str());
    }
    return finish(worst, "");
}

}  // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_CTYPE, "");
    signal(SIGPIPE, SIG_IGN);

    Options o;
    CLI::App app{"Finds KVZ-3170 access points (\"LuminaGate\") on the local segment and updates their firmware "
                 "with the image built into this program.",
                 PROGRAM};
    app.set_version_flag("--version", std::string(PROGRAM) + " " + PROGRAM_VERSION + " (firmware " +
                                          FirmwareCatalogue[0].expectedIdentity + ")");
    app.require_subcommand(1);
    app.footer(
        "Exit status: 0 success; 2 bad options or password file; 3 no (such) station; 4 the system refused the "
        "network; 5 the question was answered No; 10 wrong password; 11 refused or not eligible; 12 busy updating; "
        "13 unreachable; 14 upload failed; 15 not restarted or old identity (with --all the highest); 130 Ctrl-C.");

    CLI::App* search = app.add_subcommand("search", "Search once and list the stations the image fits");
    search->add_flag("--json", o.json, "Write the result as JSON on standard output");
    search->add_flag("--all-stations", o.allStations, "Also list every station that answered but is not listed, and why");
    search->add_option("--interface", o.interfaceName, "Search through this network interface only");

    CLI::App* update = app.add_subcommand("update", "Search, then update one station or every listed one");
    auto* station = update->add_option("--station", o.station, "The station: its IP address, hardware address or name");
    auto* all = update->add_flag("--all", o.all, "Every listed station of the segment, one after the other");
    station->excludes(all);
    auto* file = update->add_option("--password-file", o.passwordFile, "Read the password from this file's first line")
                     ->check(CLI::ExistingFile);
    auto* fromStdin = update->add_flag("--password-stdin", o.passwordStdin, "Read the password from standard input");
    file->excludes(fromStdin);
    update->add_flag("--yes", o.yes, "Answer Yes to the question before each update");
    update->add_flag("--json", o.json, "Write the results as JSON on standard output");
    update->add_option("--interface", o.interfaceName, "Search and update through this network interface only");

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::string what = e.what();
        return UsageError(what + " (see --help)");
    }

    if (!o.interfaceName.empty() && if_nametoindex(o.interfaceName.c_str()) == 0)
        return UsageError("no network interface " + o.interfaceName);
    if (LoadFirmwareImage() == 0) {
        std::fprintf(stderr, "%s: the built-in firmware image is missing\n", PROGRAM);
        return exit_status::UNEXPECTED;
    }
    cli::InstallInterruptHandling();
    if (*search) return Search(o);
    return Update(o);
}
