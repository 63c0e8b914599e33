// Ctrl-C, a closed terminal (SIGHUP) and a service manager's stop (SIGTERM): the first
// takes the dialogs' cancel route, through the loop, so that what runs ends as the
// person's cancel would and the report is still written; the second ends the program at
// once with status 130, closing every socket. Needs POSIX signals and the host loop.
#pragma once

#include <functional>

namespace cli {

// onFirst runs in the loop, once, at the first signal.
void InstallInterruptHandling(std::function<void()> onFirst);
bool Interrupted();

}  // namespace cli
