// The dialog's front-end API: what it says a front end's update of each kind of station
// would come to, against what the update through the dialog then does, on the same
// station. A dry run (update --check) reports the first; the run the second.
#include <gtest/gtest.h>

#include "dialog/front_end.h"
#include "support/update_fixture.h"

namespace {

const CatalogueEntry moduleRow[] = {{"KVZ-3170 ", 52, "MODEM 3.00", "3.00", 0x20001, 0x0300, 7}};

constexpr std::uint16_t UPDATABLE = 1u << 8;
constexpr std::uint16_t UPDATING = 1u << 9;
constexpr std::uint16_t EXTENDED_WITH_MODULE = (1u << 8) | (1u << 10) | (1u << 11);

struct Kind {
    const char* name;
    std::uint16_t status;
    const char* identity;
    std::uint16_t model;
    bool moduleCatalogue;
    bool twin;  // a second station answers with the same station id
    // Listed with this verdict, and the update comes to this outcome; or not listed.
    bool listed;
    UpdateVerdict verdict;
    UpdateOutcome outcome;
    Eligibility reason;
};

const Kind KINDS[] = {
    {"eligible", UPDATABLE, "KVZ-3170 2.02", 52, false, false, true, VERDICT_WOULD_UPDATE, OUTCOME_UPDATED, ELIGIBLE},
    {"current", UPDATABLE, "KVZ-3170 2.03", 52, false, false, true, VERDICT_CURRENT, OUTCOME_HELD_BACK, ELIGIBLE},
    {"updating", UPDATABLE | UPDATING, "KVZ-3170 2.02", 52, false, false, true, VERDICT_BUSY, OUTCOME_BUSY, ELIGIBLE},
    {"another model", UPDATABLE, "KVZ-3170 2.02", 53, false, false, false, VERDICT_NOT_ELIGIBLE,
     OUTCOME_NOT_ELIGIBLE, NOT_ELIGIBLE_OTHER_MODEL},
    {"not updatable", 0, "KVZ-3170 2.02", 52, false, false, false, VERDICT_NOT_ELIGIBLE, OUTCOME_NOT_ELIGIBLE,
     NOT_ELIGIBLE_ACCEPTS_NO_UPDATE},
    {"module without module text", EXTENDED_WITH_MODULE, "KVZ-3170 2.02", 52, true, false, false,
     VERDICT_NOT_ELIGIBLE, OUTCOME_NOT_ELIGIBLE, NOT_ELIGIBLE_NO_MODULE},
    {"duplicate id", UPDATABLE, "KVZ-3170 2.02", 52, false, true, false, VERDICT_NOT_ELIGIBLE, OUTCOME_NOT_ELIGIBLE,
     NOT_ELIGIBLE_DUPLICATE_STATION_ID},
};

class FrontEndVerdicts : public UpdateTest, public ::testing::WithParamInterface<Kind> {
   protected:
    void SetUp() override {
        UpdateTest::SetUp();
        const Kind& kind = GetParam();
        if (kind.moduleCatalogue) TheCore().catalogue = {moduleRow, 1};
        station.discovery.status = kind.status;
        station.discovery.shortIdentity = kind.identity;
        station.discovery.modelCode = kind.model;
        if (kind.twin) {
            twin.id = station.id;
            twin.discovery.ipAddress = 0xC000020C;
            AddPeer(twin);
        }
    }
    StationPeer twin;
};

TEST_P(FrontEndVerdicts, TheVerdictIsWhatTheUpdateComesTo) {
    const Kind& kind = GetParam();
    SearchAndList();
    const auto listed = front_end::ListedStations(TheCore(), false);
    const auto notListed = front_end::NotListedStations(TheCore());
    if (!kind.listed) {
        // Nothing to update: a dry run and a run both report the listing's reason.
        ASSERT_TRUE(listed.empty());
        ASSERT_EQ(notListed.size(), 1u);
        EXPECT_EQ(notListed[0].reason, kind.reason);
        return;
    }
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].verdict, kind.verdict);
    EXPECT_EQ(listed[0].current, kind.verdict == VERDICT_CURRENT);

    // The run, as a front end makes it: the re-find judges the station again.
    front_end::HoldBackStationsTakenMeanwhile(TheCore(), false);
    BeginUpdate();
    ASSERT_TRUE(RunUntil([] { return MainDialogIdle(TheCore()); }, 400000));
    const front_end::UpdateResult result = front_end::LastUpdate(TheCore());
    EXPECT_EQ(result.outcome, kind.outcome) << Status();
    if (result.outcome == OUTCOME_HELD_BACK) {
        EXPECT_EQ(result.heldBack, kind.verdict);
    }
    EXPECT_EQ(result.passwordAccepted, kind.outcome == OUTCOME_UPDATED);
    EXPECT_EQ(result.changed, kind.outcome == OUTCOME_UPDATED);
}

INSTANTIATE_TEST_SUITE_P(StationKinds, FrontEndVerdicts, ::testing::ValuesIn(KINDS),
                         [](const ::testing::TestParamInfo<Kind>& info) {
                             std::string name;
                             for (const char* c = info.param.name; *c; ++c)
                                 if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                             return name;
                         });

// A station another run updated or began to update between the search and the re-find
// is held back: the re-find judges it as the listing was judged. Nothing more is sent.
struct Taken {
    const char* name;
    const char* identity;
    std::uint16_t status;
    bool force;
    UpdateOutcome outcome;
    UpdateVerdict heldBack;
};

const Taken TAKEN[] = {
    {"UpdatedMeanwhile", "KVZ-3170 2.03", UPDATABLE, false, OUTCOME_HELD_BACK, VERDICT_CURRENT},
    {"UpdatingMeanwhile", "KVZ-3170 2.02", UPDATABLE | UPDATING, false, OUTCOME_HELD_BACK, VERDICT_BUSY},
    {"UpdatedMeanwhileButForced", "KVZ-3170 2.03", UPDATABLE, true, OUTCOME_UPDATED, VERDICT_WOULD_UPDATE},
};

class HeldBackAtTheRefind : public UpdateTest, public ::testing::WithParamInterface<Taken> {};

TEST_P(HeldBackAtTheRefind, AsTheListingJudgedIt) {
    const Taken& c = GetParam();
    front_end::HoldBackStationsTakenMeanwhile(TheCore(), c.force);
    SearchAndList();
    station.discovery.shortIdentity = c.identity;
    station.discovery.status = c.status;
    BeginUpdate();
    ASSERT_TRUE(RunUntil([] { return MainDialogIdle(TheCore()); }, 400000));
    const front_end::UpdateResult result = front_end::LastUpdate(TheCore());
    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_EQ(result.heldBack, c.heldBack);
    if (c.outcome != OUTCOME_HELD_BACK) return;
    EXPECT_EQ(station.received[station_wire::CMD_UPDATE_REQUEST] + station.received[station_wire::CMD_UPDATE_REQUEST_EX],
              0);
    EXPECT_EQ(Status(), Text(TEXT_PREPARING));
    EXPECT_TRUE(ControlsEnabled());
}

INSTANTIATE_TEST_SUITE_P(Stations, HeldBackAtTheRefind, ::testing::ValuesIn(TAKEN),
                         [](const ::testing::TestParamInfo<Taken>& info) { return std::string(info.param.name); });

}  // namespace
