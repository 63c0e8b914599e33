// kvz3170-update, the command-line front end: its options (CLI11) and the dispatch to
// its commands (cli/commands.h). The password, the choice of stations, the report and
// the fleet each have a file of their own in this folder.
#include <net/if.h>
#include <signal.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <clocale>
#include <exception>
#include <string>

#include "cli/commands.h"
#include "cli/interrupts.h"
#include "cli/outcomes.h"
#include "dialog/front_end.h"
#include "firmware_digest.h"
#include "hosts/posix/posix_host.h"
#include "version.h"

namespace {

using cli::PROGRAM;
using cli::Report;

constexpr char PROGRAM_VERSION[] = PRODUCT_VERSION_STRING;

// Only an argument equal to the whole option counts. The scan covers the raw argv, argv[0]
// included, so it works before CLI11 has parsed anything and after a parse has failed.
bool Given(int argc, char** argv, const char* option) {
    return std::find_if(argv, argv + argc, [&](const char* a) { return std::string(a) == option; }) != argv + argc;
}

// Builds the option table into o, parses, and dispatches to Search or Update. Every early end goes
// through report.Finish, so a failed run still writes its one report with a status. The image and
// the carried identity are loaded before parsing because the description and the --version text
// quote them.
int Run(int argc, char** argv, Report& report) {
    const FirmwareImage image = LoadFirmwareImage();
    const std::string carried = front_end::CarriedIdentity();
    cli::Options o;
    CLI::App app{"Finds KVZ-3170 access points (\"LuminaGate\") on the local segment and updates their firmware "
                 "to " + carried + " with the image built into this program. AN UPDATE ERASES EVERY SETTING OF "
                 "THE STATION.",
                 PROGRAM};
    // The digest is worked out only when asked for: it reads the whole image.
    app.set_version_flag("--version", [&image, &carried] {
        return std::string(PROGRAM) + " " + PROGRAM_VERSION + " (firmware " + carried + ")\nfirmware image: " +
               std::to_string(image.count) + " bytes, SHA-256 " + FIRMWARE_IMAGE_SHA256;
    });
    // Exactly one of search or update must be given; a bare invocation becomes a ParseError below,
    // and so ends with status 2.
    app.require_subcommand(1);
    // These numbers and the rule that the highest wins mirror exit_status in outcomes.h; a change
    // to one must be made in the other.
    app.footer(
        "Exit status: 0 success (updated, or current already); 1 unexpected failure; "
        "2 bad options or password; 3 no (such) station; "
        "4 the system refused the network; 5 the question was answered No; 6 fewer stations answered the search "
        "than --expect says (those that answered were still dealt with); 8 the station's lock could not be "
        "taken safely; 9 another run on this host is updating the station; 10 wrong password; 11 refused or not eligible; 12 busy updating; 13 unreachable; 14 upload "
        "failed; 15 not restarted; 16 restarted with another version; 17 accepted, restart not confirmed (the wait "
        "was interrupted); 130 interrupted (Ctrl-C, SIGTERM, SIGHUP). With several stations, the highest.");

    // Search and update write into the same Options fields (json, interfaceName, expect, quiet),
    // so which subcommand ran decides what they mean.
    CLI::App* search = app.add_subcommand("search", "Search once and list the stations the image fits");
    search->add_flag("--json", o.json, "Write the result as JSON on standard output");
    search->add_flag("--all-stations", o.allStations, "Also list every station that answered but is not listed, and why");
    search->add_option("--interface", o.interfaceName, "Search through this network interface only");
    // PositiveNumber rejects 0 and negative values, so --expect 0 is a usage error with status 2.
    // The same holds for --parallel, --uploads and --max-failures.
    search->add_option("--expect", o.expect, "How many stations should answer; fewer end with status 6")
        ->check(CLI::PositiveNumber);
    search->add_flag("--quiet", o.quiet, "No progress, status or table: only errors (and the JSON under --json)");

    CLI::App* update = app.add_subcommand(
        "update", "Search, then update the named stations or every listed one. The update erases every setting of "
                  "the station; a station that runs the carried version already is left alone (see --force)");
    // May be repeated; each value is appended to o.choose.stations.
    auto* station = update->add_option("--station", o.choose.stations,
                                       "A station: its IP address, hardware address or name (may be given again)");
    auto* stationsFile =
        update->add_option("--stations-file", o.stationsFile,
                           "Stations by IP or hardware address, one a line (# comments), as with --station")
            ->check(CLI::ExistingFile);
    auto* all = update->add_flag("--all", o.choose.all, "Every listed station of the segment");
    // --all cannot be combined with naming stations by either route, while --station and
    // --stations-file may be given together.
    station->excludes(all);
    stationsFile->excludes(all);
    update->add_option("--expect", o.expect,
                       "How many stations should answer the search (named ones do not end it early before as many "
                       "have); fewer end with status 6, the stations found still dealt with")
        ->check(CLI::PositiveNumber);
    auto* file = update->add_option("--password-file", o.password.passwordFile, "Read the password from this file's first line")
                     ->check(CLI::ExistingFile);
    auto* fromStdin = update->add_flag("--password-stdin", o.password.passwordStdin, "Read the password from standard input");
    auto* fromEnv = update->add_option("--password-env", o.password.passwordEnv, "Read the password from this environment variable");
    // The three password sources exclude one another pairwise; giving none at all still passes the
    // parse.
    file->excludes(fromStdin)->excludes(fromEnv);
    fromStdin->excludes(fromEnv);
    update->add_flag("--yes", o.yes, "Answer Yes to the question before the updates (it says the settings are erased)");
    update->add_flag("--check", o.choose.check, "Search and report what would be done; send nothing beyond the search");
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
        // CLI11 raises --help, --help-all and --version as exceptions derived from ParseError.
        // They must be caught before the ParseError handler, or help would be reported as a usage
        // error. app.exit prints the text and returns its code without any report being finished.
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        // A parse failure still needs a command name for the report. If update was not seen (no
        // subcommand at all included), the run is reported as a search. --check is looked for in
        // the raw arguments because the parse stopped partway.
        report.command = !*update ? "search" : Given(argc, argv, "--check") ? "check" : "update";
        return report.Finish(exit_status::USAGE, std::string(e.what()) + " (see --help)");
    }
    // Set before any Finish below, so every ending names its command.
    report.command = *search ? "search" : "update";

    // if_nametoindex gives 0 for an interface that does not exist, so a mistyped name ends here
    // with status 2, before any network use.
    if (!o.interfaceName.empty() && if_nametoindex(o.interfaceName.c_str()) == 0)
        return report.Finish(exit_status::USAGE, "no network interface " + o.interfaceName);
    if (image.count == 0) return report.Finish(exit_status::UNEXPECTED, "the built-in firmware image is missing");
    // Both happen only after every usage check has passed, so an early return leaves the default
    // signal handling in place.
    posix_host::UseInterface(o.interfaceName);
    cli::InstallInterruptHandling();
    if (*search) return cli::Search(o, image, report);
    return cli::Update(o, image, report);
}

}  // namespace

// Whatever ends the run, --json gets its one report: an exception that nothing else
// caught ends it with status 1 and says what it was.
int main(int argc, char** argv) {
    // Takes the character type from the environment before anything reads the terminal's character
    // set or converts text for it.
    std::setlocale(LC_CTYPE, "");
    // A closed reader of the output, such as a pipe into head, makes writes fail with EPIPE
    // instead of killing the process, so the run still ends with its own status and report.
    signal(SIGPIPE, SIG_IGN);
    Report report;
    // Decided from the raw arguments before parsing, so a parse error or an uncaught exception is
    // still reported as JSON when --json appears anywhere.
    report.asJson = Given(argc, argv, "--json");
    try {
        return Run(argc, argv, report);
    } catch (const std::exception& e) {
        return report.Finish(exit_status::UNEXPECTED, std::string("unexpected error: ") + e.what());
    } catch (...) {
        return report.Finish(exit_status::UNEXPECTED, "unexpected error");
    }
}
