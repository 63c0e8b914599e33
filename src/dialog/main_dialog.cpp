// The main dialog's start, end and commands, and the routing of timer and socket
// events to the procedures. The host's dialog procedure only forwards messages here.
#include "dialog/main_dialog.h"

#include <cstring>

#include "procedures/decision.h"
#include "procedures/preparation.h"
#include "procedures/search.h"
#include "protocol/scramble.h"

namespace {

constexpr int PASSWORD_CHARACTERS = 8;
constexpr int TYPED_PASSWORD_BUFFER = 64;

StationRecord* SelectedStation(Core& core) { return StationOnLine(core, SelectedListLine(core.dialog)); }

int Octet(std::uint32_t address, int index) { return static_cast<int>((address >> (24 - 8 * index)) & 0xFF); }

// Text 31, or 34 with the module text; the name slot shows the identity.
void ShowSelectionDetails(Core& core) {
    StationRecord* station = SelectedStation(core);
    if (!station) return;
    char format[STATUS_BUFFER];
    char text[STATUS_BUFFER];
    const std::uint32_t ip = station->ipAddress;
    if (station->moduleText[0] != '\0') {
        // What shows is cut at a whole character within 255 bytes, as every other text.
        char moduleText[MODULE_TEXT_SIZE];
        CopyTextCut(moduleText, MODULE_TEXT_SIZE, ModuleTextOf(*station).text);
        LoadText(TEXT_DETAILS_WITH_MODULE, format, STATUS_BUFFER);
        FormatText(text, STATUS_BUFFER, format, station->identity, Octet(ip, 0), Octet(ip, 1), Octet(ip, 2),
                   Octet(ip, 3), moduleText);
    } else {
        LoadText(TEXT_DETAILS, format, STATUS_BUFFER);
        FormatText(text, STATUS_BUFFER, format, station->identity, Octet(ip, 0), Octet(ip, 1), Octet(ip, 2),
                   Octet(ip, 3));
    }
    SetControlText(core.dialog, StatusPane, text);
}

// The password as typed, at most 8 bytes of whole characters, zero-filled.
void StorePassword(Core& core, StationRecord* station) {
    char typed[TYPED_PASSWORD_BUFFER] = {};
    ReadPasswordText(core.dialog, typed, TYPED_PASSWORD_BUFFER);
    for (char& c : station->password) c = '\0';
    CopyTextCut(station->password, PASSWORD_SIZE, typed);
    WipeSecret(typed, sizeof typed);
}

TextId QuestionFor(const CatalogueEntry& entry) {
    switch (KindClass(entry.kind)) {
        case KIND_ISDN_MODULE:
            return TEXT_CONFIRM_ISDN_MODULE;
        case KIND_MODEM_MODULE:
            return TEXT_CONFIRM_MODEM_MODULE;
        default:
            return TEXT_CONFIRM_MAIN;
    }
}

void ConfirmAndStartUpdate(Core& core) {
    StationRecord* station = SelectedStation(core);
    if (!station) return;
    core.update = UpdateRecord();
    core.update.stationId = station->stationId;
    const UpdateDecision decision = DecideUpdate(core.catalogue, *station, STAGE_QUESTION);
    if (decision.refusal == OUTCOME_BUSY) {
        EndUpdateShowing(core, OUTCOME_BUSY, TEXT_STATION_UPDATING);
        return;
    }
    StorePassword(core, station);
    if (decision.refusal == OUTCOME_NOT_ELIGIBLE) {
        core.update.reason = decision.reason;
        EndUpdateShowing(core, OUTCOME_NOT_ELIGIBLE, TEXT_FIRMWARE_NOT_USABLE);
        return;
    }
    const CatalogueEntry& entry = core.catalogue[MatchCatalogue(core.catalogue, station->identity, station->modelCode)];
    char format[STATUS_BUFFER];
    char question[STATUS_BUFFER];
    LoadText(QuestionFor(entry), format, STATUS_BUFFER);
    FormatText(question, STATUS_BUFFER, format, entry.versionLabel);
    if (!AskYesNo(core.dialog, question, core.view.appCaption)) {
        EndUpdateSilently(core, OUTCOME_DECLINED);
        return;
    }
    ClearListSelection(core.dialog);
    StartPreparation(core, station);
}

void SearchOrCancel(Core& core) {
    if (core.exchange.busy) {
        CancelExchange(core);
    } else if (core.upload.updateState == US_IDLE) {
        RemoveAllStations(core.stations);
        StartSearch(core);
    } else if (core.upload.updateState != US_USER_ABORT) {
        AbortUploadByUser(core);
    }
}

// The system delivers a timer only when no other message waits, so a steady flood of
// datagram notifications would hold the exchange's tick and the upload's watchdog back
// for as long as it lasts: a search or a stalled upload would never end. A notification
// that finds a timer due delivers it in its place; the timer's own message, if it comes
// right after, then finds nothing to do.
void DeliverDueTimers(Core& core) {
    const std::uint32_t now = MillisecondClock();
    if (core.exchange.tickTimer != 0 && now - core.exchange.lastTickAt >= TICK_MS) {
        ExchangeTick(core);
    } else if (core.upload.watchdogTimer != 0 && now - core.upload.watchdogSetAt >= core.upload.watchdogMs) {
        UploadWatchdog(core);
    }
}

}  // namespace

StationRecord* StationOnLine(Core& core, int line) {
    if (line < 0) return nullptr;
    for (StationRecord* s = FirstStation(core.stations); s; s = s->next)
        if (s->listIndex == line) return s;
    return nullptr;
}

bool MainDialogIdle(const Core& core) { return !SomethingRuns(core); }

void MainDialogInit(Core& core) {
    CenterDialogOnOwner(core.dialog);
    core.upload.updateState = US_IDLE;
    OpenEndpoint(core.endpoint);
    StartSearch(core);
    LimitPasswordLength(core.dialog, PASSWORD_CHARACTERS);
    FocusControl(core.dialog, SearchButton);
}

void MainDialogInitWithStation(Core& core, const StationRecord& found) {
    core.upload.updateState = US_IDLE;
    OpenEndpoint(core.endpoint);
    StationRecord* station = AppendStation(core.stations);
    if (station) {
        *station = found;
        station->next = nullptr;
        station->heardInExchange = 0;
        ClearListLines(core.dialog);
        station->listIndex = AppendListLine(core.dialog, station->productName);
    }
    SetControlsEnabled(core.view, true);
    LimitPasswordLength(core.dialog, PASSWORD_CHARACTERS);
}

void MainDialogDestroy(Core& core) {
    CloseUploadChannel(core.uploadChannel);
    CloseEndpoint(core.endpoint, core.replies);
    RemoveAllStations(core.stations);
}

void MainDialogCommand(Core& core, int controlId) {
    switch (controlId) {
        case StationListBox:
            ShowSelectionDetails(core);
            break;
        case ExecuteButton:
            // Disabled while something runs; Enter or a stray click must not start
            // a second procedure either.
            if (!SomethingRuns(core)) ConfirmAndStartUpdate(core);
            break;
        case SearchButton:
            SearchOrCancel(core);
            break;
        case ExitButton:
            // Escape and the close box reach here too: never end mid-update.
            if (!SomethingRuns(core)) EndDialogWindow(core.dialog, 0);
            break;
        default:
            break;
    }
}

void MainDialogTimer(Core& core, unsigned timerId) {
    // A tick that a datagram notification delivered in its place a moment ago is not
    // delivered twice.
    const bool tickedJustNow = MillisecondClock() - core.exchange.lastTickAt < TICK_MS / 2;
    if (timerId == core.exchange.tickTimer && !tickedJustNow) ExchangeTick(core);
    if (timerId == core.upload.watchdogTimer) UploadWatchdog(core);
}

void MainDialogDatagram(Core& core) {
    DispatchArrival(core);
    DeliverDueTimers(core);
}

void MainDialogUploadSocket(Core& core, SocketHandle socket, std::uint32_t lParam) {
    UploadSocketEvent(core, socket, lParam);
}
