// The command-line program's use of the dialog: the loop delivers every event to the
// core's entry points, and this file acts as the person in front of the dialog. Needs
// the POSIX host (loop, sockets, texts), POSIX signals and /dev/tty for questions.
#include "cli/session.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>

#include "procedures/firmware_image.h"
#include "cli/console_dialog.h"
#include "platform/posix/event_loop.h"
#include "platform/posix/posix_host.h"
#include "platform/posix/terminal_text.h"
#include "registry/station_list.h"
#include "ui/core_state.h"
#include "view/display.h"
#include "dialog/main_dialog.h"

namespace cli {

namespace {

using posix_host::HostLoop;

int interruptPipe[2] = {-1, -1};
std::atomic<int> interruptsSeen{0};
bool interruptHandled = false;  // the first one took the cancel route

// Records of stations freed while a search lists, by station id (the latest wins).
bool collectingRemovals = false;
std::map<StationId, StationRecord> removedDuringSearch;

void OnSignal(int) {
    interruptsSeen.fetch_add(1);
    const char byte = 1;
    const int saved = errno;
    if (write(interruptPipe[1], &byte, 1) < 0) {
        // Full pipe: the count is what matters.
    }
    errno = saved;
}

bool SomethingRuns() { return !console::Enabled(ExecuteButton); }

void OnInterruptPipe() {
    char scratch[64];
    while (read(interruptPipe[0], scratch, sizeof scratch) > 0) {
    }
    if (interruptsSeen.load() >= 2) {
        HostLoop().CloseAllSockets();
        console::EndProgressLine();
        std::fprintf(stderr, "kvz3170-update: interrupted\n");
        _exit(exit_status::INTERRUPTED);
    }
    if (interruptHandled) return;
    interruptHandled = true;
    // The dialog's cancel: the search button stops a search, a preparation or the
    // polling, and aborts an upload (which then asks the station for the result).
    if (SomethingRuns()) console::Press(SearchButton);
}

void ObserveRemoval(const StationRecord* station) {
    if (collectingRemovals) removedDuringSearch[station->stationId] = *station;
}

// Runs the loop until the dialog is idle again (execute enabled) after a command.
bool WaitUntilIdle() { return HostLoop().RunUntil([] { return !SomethingRuns(); }); }

StationView ViewOf(const StationRecord& s) {
    StationView view;
    view.line = s.listIndex;
    view.id = s.stationId;
    view.name = Utf8(std::string(s.productName, strnlen(s.productName, PRODUCT_NAME_SIZE)));
    view.identity = Utf8(std::string(s.identity, strnlen(s.identity, IDENTITY_SIZE)));
    view.moduleText = Utf8(std::string(s.moduleText, strnlen(s.moduleText, MODULE_TEXT_SIZE)));
    view.ip = DottedAddress(s.ipAddress);
    view.mac = HardwareAddress(s.stationId);
    view.model = s.modelCode;
    return view;
}

std::string JoinedLines(const std::string& cp932) {
    std::string text = Utf8(cp932);
    std::string out;
    for (char c : text)
        if (c != '\r') out += c;
    return out;
}

// The question on the controlling terminal; false for No, for no terminal, or when
// the user interrupts.
bool AskOnTerminal() {
    const int tty = open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (tty < 0) {
        std::fprintf(stderr, "kvz3170-update: no terminal to answer the question on; use --yes\n");
        return false;
    }
    const char prompt[] = "[y/N] ";
    if (write(tty, prompt, sizeof prompt - 1) < 0) {
    }
    std::string line;
    char c = 0;
    while (read(tty, &c, 1) == 1 && c != '\n') line += c;
    close(tty);
    if (interruptsSeen.load() > 0) return false;
    return line == "y" || line == "Y" || line == "yes" || line == "YES" || line == "Yes";
}

}  // namespace

std::string Utf8(const std::string& cp932) { return posix_host::Cp932ToUtf8(cp932); }

std::string DottedAddress(std::uint32_t a) {
    return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 0xFF) + "." + std::to_string((a >> 8) & 0xFF) +
           "." + std::to_string(a & 0xFF);
}

std::string HardwareAddress(const StationId& id) {
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", id[0], id[1], id[2], id[3], id[4], id[5]);
    return text;
}

void InstallInterruptHandling() {
    if (pipe(interruptPipe) != 0) return;
    for (int fd : interruptPipe) {
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a question being read ends with EINTR
    // A terminal closing (SIGHUP) or a service manager stopping the program (SIGTERM)
    // is a request to stop like Ctrl-C: an upload under way still learns its result.
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) sigaction(signalNumber, &action, nullptr);
    HostLoop().WatchInput(interruptPipe[0], OnInterruptPipe);
}

bool Interrupted() { return interruptsSeen.load() > 0; }

int StartDialog(const std::string& interfaceName) {
    posix_host::UseInterface(interfaceName);
    const Window dialog = console::TheDialog();
    HostLoop().SetSink(dialog, {[dialog](unsigned id) { MainDialogTimer(dialog, id); },
                                [dialog] { MainDialogDatagram(dialog); },
                                [dialog](SocketHandle s, std::uint32_t l) { MainDialogUploadSocket(dialog, s, l); }});
    ObserveStationRemovals(ObserveRemoval);
    LoadAppCaption();

    collectingRemovals = true;
    MainDialogInit(dialog);
    if (!posix_host::NetworkProblem().empty()) {
        console::EndProgressLine();
        std::fprintf(stderr, "kvz3170-update: %s%s\n", posix_host::NetworkProblem().c_str(),
                     posix_host::NetworkProblemIsPermission() ? " (broadcasting and binding to an interface need the "
                                                                "right to, e.g. root or CAP_NET_RAW)"
                                                              : "");
        MainDialogDestroy(dialog);
        return exit_status::NETWORK_REFUSED;
    }
    const bool idle = WaitUntilIdle();
    collectingRemovals = false;
    console::EndProgressLine();
    if (!idle) return exit_status::UNEXPECTED;
    if (!posix_host::NetworkProblem().empty()) {
        std::fprintf(stderr, "kvz3170-update: %s\n", posix_host::NetworkProblem().c_str());
        return exit_status::NETWORK_REFUSED;
    }
    return Interrupted() ? exit_status::INTERRUPTED : 0;
}

std::vector<StationView> ListedStations() {
    std::vector<StationView> listed;
    const int lines = static_cast<int>(console::ListLines().size());
    for (const StationRecord* s = FirstStation(); s; s = s->next)
        if (s->listIndex >= 0 && s->listIndex < lines) listed.push_back(ViewOf(*s));
    std::sort(listed.begin(), listed.end(), [](const auto& a, const auto& b) { return a.line < b.line; });
    return listed;
}

std::vector<NotListedView> NotListedStations() {
    std::vector<NotListedView> out;
    for (const auto& [id, record] : removedDuringSearch) {
        if (FindStation(id)) continue;  // answered again and listed after all
        NotListedView view{ViewOf(record), WhyNotListed(record)};
        view.station.line = -1;
        out.push_back(view);
    }
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.station.ip < b.station.ip; });
    return out;
}

std::string CurrentStatus() { return JoinedLines(console::Text(StatusPane)); }

UpdateResult UpdateStation(const StationView& station, const std::string& passwordCp932, Answer answer) {
    UpdateResult result;
    result.station = station;
    const auto started = std::chrono::steady_clock::now();
    const std::size_t historyBefore = console::StatusHistory().size();

    bool asked = false;
    bool yes = false;
    const StationRecord* record = FindStation(station.id);
    if (!record || !console::Select(record->listIndex)) {
        result.outcome = Outcome::Unreachable;
        result.finalText = "the station is no longer in the list";
        return result;
    }
    console::TypePassword(passwordCp932);
    console::SetAnswer([&](const std::string&) {
        asked = true;
        if (answer == Answer::Yes) {
            std::fprintf(console::Out(), "  -> yes (--yes)\n");
            std::fflush(console::Out());
            yes = true;
        } else {
            yes = AskOnTerminal();
        }
        return yes;
    });
    console::Press(ExecuteButton);
    if (asked && yes) WaitUntilIdle();
    console::EndProgressLine();

    const std::string finalText = console::Text(StatusPane);
    bool uploadStarted = false;
    const auto& history = console::StatusHistory();
    for (std::size_t i = historyBefore; i < history.size(); ++i) uploadStarted = uploadStarted || ShowsText(history[i], TEXT_UPLOADING);
    if (Interrupted())
        result.outcome = Outcome::Interrupted;
    else if (asked && !yes)
        result.outcome = Outcome::Declined;
    else
        result.outcome = ClassifyFinalStatus(finalText, uploadStarted);
    result.finalText = JoinedLines(finalText);
    result.finalTextCp932 = finalText;
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return result;
}

void EndDialog() {
    MainDialogDestroy(console::TheDialog());
    HostLoop().CloseAllSockets();
}

}  // namespace cli
