// The StationList: one head reference, records linked through `next`, and the indexes
// that keep lookups and removals constant-time.
#include "registry/station_list.h"

#include <cstring>
#include <new>

#include "protocol/scramble.h"

// The id's bytes are copied to the start of a zeroed 64-bit key, which is then hashed.
std::size_t StationIdHash::operator()(const StationId& id) const {
    std::uint64_t key = 0;
    std::memcpy(&key, id.data(), id.size());
    return std::hash<std::uint64_t>()(key);
}

namespace {

// Each record appended since the last lookup is filed under the stationId its reply has set by
// now. A record removed in the meantime has no entry in linksOf and is skipped.
void FileNewRecords(StationList& list) {
    for (StationRecord* s : list.unfiled) {
        const auto links = list.linksOf.find(s);
        if (links == list.linksOf.end() || links->second.filed) continue;
        // The first record of an id stays the one found, as in a walk from the head.
        if (!list.recordById.emplace(s->stationId, s).second) continue;
        links->second.filed = true;
        links->second.filedId = s->stationId;
    }
    list.unfiled.clear();
}

// Only a record that was filed erases its id. An unfiled record that shares an id would otherwise
// remove the entry of the record that owns it.
void Unfile(StationList& list, const StationList::Links& links) {
    if (links.filed) list.recordById.erase(links.filedId);
}

// The stored predecessor lets the record be unlinked without walking from the head. The successor
// then takes over that predecessor, or the tail moves back when there is no successor.
void Unlink(StationList& list, StationRecord* station, const StationList::Links& links) {
    StationRecord* before = links.predecessor;
    StationRecord* after = station->next;
    if (before)
        before->next = after;
    else
        list.head = after;
    if (after)
        list.linksOf[after].predecessor = before;
    else
        list.tail = before;
}

}  // namespace

// The zero-initialised copy has one byte more than the field, so it stays terminated even when all
// 256 bytes are text.
TerminatedModuleText ModuleTextOf(const StationRecord& station) {
    TerminatedModuleText copy = {};
    std::memcpy(copy.text, station.moduleText, MODULE_TEXT_SIZE);
    return copy;
}

// The hook is cleared first, so removing the remaining records never calls into a watcher that is
// being destroyed.
StationList::~StationList() {
    removedHook = nullptr;  // whoever watched is going too
    RemoveAllStations(*this);
}

void SetStationRemovedHook(StationList& list, StationRemovedHook hook, void* context) {
    list.removedHook = hook;
    list.removedHookContext = context;
}

StationRecord* AppendStation(StationList& list) {
    // The bound counts records that are currently linked, so every removal frees room for another
    // station.
    if (static_cast<int>(list.linksOf.size()) >= MAX_STATIONS) return nullptr;
    auto* record = new (std::nothrow) StationRecord{};
    if (!record) return nullptr;
    // The new record's predecessor is the old tail. It is not filed yet, because its stationId is
    // still zero until a reply fills it.
    list.linksOf[record] = StationList::Links{list.tail, false, {}};
    if (list.tail)
        list.tail->next = record;
    else
        list.head = record;
    list.tail = record;
    list.unfiled.push_back(record);
    return record;
}

StationRecord* FirstStation(const StationList& list) { return list.head; }

int StationCount(const StationList& list) { return static_cast<int>(list.linksOf.size()); }

// Pending records are filed first, so a record appended and filled since the last lookup is found
// by its id.
StationRecord* FindStation(StationList& list, const StationId& stationId) {
    FileNewRecords(list);
    const auto entry = list.recordById.find(stationId);
    return entry != list.recordById.end() ? entry->second : nullptr;
}

int RemoveStation(StationList& list, StationRecord* station) {
    const auto found = list.linksOf.find(station);
    if (found == list.linksOf.end()) return 0;
    // Links are copied before the erase, because erase invalidates found.
    const StationList::Links links = found->second;
    list.linksOf.erase(found);
    Unlink(list, station, links);
    Unfile(list, links);
    // The hook runs after the record is unlinked but before its password is wiped and its memory
    // freed, so the watcher can still read it.
    if (list.removedHook) list.removedHook(list.removedHookContext, station);
    WipeSecret(station->password, sizeof station->password);
    delete station;
    return 1;
}

int RemoveAllStations(StationList& list) {
    while (list.head) RemoveStation(list, list.head);
    // Every pointer left in unfiled now refers to a freed record.
    list.unfiled.clear();
    return 1;
}
