// One run per station on a host: an advisory lock per station id, a file in the
// program's own lock directory, held while the run may send the station anything. A
// second run that names a locked station leaves it alone. The directory belongs to root
// and the group of users allowed to update, so nobody else can create, replace or hold
// a lock; nothing is opened through a symbolic link. Needs POSIX (openat, flock).
#pragma once

#include <string>

#include "dialog/front_end.h"

namespace cli {

// The lock directory the package makes: root's, group LOCK_GROUP, mode 3770.
constexpr char DEFAULT_LOCK_DIRECTORY[] = "/run/kvz3170-update";
constexpr char LOCK_GROUP[] = "kvz3170-update";

enum class LockResult {
    Held,    // this run holds the station's lock
    Busy,    // another run holds it
    Failed,  // the lock could not be opened or is not to be trusted (Error() says why)
};

class StationLock {
   public:
    StationLock() = default;
    ~StationLock() { Release(); }
    StationLock(const StationLock&) = delete;
    StationLock& operator=(const StationLock&) = delete;

    LockResult Acquire(const StationId& station);
    // Removes the lock file and lets the lock go.
    void Release();
    const std::string& Error() const { return error_; }
    const std::string& Path() const { return path_; }

   private:
    LockResult Fail(const std::string& why);
    LockResult TryOnce(const std::string& name, bool* again);
    void CloseFile();

    int directory_ = -1;
    int fd_ = -1;
    std::string name_;
    std::string path_;
    std::string error_;
};

// The lock directory: KVZ3170_LOCK_DIR when set (tests, unprivileged use: it must be
// the running user's or root's and writable by its owner alone), else the default.
std::string LockDirectory();

}  // namespace cli
