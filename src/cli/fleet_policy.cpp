#include "cli/fleet_policy.h"

#include "cli/outcomes.h"

namespace cli {

const char* StopKey(StopReason reason) {
    switch (reason) {
        case StopReason::None:
            return "";
        case StopReason::WrongPassword:
            return "wrong-password";
        case StopReason::CanaryFailed:
            return "canary-failed";
        case StopReason::MaxFailures:
            return "max-failures";
        case StopReason::Interrupted:
            return "interrupted";
        case StopReason::Error:
            return "error";
    }
    return "";
}

int NotAttemptedStatus(StopReason reason) {
    return reason == StopReason::Interrupted ? exit_status::INTERRUPTED : exit_status::OK;
}

// Until a station has taken the password, one update at a time; a canary runs alone.
bool FleetPolicy::MayStart(int running, int uploading, int waiting) const {
    if (stop_ != StopReason::None || waiting == 0) return false;
    if (running >= rules_.parallel || uploading >= rules_.uploads) return false;
    if (rules_.canary && started_ == 1 && running > 0) return false;
    if (!passwordTaken_ && running > 0) return false;
    return true;
}

void FleetPolicy::Ended(Ending ending) {
    if (ending == Ending::Current) return;
    // Before any station took the password, a refusal says the password is wrong. After
    // that, the refusing station's own password differs: a failure like any other.
    if (ending == Ending::WrongPassword && !passwordTaken_) {
        Stop(StopReason::WrongPassword);
        return;
    }
    if (ending != Ending::Updated) ++failures_;
    if (rules_.canary && started_ == 1 && ending != Ending::Updated)
        Stop(StopReason::CanaryFailed);
    else if (rules_.maxFailures > 0 && failures_ >= rules_.maxFailures)
        Stop(StopReason::MaxFailures);
}

void FleetPolicy::Stop(StopReason reason) {
    if (stop_ == StopReason::None) stop_ = reason;
}

}  // namespace cli
