// The fleet's rules without a loop or a station: sequences of what happened, and what
// the policy allows or stops after each.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/fleet_policy.h"
#include "cli/outcomes.h"

namespace {

using cli::Ending;
using cli::FleetPolicy;
using cli::FleetRules;
using cli::StopReason;

// Defaults leave the failure limit at 0 and the canary off; the "failures without a limit" case
// below shows that a limit of 0 never stops the fleet.
FleetRules Rules(int parallel, int maxFailures = 0, bool canary = false) {
    FleetRules rules;
    rules.parallel = parallel;
    rules.maxFailures = maxFailures;
    rules.canary = canary;
    return rules;
}

TEST(FleetPolicy, StartRules) {
    const struct {
        const char* name;
        FleetRules rules;
        bool passwordTaken;
        int started, running, uploading, waiting;
        bool mayStart;
    } cases[] = {
        {"the first station", Rules(8), false, 0, 0, 0, 5, true},
        {"alone until one took the password", Rules(8), false, 1, 1, 1, 4, false},
        {"then side by side", Rules(8), true, 1, 1, 1, 4, true},
        {"up to --parallel", Rules(2), true, 2, 2, 0, 3, false},
        {"up to --uploads before their stations took the image", Rules(8), true, 3, 3, 32, 3, false},
        {"nothing left", Rules(8), true, 3, 0, 0, 0, false},
        {"the canary alone", Rules(8, 0, true), true, 1, 1, 0, 4, false},
        {"after the canary", Rules(8, 0, true), true, 2, 1, 0, 3, true},
    };
    // Each case gets a fresh policy. As an example, in "then side by side" one station has started
    // and the password is taken, so with 1 running of 8 and 4 waiting, MayStart is true. The same
    // counts without the password give false: only one station runs until a station accepts the
    // password.
    for (const auto& c : cases) {
        FleetPolicy policy(c.rules);
        for (int i = 0; i < c.started; ++i) policy.Started();
        if (c.passwordTaken) policy.PasswordAccepted();
        EXPECT_EQ(policy.MayStart(c.running, c.uploading, c.waiting), c.mayStart) << c.name;
    }
}

TEST(FleetPolicy, StopRules) {
    const struct {
        const char* name;
        FleetRules rules;
        bool passwordTaken;
        std::vector<Ending> endings;  // each after a start of its own
        StopReason stop;
    } cases[] = {
        {"a wrong password before any took it", Rules(8), false, {Ending::WrongPassword}, StopReason::WrongPassword},
        {"a station's own password differs", Rules(8), true, {Ending::WrongPassword}, StopReason::None},
        {"failures without a limit", Rules(8), true, {Ending::Failed, Ending::Failed}, StopReason::None},
        {"--max-failures 2", Rules(8, 2), true, {Ending::Failed, Ending::Updated, Ending::Failed},
         StopReason::MaxFailures},
        {"current stations are no failures", Rules(8, 1), true, {Ending::Current, Ending::Current}, StopReason::None},
        {"a failed canary", Rules(8, 0, true), false, {Ending::Failed}, StopReason::CanaryFailed},
        {"an updated canary", Rules(8, 0, true), true, {Ending::Updated, Ending::Failed}, StopReason::None},
    };
    // Each ending comes after a Started call of its own, so every end matches a start.
    for (const auto& c : cases) {
        FleetPolicy policy(c.rules);
        if (c.passwordTaken) policy.PasswordAccepted();
        // With "--max-failures 2", the endings Failed, Updated, Failed still stop the fleet, so
        // failures are counted in total and an update between them does not reset the count.
        for (Ending ending : c.endings) {
            policy.Started();
            policy.Ended(ending);
        }
        EXPECT_EQ(policy.Stopped(), c.stop) << c.name;
        // Once any stop reason is set, MayStart must refuse even when nothing is running and one
        // station waits.
        EXPECT_FALSE(c.stop != StopReason::None && policy.MayStart(0, 0, 1)) << c.name;
    }
}

TEST(FleetPolicy, TheFirstStopHoldsAndNamesTheStationsLeft) {
    FleetPolicy policy(Rules(8, 1));
    // The stop comes first. The later failure would reach the limit of 1, but the reason stays
    // Interrupted because the first stop holds.
    policy.Stop(StopReason::Interrupted);
    policy.Started();
    policy.Ended(Ending::Failed);
    EXPECT_EQ(policy.Stopped(), StopReason::Interrupted);
    EXPECT_STREQ(cli::StopKey(policy.Stopped()), "interrupted");
    // Stations never attempted report INTERRUPTED after an interruption, but OK after a
    // max-failures stop.
    EXPECT_EQ(cli::NotAttemptedStatus(StopReason::Interrupted), exit_status::INTERRUPTED);
    EXPECT_EQ(cli::NotAttemptedStatus(StopReason::MaxFailures), exit_status::OK);
}

}  // namespace
