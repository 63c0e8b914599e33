// upload-floor: the least a Win32 program can do to upload the firmware image the way
// the utility does, as the benchmark's floor. It shows the utility's own dialog (the
// same template, manifest and embedded image, linked from the same resources) and
// uploads over Winsock 1.1 with WSAAsyncSelect, doing per notification exactly what the
// utility's design does: renew FD_WRITE|FD_CLOSE, send one chunk of at most 1 KiB,
// restart the 10 s watchdog. It never touches the progress bar, so the difference to
// the utility is what the utility's own work costs.
//
//   upload-floor.exe ADDRESS    uploads to ADDRESS:22359, then closes the dialog
// Exit status: 0 uploaded, 1 connection failed or closed, 2 watchdog, 3 usage or set-up.
#include <winsock.h>
#include <windows.h>
#include <commctrl.h>

#include <cstdlib>

#include "procedures/upload.h"
#include "protocol/datagram.h"
#include "resource.h"

namespace {

constexpr UINT WM_UPLOAD_SOCKET = WM_APP + 2;
// Shutdown of the sending direction (SD_SEND, not declared by winsock.h).
constexpr int SHUTDOWN_SENDING = 1;

constexpr INT_PTR EXIT_UPLOADED = 0;
constexpr INT_PTR EXIT_CONNECTION = 1;
constexpr INT_PTR EXIT_WATCHDOG = 2;
constexpr int EXIT_SETUP = 3;

struct Upload {
    unsigned long station = 0;  // network order
    SOCKET socket = INVALID_SOCKET;
    const char* next = nullptr;
    DWORD remaining = 0;
};
Upload transfer;

void Finish(HWND dialog, INT_PTR status) {
    KillTimer(dialog, WATCHDOG_TIMER_ID);
    if (transfer.socket != INVALID_SOCKET) {
        if (status == EXIT_UPLOADED) shutdown(transfer.socket, SHUTDOWN_SENDING);
        closesocket(transfer.socket);
        transfer.socket = INVALID_SOCKET;
    }
    EndDialog(dialog, status);
}

bool StartConnecting(HWND dialog) {
    transfer.socket = socket(AF_INET, SOCK_STREAM, 0);
    if (transfer.socket == INVALID_SOCKET) return false;
    WSAAsyncSelect(transfer.socket, dialog, WM_UPLOAD_SOCKET, FD_CONNECT | FD_CLOSE);
    sockaddr_in peer = {};
    peer.sin_family = AF_INET;
    peer.sin_addr.s_addr = transfer.station;
    peer.sin_port = htons(STATION_PORT);
    if (connect(transfer.socket, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == SOCKET_ERROR &&
        WSAGetLastError() != WSAEWOULDBLOCK)
        return false;
    SetTimer(dialog, WATCHDOG_TIMER_ID, CONNECT_WATCHDOG_MS, nullptr);
    return true;
}

// The utility's work for one connect or write-ready notification, less the progress bar.
void OnUploadSocket(HWND dialog, WPARAM wParam, LPARAM lParam) {
    if (static_cast<SOCKET>(wParam) != transfer.socket) return;
    const WORD event = WSAGETSELECTEVENT(lParam);
    if (WSAGETSELECTERROR(lParam) != 0 || event == FD_CLOSE) {
        Finish(dialog, EXIT_CONNECTION);
        return;
    }
    if (event != FD_CONNECT && event != FD_WRITE) return;
    if (transfer.remaining == 0) {
        Finish(dialog, EXIT_UPLOADED);
        return;
    }
    const int length = transfer.remaining < CHUNK_SIZE ? static_cast<int>(transfer.remaining) : CHUNK_SIZE;
    WSAAsyncSelect(transfer.socket, dialog, WM_UPLOAD_SOCKET, FD_WRITE | FD_CLOSE);
    const int accepted = send(transfer.socket, transfer.next, length, 0);
    if (accepted <= 0) return;  // the same bytes go again at the next notification
    transfer.next += accepted;
    transfer.remaining -= static_cast<DWORD>(accepted);
    SetTimer(dialog, WATCHDOG_TIMER_ID, CHUNK_WATCHDOG_MS, nullptr);
}

INT_PTR CALLBACK FloorDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG:
        if (!StartConnecting(dialog)) Finish(dialog, EXIT_CONNECTION);
        return TRUE;
    case WM_UPLOAD_SOCKET:
        OnUploadSocket(dialog, wParam, lParam);
        return TRUE;
    case WM_TIMER:
        if (wParam == WATCHDOG_TIMER_ID) Finish(dialog, EXIT_WATCHDOG);
        return TRUE;
    case WM_COMMAND:
        if (LOWORD(wParam) == IDC_EXIT_BUTTON) Finish(dialog, EXIT_CONNECTION);
        return TRUE;
    default:
        return FALSE;
    }
}

bool LoadImage() {
    const HMODULE module = GetModuleHandleA(nullptr);
    const HRSRC resource = FindResourceA(module, MAKEINTRESOURCEA(IDR_FIRMWARE), RT_FIRMBIN_NAME);
    if (resource == nullptr) return false;
    const HGLOBAL loaded = LoadResource(module, resource);
    if (loaded == nullptr) return false;
    transfer.next = static_cast<const char*>(LockResource(loaded));
    transfer.remaining = SizeofResource(module, resource);
    return transfer.next != nullptr && transfer.remaining != 0;
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR commandLine, int) {
    transfer.station = inet_addr(commandLine);
    if (transfer.station == INADDR_NONE || transfer.station == 0 || !LoadImage()) return EXIT_SETUP;
    WSADATA data;
    if (WSAStartup(MAKEWORD(1, 1), &data) != 0) return EXIT_SETUP;
    InitCommonControls();
    const INT_PTR status = DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_MAIN_DIALOG), nullptr, FloorDialogProc, 0);
    WSACleanup();
    return status < 0 ? EXIT_SETUP : static_cast<int>(status);
}
