// The record kept for each station that answered, and the StationList that owns them
// (a singly linked list in order of the stations' first replies), one per dialog.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "protocol/datagram.h"

constexpr std::uint32_t SF_UPDATABLE = 0x40;
constexpr std::uint32_t SF_UPDATING = 0x80;
constexpr std::uint32_t SF_EXTENDED_REQUEST = 0x100;
constexpr std::uint32_t SF_HAS_MODULE = 0x200;

constexpr int PRODUCT_NAME_SIZE = 33;
constexpr int PASSWORD_SIZE = 9;
constexpr int IDENTITY_SIZE = 256;
constexpr int MODULE_TEXT_SIZE = 256;

struct StationRecord {
    StationRecord* next;
    char productName[PRODUCT_NAME_SIZE];
    char password[PASSWORD_SIZE];
    StationId stationId;
    std::uint32_t flags;
    std::uint32_t seed;
    std::uint32_t ipAddress;
    std::uint32_t netmask;
    std::int32_t listIndex;
    char identity[IDENTITY_SIZE];
    std::uint16_t modelCode;
    char moduleText[MODULE_TEXT_SIZE];
    std::uint32_t moduleSelector;
    // The exchange whose reply last set ipAddress, and a second address the same
    // station id answered from within that exchange (0: none). Two stations that report
    // one hardware address cannot be told apart: requests meant for one reach either.
    std::uint32_t heardInExchange;
    std::uint32_t otherIpAddress;
};

// moduleText may fill its field unterminated: a copy that always ends with a zero.
struct TerminatedModuleText {
    char text[MODULE_TEXT_SIZE + 1];
};
TerminatedModuleText ModuleTextOf(const StationRecord& station);

// The most stations the list holds. A segment has a few dozen access points; anyone
// on it can forge discovery replies from made-up station ids, and each would cost a
// record. Beyond this bound new stations are ignored, as a full reply queue drops
// datagrams; it is far above any real segment (a /20 holds 4,094 hosts).
constexpr int MAX_STATIONS = 4096;

// Called with every record just before the list frees it, so that whoever holds a
// plain reference to it can drop that reference.
using StationRemovedHook = void (*)(void* context, const StationRecord* station);

struct StationIdHash {
    std::size_t operator()(const StationId& id) const;
};

// Indexes beside the links keep every operation constant-time however many stations
// answer: the record of each station id, and each record's predecessor (for unlinking).
struct StationList {
    StationRecord* head = nullptr;
    StationRecord* tail = nullptr;
    // Every record in the list: the record before it (nullptr for the head) and the id
    // it is filed under, if it is.
    struct Links {
        StationRecord* predecessor;
        bool filed;
        StationId filedId;
    };
    std::unordered_map<const StationRecord*, Links> linksOf;
    std::unordered_map<StationId, StationRecord*, StationIdHash> recordById;
    // A new record gets its stationId from the reply that follows its creation, so it is
    // filed under that id at the next lookup.
    std::vector<StationRecord*> unfiled;
    StationRemovedHook removedHook = nullptr;
    void* removedHookContext = nullptr;

    StationList() = default;
    StationList(const StationList&) = delete;
    StationList& operator=(const StationList&) = delete;
    ~StationList();
};

// A new record with every field zero linked as the tail; nullptr when out of memory
// or when the list holds MAX_STATIONS records already.
StationRecord* AppendStation(StationList& list);
StationRecord* FirstStation(const StationList& list);
int StationCount(const StationList& list);
StationRecord* FindStation(StationList& list, const StationId& stationId);
// 1 when the record was in the list (unlinked and freed), 0 otherwise (nothing changes).
int RemoveStation(StationList& list, StationRecord* station);
// One hook; nullptr for none.
void SetStationRemovedHook(StationList& list, StationRemovedHook hook, void* context);
int RemoveAllStations(StationList& list);
