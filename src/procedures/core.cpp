// The core object: its parts start empty, and the plain references into the station
// list (the exchange's station, the upload's target) are dropped when a record goes.
#include "procedures/core.h"

namespace {

// Called on each station-list removal: it clears the exchange's and the upload's pointers only if
// they name the record going, so neither keeps an address into the list, and other records'
// pointers stay.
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
    // The hook keeps this object's address as its context, so the removals reach this core's
    // pointers.
    SetStationRemovedHook(stations, ForgetStation, this);
}

bool SomethingRuns(const Core& core) { return core.exchange.busy || core.upload.updateState != US_IDLE; }

namespace {

// All three fields are overwritten together, so no text or insert from an earlier update survives
// beside a new outcome.
void Record(Core& core, UpdateOutcome outcome, TextId text, TextId insert) {
    core.update.outcome = outcome;
    core.update.text = text;
    core.update.insert = insert;
}

}  // namespace

void EndUpdateSilently(Core& core, UpdateOutcome outcome) { Record(core, outcome, 0, 0); }

void EndUpdateShowing(Core& core, UpdateOutcome outcome, TextId text) {
    ShowStatus(core.view, text);
    Record(core, outcome, text, 0);
}

void EndUpdateShowing(Core& core, UpdateOutcome outcome, TextId text, TextId insert) {
    ShowStatusWithText(core.view, text, insert);
    Record(core, outcome, text, insert);
}

// The number reaches only the status pane; the record stores the text with insert 0.
void EndUpdateShowingNumber(Core& core, UpdateOutcome outcome, TextId text, std::int32_t number) {
    ShowStatusNumber(core.view, text, number);
    Record(core, outcome, text, 0);
}
