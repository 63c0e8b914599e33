// Station locks: flock on /run/lock/kvz3170-update-<hardware address>.lock. The kernel
// drops the lock when the process ends however it ends, so no stale lock outlives a run.
#include "cli/station_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace cli {

std::string LockDirectory() {
    if (const char* chosen = std::getenv("KVZ3170_LOCK_DIR"); chosen && *chosen) return chosen;
    struct stat info = {};
    if (stat("/run/lock", &info) == 0 && S_ISDIR(info.st_mode) && access("/run/lock", W_OK) == 0) return "/run/lock";
    return "/tmp";
}

bool StationLock::Acquire(const StationId& station) {
    Release();
    char name[64];
    std::snprintf(name, sizeof name, "kvz3170-update-%02x%02x%02x%02x%02x%02x.lock", station[0], station[1],
                  station[2], station[3], station[4], station[5]);
    path_ = LockDirectory() + "/" + name;
    // Readable and writable by all: another user's run on the same host must be able to
    // take the same lock.
    const mode_t previous = umask(0);
    fd_ = open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    umask(previous);
    if (fd_ < 0) {
        error_ = "cannot open the lock file " + path_ + ": " + std::strerror(errno);
        return false;
    }
    if (flock(fd_, LOCK_EX | LOCK_NB) == 0) return true;
    error_ = errno == EWOULDBLOCK ? "another run on this host is updating it (" + path_ + ")"
                                  : "cannot lock " + path_ + ": " + std::strerror(errno);
    close(fd_);
    fd_ = -1;
    return false;
}

void StationLock::Release() {
    if (fd_ < 0) return;
    close(fd_);  // the lock goes with the descriptor; the file stays for the next run
    fd_ = -1;
}

}  // namespace cli
