// What a person sees while the program searches and updates, on standard output (or on
// standard error under --json). On a terminal: one line per running station, redrawn
// in place and fitted to the terminal's width, with each station's final text printed
// above them once it ends. Elsewhere (a log, a pipe): one line per event, each with the
// station's name, and the progress in steps of a quarter. Every text is printed as
// Printable makes it, line by line: a name or status may quote what a station sent, so
// callers put station texts into a line as Printable made them. Needs stdio and ioctl.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace cli {

class ProgressView {
   public:
    ProgressView(std::FILE* out, bool terminal);
    ~ProgressView() { EndLive(); }

    // A running station (or the search) comes and goes by name.
    void Begin(const std::string& who);
    // The dialog's status text (UTF-8, lines joined by "\n") and its bar.
    void Status(const std::string& who, const std::string& text);
    void Percent(const std::string& who, int percent);
    // The station's end: a line of its own, and its running line goes.
    void End(const std::string& who, const std::string& line);
    // A line of its own (a notice, a table row).
    void Note(const std::string& line);
    // Ends the running lines, so that what follows starts below them.
    void EndLive();

    // The width of the terminal behind fd (COLUMNS, else the ioctl, else 80).
    static int Columns(int fd);

   private:
    struct Running {
        std::string who;
        std::string status;
        int percent = -1;
        int shownStep = 0;
    };
    Running* Find(const std::string& who);
    void Redraw();
    std::string LineOf(const Running& r) const;

    std::FILE* out_;
    bool terminal_;
    std::vector<Running> running_;
    int drawnLines_ = 0;
};

}  // namespace cli
