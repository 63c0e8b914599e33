// The main dialog on a terminal: the seam's display operations kept as the dialog's
// state (texts, enabled controls, list, password) and shown as lines of text. The
// command-line program acts on it as a person acts on the dialog. Needs stdio only.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace console {

struct Settings {
    std::FILE* out = stdout;     // status texts, progress, questions
    bool progressLine = false;   // a terminal: one progress line drawn over and over
    bool quiet = false;          // nothing but what the caller prints itself
    // Answers the question, which is shown on out first (text in the terminal's
    // character set); true: Yes.
    std::function<bool(const std::string& question)> answer;
};

void Configure(Settings settings);
// Replaces only the answerer, for the next questions.
void SetAnswer(std::function<bool(const std::string& question)> answer);
// Where the dialog's texts go.
std::FILE* Out();
Window TheDialog();

// --- What the dialog shows (texts in code page 932).
bool Enabled(int controlId);
std::string Text(int controlId);
const std::vector<std::string>& StatusHistory();  // every status text, in order
const std::vector<std::string>& ListLines();
int SelectedLine();
bool Ended();

// --- A person's actions. A disabled control does nothing, as in the dialog.
// Press and Select return whether the command reached the dialog.
bool Press(int controlId);
bool Select(int line);
// Typed into the password box (code page 932), cut to the box's limit in characters.
void TypePassword(const std::string& text);

// Ends a progress line that is being drawn, so that other output starts on its own line.
void EndProgressLine();

}  // namespace console
