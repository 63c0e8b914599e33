// Display operations: one status text at a time, controls enabled or not.
#include "view/display.h"

#include <algorithm>
#include <initializer_list>

namespace {

// Turns a position into the bar's drawn length in pixels. A range of 0 gives 0, so nothing divides
// by zero, and a position above high counts as high. For example, with high 100 on a 200-pixel
// bar, position 37 draws 37 * 200 / 100 = 74 pixels.
int DrawnLength(const View& view, std::uint16_t position) {
    const ProgressDisplay& progress = view.progress;
    if (progress.high == 0) return 0;
    const std::uint32_t clamped = std::min(position, progress.high);
    return static_cast<int>(clamped * static_cast<std::uint32_t>(ProgressBarPixels(view.dialog)) / progress.high);
}

// This is the one place a position reaches the control. It records what was sent and when, which
// the frame check and the length check in ShowProgressPosition compare against, and it clears the
// pending mark.
void SendProgressPosition(View& view, std::uint16_t position) {
    SetProgressPosition(view.dialog, position);
    view.progress.shown = position;
    view.progress.shownAt = MillisecondClock();
    view.progress.isPending = false;
}

}  // namespace

void ShowProgressRange(View& view, std::uint16_t high) {
    // Flushing first makes the old range's last position arrive before the range changes under it.
    FlushProgress(view);
    SetProgressRange(view.dialog, high);
    view.progress.high = high;
}

void ShowProgressPosition(View& view, std::uint16_t position) {
    ProgressDisplay& progress = view.progress;
    progress.pending = position;
    // A report equal to what is shown leaves nothing pending. A report that is held back stays
    // pending, so a later flush still delivers it.
    progress.isPending = position != progress.shown;
    if (!progress.isPending) return;
    // For example, with high 1000 on a 200-pixel bar, shown 500 draws 100 pixels, and 503 also
    // draws 100, so 503 only waits.
    if (DrawnLength(view, position) == DrawnLength(view, progress.shown)) return;
    // The unsigned subtraction stays correct when the millisecond clock wraps.
    if (MillisecondClock() - progress.shownAt < DISPLAY_FRAME_MS) return;
    SendProgressPosition(view, position);
}

void FlushProgress(View& view) {
    if (view.progress.isPending) SendProgressPosition(view, view.progress.pending);
}

void LoadAppCaption(View& view) { LoadText(TEXT_CAPTION, view.appCaption, CAPTION_BUFFER); }

int ShowStatus(View& view, TextId id) {
    // Every status text first sends any pending position, so the bar shows the stage's true end
    // beside its new text.
    FlushProgress(view);
    char text[STATUS_BUFFER];
    LoadText(id, text, STATUS_BUFFER);
    SetControlText(view.dialog, StatusPane, text);
    return 1;
}

int ShowStatusNumber(View& view, TextId id, std::int32_t number) {
    FlushProgress(view);
    char format[STATUS_BUFFER];
    char text[STATUS_BUFFER];
    LoadText(id, format, STATUS_BUFFER);
    FormatText(text, STATUS_BUFFER, format, number);
    SetControlText(view.dialog, StatusPane, text);
    return 1;
}

int ShowStatusWithText(View& view, TextId id, TextId insertId) {
    FlushProgress(view);
    char format[STATUS_BUFFER];
    char insert[STATUS_BUFFER];
    char text[STATUS_BUFFER];
    LoadText(id, format, STATUS_BUFFER);
    LoadText(insertId, insert, STATUS_BUFFER);
    FormatText(text, STATUS_BUFFER, format, insert);
    SetControlText(view.dialog, StatusPane, text);
    return 1;
}

int SetControlsEnabled(View& view, bool enable) {
    FlushProgress(view);
    // The search button and the progress bar are never disabled here. The search button is
    // relabelled instead, so it can cancel while the other controls are off.
    for (int control : {StationLabel, StationListBox, PasswordLabel, PasswordEdit, ExecuteButton, ExitButton})
        EnableControl(view.dialog, control, enable ? 1 : 0);
    char label[LABEL_BUFFER];
    LoadText(enable ? TEXT_SEARCH_AGAIN_LABEL : TEXT_CANCEL_LABEL, label, LABEL_BUFFER);
    SetControlText(view.dialog, SearchButton, label);
    return 1;
}
