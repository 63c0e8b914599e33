// The main dialog's procedure: a flat dispatch that hands each message to the one core
// entry point for it (dialog/main_dialog.h), with the core object the dialog owns (kept in
// its DWLP_USER slot from WM_INITDIALOG to WM_DESTROY). Socket notifications arrive as
// the messages that the socket services asked WSAAsyncSelect for. Needs USER32.
#include <windows.h>

#include <new>

#include "dialog/main_dialog.h"
#include "hosts/win32/win32_host.h"

namespace {

Core* CoreOf(HWND dialog) { return reinterpret_cast<Core*>(GetWindowLongPtrW(dialog, DWLP_USER)); }

// Makes the dialog's core from the image the host passed, then centres, opens the
// endpoint and starts the first search; the focus is set already.
INT_PTR OnInitDialog(HWND dialog, LPARAM lParam) {
    const FirmwareImage image = *reinterpret_cast<const FirmwareImage*>(lParam);
    Core* core = new (std::nothrow) Core(dialog, image);
    if (core == nullptr) {
        EndDialog(dialog, 0);
        return FALSE;
    }
    SetWindowLongPtrW(dialog, DWLP_USER, reinterpret_cast<LONG_PTR>(core));
    MainDialogInit(*core);
    return FALSE;
}

// Closes the endpoint, frees the stations, and the core goes with the dialog.
INT_PTR OnDestroy(HWND dialog) {
    Core* core = CoreOf(dialog);
    if (core == nullptr) return TRUE;
    MainDialogDestroy(*core);
    SetWindowLongPtrW(dialog, DWLP_USER, 0);
    delete core;
    return TRUE;
}

// A control's command; the notification code is of no interest.
INT_PTR OnCommand(Core& core, WPARAM wParam) {
    MainDialogCommand(core, LOWORD(wParam));
    return TRUE;
}

// The exchange tick or the upload watchdog, told apart by the core.
INT_PTR OnTimer(Core& core, WPARAM timerId) {
    MainDialogTimer(core, static_cast<unsigned>(timerId));
    return TRUE;
}

// A datagram is waiting on the station socket.
INT_PTR OnStationDatagram(Core& core) {
    MainDialogDatagram(core);
    return TRUE;
}

// Connect, write-ready or close of the upload connection; the core splits event and error.
// The socket travels along so that a notification posted before its socket was closed
// is not taken for one of the current connection.
INT_PTR OnUploadSocket(Core& core, WPARAM wParam, LPARAM lParam) {
    MainDialogUploadSocket(core, static_cast<SocketHandle>(wParam), static_cast<std::uint32_t>(lParam));
    return TRUE;
}

}  // namespace

INT_PTR CALLBACK MainDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) return OnInitDialog(dialog, lParam);
    if (message == WM_DESTROY) return OnDestroy(dialog);
    // Messages before WM_INITDIALOG (WM_SETFONT) find no core yet.
    Core* core = CoreOf(dialog);
    if (core == nullptr) return FALSE;
    switch (message) {
    case WM_COMMAND:
        return OnCommand(*core, wParam);
    case WM_TIMER:
        return OnTimer(*core, wParam);
    case WM_STATION_DATAGRAM:
        return OnStationDatagram(*core);
    case WM_UPLOAD_SOCKET:
        return OnUploadSocket(*core, wParam, lParam);
    default:
        return FALSE;
    }
}
