// Progress lines: a block redrawn with cursor movements on a terminal, plain lines elsewhere.
#include "cli/progress_view.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "cli/printable.h"

namespace cli {

namespace {

constexpr int BAR_WIDTH = 20;
constexpr int STEP_PERCENT = 25;

std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

std::string Indented(const std::string& text) {
    std::string out;
    for (char c : text) {
        out += c;
        if (c == '\n') out += "  ";
    }
    return out;
}

}  // namespace

ProgressView::ProgressView(std::FILE* out, bool terminal) : out_(out), terminal_(terminal) {}

int ProgressView::Columns(int fd) {
    if (const char* columns = std::getenv("COLUMNS"); columns && std::atoi(columns) > 0) return std::atoi(columns);
    winsize size = {};
    if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

ProgressView::Running* ProgressView::Find(const std::string& who) {
    for (Running& r : running_)
        if (r.who == who) return &r;
    return nullptr;
}

void ProgressView::Begin(const std::string& name) {
    const std::string who = Printable(name);
    if (!Find(who)) running_.push_back({who, "", -1, 0});
    if (terminal_) Redraw();
}

void ProgressView::Status(const std::string& name, const std::string& text) {
    const std::string who = Printable(name);
    if (Running* r = Find(who)) {
        r->status = PrintableLines(text);
        r->percent = -1;
        r->shownStep = 0;
    }
    if (terminal_) {
        Redraw();
        return;
    }
    std::fprintf(out_, "%s: %s\n", who.c_str(), Indented(PrintableLines(text)).c_str());
    std::fflush(out_);
}

void ProgressView::Percent(const std::string& name, int percent) {
    const std::string who = Printable(name);
    Running* r = Find(who);
    if (!r) return;
    r->percent = percent;
    if (terminal_) {
        Redraw();
        return;
    }
    const int step = percent / STEP_PERCENT * STEP_PERCENT;
    if (step <= r->shownStep) return;
    r->shownStep = step;
    std::fprintf(out_, "%s: %d%%\n", who.c_str(), step);
    std::fflush(out_);
}

void ProgressView::End(const std::string& name, const std::string& text) {
    const std::string who = Printable(name);
    const std::string line = PrintableLines(text);
    // In a log the final status has had its line already; a terminal's goes with its running line.
    const Running* r = Find(who);
    const bool printed = !terminal_ && r && line == who + ": " + r->status;
    running_.erase(std::remove_if(running_.begin(), running_.end(), [&](const Running& r) { return r.who == who; }),
                   running_.end());
    if (!printed) Note(line);
}

void ProgressView::Note(const std::string& text) {
    const std::string line = PrintableLines(text);
    if (!terminal_) {
        std::fprintf(out_, "%s\n", line.c_str());
        std::fflush(out_);
        return;
    }
    // Above the running lines: they are drawn again below it.
    if (drawnLines_ > 0) std::fprintf(out_, "\x1b[%dA", drawnLines_);
    std::fprintf(out_, "\r\x1b[J%s\n", line.c_str());
    drawnLines_ = 0;
    Redraw();
}

void ProgressView::EndLive() {
    running_.clear();
    if (terminal_ && drawnLines_ > 0) {
        std::fprintf(out_, "\x1b[%dA\r\x1b[J", drawnLines_);
        std::fflush(out_);
    }
    drawnLines_ = 0;
}

std::string ProgressView::LineOf(const Running& r) const {
    std::string line = r.who + "  ";
    if (r.percent >= 0) {
        const int filled = r.percent * BAR_WIDTH / 100;
        line += "[" + std::string(static_cast<std::size_t>(filled), '#') +
                std::string(static_cast<std::size_t>(BAR_WIDTH - filled), '.') + "] " + std::to_string(r.percent) +
                "%  ";
    }
    return line + FirstLine(r.status);
}

void ProgressView::Redraw() {
    const int width = std::max(10, Columns(fileno(out_)) - 1);  // the last column would wrap on some terminals
    if (drawnLines_ > 0) std::fprintf(out_, "\x1b[%dA", drawnLines_);
    std::fprintf(out_, "\r\x1b[J");
    for (const Running& r : running_) std::fprintf(out_, "%s\n", FitToColumns(LineOf(r), width).c_str());
    drawnLines_ = static_cast<int>(running_.size());
    std::fflush(out_);
}

}  // namespace cli
