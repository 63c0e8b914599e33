// The main dialog's start, end and commands, and the routing of timer and socket
// events to the procedures. The host's dialog procedure only forwards messages here.
#include "ui/main_dialog.h"

#include <cstring>

#include "procedures/exchange.h"
#include "procedures/preparation.h"
#include "procedures/search.h"
#include "procedures/upload.h"
#include "protocol/endpoint.h"
#include "protocol/upload_channel.h"
#include "registry/catalogue.h"
#include "ui/core_state.h"
#include "ui/display.h"

namespace {

constexpr int PASSWORD_CHARACTERS = 8;
constexpr int TYPED_PASSWORD_BUFFER = 64;

bool SomethingRuns() { return exchange.busy || upload.updateState != US_IDLE; }

StationRecord* SelectedStation(Window dialog) {
    const int line = SelectedListLine(dialog);
    if (line < 0) return nullptr;
    for (StationRecord* s = FirstStation(); s; s = s->next)
        if (s->listIndex == line) return s;
    return nullptr;
}

int Octet(std::uint32_t address, int index) { return static_cast<int>((address >> (24 - 8 * index)) & 0xFF); }

// Text 31, or 34 with the module text; the name slot shows the identity.
void ShowSelectionDetails(Window dialog) {
    StationRecord* station = SelectedStation(dialog);
    if (!station) return;
    char format[STATUS_BUFFER];
    char text[STATUS_BUFFER];
    const std::uint32_t ip = station->ipAddress;
    if (station->moduleText[0] != '\0') {
        // The stored text may fill its field unterminated; what shows is cut at a whole
        // character within 255 bytes, as every other text.
        char whole[MODULE_TEXT_SIZE + 1] = {};
        std::memcpy(whole, station->moduleText, MODULE_TEXT_SIZE);
        char moduleText[MODULE_TEXT_SIZE];
        CopyTextCut(moduleText, MODULE_TEXT_SIZE, whole);
        LoadText(34, format, STATUS_BUFFER);
        FormatText(text, STATUS_BUFFER, format, station->identity, Octet(ip, 0), Octet(ip, 1), Octet(ip, 2),
                   Octet(ip, 3), moduleText);
    } else {
        LoadText(31, format, STATUS_BUFFER);
        FormatText(text, STATUS_BUFFER, format, station->identity, Octet(ip, 0), Octet(ip, 1), Octet(ip, 2),
                   Octet(ip, 3));
    }
    SetControlText(dialog, StatusPane, text);
}

// The password as typed, at most 8 bytes of whole characters, zero-filled.
void StorePassword(Window dialog, StationRecord* station) {
    char typed[TYPED_PASSWORD_BUFFER] = {};
    ReadPasswordText(dialog, typed, TYPED_PASSWORD_BUFFER);
    for (char& c : station->password) c = '\0';
    CopyTextCut(station->password, PASSWORD_SIZE, typed);
}

TextId QuestionFor(const CatalogueEntry& entry) {
    switch (entry.kind & 0xFFFF0000u) {
        case 0x10000:
            return 35;
        case 0x20000:
            return 36;
        default:
            return 30;
    }
}

void ConfirmAndStartUpdate(Window dialog) {
    StationRecord* station = SelectedStation(dialog);
    if (!station) return;
    if (station->flags & SF_UPDATING) {
        ShowStatus(dialog, 20);
        return;
    }
    StorePassword(dialog, station);
    const int index = MatchCatalogue(station->identity, station->modelCode);
    if (index == -1) {
        ShowStatus(dialog, 33);
        return;
    }
    const CatalogueEntry& entry = FirmwareCatalogue[index];
    char format[STATUS_BUFFER];
    char question[STATUS_BUFFER];
    LoadText(QuestionFor(entry), format, STATUS_BUFFER);
    FormatText(question, STATUS_BUFFER, format, entry.versionLabel);
    if (!AskYesNo(dialog, question, AppCaption)) return;
    ClearListSelection(dialog);
    StartPreparation(dialog, station);
}

void SearchOrCancel(Window dialog) {
    if (exchange.busy) {
        CancelExchange(dialog);
    } else if (upload.updateState == US_IDLE) {
        RemoveAllStations();
        StartSearch(dialog);
    } else if (upload.updateState != US_USER_ABORT) {
        AbortUploadByUser(dialog);
    }
}

}  // namespace

void MainDialogInit(Window dialog) {
    CenterDialogOnOwner(dialog);
    WatchStationRemovals();
    upload.updateState = US_IDLE;
    OpenEndpoint();
    StartSearch(dialog);
    LimitPasswordLength(dialog, PASSWORD_CHARACTERS);
    FocusControl(dialog, SearchButton);
}

void MainDialogDestroy(Window) {
    CloseUploadChannel();
    CloseEndpoint();
    RemoveAllStations();
}

void MainDialogCommand(Window dialog, int controlId) {
    switch (controlId) {
        case StationListBox:
            ShowSelectionDetails(dialog);
            break;
        case ExecuteButton:
            // Disabled while something runs; Enter or a stray click must not start
            // a second procedure either.
            if (!SomethingRuns()) ConfirmAndStartUpdate(dialog);
            break;
        case SearchButton:
            SearchOrCancel(dialog);
            break;
        case ExitButton:
            // Escape and the close box reach here too: never end mid-update.
            if (!SomethingRuns()) EndDialogWindow(dialog, 0);
            break;
        default:
            break;
    }
}

void MainDialogTimer(Window dialog, unsigned timerId) {
    // A tick that a datagram notification delivered in its place a moment ago is not
    // delivered twice.
    const bool tickedJustNow = MillisecondClock() - exchange.lastTickAt < TICK_MS / 2;
    if (timerId == exchange.tickTimer && !tickedJustNow) ExchangeTick(dialog);
    if (timerId == upload.watchdogTimer) UploadWatchdog(dialog);
}

// The system delivers a timer only when no other message waits, so a steady flood of
// datagram notifications would hold the exchange's tick and the upload's watchdog back
// for as long as it lasts: a search or a stalled upload would never end. A notification
// that finds a timer due delivers it in its place; the timer's own message, if it comes
// right after, then finds nothing to do.
static void DeliverDueTimers(Window dialog) {
    const std::uint32_t now = MillisecondClock();
    if (exchange.tickTimer != 0 && now - exchange.lastTickAt >= TICK_MS) {
        ExchangeTick(dialog);
    } else if (upload.watchdogTimer != 0 && now - upload.watchdogSetAt >= upload.watchdogMs) {
        UploadWatchdog(dialog);
    }
}

void MainDialogDatagram(Window dialog) {
    DispatchArrival(dialog);
    DeliverDueTimers(dialog);
}

void MainDialogUploadSocket(Window dialog, SocketHandle socket, std::uint32_t lParam) {
    UploadSocketEvent(dialog, socket, lParam);
}
