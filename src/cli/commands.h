// The program's two commands, driven through the dialog's front-end API in the POSIX
// host loop: search (list the stations) and update (search, choose, ask, update, tell).
// Each ends with the run's report. Needs the POSIX host and a terminal for questions.
#pragma once

#include <string>
#include <vector>

#include "cli/choose.h"
#include "cli/password_input.h"
#include "cli/report.h"
#include "seam/firmware_image.h"

namespace cli {

// Uploads share the link; past a few dozen at once a busy link only slows each down.
constexpr int DEFAULT_UPLOADS = 32;

struct Options {
    std::string interfaceName;
    bool json = false;
    bool allStations = false;
    ChooseOptions choose;
    std::string stationsFile;
    int expect = 0;  // how many stations should answer the search; 0: not said
    PasswordSource password;
    bool yes = false;
    bool force = false;
    bool fullSearch = false;
    int parallel = 0;  // 0: every chosen station at once
    int uploads = DEFAULT_UPLOADS;
    int maxFailures = 0;
    bool canary = false;
    bool quiet = false;
};

int Search(const Options& options, FirmwareImage image, Report& report);
int Update(Options options, FirmwareImage image, Report& report);

}  // namespace cli
