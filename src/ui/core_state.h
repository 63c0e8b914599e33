// The core's module-level state as one whole: each subsystem keeps a single instance
// (the reply queue, the station list, the exchange engine, the upload, the endpoint).
#pragma once

#include "registry/station_list.h"

// Puts every module-level state back as at program start: nothing queued, no station,
// no exchange or upload, no socket, the built-in catalogue. The host's own views (the
// firmware image, the caption) are left to the host, which sets them before the dialog.
void ResetCore();

// Has every plain reference to a station record (the exchange's station, the upload's
// target) dropped when the station list frees that record.
void WatchStationRemovals();

// A host view that wants each record too, just before it is freed and after the core's
// own references to it are dropped (a front end explaining why a station is not listed).
// One observer; nullptr for none. ResetCore and WatchStationRemovals leave it in place.
void ObserveStationRemovals(StationRemovedHook observer);
