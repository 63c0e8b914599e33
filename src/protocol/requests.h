// The requests this PC sends, each built from plain values: the endpoint it leaves by
// (socket and this PC's station id), the station's id and address, and the request's
// own fields. Which request a procedure sends, and with what, is the procedures' choice.
#pragma once

#include <cstdint>

#include "seam/platform.h"
#include "protocol/datagram.h"
#include "protocol/endpoint.h"

// Payload sizes and offsets of the requests.
constexpr int UPDATE_REQUEST_PAYLOAD = 12;
constexpr int UPDATE_REQUEST_EX_PAYLOAD = 24;
constexpr int MODULE_INFO_PAYLOAD = 4;
constexpr int OFFSET_IMAGE_SIZE = 32;
constexpr int OFFSET_SCRAMBLED_PASSWORD = 36;
constexpr int OFFSET_MODULE_WORD = 36;
constexpr int OFFSET_KIND = 40;
constexpr int OFFSET_VERSION_CODE = 44;
constexpr int OFFSET_SCRAMBLED_PASSWORD_EX = 48;
constexpr int OFFSET_MODULE_SELECTOR = 32;

constexpr int SCRAMBLED_SECRET_SIZE = 8;

// The catalogue's words that the extended update request carries.
struct ExtendedRequestWords {
    std::uint32_t moduleWord;
    std::uint32_t kind;
    std::uint32_t versionCode;
};

// CMD_FIND, broadcast, to destination (BROADCAST_STATION_ID: every station).
void SendFindRequest(const Endpoint& from, const StationId& destination);
void SendUpdateRequest(const Endpoint& from, const StationId& destination, std::uint32_t ipAddress,
                       std::uint32_t imageSize, const std::uint8_t scrambledSecret[SCRAMBLED_SECRET_SIZE]);
void SendTransferResultRequest(const Endpoint& from, const StationId& destination, std::uint32_t ipAddress);
// Broadcast, as the station's module answers whoever asks.
void SendModuleInfoRequest(const Endpoint& from, const StationId& destination, std::uint32_t moduleSelector);
void SendUpdateRequestEx(const Endpoint& from, const StationId& destination, std::uint32_t ipAddress,
                         std::uint32_t imageSize, const ExtendedRequestWords& words,
                         const std::uint8_t scrambledSecret[SCRAMBLED_SECRET_SIZE]);
