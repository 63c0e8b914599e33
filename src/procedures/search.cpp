// Search: CMD_FIND broadcast three times in collect mode, then every reply decoded,
// then each station with a module image row asked for its module text in turn.
#include "procedures/search.h"

#include "procedures/core.h"
#include "procedures/decision.h"
#include "protocol/bytes.h"
#include "registry/discovery.h"

namespace {

// One query sends three times 3000 ms apart, so it spans 9000 ms, which is 90 ticks of 100 ms.
constexpr std::uint16_t MODULE_QUERY_SLOT = 90;  // ticks of one query of three sendings
constexpr std::uint32_t MODULE_QUERY_INTERVAL_MS = 3000;
constexpr std::uint32_t MODULE_QUERY_SENDINGS = 3;

// Asks only stations that have a catalogue row and set SF_HAS_MODULE, and whose row's kind class
// is an ISDN or modem module.
bool HasModuleToAsk(const Core& core, const StationRecord* station, int catalogueIndex) {
    if (catalogueIndex == -1 || !(station->flags & SF_HAS_MODULE)) return false;
    const std::uint32_t kindClass = KindClass(core.catalogue[catalogueIndex].kind);
    return kindClass == KIND_ISDN_MODULE || kindClass == KIND_MODEM_MODULE;
}

// The context is the station record handed to FindUnexaminedReply. A module reply with any result
// other than OK or FAILED is not matched, so the query goes on waiting.
bool IsModuleAnswer(const DatagramHeader& h, const void* station) {
    return h.commandWord == REPLY_MODULE_INFO && h.sourceId == static_cast<const StationRecord*>(station)->stationId &&
           (h.resultCode == RESULT_OK || h.resultCode == RESULT_FAILED);
}

// Position of the current station's module answer with result 0 or -1, or -1.
int FindModuleAnswer(Core& core, QueuedReply* reply) {
    return FindUnexaminedReply(core, IsModuleAnswer, core.exchange.station, reply);
}

// The search leaves a station out: the front ends learn which and why.
void DropStation(Core& core, StationRecord* station, Eligibility reason) {
    // The copy is taken before the record leaves the list. Its next is cleared so the kept copy
    // carries no link into the station list.
    core.notListed.push_back({*station, reason});
    core.notListed.back().record.next = nullptr;
    RemoveStation(core.stations, station);
}

}  // namespace

// Clears the cancel flag and the dropped stations so that this search reports only its own. A null
// station makes SendRequest broadcast CMD_FIND.
int StartSearch(Core& core) {
    core.searchCancelled = false;
    core.notListed.clear();
    ShowStatus(core.view, TEXT_SEARCHING);
    return StartExchange(core, 3000, 3000, COLLECT, 3, CMD_FIND, nullptr, SearchHandler);
}

// The scan starts at the first unexamined reply. i moves on only past replies left in the queue,
// never after a removal.
StationRecord* DecodeQueuedDiscoveryReplies(Core& core, const StationRecord* wanted) {
    DatagramHeader h;
    QueuedReply reply;
    int i = FirstUnexaminedReply(core.replies);
    while (ReadReplyHeader(core.replies, i, &h)) {
        if (h.commandWord != REPLY_FIND) {
            ++i;  // left for whoever waits for it
            continue;
        }
        CopyQueuedReply(core, i, &reply);
        StationRecord* station =
            DecodeDiscoveryReply(core.stations, reply.bytes, reply.length, core.exchange.serial);
        // Used up either way: a reply that found no room in a full station list is
        // ignored, so that forged stations cannot fill the queue as well.
        RemoveReply(core.replies, i);
        if (wanted && station == wanted) {
            // Replies before i are marked examined, so the next scan resumes here.
            MarkRepliesExamined(core.replies, i);
            return station;
        }
    }
    // When no wanted station was found, everything scanned is marked examined.
    MarkRepliesExamined(core.replies, i);
    return nullptr;
}

// Scans the whole queue from position 0 and removes nothing. Each successfully filled reply
// reaches heard as a fresh zeroed record, and the station list is left unchanged.
void ForEachQueuedStation(Core& core, void (*heard)(void* context, const StationRecord& station), void* context) {
    DatagramHeader h;
    QueuedReply reply;
    for (int i = 0; ReadReplyHeader(core.replies, i, &h); ++i) {
        if (h.commandWord != REPLY_FIND) continue;
        CopyQueuedReply(core, i, &reply);
        StationRecord answer = {};
        if (FillStationFromReply(reply.bytes, reply.length, &answer)) heard(context, answer);
    }
}

void NoteOtherAddresses(Core& core, StationRecord* station) {
    ForEachQueuedStation(
        core,
        [](void* context, const StationRecord& answer) {
            auto* known = static_cast<StationRecord*>(context);
            // Only the first differing address from the same station id is kept; one already noted
            // is never overwritten.
            if (answer.stationId == known->stationId && answer.ipAddress != known->ipAddress &&
                known->otherIpAddress == 0)
                known->otherIpAddress = answer.ipAddress;
        },
        station);
}

// Every event, a timeout included, decodes what was collected and goes on to the module queries.
int SearchHandler(Core& core, ExchangeEvent event) {
    // The user's cancel ends the collecting early; what was heard is listed all the same.
    if (event == EV_CANCEL) core.searchCancelled = true;
    DecodeQueuedDiscoveryReplies(core, nullptr);
    return BeginModuleQuery(core);
}

int BeginModuleQuery(Core& core) {
    TurnExchangeIntoQueries(core, MODULE_QUERY_INTERVAL_MS, MODULE_QUERY_SENDINGS, CMD_MODULE_INFO,
                            ModuleInfoHandler, MODULE_QUERY_SLOT);
    ShowStatus(core.view, TEXT_QUERYING_MODULES);
    return QueryModules(core, FirstStation(core.stations));
}

// Aims the exchange at each station in turn. It returns 0 as soon as one query is sent. Stations
// with nothing to ask only advance the progress slot, and reaching the end lists the stations and
// returns 1.
int QueryModules(Core& core, StationRecord* first) {
    for (StationRecord* s = first; s; s = s->next) {
        AimExchange(core, s, MODULE_QUERY_INTERVAL_MS, MODULE_QUERY_SENDINGS);
        if (HasModuleToAsk(core, s, core.exchange.catalogueIndex)) {
            const std::uint32_t kindClass = KindClass(core.catalogue[core.exchange.catalogueIndex].kind);
            // Selector 0 asks for the ISDN module and 1 for the modem module.
            s->moduleSelector = kindClass == KIND_ISDN_MODULE ? 0 : 1;
            ContinueExchange(core);
            return 0;
        }
        AdvanceProgressSlot(core);
    }
    ListEligibleStations(core);
    return 1;
}

// ModuleInfoHandler has already moved core.exchange.station to the next station, so the walk
// resumes there.
int NextModuleQuery(Core& core) {
    SetControlsEnabled(core.view, true);
    AdvanceProgressSlot(core);
    return QueryModules(core, core.exchange.station);
}

int ModuleInfoHandler(Core& core, ExchangeEvent event) {
    if (event == EV_CANCEL) {
        core.searchCancelled = true;
        SetControlsEnabled(core.view, true);
        // Progress is shown as complete, and whatever was learned so far is listed.
        ShowProgressRange(core.view, 1);
        ShowProgressPosition(core.view, 1);
        ListEligibleStations(core);
        return 1;
    }
    QueuedReply reply;
    if (FindModuleAnswer(core, &reply) != -1) {
        StationRecord* station = core.exchange.station;
        // The walk is moved on before DropStation unlinks the station it came from.
        core.exchange.station = station->next;
        if (reply.header.resultCode == RESULT_OK)
            StoreModuleText(station, reply);
        else
            DropStation(core, station, NOT_ELIGIBLE_NO_MODULE);
        return NextModuleQuery(core);
    }
    // An arrival that is not this station's answer keeps the query waiting. Only a timeout skips
    // to the next station.
    if (event == EV_ARRIVAL) return 0;
    AdvanceProgressSlot(core);
    return QueryModules(core, core.exchange.station->next);
}

void ListEligibleStations(Core& core) {
    ClearListLines(core.dialog);
    int count = 0;
    StationRecord* next = nullptr;
    for (StationRecord* station = FirstStation(core.stations); station; station = next) {
        // next is saved first because DropStation removes the current record from the list.
        next = station->next;
        const UpdateDecision decision = DecideUpdate(core.catalogue, *station, STAGE_LISTING);
        if (decision.refusal == OUTCOME_NONE) {
            station->listIndex = AppendListLine(core.dialog, station->productName);
            ++count;
        } else {
            DropStation(core, station, decision.reason);
        }
    }
    if (count == 0)
        ShowStatus(core.view, TEXT_NO_STATION_FOUND);
    else
        ShowStatusNumber(core.view, TEXT_STATIONS_FOUND, count);
}
