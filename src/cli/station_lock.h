// One run per station on a host: an advisory lock file per station id in the system's
// lock directory, held while the run may send the station anything. A second run that
// names a locked station leaves it alone. Needs POSIX (open, flock).
#pragma once

#include <string>

#include "protocol/datagram.h"

namespace cli {

class StationLock {
   public:
    StationLock() = default;
    ~StationLock() { Release(); }
    StationLock(const StationLock&) = delete;
    StationLock& operator=(const StationLock&) = delete;

    // True when this run now holds the station's lock; false when another process holds
    // it (or the lock file cannot be made, which error() then tells).
    bool Acquire(const StationId& station);
    void Release();
    const std::string& Error() const { return error_; }
    const std::string& Path() const { return path_; }

   private:
    int fd_ = -1;
    std::string path_;
    std::string error_;
};

// The lock directory: KVZ3170_LOCK_DIR when set, else /run/lock (Debian's, writable by
// every user), else /tmp.
std::string LockDirectory();

}  // namespace cli
