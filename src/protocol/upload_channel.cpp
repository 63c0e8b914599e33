// Upload channel: connect, one chunk per write-ready notification, shut, close.
#include "protocol/upload_channel.h"

#include "protocol/datagram.h"

int OpenUploadChannel(UploadChannel& channel, std::uint32_t ipAddress, Window window) {
    channel.socket = CreateStreamSocket();
    if (channel.socket == NO_SOCKET) return 0;
    SelectStreamEvents(channel.socket, window, NOTIFY_CONNECT | NOTIFY_CLOSE);
    return ConnectStream(channel.socket, ipAddress, STATION_PORT);
}

int SendUploadChunk(UploadChannel& channel, const std::uint8_t* data, int length, Window window) {
    // Renewing the write subscription makes the system report write readiness
    // again as soon as the connection can take more.
    SelectStreamEvents(channel.socket, window, NOTIFY_WRITE | NOTIFY_CLOSE);
    return SendStream(channel.socket, data, length);
}

void FinishUploadSending(UploadChannel& channel) { ShutdownStreamSending(channel.socket); }

void CloseUploadChannel(UploadChannel& channel) {
    if (channel.socket != NO_SOCKET) CloseSocketHandle(channel.socket);
    channel.socket = NO_SOCKET;
}

void StopUploadNotifications(UploadChannel& channel, Window window) {
    if (channel.socket != NO_SOCKET) SelectStreamEvents(channel.socket, window, 0);
}
