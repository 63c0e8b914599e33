// Request builders: zeroed storage, the header, the payload items, one datagram.
#include "protocol/requests.h"

#include <cstring>

#include "protocol/bytes.h"

namespace {

constexpr int LARGEST_REQUEST = HEADER_LENGTH + UPDATE_REQUEST_EX_PAYLOAD;

struct Request {
    std::uint8_t bytes[LARGEST_REQUEST] = {};
    int length = 0;
};

Request StartRequest(const Endpoint& from, CommandWord command, int payloadLength, const StationId& destination) {
    Request request;
    WriteRequestHeader(request.bytes, command, static_cast<std::uint16_t>(payloadLength), from.localStationId,
                       destination);
    request.length = HEADER_LENGTH + payloadLength;
    return request;
}

void Send(const Endpoint& from, const Request& request, std::uint32_t ipAddress) {
    SendDatagramTo(from.datagramSocket, request.bytes, request.length, ipAddress, STATION_PORT);
}

}  // namespace

void SendFindRequest(const Endpoint& from, const StationId& destination) {
    Send(from, StartRequest(from, CMD_FIND, 0, destination), BROADCAST_ADDRESS);
}

void SendUpdateRequest(const Endpoint& from, const StationId& destination, std::uint32_t ipAddress,
                       std::uint32_t imageSize, const std::uint8_t scrambledSecret[SCRAMBLED_SECRET_SIZE]) {
    Request request = StartRequest(from, CMD_UPDATE_REQUEST, UPDATE_REQUEST_PAYLOAD, destination);
    WriteU32(request.bytes + OFFSET_IMAGE_SIZE, imageSize);
    std::memcpy(request.bytes + OFFSET_SCRAMBLED_PASSWORD, scrambledSecret, SCRAMBLED_SECRET_SIZE);
    Send(from, request, ipAddress);
}

void SendTransferResultRequest(const Endpoint& from, const StationId& destination, std::uint32_t ipAddress) {
    Send(from, StartRequest(from, CMD_TRANSFER_RESULT, 0, destination), ipAddress);
}

void SendModuleInfoRequest(const Endpoint& from, const StationId& destination, std::uint32_t moduleSelector) {
    Request request = StartRequest(from, CMD_MODULE_INFO, MODULE_INFO_PAYLOAD, destination);
    WriteU32(request.bytes + OFFSET_MODULE_SELECTOR, moduleSelector);
    Send(from, request, BROADCAST_ADDRESS);
}

void SendUpdateRequestEx(const Endpoint& from, const StationId& destination, std::uint32_t ipAddress,
                         std::uint32_t imageSize, const ExtendedRequestWords& words,
                         const std::uint8_t scrambledSecret[SCRAMBLED_SECRET_SIZE]) {
    Request request = StartRequest(from, CMD_UPDATE_REQUEST_EX, UPDATE_REQUEST_EX_PAYLOAD, destination);
    WriteU32(request.bytes + OFFSET_IMAGE_SIZE, imageSize);
    WriteU32(request.bytes + OFFSET_MODULE_WORD, words.moduleWord);
    WriteU32(request.bytes + OFFSET_KIND, words.kind);
    WriteU32(request.bytes + OFFSET_VERSION_CODE, words.versionCode);
    std::memcpy(request.bytes + OFFSET_SCRAMBLED_PASSWORD_EX, scrambledSecret, SCRAMBLED_SECRET_SIZE);
    Send(from, request, ipAddress);
}
