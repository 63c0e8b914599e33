// What a person sees while the program searches and updates, on standard output (or on
// standard error under --json). On a terminal: a block redrawn in place, at most once per
// REDRAW_INTERVAL whatever the number of stations, and never taller than the terminal: a
// line of the whole run's counts, then as many running stations as fit, chosen by their
// latest news, each fitted to the terminal's width; each station's final text and
// each notice are printed above the block, in the order they came. Elsewhere (a log, a
// pipe): one line per event, each with the station's name, and the progress in steps of
// a quarter. Every text is printed as Printable makes it, line by line: a name or status
// may quote what a station sent, so callers put station texts into a line as Printable
// made them. Needs stdio and ioctl.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

namespace cli {

class ProgressView {
   public:
    using TimePoint = std::chrono::steady_clock::time_point;
    // The view has no timer: a redraw that is due waits for the next event.
    static constexpr std::chrono::milliseconds REDRAW_INTERVAL{200};

    // What a running line stands for in the run's counts.
    enum class Phase {
        Other,       // no station's (the search)
        Updating,    // from the update request to the station's acceptance of the image
        Restarting,  // the image was accepted; the restart is awaited
    };
    // How an end counts: not at all (the search, a station that will be asked again),
    // as done, or as done and failed.
    enum class Ending { Uncounted, Done, Failed };

    ProgressView(std::FILE* out, bool terminal, std::function<TimePoint()> now = std::chrono::steady_clock::now);
    ~ProgressView() { EndLive(); }
    // The terminal whose size the block fits, when out is a stream in front of it (one
    // that converts to the locale's character set has no descriptor of its own).
    void MeasureTerminal(int fd) { terminalFd_ = fd; }
    ProgressView(const ProgressView&) = delete;
    ProgressView& operator=(const ProgressView&) = delete;

    // The stations of the run, counted in the block's first line.
    void SetTotal(int stations);
    // A running station (or the search) comes and goes by name.
    void Begin(const std::string& who, Phase phase = Phase::Other);
    void SetPhase(const std::string& who, Phase phase);
    // The dialog's status text (UTF-8, lines joined by "\n") and its bar.
    void Status(const std::string& who, const std::string& text);
    void Percent(const std::string& who, int percent);
    // The station's end: a line of its own, and its running line goes.
    void End(const std::string& who, const std::string& line, Ending ending = Ending::Uncounted);
    // A line of its own (a notice, a table row).
    void Note(const std::string& line);
    // Ends the running lines and the run's counts, so that what follows starts below them.
    void EndLive();

    // The width of the terminal behind fd (COLUMNS, else the ioctl, else 80).
    static int Columns(int fd);
    // The height of the terminal behind fd (the ioctl, else LINES, else 24).
    static int Rows(int fd);

   private:
    struct Running {
        std::string status;
        int percent = -1;
        int shownStep = 0;
        Phase phase = Phase::Other;
        unsigned long begun = 0;     // orders the lines shown
        unsigned long lastNews = 0;  // picks the lines shown
    };
    using Entry = std::pair<const std::string, Running>;
    Running* Find(const std::string& who);
    void Changed(Running& r);
    void DrawIfDue();
    void Draw(TimePoint now);
    std::vector<std::string> BlockLines(int width, int height) const;
    std::string OverallLine(int hidden) const;
    std::vector<const Entry*> ShownStations(int room) const;

    std::FILE* out_;
    int terminalFd_ = -1;  // -1: out_'s own
    bool terminal_;
    std::function<TimePoint()> now_;
    std::unordered_map<std::string, Running> running_;
    unsigned long news_ = 0;
    int total_ = 0;
    int done_ = 0;
    int failed_ = 0;
    // On a terminal: what waits for the next redraw, and what the last one left.
    std::vector<std::string> pendingLines_;
    bool stale_ = false;
    bool drawnOnce_ = false;
    TimePoint lastDraw_{};
    int drawnLines_ = 0;
};

}  // namespace cli
