// The console dialog: the seam's display operations for the command-line program. The
// core's texts are code page 932 and are converted only here, at the terminal's edge.
// Needs stdio and the POSIX host's text conversion.
#include "cli/console_dialog.h"

#include <algorithm>
#include <chrono>

#include "platform/posix/terminal_text.h"
#include "protocol/cp932.h"
#include "view/display.h"
#include "dialog/main_dialog.h"

namespace console {

namespace {

constexpr int BAR_WIDTH = 40;
constexpr int SPARSE_STEP_PERCENT = 25;

struct State {
    Settings settings;
    std::map<int, std::string> text;
    std::map<int, bool> enabled;  // missing: enabled
    std::vector<std::string> statusHistory;
    std::vector<std::string> list;
    int selected = -1;
    std::string password;
    int passwordLimit = 0;
    bool ended = false;
    std::uint16_t progressHigh = 0;
    int shownPercent = -1;
    bool progressLineOpen = false;
};

State& S() {
    static State state;
    return state;
}

// The dialog's status texts break lines with CR LF; a terminal wants LF, and the lines
// after the first are indented so that each text reads as one block.
std::string ForTerminal(const std::string& cp932) {
    std::string text = posix_host::Cp932ToTerminal(cp932);
    std::string out;
    bool lineStart = false;
    for (char c : text) {
        if (c == '\r') continue;
        if (lineStart && c != '\n') out += "  ";
        out += c;
        lineStart = c == '\n';
    }
    return out;
}

void DrawProgress(std::uint16_t position) {
    State& s = S();
    if (s.settings.quiet || s.progressHigh == 0) return;
    const int percent = static_cast<int>(std::min<std::uint32_t>(100u, position * 100u / s.progressHigh));
    if (s.settings.progressLine) {
        if (percent == s.shownPercent) return;
        s.shownPercent = percent;
        const int filled = percent * BAR_WIDTH / 100;
        std::fprintf(s.settings.out, "\r[%s%s] %3d%%", std::string(static_cast<std::size_t>(filled), '#').c_str(),
                     std::string(static_cast<std::size_t>(BAR_WIDTH - filled), '.').c_str(), percent);
        std::fflush(s.settings.out);
        s.progressLineOpen = true;
        return;
    }
    // Not a terminal: a line at every step passed, none for the steps in between, and
    // none for the bar filled up as a procedure ends (the dialog is idle again by then).
    if (Enabled(ExecuteButton)) return;
    const int step = percent / SPARSE_STEP_PERCENT * SPARSE_STEP_PERCENT;
    if (step <= s.shownPercent || step == 0) return;
    s.shownPercent = step;
    std::fprintf(s.settings.out, "  %d%%\n", step);
    std::fflush(s.settings.out);
}

}  // namespace

void Configure(Settings settings) { S().settings = std::move(settings); }

void SetAnswer(std::function<bool(const std::string& question)> answer) { S().settings.answer = std::move(answer); }

std::FILE* Out() { return S().settings.out; }

Window TheDialog() { return &S(); }

bool Enabled(int controlId) {
    const auto it = S().enabled.find(controlId);
    return it == S().enabled.end() || it->second;
}

std::string Text(int controlId) {
    const auto it = S().text.find(controlId);
    return it == S().text.end() ? std::string() : it->second;
}

const std::vector<std::string>& StatusHistory() { return S().statusHistory; }
const std::vector<std::string>& ListLines() { return S().list; }
int SelectedLine() { return S().selected; }
bool Ended() { return S().ended; }

bool Press(int controlId) {
    if (!Enabled(controlId)) return false;
    MainDialogCommand(TheDialog(), controlId);
    return true;
}

bool Select(int line) {
    if (!Enabled(StationListBox) || line < 0 || line >= static_cast<int>(S().list.size())) return false;
    S().selected = line;
    MainDialogCommand(TheDialog(), StationListBox);
    return true;
}

void TypePassword(const std::string& text) {
    State& s = S();
    // The edit box takes at most its limit of characters; a double-byte character is one.
    int characters = 0;
    std::size_t cut = 0;
    while (cut < text.size() && (s.passwordLimit <= 0 || characters < s.passwordLimit)) {
        const bool pair = IsCp932LeadByte(static_cast<unsigned char>(text[cut])) && cut + 1 < text.size();
        cut += pair ? 2 : 1;
        ++characters;
    }
    s.password = text.substr(0, cut);
}

void EndProgressLine() {
    State& s = S();
    if (!s.progressLineOpen) return;
    std::fputc('\n', s.settings.out);
    std::fflush(s.settings.out);
    s.progressLineOpen = false;
}

}  // namespace console

using console::S;

// --- The seam's display operations.

void SetControlText(Window, int controlId, const char* text) {
    auto& state = S();
    const std::string value = text ? text : "";
    const bool changed = state.text[controlId] != value || (controlId == StatusPane && state.statusHistory.empty());
    state.text[controlId] = value;
    if (controlId != StatusPane || !changed) return;
    state.statusHistory.push_back(value);
    if (state.settings.quiet) return;
    console::EndProgressLine();
    std::fprintf(state.settings.out, "%s\n", console::ForTerminal(value).c_str());
    std::fflush(state.settings.out);
}

void EnableControl(Window, int controlId, int enable) { S().enabled[controlId] = enable != 0; }

void SetProgressRange(Window, std::uint16_t high) {
    auto& state = S();
    if (state.progressHigh != high) state.shownPercent = -1;
    state.progressHigh = high;
}

void SetProgressPosition(Window, std::uint16_t position) { console::DrawProgress(position); }

// The bar is drawn in whole percent, so a hundredth of the range is the step that shows.
int ProgressBarPixels(Window) { return 100; }

std::uint32_t MillisecondClock() {
    using namespace std::chrono;
    return static_cast<std::uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void ClearListLines(Window) {
    S().list.clear();
    S().selected = -1;
}

int AppendListLine(Window, const char* text) {
    S().list.emplace_back(text ? text : "");
    return static_cast<int>(S().list.size()) - 1;
}

int SelectedListLine(Window) { return S().selected; }
void ClearListSelection(Window) { S().selected = -1; }

void ReadPasswordText(Window, char* buffer, int capacity) {
    if (capacity <= 0) return;
    const std::string& typed = S().password;
    const int length = std::min(static_cast<int>(typed.size()), capacity - 1);
    std::copy(typed.begin(), typed.begin() + length, buffer);
    buffer[length] = '\0';
}

void LimitPasswordLength(Window, int characters) { S().passwordLimit = characters; }
void FocusControl(Window, int) {}
void CenterDialogOnOwner(Window) {}
void EndDialogWindow(Window, int) { S().ended = true; }

int AskYesNo(Window, const char* text, const char*) {
    auto& state = S();
    console::EndProgressLine();
    const std::string question = console::ForTerminal(text ? text : "");
    std::fprintf(state.settings.out, "%s\n", question.c_str());
    std::fflush(state.settings.out);
    return state.settings.answer && state.settings.answer(question) ? 1 : 0;
}
