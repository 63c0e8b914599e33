// The search: broadcast find, decoding of the replies, module queries, listing.
#pragma once

#include "procedures/exchange.h"

int StartSearch(Core& core);
int SearchHandler(Core& core, ExchangeEvent event);
int ModuleInfoHandler(Core& core, ExchangeEvent event);
// 1 when the walk reached the list's end and the listing ran; 0 while a query waits.
int BeginModuleQuery(Core& core);
int QueryModules(Core& core, StationRecord* first);
int NextModuleQuery(Core& core);
// Fills the station list box with the eligible stations, removes the others (kept in
// the core's notListed with the reason), and shows text 3 with the count or text 6.
void ListEligibleStations(Core& core);

// Decodes every queued discovery reply and removes it from the queue. Returns the
// first record that is `wanted` (nullptr: none, or not looking for one).
StationRecord* DecodeQueuedDiscoveryReplies(Core& core, const StationRecord* wanted);
// Calls heard with a record of every station whose discovery reply waits in the queue,
// not yet decoded (the search collects its replies until its end): a front end that
// waits for named stations learns when they have all answered.
void ForEachQueuedStation(Core& core, void (*heard)(void* context, const StationRecord& station), void* context);
// Marks station as answering from two addresses when a queued discovery reply from its
// station id carries another address than its record.
void NoteOtherAddresses(Core& core, StationRecord* station);
