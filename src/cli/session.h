// One run of the dialog for the command-line program: it starts the dialog (the first
// search), reads the list, and updates a station the way a person does in the dialog.
// Needs the POSIX host loop and signals; the core is reached only through main_dialog.h.
#pragma once

#include <string>
#include <vector>

#include "cli/outcomes.h"
#include "protocol/datagram.h"

namespace cli {

// A station as the program reports it (texts converted to UTF-8).
struct StationView {
    int line = -1;  // list line, -1 when not listed
    StationId id{};
    std::string name;
    std::string identity;
    std::string moduleText;
    std::string ip;
    std::string mac;
    std::uint16_t model = 0;
};

struct NotListedView {
    StationView station;
    NotListedReason reason;
};

struct UpdateResult {
    StationView station;
    Outcome outcome = Outcome::Unknown;
    std::string finalText;       // UTF-8, lines joined by "\n"
    std::string finalTextCp932;  // as the dialog showed it
    double seconds = 0;
};

// Answers to the question before an update.
enum class Answer { Yes, Ask };

// Installs the Ctrl-C handling: the first one takes the dialog's cancel route, the
// second closes every socket and ends the program at once with status 130.
void InstallInterruptHandling();
bool Interrupted();

// Opens the endpoint and runs the first search to its end. Returns 0, or the exit
// status that ends the run (the network refused, the user interrupted).
int StartDialog(const std::string& interfaceName);
std::vector<StationView> ListedStations();
// Every station that answered the search and is not listed, with the reason.
std::vector<NotListedView> NotListedStations();
// The final status text of the search, UTF-8.
std::string CurrentStatus();

// Selects the station, types the password (code page 932), presses execute, answers
// the question and waits until the dialog is idle again.
UpdateResult UpdateStation(const StationView& station, const std::string& passwordCp932, Answer answer);

// Closes the endpoint and frees the stations, as the dialog's end does.
void EndDialog();

std::string Utf8(const std::string& cp932);
std::string DottedAddress(std::uint32_t address);
std::string HardwareAddress(const StationId& id);

}  // namespace cli
