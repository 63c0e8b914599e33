// Display operations: one status text at a time, controls enabled or not.
#include "ui/display.h"

#include <algorithm>
#include <initializer_list>

// LoadAppCaption fills this from text 5.
char AppCaption[CAPTION_BUFFER] = {};

namespace {

// Progress updates are throttled: a position reaches the control only when it changes the drawn
// bar and a frame interval has passed. Any other position is held back until FlushProgress.
struct ProgressDisplay {
    std::uint16_t high;     // the control's range is 0..high
    std::uint16_t shown;    // the position last sent to the control
    std::uint32_t shownAt;  // MillisecondClock() when it was sent
    std::uint16_t pending;  // the latest position reported, if not sent
    bool isPending;
};

ProgressDisplay progress = {};

// The result is the number of pixels filled, and a range of 0 returns 0 instead of dividing. For
// example, with high 1000 and a 200-pixel bar, 503 and 504 both draw 100 pixels, so the step
// between them is never sent.
int DrawnLength(Window dialog, std::uint16_t position) {
    if (progress.high == 0) return 0;
    const std::uint32_t clamped = std::min(position, progress.high);
    return static_cast<int>(clamped * static_cast<std::uint32_t>(ProgressBarPixels(dialog)) / progress.high);
}

void SendProgressPosition(Window dialog, std::uint16_t position) {
    SetProgressPosition(dialog, position);
    progress.shown = position;
    progress.shownAt = MillisecondClock();
    progress.isPending = false;
}

}  // namespace

void ShowProgressRange(Window dialog, std::uint16_t high) {
    // A held-back position is sent before the range changes, because it was reported against the
    // old range.
    FlushProgress(dialog);
    SetProgressRange(dialog, high);
    progress.high = high;
}

void ShowProgressPosition(Window dialog, std::uint16_t position) {
    progress.pending = position;
    // The latest position is kept even when it is not sent, so a later flush shows the exact
    // value.
    progress.isPending = position != progress.shown;
    if (!progress.isPending) return;
    if (DrawnLength(dialog, position) == DrawnLength(dialog, progress.shown)) return;
    // Unsigned subtraction keeps this test correct when MillisecondClock wraps.
    if (MillisecondClock() - progress.shownAt < DISPLAY_FRAME_MS) return;
    SendProgressPosition(dialog, position);
}

// The held-back position is sent so the bar is exact before a status text or control change.
void FlushProgress(Window dialog) {
    if (progress.isPending) SendProgressPosition(dialog, progress.pending);
}

void ResetProgressDisplay() { progress = {}; }

void LoadAppCaption() { LoadText(5, AppCaption, CAPTION_BUFFER); }

// Every status call flushes the progress first, so the bar and the text describe the same moment.
// These calls always return 1.
int ShowStatus(Window dialog, TextId id) {
    FlushProgress(dialog);
    char text[STATUS_BUFFER];
    LoadText(id, text, STATUS_BUFFER);
    SetControlText(dialog, StatusPane, text);
    return 1;
}

int ShowStatusNumber(Window dialog, TextId id, std::int32_t number) {
    FlushProgress(dialog);
    char format[STATUS_BUFFER];
    char text[STATUS_BUFFER];
    LoadText(id, format, STATUS_BUFFER);
    FormatText(text, STATUS_BUFFER, format, number);
    SetControlText(dialog, StatusPane, text);
    return 1;
}

int ShowStatusWithText(Window dialog, TextId id, TextId insertId) {
    FlushProgress(dialog);
    char format[STATUS_BUFFER];
    char insert[STATUS_BUFFER];
    char text[STATUS_BUFFER];
    LoadText(id, format, STATUS_BUFFER);
    LoadText(insertId, insert, STATUS_BUFFER);
    FormatText(text, STATUS_BUFFER, format, insert);
    SetControlText(dialog, StatusPane, text);
    return 1;
}

int SetControlsEnabled(Window dialog, bool enable) {
    FlushProgress(dialog);
    for (int control : {StationLabel, StationListBox, PasswordLabel, PasswordEdit, ExecuteButton, ExitButton})
        EnableControl(dialog, control, enable ? 1 : 0);
    char label[LABEL_BUFFER];
    // The search button shows text 2 while the other controls are enabled and text 1 while they
    // are disabled.
    LoadText(enable ? 2 : 1, label, LABEL_BUFFER);
    SetControlText(dialog, SearchButton, label);
    return 1;
}
