// The front ends' view of a dialog: the core's records copied out as values, judged by
// the core's own rules.
#include "dialog/front_end.h"

#include <algorithm>
#include <cstring>

#include "procedures/decision.h"
#include "procedures/search.h"

namespace front_end {

namespace {

// Fixed-size fields may fill their array without a NUL; strnlen stops at size, so a full 4-byte
// field ABCD yields ABCD.
std::string TextOf(const char* field, std::size_t size) { return std::string(field, strnlen(field, size)); }

// Plain copies: texts stay code page 932 and addresses stay numbers for each front end to format.
Station StationOf(const StationRecord& record) {
    Station station;
    station.id = record.stationId;
    station.name = TextOf(record.productName, PRODUCT_NAME_SIZE);
    station.identity = TextOf(record.identity, IDENTITY_SIZE);
    station.moduleText = TextOf(record.moduleText, MODULE_TEXT_SIZE);
    station.ip = record.ipAddress;
    station.otherIp = record.otherIpAddress;
    station.model = record.modelCode;
    station.line = record.listIndex;
    return station;
}

// Only another model's reason names the model the image is for.
int ImageModel(const Core& core, const StationRecord& record, Eligibility reason) {
    // -1 for every other reason, so no catalogue lookup runs for them.
    return reason == NOT_ELIGIBLE_OTHER_MODEL ? ModelOfRowNaming(core.catalogue, record.identity) : -1;
}

// Callback for ForEachQueuedStation; context is HeardSoFar's vector of stations.
void CollectHeard(void* context, const StationRecord& record) {
    static_cast<std::vector<Station>*>(context)->push_back(StationOf(record));
}

}  // namespace

// Deletes the core that NewCore made with new.
void CoreDeleter::operator()(Core* core) const { delete core; }

CorePointer NewCore(Window dialog, FirmwareImage image) { return CorePointer(new Core(dialog, image)); }

// The whole record is kept for StartWith, with next cleared so the copy holds no link into the
// list it came from.
Found FoundOf(const StationRecord& record) {
    Found found;
    found.station_ = StationOf(record);
    found.record_ = record;
    found.record_.next = nullptr;
    return found;
}

// The first catalogue row's expected identity; an empty catalogue gives an empty string.
std::string CarriedIdentity() {
    const FirmwareCatalogue catalogue = BuiltInCatalogue();
    return catalogue.size > 0 ? catalogue[0].expectedIdentity : "";
}

// Unlisted records are skipped; each listed one is judged at STAGE_QUESTION, the stage before
// anything beyond the search is sent, and force changes only the verdict.
std::vector<Listed> ListedStations(const Core& core, bool force) {
    std::vector<Listed> listed;
    for (const StationRecord* s = FirstStation(core.stations); s; s = s->next) {
        if (s->listIndex < 0) continue;
        const UpdateDecision decision = DecideUpdate(core.catalogue, *s, STAGE_QUESTION);
        Listed entry;
        entry.station = StationOf(*s);
        entry.current = decision.current;
        entry.verdict = VerdictOf(decision, force);
        entry.reason = decision.reason;
        entry.imageModel = ImageModel(core, *s, decision.reason);
        listed.push_back(entry);
    }
    std::sort(listed.begin(), listed.end(),
              [](const Listed& a, const Listed& b) { return a.station.line < b.station.line; });
    return listed;
}

// Kept in the core's order, unsorted; line is forced to -1.
std::vector<NotListed> NotListedStations(const Core& core) {
    std::vector<NotListed> out;
    for (const NotListedStation& n : core.notListed) {
        NotListed entry;
        entry.station = StationOf(n.record);
        entry.station.line = -1;
        entry.reason = n.reason;
        entry.imageModel = ImageModel(core, n.record, n.reason);
        out.push_back(entry);
    }
    return out;
}

bool SearchCancelled(const Core& core) { return core.searchCancelled; }

std::vector<Station> HeardSoFar(Core& core) {
    std::vector<Station> heard;
    ForEachQueuedStation(core, CollectHeard, &heard);
    return heard;
}

// An unlisted record with the same id is passed over; *found is written only on a match, so it is
// untouched when false is returned.
bool FindListed(const Core& core, const StationId& id, Found* found) {
    for (const StationRecord* s = FirstStation(core.stations); s; s = s->next) {
        if (s->stationId != id || s->listIndex < 0) continue;
        *found = FoundOf(*s);
        return true;
    }
    return false;
}

void StartWith(Core& core, const Found& found) { MainDialogInitWithStation(core, found.record_); }

// Only sets the core's flags; the re-find reads them before the update request.
void HoldBackStationsTakenMeanwhile(Core& core, bool force) {
    core.holdBack.active = true;
    core.holdBack.force = force;
}

// The loop does not stop at a match, so the last record with the station's id decides imageModel;
// with none, or another reason, it stays -1.
UpdateResult LastUpdate(const Core& core) {
    const UpdateRecord& record = core.update;
    UpdateResult result;
    result.station = record.stationId;
    result.outcome = record.outcome;
    result.reason = record.reason;
    result.heldBack = record.heldBack;
    result.resultCode = record.resultCode;
    result.passwordAccepted = record.passwordAccepted;
    result.changed = record.accepted;
    result.reportedIdentity = TextOf(record.reportedIdentity, IDENTITY_SIZE);
    // The record as the re-find left it holds the identity the model was judged by.
    for (const StationRecord* s = FirstStation(core.stations); s; s = s->next)
        if (s->stationId == record.stationId) result.imageModel = ImageModel(core, *s, record.reason);
    return result;
}

}  // namespace front_end
