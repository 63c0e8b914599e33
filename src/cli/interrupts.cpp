// Signals through a pipe the loop watches: the handler only counts and writes a byte.
#include "cli/interrupts.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "cli/outcomes.h"
#include "hosts/posix/event_loop.h"

namespace cli {

namespace {

int interruptPipe[2] = {-1, -1};
std::atomic<int> interruptsSeen{0};

void OnSignal(int) {
    interruptsSeen.fetch_add(1);
    const char byte = 1;
    const int saved = errno;
    if (write(interruptPipe[1], &byte, 1) < 0) {
        // Full pipe: the count is what matters.
    }
    errno = saved;
}

void OnInterruptPipe() {
    char scratch[64];
    while (read(interruptPipe[0], scratch, sizeof scratch) > 0) {
    }
    if (interruptsSeen.load() >= 2) {
        posix_host::HostLoop().CloseAllSockets();
        std::fprintf(stderr, "\nkvz3170-update: interrupted\n");
        _exit(exit_status::INTERRUPTED);
    }
}

}  // namespace

void InstallInterruptHandling() {
    if (pipe(interruptPipe) != 0) return;
    for (int fd : interruptPipe) {
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a question being read ends with EINTR
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
    posix_host::HostLoop().WatchInput(interruptPipe[0], OnInterruptPipe);
}

bool Interrupted() { return interruptsSeen.load() > 0; }

}  // namespace cli
