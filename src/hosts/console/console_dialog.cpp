// The console dialogs: the seam's display operations for the command-line program. The
// core's texts are code page 932 and are converted only at the terminal's edge.
// Needs stdio and the POSIX host's text conversion.
#include "hosts/console/console_dialog.h"

#include <algorithm>

#include "hosts/posix/secret.h"
#include "hosts/posix/terminal_text.h"
#include "protocol/cp932.h"
#include "view/display.h"

namespace console {

// A console dialog's Window handle is the dialog's own address, so the cast only recovers it; any
// handle passed here must have come from a Dialog's Handle.
Dialog& DialogOf(Window window) { return *static_cast<Dialog*>(window); }

// Converts the whole text first, then drops every CR, a lone one included, so the dialog's CR LF
// line breaks arrive as LF alone.
std::string ForTerminal(const std::string& cp932) {
    std::string out;
    for (char c : posix_host::Cp932ToTerminal(cp932))
        if (c != '\r') out += c;
    return out;
}

bool Dialog::Enabled(int controlId) const {
    // A control that Enable has never touched counts as enabled.
    const auto it = enabled_.find(controlId);
    return it == enabled_.end() || it->second;
}

std::string Dialog::Text(int controlId) const {
    // Uses find rather than the map's operator[], so asking about a control that was never set
    // adds no entry and yields an empty string.
    const auto it = text_.find(controlId);
    return it == text_.end() ? std::string() : it->second;
}

void Dialog::TypePassword(const std::string& text) {
    // The edit box takes at most its limit of characters; a double-byte character is one.
    int characters = 0;
    std::size_t cut = 0;
    // A limit of zero or less, the default until LimitPassword is called, keeps the whole text.
    // Example with limit 2 and the text "a", a lead byte with its trail byte, then "b": cut goes
    // 1, then 3, and "b" is dropped. A lead byte in the last position counts as a one-byte
    // character.
    while (cut < text.size() && (passwordLimit_ <= 0 || characters < passwordLimit_)) {
        const bool pair = IsCp932LeadByte(static_cast<unsigned char>(text[cut])) && cut + 1 < text.size();
        cut += pair ? 2 : 1;
        ++characters;
    }
    // The earlier password is wiped before the new one replaces it.
    WipePassword();
    password_.assign(text, 0, cut);
}

void Dialog::WipePassword() { posix_host::Wipe(password_); }

void Dialog::SetText(int controlId, const std::string& value) {
    // The comparison runs before the map is written. The first status text is recorded even when
    // it equals the empty entry that operator[] has just created.
    const bool changed = text_[controlId] != value || (controlId == StatusPane && statusHistory_.empty());
    text_[controlId] = value;
    if (controlId != StatusPane || !changed) return;
    statusHistory_.push_back(value);
    if (listener_.status) listener_.status(value);
}

void Dialog::SetRange(std::uint16_t high) {
    // A new range forgets the shown percent, so the next position is reported even if its percent
    // is unchanged.
    if (progressHigh_ != high) shownPercent_ = -1;
    progressHigh_ = high;
}

void Dialog::SetPosition(std::uint16_t position) {
    if (progressHigh_ == 0) return;
    // The position is promoted to unsigned, and 65535 × 100 still fits. Example: with a high of
    // 400, position 150 gives 37. A position past the high is clamped to 100.
    const int percent = static_cast<int>(std::min<std::uint32_t>(100u, position * 100u / progressHigh_));
    if (percent == shownPercent_) return;
    shownPercent_ = percent;
    if (listener_.progress) listener_.progress(percent);
}

void Dialog::ClearList() {
    // Once cleared, even if nothing is appended afterwards, Listed reports true.
    listed_ = true;
    list_.clear();
    selected_ = -1;
}

int Dialog::AppendLine(const std::string& text) {
    list_.push_back(text);
    // The returned index is the line number that SelectedLine and ClearSelection use.
    return static_cast<int>(list_.size()) - 1;
}

}  // namespace console

using console::DialogOf;

// --- The seam's display operations.

void SetControlText(Window dialog, int controlId, const char* text) { DialogOf(dialog).SetText(controlId, text ? text : ""); }
void EnableControl(Window dialog, int controlId, int enable) { DialogOf(dialog).Enable(controlId, enable != 0); }
void SetProgressRange(Window dialog, std::uint16_t high) { DialogOf(dialog).SetRange(high); }
void SetProgressPosition(Window dialog, std::uint16_t position) { DialogOf(dialog).SetPosition(position); }

// The bar is drawn in whole percent, so a hundredth of the range is the step that shows.
int ProgressBarPixels(Window) { return 100; }

void ClearListLines(Window dialog) { DialogOf(dialog).ClearList(); }
int AppendListLine(Window dialog, const char* text) { return DialogOf(dialog).AppendLine(text ? text : ""); }
int SelectedListLine(Window dialog) { return DialogOf(dialog).SelectedLine(); }
void ClearListSelection(Window dialog) { DialogOf(dialog).ClearSelection(); }

void ReadPasswordText(Window dialog, char* buffer, int capacity) {
    if (capacity <= 0) return;
    const std::string& typed = DialogOf(dialog).Password();
    // The cut is in bytes, not characters, and the buffer is always terminated.
    const int length = std::min(static_cast<int>(typed.size()), capacity - 1);
    std::copy(typed.begin(), typed.begin() + length, buffer);
    buffer[length] = '\0';
}

void LimitPasswordLength(Window dialog, int characters) { DialogOf(dialog).LimitPassword(characters); }
// A terminal has no focus or position, so these do nothing.
void FocusControl(Window, int) {}
void CenterDialogOnOwner(Window) {}
void EndDialogWindow(Window dialog, int) { DialogOf(dialog).End(); }

int AskYesNo(Window dialog, const char* text, const char*) { return DialogOf(dialog).Ask(text ? text : "") ? 1 : 0; }
