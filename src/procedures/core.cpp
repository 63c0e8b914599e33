// The core object: its parts start empty, and the plain references into the station
// list (the exchange's station, the upload's target) are dropped when a record goes.
#include "procedures/core.h"

namespace {

void ForgetStation(void* context, const StationRecord* station) {
    Core& core = *static_cast<Core*>(context);
    if (core.exchange.station == station) core.exchange.station = nullptr;
    if (core.upload.uploadTarget == station) core.upload.uploadTarget = nullptr;
}

}  // namespace

Core::Core(Window dialogWindow, FirmwareImage image)
    : dialog(dialogWindow), firmwareImage(image), catalogue(BuiltInCatalogue()) {
    view.dialog = dialogWindow;
    LoadAppCaption(view);
    SetStationRemovedHook(stations, ForgetStation, this);
}

bool SomethingRuns(const Core& core) { return core.exchange.busy || core.upload.updateState != US_IDLE; }

void RecordOutcome(Core& core, UpdateOutcome outcome, TextId text, TextId insert) {
    core.update.outcome = outcome;
    core.update.text = text;
    core.update.insert = insert;
}
