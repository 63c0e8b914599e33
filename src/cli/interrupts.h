// Ctrl-C, a closed terminal (SIGHUP) and a service manager's stop (SIGTERM): the first
// wakes the loop and makes Interrupted() true, and whoever runs the loop takes the
// dialogs' cancel route, so that what runs ends as the person's cancel would and the
// report is still written; the second ends the program at
// once with status 130, closing every socket. Needs POSIX signals and the host loop.
#pragma once

namespace cli {

void InstallInterruptHandling();
bool Interrupted();

}  // namespace cli
