// Reset and wiring of the core's single instances.
#include "ui/core_state.h"

#include "procedures/exchange.h"
#include "procedures/upload.h"
#include "protocol/endpoint.h"
#include "protocol/reply_queue.h"
#include "protocol/upload_channel.h"
#include "registry/catalogue.h"
#include "registry/station_list.h"
#include "ui/display.h"

namespace {

// This is the host's observer, called after the core has dropped its own references to a record.
StationRemovedHook hostObserver = nullptr;

// The exchange's station and the upload's target are cleared before the host is told, so the host
// only sees a record the core no longer refers to.
void ForgetStation(const StationRecord* station) {
    if (exchange.station == station) exchange.station = nullptr;
    if (upload.uploadTarget == station) upload.uploadTarget = nullptr;
    if (hostObserver) hostObserver(station);
}

}  // namespace

void WatchStationRemovals() { SetStationRemovedHook(ForgetStation); }

void ObserveStationRemovals(StationRemovedHook observer) { hostObserver = observer; }

void ResetCore() {
    // The hook is installed before RemoveAllStations, so each record freed by the reset is also
    // passed through ForgetStation and the host observer.
    WatchStationRemovals();
    RemoveAllStations();
    ClearReplies();
    exchange = {};
    upload = {};
    DatagramSocket = NO_SOCKET;
    DatagramReceiveBuffer = 0;
    UploadChannel = NO_SOCKET;
    LocalStationId = {};
    FirmwareCatalogue = BuiltInCatalogue;
    FirmwareCatalogueSize = BuiltInCatalogueSize;
    ResetProgressDisplay();
}
