// The TCP connection that carries the image to the station. It never waits: its
// progress arrives as WM_UPLOAD_SOCKET notifications to the dialog.
#pragma once

#include <cstdint>

#include "seam/platform.h"

struct UploadChannel {
    SocketHandle socket = NO_SOCKET;  // NO_SOCKET while there is no connection
};

// 0 when no socket could be made; otherwise the connect call's immediate result.
int OpenUploadChannel(UploadChannel& channel, std::uint32_t ipAddress, Window window);
// Bytes the system accepted, or -1 when it accepted none.
int SendUploadChunk(UploadChannel& channel, const std::uint8_t* data, int length, Window window);
void FinishUploadSending(UploadChannel& channel);
void CloseUploadChannel(UploadChannel& channel);
// Stops every notification of the connection without closing it.
void StopUploadNotifications(UploadChannel& channel, Window window);
