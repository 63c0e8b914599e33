// Progress lines: a block redrawn with cursor movements on a terminal, plain lines elsewhere.
#include "cli/progress_view.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "cli/printable.h"

namespace cli {

namespace {

// Bar's width in cells. LineOf maps a percent onto it as percent*20/100, so 50% fills 10 cells
// with '#' and leaves 10 as '.'.
constexpr int BAR_WIDTH = 20;
// In a log, progress is printed only at multiples of this. For example, 37 prints as 25 and 99 as
// 75, while 0..24 prints nothing because shownStep starts at 0.
constexpr int STEP_PERCENT = 25;

// find gives npos when there is no newline, and substr(0, npos) then keeps the whole text.
std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// Continues a multi-line status under its "name: " prefix in a log, so "a\nb" becomes "a\n  b".
std::string Indented(const std::string& text) {
    std::string out;
    for (char c : text) {
        out += c;
        if (c == '\n') out += "  ";
    }
    return out;
}

// filled '#' then BAR_WIDTH-filled '.', so the bar is BAR_WIDTH+2 characters wide whatever the
// progress.
std::string Bar(int filled) {
    return "[" + std::string(static_cast<std::size_t>(filled), '#') +
           std::string(static_cast<std::size_t>(BAR_WIDTH - filled), '.') + "]";
}

// Below the block stays the line the cursor waits on, and one more to spare (a terminal
// made smaller since its height was read) where there is room: a block that reached
// above the screen's top could not be taken back.
int BlockHeight(int rows) { return rows <= 2 ? std::max(0, rows - 1) : rows - 2; }

// Unset, non-numeric (atoi gives 0) or negative values all come out as 0, which Columns and Rows
// take as not given.
int PositiveEnv(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::max(0, std::atoi(value)) : 0;
}

}  // namespace

ProgressView::ProgressView(std::FILE* out, bool terminal, std::function<TimePoint()> now)
    : out_(out), terminal_(terminal), now_(std::move(now)) {}

// COLUMNS overrides the ioctl here, while Rows prefers the ioctl over LINES.
int ProgressView::Columns(int fd) {
    if (const int columns = PositiveEnv("COLUMNS"); columns > 0) return columns;
    winsize size = {};
    if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

int ProgressView::Rows(int fd) {
    winsize size = {};
    if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_row > 0) return size.ws_row;
    if (const int lines = PositiveEnv("LINES"); lines > 0) return lines;
    return 24;
}

// The pointer points into running_ and is valid only until that entry is erased; End reads through
// it before its erase.
ProgressView::Running* ProgressView::Find(const std::string& who) {
    const auto it = running_.find(who);
    return it == running_.end() ? nullptr : &it->second;
}

// news_ only grows, so the largest lastNews marks the latest news, which ShownStations keeps on
// screen.
void ProgressView::Changed(Running& r) {
    r.lastNews = ++news_;
    stale_ = true;
}

// While total_ is 0, BlockLines leaves the overall line out, so OverallLine never divides by zero.
void ProgressView::SetTotal(int stations) {
    total_ = stations;
    stale_ = true;
}

// Every method keys by the Printable name, so the same raw name always finds its entry. A repeated
// Begin leaves the entry, its phase included, as it was. begun takes the first lastNews and fixes
// the line's place.
void ProgressView::Begin(const std::string& name, Phase phase) {
    const auto [it, added] = running_.try_emplace(Printable(name));
    if (added) {
        it->second.phase = phase;
        Changed(it->second);
        it->second.begun = it->second.lastNews;
    }
    if (terminal_) DrawIfDue();
}

// A phase change moves the counts but is not news: lastNews stays, so it does not pull a line onto
// the screen.
void ProgressView::SetPhase(const std::string& name, Phase phase) {
    Running* r = Find(Printable(name));
    if (!r || r->phase == phase) return;
    r->phase = phase;
    stale_ = true;
    if (terminal_) DrawIfDue();
}

// percent -1 hides the bar until the next Percent, and shownStep 0 lets a log print the quarters
// again under the new status. In a log, the line is printed even for a name never begun.
void ProgressView::Status(const std::string& name, const std::string& text) {
    const std::string who = Printable(name);
    if (Running* r = Find(who)) {
        r->status = PrintableLines(text);
        r->percent = -1;
        r->shownStep = 0;
        Changed(*r);
    }
    if (terminal_) {
        DrawIfDue();
        return;
    }
    std::fprintf(out_, "%s: %s\n", who.c_str(), Indented(PrintableLines(text)).c_str());
    std::fflush(out_);
}

// On a terminal only a changed value counts as news. In a log, the value is floored to a quarter
// and printed only when it is above the last step printed.
void ProgressView::Percent(const std::string& name, int percent) {
    const std::string who = Printable(name);
    Running* r = Find(who);
    if (!r) return;
    if (terminal_) {
        if (r->percent != percent) {
            r->percent = percent;
            Changed(*r);
        }
        DrawIfDue();
        return;
    }
    r->percent = percent;
    // For example, 60 gives 60/25*25 = 50; a repeated 50 or a drop to 25 then prints nothing.
    const int step = percent / STEP_PERCENT * STEP_PERCENT;
    if (step <= r->shownStep) return;
    r->shownStep = step;
    std::fprintf(out_, "%s: %d%%\n", who.c_str(), step);
    std::fflush(out_);
}

void ProgressView::End(const std::string& name, const std::string& text, Ending ending) {
    const std::string who = Printable(name);
    const std::string line = PrintableLines(text);
    // In a log the final status has had its line already; a terminal's goes with its running line.
    const Running* r = Find(who);
    // Status printed "who: status" for a one-line text, so an end line equal to it would repeat
    // what the log already holds.
    const bool printed = !terminal_ && r && line == who + ": " + r->status;
    // The erase comes after the comparison, because r points into running_.
    running_.erase(who);
    // A failure counts in both done_ and failed_, so failed is part of done.
    if (ending != Ending::Uncounted) ++done_;
    if (ending == Ending::Failed) ++failed_;
    if (!terminal_) {
        if (!printed) Note(line);
        return;
    }
    // Waits in pendingLines_ and is written above the block by the next Draw.
    pendingLines_.push_back(line);
    stale_ = true;
    // The last running line may have no event after it to bring its end to the screen.
    if (running_.empty())
        Draw(now_());
    else
        DrawIfDue();
}

// On a terminal, a notice is drawn at once, whatever REDRAW_INTERVAL says.
void ProgressView::Note(const std::string& text) {
    const std::string line = PrintableLines(text);
    if (!terminal_) {
        std::fprintf(out_, "%s\n", line.c_str());
        std::fflush(out_);
        return;
    }
    pendingLines_.push_back(line);
    Draw(now_());
}

// With running_ and total_ cleared the block comes out empty, so Draw erases the old block and
// leaves only the pending lines, with the cursor below them. The destructor calls this too.
void ProgressView::EndLive() {
    running_.clear();
    total_ = done_ = failed_ = 0;
    if (terminal_ && (drawnLines_ > 0 || !pendingLines_.empty())) Draw(now_());
}

namespace {

// A percent of -1 leaves the bar out, e.g. "st  [##########..........] 50%  copying" against "st
// copying".
std::string LineOf(const std::string& who, int percent, const std::string& status) {
    std::string line = who + "  ";
    if (percent >= 0) line += Bar(percent * BAR_WIDTH / 100) + " " + std::to_string(percent) + "%  ";
    return line + FirstLine(status);
}

}  // namespace

// Called only while total_ > 0. min keeps the bar at most full; for 3 done of 12, the bar gets
// 3*20/12 = 5 cells of '#'.
std::string ProgressView::OverallLine(int hidden) const {
    int updating = 0;
    int restarting = 0;
    for (const auto& [who, r] : running_) {
        updating += r.phase == Phase::Updating;
        restarting += r.phase == Phase::Restarting;
    }
    std::string line = std::to_string(done_) + "/" + std::to_string(total_) + " done  " + std::to_string(updating) +
                       " updating  " + std::to_string(restarting) + " restarting  " + std::to_string(failed_) +
                       " failed  " + Bar(std::min(done_, total_) * BAR_WIDTH / total_);
    if (hidden > 0) line += "  (" + std::to_string(hidden) + " more not shown)";
    return line;
}

// The room's worth of running lines with the latest news, in the order they began, so
// that a line that stays on the screen keeps its place.
std::vector<const ProgressView::Entry*> ProgressView::ShownStations(int room) const {
    // nth_element moves the keep entries with the newest news to the front without a full sort; a
    // room of 0 or less keeps none.
    std::vector<const Entry*> shown;
    shown.reserve(running_.size());
    for (const auto& entry : running_) shown.push_back(&entry);
    const std::size_t keep = static_cast<std::size_t>(std::max(0, room));
    if (shown.size() > keep) {
        std::nth_element(shown.begin(), shown.begin() + static_cast<std::ptrdiff_t>(keep), shown.end(),
                         [](const auto* a, const auto* b) { return a->second.lastNews > b->second.lastNews; });
        shown.resize(keep);
    }
    std::sort(shown.begin(), shown.end(),
              [](const auto* a, const auto* b) { return a->second.begun < b->second.begun; });
    return shown;
}

// The overall line takes one row of the room: 24 rows give BlockHeight 22, so 21 station lines.
// hidden is the running count minus those shown.
std::vector<std::string> ProgressView::BlockLines(int width, int height) const {
    const int most = BlockHeight(height);
    const bool overall = total_ > 0 && most > 0;
    const auto shown = ShownStations(most - (overall ? 1 : 0));
    std::vector<std::string> lines;
    if (overall) lines.push_back(FitToColumns(OverallLine(static_cast<int>(running_.size() - shown.size())), width));
    for (const auto* entry : shown)
        lines.push_back(FitToColumns(LineOf(entry->first, entry->second.percent, entry->second.status), width));
    return lines;
}

// The first draw happens at once, and later ones no sooner than REDRAW_INTERVAL after the last. A
// skipped redraw stays stale_ until the next event.
void ProgressView::DrawIfDue() {
    if (!stale_) return;
    const TimePoint now = now_();
    if (drawnOnce_ && now - lastDraw_ < REDRAW_INTERVAL) return;
    Draw(now);
}

// One write: up over the block, erase it, the lines that came since, the block anew.
void ProgressView::Draw(TimePoint now) {
    // terminalFd_ is set by MeasureTerminal when out_'s descriptor is not the terminal's.
    const int fd = terminalFd_ >= 0 ? terminalFd_ : fileno(out_);
    const int width = std::max(10, Columns(fd) - 1);  // the last column would wrap on some terminals
    const std::vector<std::string> block = BlockLines(width, Rows(fd));
    // These are reset even when nothing is written, so the interval counts from this call.
    stale_ = false;
    drawnOnce_ = true;
    lastDraw_ = now;
    // Nothing on screen, nothing waiting and no block: nothing is written, as when EndLive runs on
    // a view that never drew.
    if (drawnLines_ == 0 && pendingLines_.empty() && block.empty()) return;
    std::string frame;
    // ESC[nA climbs to the block's first line, \r goes to column 0 and ESC[J erases to the
    // screen's end. Every line ends in "\n", so drawnLines_ is exactly the climb for the next
    // frame; the pending lines above it are not counted and so stay on screen.
    if (drawnLines_ > 0) frame += "\x1b[" + std::to_string(drawnLines_) + "A";
    frame += "\r\x1b[J";
    for (const std::string& line : pendingLines_) frame += line + "\n";
    for (const std::string& line : block) frame += line + "\n";
    std::fwrite(frame.data(), 1, frame.size(), out_);
    std::fflush(out_);
    pendingLines_.clear();
    drawnLines_ = static_cast<int>(block.size());
}

}  // namespace cli
