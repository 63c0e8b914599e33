// Local identity and the datagram socket, opened with the dialog and closed with it.
#include "protocol/endpoint.h"

static void ChooseLocalStationId(Endpoint& endpoint) {
    if (ReadAdapterAddress(endpoint.localStationId.data())) return;
    SeedRandom(LocalTimeMilliseconds());
    for (auto& byte : endpoint.localStationId) byte = static_cast<std::uint8_t>(NextRandom());
}

static int OpenDatagramSocket(Endpoint& endpoint) {
    endpoint.datagramSocket = CreateDatagramSocket();
    if (endpoint.datagramSocket == NO_SOCKET) return 0;
    if (!AllowBroadcast(endpoint.datagramSocket)) return 0;  // stays open; CloseEndpoint closes it
    BindToAnyPort(endpoint.datagramSocket);
    // A smaller buffer than asked for is no error: every notification empties it.
    endpoint.receiveBuffer = RequestReceiveBuffer(endpoint.datagramSocket, WANTED_RECEIVE_BUFFER);
    return 1;
}

int OpenEndpoint(Endpoint& endpoint) {
    ChooseLocalStationId(endpoint);
    if (!StartSocketLibrary()) return 0;
    return OpenDatagramSocket(endpoint);
}

int CloseEndpoint(Endpoint& endpoint, ReplyQueue& replies) {
    if (endpoint.datagramSocket != NO_SOCKET) CloseSocketHandle(endpoint.datagramSocket);
    endpoint.datagramSocket = NO_SOCKET;
    EndSocketLibrary();
    ClearReplies(replies);
    return 1;
}

std::uint32_t LocalHostAddress() { return QueryHostAddress(); }
