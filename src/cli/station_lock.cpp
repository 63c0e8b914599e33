// Station locks: flock on <lock directory>/kvz3170-update-<hardware address>.lock. The
// kernel drops the lock when the process ends however it ends. The holder removes the
// file as it lets go, so that a lock file is only ever one user's: a run that opened
// the file just before it went finds, once it holds the lock, that the name now points
// elsewhere (or nowhere) and starts again.
#include "cli/station_lock.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace cli {

namespace {

constexpr mode_t DIRECTORY_MODE = S_ISGID | S_ISVTX | S_IRWXU | S_IRWXG;  // 3770
constexpr mode_t LOCK_FILE_MODE = S_IRUSR | S_IWUSR | S_IRGRP;          // 0640
// Two runs cannot make a name point elsewhere more often than this between an open
// and its lock unless something else keeps replacing the file.
constexpr int OPEN_ATTEMPTS = 16;

bool ChosenDirectory() {
    const char* chosen = std::getenv("KVZ3170_LOCK_DIR");
    return chosen && *chosen;
}

gid_t LockGroupId(bool* exists) {
    const group* g = getgrnam(LOCK_GROUP);
    *exists = g != nullptr;
    return g ? g->gr_gid : 0;
}

std::string Octal(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// Root makes the default directory when the package has not: root's, the lock group's
// when there is one (mode 3770), else root's alone (0700).
void MakeDefaultDirectory() {
    if (geteuid() != 0 || mkdir(DEFAULT_LOCK_DIRECTORY, 0700) != 0) return;
    const int fd = open(DEFAULT_LOCK_DIRECTORY, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    bool groupExists = false;
    const gid_t group = LockGroupId(&groupExists);
    if (groupExists && fchown(fd, 0, group) == 0) fchmod(fd, DIRECTORY_MODE);
    close(fd);
}

// What is wrong with the directory as a place for locks; empty when nothing is.
std::string DirectoryProblem(const struct stat& info, const std::string& path) {
    if (!S_ISDIR(info.st_mode)) return path + " is not a directory";
    if (ChosenDirectory()) {
        if (info.st_uid != 0 && info.st_uid != geteuid())
            return path + " (KVZ3170_LOCK_DIR) belongs to another user";
        if (info.st_mode & (S_IWGRP | S_IWOTH))
            return path + " (KVZ3170_LOCK_DIR) is writable by others than its owner (mode " + Octal(info.st_mode) +
                   ")";
        return "";
    }
    bool groupExists = false;
    const gid_t group = LockGroupId(&groupExists);
    const bool groupTrusted = info.st_gid == 0 || (groupExists && info.st_gid == group);
    if (info.st_uid != 0 || (info.st_mode & S_IWOTH) || ((info.st_mode & S_IWGRP) && !groupTrusted))
        return path + " has the wrong owner or mode (mode " + Octal(info.st_mode) + "; it must be root's, group " +
               LOCK_GROUP + ", mode 3770)";
    return "";
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

std::string LockDirectory() {
    if (ChosenDirectory()) return std::getenv("KVZ3170_LOCK_DIR");
    return DEFAULT_LOCK_DIRECTORY;
}

// Lets go of what was opened without removing anything: the file is not this run's.
LockResult StationLock::Fail(const std::string& why) {
    error_ = why;
    CloseFile();
    if (directory_ >= 0) close(directory_);
    directory_ = -1;
    return LockResult::Failed;
}

void StationLock::CloseFile() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

LockResult StationLock::Acquire(const StationId& station) {
    Release();
    error_.clear();
    char name[64];
    std::snprintf(name, sizeof name, "kvz3170-update-%02x%02x%02x%02x%02x%02x.lock", station[0], station[1],
                  station[2], station[3], station[4], station[5]);
    const std::string directory = LockDirectory();
    name_ = name;
    path_ = directory + "/" + name;

    if (!ChosenDirectory()) MakeDefaultDirectory();
    directory_ = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (directory_ < 0) {
        const int error = errno;
        std::string why = "cannot open the lock directory " + directory + ": " + std::strerror(error);
        if (error == EACCES) why += " (members of the group " + std::string(LOCK_GROUP) + " may update)";
        if (error == ENOENT && !ChosenDirectory()) why += " (the kvz3170-update package makes it; or run as root)";
        return Fail(why);
    }
    struct stat info = {};
    if (fstat(directory_, &info) != 0) return Fail("cannot check the lock directory " + directory);
    if (const std::string problem = DirectoryProblem(info, directory); !problem.empty())
        return Fail("refusing the lock directory: " + problem);

    for (int attempt = 0; attempt < OPEN_ATTEMPTS; ++attempt) {
        bool again = false;
        const LockResult result = TryOnce(name_, &again);
        if (!again) return result;
    }
    return Fail("the lock file " + path_ + " keeps being replaced");
}

// One open of the lock file and one try at its lock. *again when the name was made to
// point elsewhere meanwhile.
LockResult StationLock::TryOnce(const std::string& name, bool* again) {
    // An existing file is opened without O_CREAT: the kernel's protected_regular would
    // refuse that open of another user's file in a shared directory. O_NONBLOCK: a FIFO
    // put there does not hold the run.
    const int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    fd_ = openat(directory_, name.c_str(), flags);
    if (fd_ < 0 && errno == ENOENT) {
        fd_ = openat(directory_, name.c_str(), flags | O_CREAT | O_EXCL, LOCK_FILE_MODE);
        if (fd_ < 0 && errno == EEXIST) {
            *again = true;  // another run made it meanwhile
            return LockResult::Failed;
        }
        // The group's runs must be able to open it to find it held, whatever the umask.
        if (fd_ >= 0) fchmod(fd_, LOCK_FILE_MODE);
    }
    if (fd_ < 0) {
        const int error = errno;
        return Fail("cannot open the lock file " + path_ + ": " +
                    (error == ELOOP ? "it is a symbolic link" : std::strerror(error)));
    }
    struct stat opened = {};
    if (fstat(fd_, &opened) != 0) return Fail("cannot check the lock file " + path_);
    if (!S_ISREG(opened.st_mode) || opened.st_nlink != 1)
        return Fail("refusing the lock file " + path_ + ": not a regular file with one name");

    if (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK) return Fail("cannot lock " + path_ + ": " + std::strerror(errno));
        error_ = "another run on this host is updating it (" + path_ + ")";
        CloseFile();
        return LockResult::Busy;
    }
    struct stat named = {};
    if (fstatat(directory_, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !SameFile(named, opened)) {
        CloseFile();
        *again = true;
        return LockResult::Failed;
    }
    // Held, and nobody's run holds it: a file of another user is one left by a run that
    // ended without removing it, or one put there; it is not used.
    if (opened.st_uid != 0 && opened.st_uid != geteuid()) {
        return Fail("refusing the lock file " + path_ + ": it belongs to user " + std::to_string(opened.st_uid) +
                    ", neither root nor this run's user (remove it if no run is going on)");
    }
    return LockResult::Held;
}

void StationLock::Release() {
    if (fd_ >= 0) {
        // Removed while still held: a run waiting to open it finds the name gone.
        unlinkat(directory_, name_.c_str(), 0);
        close(fd_);
        fd_ = -1;
    }
    if (directory_ >= 0) {
        close(directory_);
        directory_ = -1;
    }
}

}  // namespace cli
