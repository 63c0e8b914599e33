// Progress lines: a block redrawn with cursor movements on a terminal, plain lines elsewhere.
#include "cli/progress_view.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace cli {

namespace {

constexpr int BAR_WIDTH = 20;
constexpr int STEP_PERCENT = 25;

// The code point of the UTF-8 sequence at text[i], and its length.
char32_t DecodeAt(const std::string& text, std::size_t i, std::size_t* length) {
    const auto c = static_cast<unsigned char>(text[i]);
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    char32_t value = extra == 3 ? (c & 0x07) : extra == 2 ? (c & 0x0F) : extra == 1 ? (c & 0x1F) : c;
    std::size_t n = 1;
    for (; extra > 0 && i + n < text.size(); --extra, ++n) value = (value << 6) | (text[i + n] & 0x3F);
    *length = n;
    return value;
}

// East Asian wide and full-width characters take two columns.
int ColumnsOf(char32_t c) {
    const bool wide = (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3) ||
                      (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
                      (c >= 0xFFE0 && c <= 0xFFE6);
    return wide ? 2 : 1;
}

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

std::string ProgressView::FitToWidth(const std::string& text, int width) {
    std::string out;
    int used = 0;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t length = 1;
        const int columns = ColumnsOf(DecodeAt(text, i, &length));
        if (used + columns > width) break;
        out.append(text, i, length);
        used += columns;
        i += length;
    }
    return out;
}

ProgressView::Running* ProgressView::Find(const std::string& who) {
    for (Running& r : running_)
        if (r.who == who) return &r;
    return nullptr;
}

void ProgressView::Begin(const std::string& who) {
    if (!Find(who)) running_.push_back({who, "", -1, 0});
    if (terminal_) Redraw();
}

void ProgressView::Status(const std::string& who, const std::string& text) {
    if (Running* r = Find(who)) {
        r->status = text;
        r->percent = -1;
        r->shownStep = 0;
    }
    if (terminal_) {
        Redraw();
        return;
    }
    std::fprintf(out_, "%s: %s\n", who.c_str(), Indented(text).c_str());
    std::fflush(out_);
}

void ProgressView::Percent(const std::string& who, int percent) {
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

void ProgressView::End(const std::string& who, const std::string& line) {
    // In a log the final status has had its line already; a terminal's goes with its running line.
    const Running* r = Find(who);
    const bool printed = !terminal_ && r && line == who + ": " + r->status;
    running_.erase(std::remove_if(running_.begin(), running_.end(), [&](const Running& r) { return r.who == who; }),
                   running_.end());
    if (!printed) Note(line);
}

void ProgressView::Note(const std::string& line) {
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
    for (const Running& r : running_) std::fprintf(out_, "%s\n", FitToWidth(LineOf(r), width).c_str());
    drawnLines_ = static_cast<int>(running_.size());
    std::fflush(out_);
}

}  // namespace cli
