// Display operations of one dialog that every procedure uses: one status text, the
// enabling of the controls, the progress bar, the caption. Texts come from the text table.
#pragma once

#include <cstdint>

#include "seam/platform.h"
#include "resource.h"
#include "view/texts.h"

// Display elements by their control ids.
constexpr int StationLabel = IDC_STATION_LABEL;
constexpr int StationListBox = IDC_STATION_LIST;
constexpr int StatusPane = IDC_STATUS_PANE;
constexpr int PasswordLabel = IDC_PASSWORD_LABEL;
constexpr int PasswordEdit = IDC_PASSWORD_EDIT;
constexpr int ProgressBar = IDC_PROGRESS_BAR;
constexpr int ExecuteButton = IDC_EXECUTE_BUTTON;
constexpr int SearchButton = IDC_SEARCH_BUTTON;
constexpr int ExitButton = IDC_EXIT_BUTTON;

// The progress bar as a person sees it. The procedures report every position; a
// position reaches the control only when the bar's drawn length would change, and at
// most once per display frame, since every position sent repaints the control at once.
// The last position of a stage always arrives: a new range, a status text, an enabling
// or FlushProgress sends what is still pending.
constexpr std::uint32_t DISPLAY_FRAME_MS = 16;

struct ProgressDisplay {
    std::uint16_t high = 0;     // the control's range is 0..high
    std::uint16_t shown = 0;    // the position last sent to the control
    std::uint32_t shownAt = 0;  // MillisecondClock() when it was sent
    std::uint16_t pending = 0;  // the latest position reported, if not sent
    bool isPending = false;
};

// What the display operations of one dialog keep between calls.
struct View {
    Window dialog = nullptr;
    ProgressDisplay progress;
    // Text 5, the title of every message box of the dialog (code page 932).
    char appCaption[CAPTION_BUFFER] = {};
};

void LoadAppCaption(View& view);

int ShowStatus(View& view, TextId id);
int ShowStatusNumber(View& view, TextId id, std::int32_t number);
int ShowStatusWithText(View& view, TextId id, TextId insertId);
int SetControlsEnabled(View& view, bool enable);

void ShowProgressRange(View& view, std::uint16_t high);
void ShowProgressPosition(View& view, std::uint16_t position);
void FlushProgress(View& view);
