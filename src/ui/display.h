// Display operations of the main dialog that every procedure uses: one status text,
// the enabling of the controls, the caption. Texts come from the text table.
#pragma once

#include <cstdint>

#include "platform/platform.h"
#include "resource.h"
#include "ui/texts.h"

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

// Text 5, the title of the host window and of every message box (code page 932).
extern char AppCaption[CAPTION_BUFFER];
void LoadAppCaption();

int ShowStatus(Window dialog, TextId id);
int ShowStatusNumber(Window dialog, TextId id, std::int32_t number);
int ShowStatusWithText(Window dialog, TextId id, TextId insertId);
int SetControlsEnabled(Window dialog, bool enable);

// The progress bar as a person sees it. The procedures report every position; a
// position reaches the control only when the bar's drawn length would change, and at
// most once per display frame, since every position sent repaints the control at once.
// The last position of a stage always arrives: a new range, a status text, an enabling
// or FlushProgress sends what is still pending.
constexpr std::uint32_t DISPLAY_FRAME_MS = 16;
void ShowProgressRange(Window dialog, std::uint16_t high);
void ShowProgressPosition(Window dialog, std::uint16_t position);
void FlushProgress(Window dialog);
void ResetProgressDisplay();
