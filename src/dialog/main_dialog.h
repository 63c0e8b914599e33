// The main dialog's behaviour, independent of the windowing system: the host's dialog
// procedure calls one of these per message, with the core object it keeps for that
// dialog (created with the dialog, destroyed after MainDialogDestroy), and does nothing else.
#pragma once

#include <cstdint>

#include "seam/platform.h"
#include "procedures/core.h"

// WM_INITDIALOG: centre, open the endpoint, start the first search. The host then
// reports that the focus has been set (returns FALSE).
void MainDialogInit(Core& core);
// For a front end that found the station with another dialog: opens the endpoint and
// lists that one station (line 0) without a search, so the update goes as after a search.
void MainDialogInitWithStation(Core& core, const StationRecord& station);
// WM_DESTROY: close the endpoint and free the stations.
void MainDialogDestroy(Core& core);
// WM_COMMAND with the control id (low 16 bits of the first parameter).
void MainDialogCommand(Core& core, int controlId);
// WM_TIMER with the timer's identifier.
void MainDialogTimer(Core& core, unsigned timerId);
// WM_STATION_DATAGRAM: read readiness of the datagram socket.
void MainDialogDatagram(Core& core);
// WM_UPLOAD_SOCKET with the socket it names (first parameter) and its second
// parameter (event low 16 bits, error high 16).
void MainDialogUploadSocket(Core& core, SocketHandle socket, std::uint32_t lParam);

// What a front end may ask between two messages.
// No search, update or polling runs: the dialog waits for the user.
bool MainDialogIdle(const Core& core);
// The station shown on a list line; nullptr when the line shows none.
StationRecord* StationOnLine(Core& core, int line);
