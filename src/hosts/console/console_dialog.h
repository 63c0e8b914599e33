// The main dialog on a terminal: for each dialog, the seam's display operations kept as
// that dialog's state (texts, enabled controls, list, password, progress) and passed on
// to whoever shows them. The Window handle of a console dialog is its own address.
// Needs stdio only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "seam/platform.h"

namespace console {

class Dialog {
   public:
    // What a dialog shows, as it happens (texts in code page 932).
    struct Listener {
        std::function<void(const std::string& status)> status;
        std::function<void(int percent)> progress;  // the bar's position, whole percent
        // The question before an update; true for Yes.
        std::function<bool(const std::string& question)> question;
    };

    Dialog() = default;
    ~Dialog() { WipePassword(); }
    Dialog(const Dialog&) = delete;
    Dialog& operator=(const Dialog&) = delete;

    Window Handle() { return this; }
    Window Handle() const { return const_cast<Dialog*>(this); }
    void SetListener(Listener listener) { listener_ = std::move(listener); }

    bool Enabled(int controlId) const;
    std::string Text(int controlId) const;
    const std::vector<std::string>& StatusHistory() const { return statusHistory_; }
    const std::vector<std::string>& ListLines() const { return list_; }
    int SelectedLine() const { return selected_; }
    bool Ended() const { return ended_; }
    // The station list has been filled at least once (a search has listed).
    bool Listed() const { return listed_; }
    // What the person does before a command reaches the dialog.
    void Select(int line) { selected_ = line; }
    // Typed into the password box (code page 932), cut to the box's limit in characters.
    void TypePassword(const std::string& text);
    // Empties the password box, leaving no copy of what was typed.
    void WipePassword();

    // --- The seam's display operations land here.
    void SetText(int controlId, const std::string& text);
    void Enable(int controlId, bool enable) { enabled_[controlId] = enable; }
    void SetRange(std::uint16_t high);
    void SetPosition(std::uint16_t position);
    void ClearList();
    int AppendLine(const std::string& text);
    void ClearSelection() { selected_ = -1; }
    const std::string& Password() const { return password_; }
    void LimitPassword(int characters) { passwordLimit_ = characters; }
    void End() { ended_ = true; }
    bool Ask(const std::string& question) { return listener_.question && listener_.question(question); }

   private:
    Listener listener_;
    std::map<int, std::string> text_;
    std::map<int, bool> enabled_;  // missing: enabled
    std::vector<std::string> statusHistory_;
    std::vector<std::string> list_;
    int selected_ = -1;
    std::string password_;
    int passwordLimit_ = 0;
    bool ended_ = false;
    bool listed_ = false;
    std::uint16_t progressHigh_ = 0;
    int shownPercent_ = -1;
};

Dialog& DialogOf(Window window);

// The dialog's status texts break lines with CR LF; a terminal wants LF.
std::string ForTerminal(const std::string& cp932);

}  // namespace console
