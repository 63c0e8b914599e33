// The core's module-level state as one whole: each subsystem keeps a single instance
// (the reply queue, the station list, the exchange engine, the upload, the endpoint).
#pragma once

// Puts every module-level state back as at program start: nothing queued, no station,
// no exchange or upload, no socket, the built-in catalogue. The host's own views (the
// firmware image, the caption) are left to the host, which sets them before the dialog.
void ResetCore();

// Has every plain reference to a station record (the exchange's station, the upload's
// target) dropped when the station list frees that record.
void WatchStationRemovals();
