// The progress lines of the command-line program: on a terminal, a whole segment updated
// at once must cost a few redraws a second, never draw more than the screen holds and
// leave each station's end on the screen; in a log, one line per event as before. The
// terminal is a small model of one, fed what the view wrote; time is a virtual clock.
#include "cli/progress_view.h"
#include "support/captured_output.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

using View = cli::ProgressView;
using std::chrono::milliseconds;


// The view reads time only through Reader, so each test decides when a redraw interval has passed.
// Time starts at the default TimePoint, which the redraw bound below measures from.
struct FakeClock {
    View::TimePoint now{};
    void Advance(milliseconds by) { now += by; }
    // The lambda captures this, so the clock must outlive every view given the reader; each test
    // declares its clock before its view for that reason.
    std::function<View::TimePoint()> Reader() {
        return [this] { return now; };
    }
};

// The terminal's size as the view reads it when its output is no terminal.
class TerminalSize {
   public:
    // Sets LINES first and then COLUMNS, saving each old value before it is overwritten.
    TerminalSize(int rows, int columns) {
        Set("LINES", rows);
        Set("COLUMNS", columns);
    }
    // Puts back every variable the constructor changed, so later tests see the environment as it
    // was; a name that had no value is removed again instead of being left set.
    ~TerminalSize() {
        for (const auto& [name, value] : saved_) {
            if (value.empty())
                unsetenv(name.c_str());
            else
                setenv(name.c_str(), value.c_str(), 1);
        }
    }
    // Copying is deleted so that only one destructor restores the saved values.
    TerminalSize(const TerminalSize&) = delete;
    TerminalSize& operator=(const TerminalSize&) = delete;

   private:
    void Set(const std::string& name, int value) {
        const char* old = std::getenv(name.c_str());
        saved_.emplace_back(name, old ? old : "");
        setenv(name.c_str(), std::to_string(value).c_str(), 1);
    }
    std::vector<std::pair<std::string, std::string>> saved_;
};

// A terminal of rows x columns as far as the view drives it (ASCII text, LF, CR, ESC[nA,
// ESC[J): text wraps at the last column, a line feed on the bottom row scrolls the top
// line off for good, and the cursor goes up no further than the top row.
class Screen {
   public:
    // The screen starts with one empty line so that row 0 can be written at once; further lines
    // are added only as the cursor reaches them.
    Screen(int rows, int columns) : rows_(rows), columns_(columns), visible_(1) {}

    // A control sequence is handed to Control, which returns the index of its final letter; the
    // loop's increment then steps past it. For "\x1b[3A", i is at ESC, Control starts at the '3'
    // and returns the index of 'A'.
    void Feed(const std::string& bytes) {
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            if (bytes.compare(i, 2, "\x1b[") == 0) {
                i = Control(bytes, i + 2);
                continue;
            }
            if (bytes[i] == '\n') {
                LineFeed();
            } else if (bytes[i] == '\r') {
                column_ = 0;
            } else {
                Put(bytes[i]);
            }
        }
    }

    // Every line that ever reached the screen and stays, top to bottom, without the
    // empty ones below the last text.
    std::vector<std::string> Lines() const {
        // Lines scrolled off the top come first, then the visible ones. Trailing empty lines are
        // dropped, so a block cleared by ESC[J leaves no blank rows in the result.
        std::vector<std::string> all = scrolledOff_;
        all.insert(all.end(), visible_.begin(), visible_.end());
        while (!all.empty() && all.back().empty()) all.pop_back();
        return all;
    }
    // This model clamps an upward move at the top row, so an oversized move would not show in
    // Lines; this figure is the only way a test can see it.
    int HighestMoveUp() const { return highestMoveUp_; }

   private:
    // Reads the decimal count after "ESC[". With no digits the count is 0 and 'A' still moves up
    // one row. At the string's end bytes[at] is the terminating null, which lands in the failure
    // branch.
    std::size_t Control(const std::string& bytes, std::size_t at) {
        int count = 0;
        for (; at < bytes.size() && std::isdigit(static_cast<unsigned char>(bytes[at])); ++at)
            count = count * 10 + (bytes[at] - '0');
        if (bytes[at] == 'A') {
            highestMoveUp_ = std::max(highestMoveUp_, count);
            row_ = std::max(0, row_ - std::max(1, count));
        } else if (bytes[at] == 'J') {
            // ESC[J clears from the cursor to the screen's end: the current line is cut at the
            // cursor's column and every line below is dropped.
            visible_[static_cast<std::size_t>(row_)].resize(static_cast<std::size_t>(column_));
            visible_.resize(static_cast<std::size_t>(row_) + 1);
        } else {
            // Any other final byte fails the test, which holds the view to the four controls this
            // model supports.
            ADD_FAILURE() << "a control the view does not use: ESC[" << count << bytes[at];
        }
        return at;
    }
    // A line feed also returns the cursor to column 0. Below the bottom row nothing is added;
    // instead the top line moves to scrolledOff_, where no upward move can reach it again.
    void LineFeed() {
        column_ = 0;
        if (row_ + 1 < rows_) {
            ++row_;
            if (visible_.size() <= static_cast<std::size_t>(row_)) visible_.emplace_back();
            return;
        }
        scrolledOff_.push_back(visible_.front());
        visible_.erase(visible_.begin());
        visible_.emplace_back();
    }
    void Put(char c) {
        // Wrapping is deferred: after a character in the last column, column_ equals columns_, and
        // only the next printable character wraps. A line of exactly 100 characters followed by
        // '\n' therefore fills one row, not two.
        if (column_ == columns_) LineFeed();
        std::string& line = visible_[static_cast<std::size_t>(row_)];
        const auto at = static_cast<std::size_t>(column_++);
        // A cursor beyond the line's end, for instance after ESC[J shortened the line, leaves the
        // gap filled with spaces.
        if (line.size() <= at) line.resize(at + 1, ' ');
        line[at] = c;
    }

    int rows_, columns_;
    std::vector<std::string> scrolledOff_;
    std::vector<std::string> visible_;
    int row_ = 0, column_ = 0;
    int highestMoveUp_ = 0;
};

// Counts matches that do not overlap, because each search resumes after the previous match:
// Count("aaa", "aa") is 1.
std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// Names differ per index and grow one character at 10 and at 100, so the line widths vary across
// the segment.
std::string Station(int i) { return "st" + std::to_string(i) + " (198.18.0." + std::to_string(i) + ")"; }

// --- On a terminal.

constexpr int SEGMENT = 254;
constexpr int COLUMNS = 100;

// A whole segment updated at once, as the fleet reports it: every station in turn takes
// one event per round (its update request, uploading 1..100%, the acceptance, the wait for
// the restart, its end), one event a millisecond. Returns the end lines, as they ended.
std::vector<std::string> UpdateWholeSegment(View& view, FakeClock& clock) {
    // 106 rounds in all: Begin, two statuses before the percents, 100 percents, then writing,
    // restarting and updated. That makes 106 × 254 = 26924 events, at 1 ms each.
    const std::vector<std::function<void(const std::string&)>> rounds = [&] {
        std::vector<std::function<void(const std::string&)>> r;
        r.push_back([&](const std::string& who) { view.Begin(who, View::Phase::Updating); });
        // A status holding a line break, which the live block must still fit within the screen.
        r.push_back([&](const std::string& who) { view.Status(who, "preparing\nsecond line"); });
        r.push_back([&](const std::string& who) { view.Status(who, "uploading"); });
        for (int percent = 1; percent <= 100; ++percent)
            r.push_back([&view, percent](const std::string& who) { view.Percent(who, percent); });
        r.push_back([&](const std::string& who) { view.Status(who, "writing"); });
        r.push_back([&](const std::string& who) {
            view.SetPhase(who, View::Phase::Restarting);
            view.Status(who, "waiting for the restart");
        });
        r.push_back([&](const std::string& who) { view.Status(who, "updated"); });
        return r;
    }();
    view.SetTotal(SEGMENT);
    // Rounds run on the outside and stations on the inside, so every station takes one event
    // before any station takes the next.
    for (const auto& event : rounds) {
        for (int i = 0; i < SEGMENT; ++i) {
            event(Station(i));
            clock.Advance(milliseconds(1));
        }
    }
    std::vector<std::string> ends;
    for (int i = 0; i < SEGMENT; ++i) {
        // Stations 7, 57, 107, 157 and 207 fail, five in all; the rest end as done. The 254 ends
        // add 254 ms, so the clock stops at 27178 ms.
        const bool failed = i % 50 == 7;
        ends.push_back(Station(i) + (failed ? ": not-restarted" : ": updated"));
        view.End(Station(i), ends.back(), failed ? View::Ending::Failed : View::Ending::Done);
        clock.Advance(milliseconds(1));
    }
    // EndLive runs before the view is destroyed, so the last redraw and any pending ends are
    // already part of the output.
    view.EndLive();
    return ends;
}

TEST(LiveView, AWholeSegmentCostsFewRedrawsFitsTheScreenAndLeavesEachEnd) {
    // Screens range down to one row.
    for (const int rows : {24, 5, 2, 1}) {
        SCOPED_TRACE("rows " + std::to_string(rows));
        // The output is a capture, not a terminal, so the view takes the screen size from these
        // variables.
        const TerminalSize size(rows, COLUMNS);
        FakeClock clock;
        Captured out;
        std::vector<std::string> ends;
        {
            // The true argument puts the view in its terminal mode, as the log test below passes
            // false. The inner scope destroys the view before the output is read, so anything it
            // writes on the way out is counted and fed to the screen.
            View view(out.file, true, clock.Reader());
            ends = UpdateWholeSegment(view, clock);
        }
        const std::string written = out.Text();
        Screen screen(rows, COLUMNS);
        screen.Feed(written);

        // One redraw per interval of the run's time, the first event's, the last end's
        // and the live block's end, each at most a screenful; the end lines once each.
        const auto intervals = (clock.now - View::TimePoint{}) / View::REDRAW_INTERVAL;
        // One redraw per whole interval of virtual time, plus three: the first event's, the last
        // end's, and the one for the live block's end.
        const std::size_t mostRedraws = static_cast<std::size_t>(intervals) + 3;
        std::size_t endBytes = 0;
        for (const std::string& end : ends) endBytes += end.size() + 1;
        const std::size_t redraws = Count(written, "\x1b[J");
        EXPECT_LE(redraws, mostRedraws);
        // Each redraw may write at most a screenful, that is rows × 101 bytes with line feeds
        // (2424 for 24 rows), plus 16 bytes of controls; each end line adds its length and one
        // line feed.
        EXPECT_LE(written.size(), mostRedraws * static_cast<std::size_t>(rows * (COLUMNS + 1) + 16) + endBytes);
        // An upward move of rows or more would be clamped at the top, and the next redraw would
        // leave the old block's lines behind.
        EXPECT_LT(screen.HighestMoveUp(), rows);
        // After the live block ends, only the end lines may remain, counting those that scrolled
        // off, and in the order the stations ended; so no block line ever scrolled away. On
        // failure the last 3000 bytes written are printed.
        EXPECT_EQ(screen.Lines(), ends) << written.substr(written.size() > 3000 ? written.size() - 3000 : 0);
    }
}

// The last screen line drawn after the newest one with text.
std::string LineAfter(const Screen& screen, const std::string& text) {
    // Searches from the bottom, so the newest occurrence of text wins. When text is absent, or is
    // the last line, the returned message makes the failing expectation show it.
    const std::vector<std::string> lines = screen.Lines();
    for (std::size_t i = lines.size(); i-- > 1;)
        if (lines[i - 1] == text) return lines[i];
    return "(no line after \"" + text + "\")";
}

TEST(LiveView, TheFirstLineCountsTheWholeRun) {
    const TerminalSize size(24, 120);
    FakeClock clock;
    Captured out;
    View view(out.file, true, clock.Reader());
    auto endEach = [&view](int from, int to, View::Ending ending) {
        for (int i = from; i < to; ++i) view.End(Station(i), Station(i) + ": end", ending);
    };
    const struct {
        const char* what;
        std::function<void()> events;
        std::string firstLine;
    } steps[] = {
        {"every station begun",
         [&] {
             view.SetTotal(SEGMENT);
             for (int i = 0; i < SEGMENT; ++i) view.Begin(Station(i), View::Phase::Updating);
         },
         "0/254 done  254 updating  0 restarting  0 failed  [....................]  (233 more not shown)"},
        {"40 accepted the image",
         [&] {
             for (int i = 0; i < 40; ++i) view.SetPhase(Station(i), View::Phase::Restarting);
         },
         "0/254 done  214 updating  40 restarting  0 failed  [....................]  (233 more not shown)"},
        {"10 updated, 2 failed, one to be asked again",
         [&] {
             endEach(0, 10, View::Ending::Done);
             endEach(10, 12, View::Ending::Failed);
             // An end given no Ending, followed by a new Begin: judging by the expected counts,
             // this station counts as neither done nor failed and stays among the 214 updating.
             view.End(Station(100), Station(100) + ": asking again");
             view.Begin(Station(100), View::Phase::Updating);
         },
         "12/254 done  214 updating  28 restarting  2 failed  [....................]  (221 more not shown)"},
        {"half of them ended", [&] { endEach(12, 127, View::Ending::Done); },
         "127/254 done  127 updating  0 restarting  2 failed  [##########..........]  (106 more not shown)"},
        {"every one ended", [&] { endEach(127, SEGMENT, View::Ending::Done); },
         "254/254 done  0 updating  0 restarting  2 failed  [####################]"},
    };
    // Each step feeds the whole accumulated output into a fresh screen. Step three's counts: 12 of
    // the 40 restarting end, leaving 28; the 10 done and 2 failed add up to 12 done. With 127/254
    // done, the bar fills 10 of its 20 cells. When nothing is left running, the "not shown" count
    // disappears.
    for (const auto& step : steps) {
        step.events();
        // The note is drawn at once with the block below it, so the line after the newest note is
        // the block's first line, whatever the clock says.
        view.Note(step.what);  // drawn at once, with the block below it
        Screen screen(24, 120);
        screen.Feed(out.Text());
        EXPECT_EQ(LineAfter(screen, step.what), step.firstLine) << step.what;
    }
}

TEST(LiveView, ShowsTheStationsWithTheLatestNewsInTheOrderTheyBegan) {
    const TerminalSize size(6, COLUMNS);  // the counts and three stations
    FakeClock clock;
    Captured out;
    View view(out.file, true, clock.Reader());
    view.SetTotal(10);
    for (int i = 0; i < 10; ++i) view.Begin(Station(i), View::Phase::Updating);
    // News arrives in the order 7, 2, 9, but the expected lines list 2, 7, 9, the order of Begin.
    for (const int i : {7, 2, 9}) view.Status(Station(i), "news");
    view.Percent(Station(3), -1);  // no news: the bar was not shown already
    // A full interval passes, so the next event redraws, and station 9 shows its latest status in
    // place of the earlier one; 10 stations minus 3 shown gives 7 more not shown.
    clock.Advance(View::REDRAW_INTERVAL);
    view.Status(Station(9), "more news");
    Screen screen(6, COLUMNS);
    screen.Feed(out.Text());
    const std::vector<std::string> expected = {
        "0/10 done  10 updating  0 restarting  0 failed  [....................]  (7 more not shown)",
        Station(2) + "  news",
        Station(7) + "  news",
        Station(9) + "  more news",
    };
    EXPECT_EQ(screen.Lines(), expected) << out.Text();
}

TEST(LiveView, RedrawsWhenDueAndNeverLeavesTheLastStateUndrawn) {
    const TerminalSize size(24, COLUMNS);
    FakeClock clock;
    Captured out;
    View view(out.file, true, clock.Reader());
    // The counts after "updating" are the same in every step until station a ends.
    const std::string counts = "  0 restarting  0 failed  [....................]";
    const struct {
        const char* what;
        std::function<void()> events;
        std::vector<std::string> screen;
    } steps[] = {
        {"the first event is drawn at once",
         [&] {
             view.SetTotal(2);
             // A station without a status is drawn as its name followed by two spaces.
             view.Begin("a", View::Phase::Updating);
         },
         {"0/2 done  1 updating" + counts, "a  "}},
        {"events within the interval wait",
         [&] {
             // At 100 ms nothing is redrawn; at 200 ms the next event is. For these expectations
             // to hold, the interval must be over 100 ms and at most 200 ms.
             clock.Advance(milliseconds(100));
             view.Begin("b", View::Phase::Updating);
             view.Status("b", "preparing");
             view.Status("a", "uploading");
             view.Percent("a", 40);
         },
         {"0/2 done  1 updating" + counts, "a  "}},
        {"the first event after the interval draws the latest state",
         [&] {
             clock.Advance(milliseconds(100));
             // 45% fills 9 of 20 cells; in later steps 10% fills 2 and 20% fills 4.
             view.Percent("a", 45);
         },
         {"0/2 done  2 updating" + counts, "a  [#########...........] 45%  uploading", "b  preparing"}},
        {"an end while others run waits for the next redraw",
         [&] {
             clock.Advance(milliseconds(50));
             // Station a's end and station b's phase change both wait; the screen stays as the
             // last redraw left it.
             view.End("a", "a: updated", View::Ending::Done);
             view.SetPhase("b", View::Phase::Restarting);
         },
         {"0/2 done  2 updating" + counts, "a  [#########...........] 45%  uploading", "b  preparing"}},
        {"and comes above the block",
         [&] {
             clock.Advance(View::REDRAW_INTERVAL);
             // The redraw puts a's end above the block, counts a as done and b as restarting, and
             // drops a's line from the block.
             view.Percent("b", 10);
         },
         {"a: updated", "1/2 done  0 updating  1 restarting  0 failed  [##########..........]",
          "b  [##..................] 10%  preparing"}},
        {"a notice is printed at once",
         [&] {
             clock.Advance(milliseconds(1));
             view.Percent("b", 20);
             // The note also draws the pending 20%, though only 1 ms has passed since the last
             // redraw.
             view.Note("No further update starts.");
         },
         {"a: updated", "No further update starts.",
          "1/2 done  0 updating  1 restarting  0 failed  [##########..........]",
          "b  [####................] 20%  preparing"}},
        {"the last station's end is printed at once",
         [&] {
             clock.Advance(milliseconds(1));
             // Once no station is running, the block keeps only its counts line.
             view.End("b", "b: not-restarted", View::Ending::Failed);
         },
         {"a: updated", "No further update starts.", "b: not-restarted",
          "2/2 done  0 updating  0 restarting  1 failed  [####################]"}},
        {"the live block's end leaves no block",
         [&] { view.EndLive(); },
         {"a: updated", "No further update starts.", "b: not-restarted"}},
        {"an end still waiting when the live block ends is printed",
         [&] {
             clock.Advance(View::REDRAW_INTERVAL);
             // Begin without a phase. After EndLive, the live block starts again with these
             // stations, and the next EndLive must still print the end that is pending while
             // "other" runs.
             view.Begin("search");
             view.Begin("other");
             view.End("search", "search: 2 found");
             view.EndLive();
         },
         {"a: updated", "No further update starts.", "b: not-restarted", "search: 2 found"}},
    };
    // Each step re-reads the whole output into a fresh screen and compares it with the full
    // expected picture.
    for (const auto& step : steps) {
        step.events();
        Screen screen(24, COLUMNS);
        screen.Feed(out.Text());
        EXPECT_EQ(screen.Lines(), step.screen) << step.what;
    }
}

// --- Elsewhere: the lines scenarios and logs read, whatever the terminal's additions.

TEST(LogLines, OneLinePerEventWithTheProgressInQuarterSteps) {
    FakeClock clock;
    Captured out;
    {
        // The false argument selects the log mode: no control sequences, one plain line per
        // printed event.
        View view(out.file, false, clock.Reader());
        view.SetTotal(2);
        view.Begin("search");
        view.Percent("search", 30);
        // A multi-line end is printed as given; unlike the status below, its second line is not
        // indented.
        view.End("search", "search: 2 found\nsecond line");
        view.Begin("st1 (192.0.2.11)", View::Phase::Updating);
        view.Status("st1 (192.0.2.11)", "product\nIP address");
        // Percents print only on reaching a new quarter: 10 and 24 print nothing, 25 prints 25%,
        // 49 repeats that quarter, 60 prints 50%, and the second 100 repeats. The search's 30 also
        // prints as 25%.
        for (const int percent : {10, 24, 25, 49, 60, 100, 100}) view.Percent("st1 (192.0.2.11)", percent);
        view.SetPhase("st1 (192.0.2.11)", View::Phase::Restarting);
        view.Status("st1 (192.0.2.11)", "updated");
        view.Note("No further update starts.");
        // SetTotal, Begin and SetPhase print nothing. Although st1's last status and its end both
        // read "updated", the expected text holds only one such line. st2 ends without ever
        // beginning.
        view.End("st1 (192.0.2.11)", "st1 (192.0.2.11): updated", View::Ending::Done);
        view.End("st2 (192.0.2.12)", "st2 (192.0.2.12): not updated: locked", View::Ending::Failed);
    }
    EXPECT_EQ(out.Text(),
              "search: 25%\n"
              "search: 2 found\n"
              "second line\n"
              "st1 (192.0.2.11): product\n"
              "  IP address\n"
              "st1 (192.0.2.11): 25%\n"
              "st1 (192.0.2.11): 50%\n"
              "st1 (192.0.2.11): 100%\n"
              "st1 (192.0.2.11): updated\n"
              "No further update starts.\n"
              "st2 (192.0.2.12): not updated: locked\n");
}

}  // namespace
