// The StationList: one head reference, records linked through `next`. Indexes beside
// the links keep every operation constant-time however many stations answer: the
// record of each station id, and each record's predecessor (for unlinking).
#include "registry/station_list.h"

#include <cstring>
#include <new>
#include <unordered_map>
#include <vector>

namespace {

struct StationIdHash {
    std::size_t operator()(const StationId& id) const {
        std::uint64_t key = 0;
        std::memcpy(&key, id.data(), id.size());
        return std::hash<std::uint64_t>()(key);
    }
};

StationRecord* stationHead = nullptr;
StationRecord* stationTail = nullptr;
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

void FileNewRecords() {
    for (StationRecord* s : unfiled) {
        const auto links = linksOf.find(s);
        if (links == linksOf.end() || links->second.filed) continue;
        // The first record of an id stays the one found, as in a walk from the head.
        if (!recordById.emplace(s->stationId, s).second) continue;
        links->second.filed = true;
        links->second.filedId = s->stationId;
    }
    unfiled.clear();
}

void Unfile(const Links& links) {
    if (links.filed) recordById.erase(links.filedId);
}

void Unlink(StationRecord* station, const Links& links) {
    StationRecord* before = links.predecessor;
    StationRecord* after = station->next;
    if (before)
        before->next = after;
    else
        stationHead = after;
    if (after)
        linksOf[after].predecessor = before;
    else
        stationTail = before;
}

}  // namespace

void SetStationRemovedHook(StationRemovedHook hook) { removedHook = hook; }

StationRecord* AppendStation() {
    if (static_cast<int>(linksOf.size()) >= MAX_STATIONS) return nullptr;
    auto* record = new (std::nothrow) StationRecord{};
    if (!record) return nullptr;
    linksOf[record] = Links{stationTail, false, {}};
    if (stationTail)
        stationTail->next = record;
    else
        stationHead = record;
    stationTail = record;
    unfiled.push_back(record);
    return record;
}

StationRecord* FirstStation() { return stationHead; }

int StationCount() { return static_cast<int>(linksOf.size()); }

StationRecord* FindStation(const StationId& stationId) {
    FileNewRecords();
    const auto entry = recordById.find(stationId);
    return entry != recordById.end() ? entry->second : nullptr;
}

int RemoveStation(StationRecord* station) {
    const auto found = linksOf.find(station);
    if (found == linksOf.end()) return 0;
    const Links links = found->second;
    linksOf.erase(found);
    Unlink(station, links);
    Unfile(links);
    if (removedHook) removedHook(station);
    delete station;
    return 1;
}

int RemoveAllStations() {
    while (stationHead) RemoveStation(stationHead);
    unfiled.clear();
    return 1;
}
