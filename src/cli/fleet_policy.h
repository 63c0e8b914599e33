// The rules of a run over several stations, as pure code: when another update may
// start, and when the run stops starting new ones. A wrong password must reach one
// station only; a failed canary or --max-failures failures stop the rest; the first
// Ctrl-C or SIGTERM stops everything from starting. Updates already running always
// finish. No loop, no clock, no station: the fleet feeds in what happened.
#pragma once

#include "dialog/front_end.h"

namespace cli {

enum class StopReason {
    None,
    WrongPassword,  // refused before any station had taken the password
    CanaryFailed,   // the canary was not updated
    MaxFailures,    // --max-failures updates failed
    Interrupted,    // Ctrl-C, SIGTERM or SIGHUP
    Error,          // the program's wait for the network failed
};

// The reason's key in reports ("wrong-password", ...); "" for None.
const char* StopKey(StopReason reason);
// The exit status of a station the stop left unattempted.
int NotAttemptedStatus(StopReason reason);

struct FleetRules {
    int parallel = 8;     // updates at once, each from its re-find to its restart
    int uploads = 32;     // of those, how many may be before the station took the image
    int maxFailures = 0;  // 0: no limit
    bool canary = false;
};

// How an update ended, as the policy judges it.
enum class Ending {
    Updated,
    Current,        // held back at the re-find: another run updated it
    WrongPassword,  // the refusal that counts (a second try, if any, was refused too)
    Failed,         // any other end
};

class FleetPolicy {
   public:
    explicit FleetPolicy(FleetRules rules) : rules_(rules) {}

    // Whether one more update may start, with running updates at once, uploading of
    // them before their station took the image, and waiting stations left.
    bool MayStart(int running, int uploading, int waiting) const;
    // A station's first start; a second try after a refused password is no new start.
    void Started() { ++started_; }
    void PasswordAccepted() { passwordTaken_ = true; }
    bool PasswordTaken() const { return passwordTaken_; }
    // An update ended; the stop it causes, if any, is the run's from now on.
    void Ended(Ending ending);
    // The first stop holds; later ones change nothing.
    void Stop(StopReason reason);
    StopReason Stopped() const { return stop_; }
    int Failures() const { return failures_; }

   private:
    FleetRules rules_;
    int started_ = 0;
    int failures_ = 0;
    bool passwordTaken_ = false;
    StopReason stop_ = StopReason::None;
};

}  // namespace cli
