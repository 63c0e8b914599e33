// Choosing the stations of a run from a search's results, without a network: what the
// options name, and what --check predicts for each listed station against what the
// run reports when the dialog's update comes to the matching outcome.
#include <gtest/gtest.h>

#include "cli/choose.h"

namespace {

using cli::ListedView;
using cli::NotListedView;

cli::StationView Station(std::uint8_t last, const std::string& name) {
    front_end::Station s;
    s.id = {0x02, 0x00, 0xC0, 0x00, 0x02, last};
    s.name = name;
    s.identity = "KVZ-3170 2.02";
    s.ip = 0xC0000200u | last;
    s.model = 52;
    return cli::ViewOf(s);
}

ListedView Listed(std::uint8_t last, const std::string& name, UpdateVerdict verdict) {
    ListedView l;
    l.station = Station(last, name);
    l.verdict = verdict;
    l.current = verdict == VERDICT_CURRENT;
    if (verdict == VERDICT_NOT_ELIGIBLE)
        l.why = cli::WhyNotEligible(NOT_ELIGIBLE_OTHER_MODEL, l.station, 52);
    return l;
}

// What the run reports of a station whose update ended with outcome.
std::pair<std::string, int> RunReports(UpdateOutcome outcome, UpdateVerdict heldBack) {
    cli::StationResult r;
    r.outcome = outcome;
    r.fate = outcome == OUTCOME_UPDATED ? Fate::Updated : Fate::Failed;
    if (outcome == OUTCOME_HELD_BACK && heldBack == VERDICT_CURRENT) return {"current", exit_status::OK};
    if (outcome == OUTCOME_HELD_BACK) r.outcome = OUTCOME_BUSY;
    return {cli::FateKey(r), cli::ExitStatusOf(r.outcome)};
}

TEST(Choose, CheckPredictsWhatTheRunReports) {
    // The verdict of each kind of listed station, and the outcome its update comes to
    // (the front end's verdicts test shows the pairs on the dialog itself).
    const struct {
        UpdateVerdict verdict;
        UpdateOutcome outcome;
        const char* runKey;  // the update's key when it succeeds ("would-update" under --check)
    } cases[] = {
        {VERDICT_WOULD_UPDATE, OUTCOME_UPDATED, "updated"},
        {VERDICT_CURRENT, OUTCOME_HELD_BACK, "current"},
        {VERDICT_BUSY, OUTCOME_BUSY, "busy-updating"},
        {VERDICT_NOT_ELIGIBLE, OUTCOME_NOT_ELIGIBLE, "not-eligible"},
    };
    for (const auto& c : cases) {
        cli::ChooseOptions options;
        options.all = true;
        options.check = true;
        const cli::Choice choice = cli::Choose({Listed(11, "A", c.verdict)}, {}, options);
        ASSERT_EQ(choice.decided.size(), 1u);
        EXPECT_TRUE(choice.toUpdate.empty());
        const cli::StationResult& predicted = choice.decided[0];
        const auto [runKey, runStatus] = RunReports(c.outcome, c.verdict);
        EXPECT_EQ(runKey, c.runKey);
        EXPECT_EQ(predicted.exitStatus, runStatus) << runKey;
        if (c.verdict == VERDICT_WOULD_UPDATE)
            EXPECT_STREQ(cli::FateKey(predicted), "would-update");
        else
            EXPECT_EQ(cli::FateKey(predicted), runKey);
    }
}

TEST(Choose, TheRunLeavesCurrentStationsAloneAndAsksTheDialogForTheRest) {
    cli::ChooseOptions options;
    options.all = true;
    const cli::Choice choice = cli::Choose({Listed(11, "A", VERDICT_WOULD_UPDATE), Listed(12, "B", VERDICT_CURRENT),
                                            Listed(13, "C", VERDICT_BUSY)},
                                           {}, options);
    ASSERT_EQ(choice.decided.size(), 1u);
    EXPECT_STREQ(cli::FateKey(choice.decided[0]), "current");
    ASSERT_EQ(choice.toUpdate.size(), 2u);
    EXPECT_EQ(choice.toUpdate[0][5], 11);
    EXPECT_EQ(choice.toUpdate[1][5], 13);
}

TEST(Choose, NamedStations) {
    const std::vector<ListedView> listed = {Listed(11, "A", VERDICT_WOULD_UPDATE), Listed(12, "A", VERDICT_WOULD_UPDATE)};
    NotListedView other{Station(20, "Z"), NOT_ELIGIBLE_UPDATING, {}};
    other.reason = cli::WhyNotEligible(NOT_ELIGIBLE_UPDATING, other.station, -1);
    const struct {
        std::vector<std::string> named;
        std::size_t toUpdate;
        std::vector<std::string> decidedKeys;
        std::vector<int> decidedStatuses;
        bool error;
    } cases[] = {
        {{"192.0.2.11"}, 1, {}, {}, false},
        {{"192.0.2.11", "02:00:c0:00:02:0b"}, 1, {}, {}, false},  // one station named twice
        {{"192.0.2.11", "192.0.2.11"}, 1, {}, {}, false},
        {{"192.0.2.20"}, 0, {"not-eligible"}, {exit_status::BUSY}, false},
        {{"192.0.2.99"}, 0, {"not-found"}, {exit_status::NO_STATION}, false},
        {{"A"}, 0, {}, {}, true},  // the name of two stations
    };
    for (const auto& c : cases) {
        cli::ChooseOptions options;
        options.stations = c.named;
        const cli::Choice choice = cli::Choose(listed, {other}, options);
        EXPECT_EQ(!choice.error.empty(), c.error) << c.named[0];
        if (c.error) continue;
        EXPECT_EQ(choice.toUpdate.size(), c.toUpdate) << c.named[0];
        ASSERT_EQ(choice.decided.size(), c.decidedKeys.size()) << c.named[0];
        for (std::size_t i = 0; i < choice.decided.size(); ++i) {
            EXPECT_EQ(cli::FateKey(choice.decided[i]), c.decidedKeys[i]);
            EXPECT_EQ(choice.decided[i].exitStatus, c.decidedStatuses[i]);
        }
    }
}

}  // namespace
