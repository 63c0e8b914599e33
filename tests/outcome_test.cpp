// How an update ended, as the core records it beside the final text: every way an
// update ends, read as data, the same whatever the texts say; stations that report one
// station id from two addresses; and two dialogs updating two stations at once.
#include <gtest/gtest.h>

#include <functional>

#include "dialog/main_dialog.h"
#include "hosts/table_texts.h"
#include "procedures/core.h"
#include "procedures/search.h"
#include "support/update_fixture.h"

namespace {

// Checks the outcome the core records for an update, independent of how its texts are worded. Each
// OutcomeCase row configures the station peer, runs the update as a user would, optionally cancels
// with the search button at a chosen moment, and compares the recorded outcome, text and station
// id. The parameter runs the table once with the texts as written and once with every text alike.
// Further tests cover the details recorded for a good update, a cancelled search, two peers that
// share one station id, and two dialogs, each with its own world and core, updating two stations
// at the same time.
constexpr std::uint16_t STATUS_UPDATABLE_BIT = 1u << 8;
// Combined with the updatable bit, this marks a station that is already updating; the busy case
// expects OUTCOME_BUSY.
constexpr std::uint16_t STATUS_UPDATING_BIT = 1u << 9;

// One way an update can end: the peer setup, the password, the answer to the question, when to
// cancel, the changes made after listing, and the expected outcome and text.
struct OutcomeCase {
    const char* name;
    std::function<void(StationPeer&)> configure;
    std::string password;
    bool answerYes;
    std::function<bool(const Core&)> cancelWhen;  // press the search button once this holds
    std::function<void(StationPeer&)> afterListing;  // before the update starts
    UpdateOutcome outcome;
    // 0 is used where the update ends without a final text.
    TextId text;
};

void Nothing(StationPeer&) {}
// An empty function, so Run never presses cancel.
const std::function<bool(const Core&)> NEVER = nullptr;
bool RequestingTheUpdate(const Core& core) { return core.exchange.busy && core.exchange.command == CMD_UPDATE_REQUEST; }
// More than ten chunks sent, so the cancel lands after the upload has really begun.
bool Uploading(const Core& core) { return core.upload.updateState == US_SENDING && core.upload.chunkCount > 10; }
// The station has accepted the update, so the cancel falls within the wait for the restart.
bool Restarting(const Core& core) { return core.update.accepted; }

// Results marked fixed replace the peer's normal answer: RESULT_FAILED to the update request reads
// as firmware not usable, and code 5 as an internal error. Silence for three sendings leaves a
// request unanswered, and a 10 ms write-ready delay slows the upload enough for the cancel to land
// during it.
const OutcomeCase outcomeCases[] = {
    {"updated", Nothing, "secret", true, NEVER, Nothing, OUTCOME_UPDATED, TEXT_UPDATED},
    {"wrong password", Nothing, "wrong", true, NEVER, Nothing, OUTCOME_WRONG_PASSWORD, TEXT_WRONG_PASSWORD},
    {"refused", [](StationPeer& s) { s.fixedUpdateResult = true, s.updateResult = RESULT_FAILED; }, "secret", true,
     NEVER, Nothing, OUTCOME_REFUSED, TEXT_FIRMWARE_NOT_USABLE},
    {"refused with a code", [](StationPeer& s) { s.fixedUpdateResult = true, s.updateResult = 5; }, "secret", true,
     NEVER, Nothing, OUTCOME_REFUSED, TEXT_INTERNAL_ERROR},
    {"busy", [](StationPeer& s) { s.discovery.status = STATUS_UPDATABLE_BIT | STATUS_UPDATING_BIT; }, "secret",
     true, NEVER, Nothing, OUTCOME_BUSY, TEXT_STATION_UPDATING},
    {"gone before the re-find", Nothing, "secret", true, NEVER, [](StationPeer& s) { s.gone = true; },
     OUTCOME_UNREACHABLE, TEXT_NO_COMMUNICATION},
    {"update request unanswered", [](StationPeer& s) { s.silentFor[CMD_UPDATE_REQUEST] = 3; }, "secret", true, NEVER,
     Nothing, OUTCOME_UNREACHABLE, TEXT_NO_COMMUNICATION},
    {"connection refused", [](StationPeer& s) { s.acceptConnection = false; }, "secret", true, NEVER, Nothing,
     OUTCOME_UNREACHABLE, TEXT_NO_COMMUNICATION},
    {"connection closed mid-upload", [](StationPeer& s) { s.closeAfterBytes = 4096; }, "secret", true, NEVER, Nothing,
     OUTCOME_UPLOAD_FAILED, TEXT_NO_COMMUNICATION},
    {"transfer not good", [](StationPeer& s) { s.fixedTransferResult = true, s.transferResult = RESULT_FAILED; },
     "secret", true, NEVER, Nothing, OUTCOME_UPLOAD_FAILED, TEXT_DOWNLOAD_FAILED},
    {"stalled upload", [](StationPeer& s) { s.stallAfterBytes = 8192; }, "secret", true, NEVER, Nothing,
     OUTCOME_UPLOAD_FAILED, TEXT_DOWNLOAD_ABORTED_ON_ERROR},
    {"never restarted", [](StationPeer& s) { s.restarts = false; }, "secret", true, NEVER, Nothing,
     OUTCOME_NOT_RESTARTED, TEXT_RESTART_NOT_CONFIRMED},
    {"old identity", [](StationPeer& s) { s.identityAfterRestart = "KVZ-3170 2.02"; }, "secret", true, NEVER, Nothing,
     OUTCOME_OLD_IDENTITY, TEXT_NOT_UPDATED},
    {"declined", Nothing, "secret", false, NEVER, Nothing, OUTCOME_DECLINED, 0},
    {"cancelled during the update request", [](StationPeer& s) { s.silentFor[CMD_UPDATE_REQUEST] = 3; }, "secret",
     true, RequestingTheUpdate, Nothing, OUTCOME_CANCELLED_BEFORE_UPLOAD, 0},
    {"cancelled during the upload", [](StationPeer& s) { s.writeReadyDelayMs = 10; }, "secret", true,
     Uploading, Nothing, OUTCOME_CANCELLED_DURING_UPLOAD, TEXT_DOWNLOAD_CANCELLED},
    {"cancelled while restarting", [](StationPeer& s) { s.restarts = false; }, "secret", true,
     Restarting, Nothing, OUTCOME_CANCELLED_AFTER_ACCEPT, 0},
};

// When the parameter is true, every text is worded alike before the fixture starts.
class OutcomeTest : public UpdateTest, public ::testing::WithParamInterface<bool> {
   protected:
    void SetUp() override {
        if (GetParam()) WordEveryTextAs("同じ文");
        UpdateTest::SetUp();
    }
    // nullptr restores the texts as written, so the changed wording does not carry over into other
    // tests.
    void TearDown() override { WordEveryTextAs(nullptr); }

    // The update as a person runs it, up to the dialog's rest.
    void Run(const OutcomeCase& c) {
        // configure runs before the search so the listing already reflects it; afterListing runs
        // between the listing and the update, for example to make the station disappear before the
        // re-find.
        c.configure(station);
        SearchAndList();
        c.afterListing(station);
        SelectLine(0);
        TypePassword(c.password);
        // The answer is queued before the press because the question is asked during it; 0
        // declines.
        World().display.answers.push_back(c.answerYes ? 1 : 0);
        Press(ExecuteButton);
        if (c.cancelWhen) {
            ASSERT_TRUE(RunUntil([&] { return c.cancelWhen(TheCore()); }, 400000));
            Press(SearchButton);
        }
        // Every case, cancelled or not, must bring the dialog back to idle.
        ASSERT_TRUE(RunUntil([] { return MainDialogIdle(TheCore()); }, 400000));
    }
};

}  // namespace

TEST_P(OutcomeTest, EveryEndIsRecordedWhateverTheTextsSay) {
    for (const OutcomeCase& c : outcomeCases) {
        SCOPED_TRACE(c.name);
        // TearDown followed by SetUp gives each case a fresh world with the parameter's wording.
        TearDown();
        SetUp();
        Run(c);
        const UpdateRecord& update = TheCore().update;
        EXPECT_EQ(update.outcome, c.outcome);
        EXPECT_EQ(update.text, c.text);
        EXPECT_EQ(update.stationId, station.id);
    }
}

INSTANTIATE_TEST_SUITE_P(Wording, OutcomeTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "EveryTextAlike" : "AsWritten"; });

TEST_F(UpdateTest, OutcomeKnowsWhetherTheUploadStartedAndWhatTheStationReported) {
    // A good update records that the upload started, that the station accepted it, and the
    // identity the station reported after its restart.
    UpdateUntil(Text(TEXT_UPDATED));
    EXPECT_TRUE(TheCore().update.uploadStarted);
    EXPECT_TRUE(TheCore().update.accepted);
    EXPECT_STREQ(TheCore().update.reportedIdentity, "KVZ-3170 2.03");
}

TEST_F(UpdateTest, SearchCancelledByTheUserIsKnownAsSuch) {
    StartDialog();
    RunFor(1000);
    Press(SearchButton);
    // The first press during the search cancels it and marks it as cancelled.
    EXPECT_TRUE(TheCore().searchCancelled);
    Press(SearchButton);  // a new search, left to its end
    ASSERT_TRUE(RunUntil([] { return MainDialogIdle(TheCore()); }, 20000));
    // A search left to finish clears the flag.
    EXPECT_FALSE(TheCore().searchCancelled);
}

// --- One station id from two addresses.

class DuplicateIdTest : public UpdateTest {
   protected:
    void SetUp() override {
        UpdateTest::SetUp();
        // The twin has the same id as station but a different address and name.
        twin.id = station.id;
        twin.discovery.ipAddress = 0xC000020C;  // 192.0.2.12
        twin.discovery.productName = "LuminaGate B";
        AddPeer(twin);
    }
    int UpdateRequestsSent() const {
        // Counts both request forms on both peers; every duplicate-id test expects zero.
        return station.CountSent(CMD_UPDATE_REQUEST) + twin.CountSent(CMD_UPDATE_REQUEST) +
               station.CountSent(CMD_UPDATE_REQUEST_EX) + twin.CountSent(CMD_UPDATE_REQUEST_EX);
    }
    StationPeer twin;
};

TEST_F(DuplicateIdTest, HeardFromTwoAddressesInTheSearchIsNotListedWithBothAddresses) {
    SearchAndList();
    // Heard from both addresses, the id is listed for neither of them.
    EXPECT_TRUE(World().display.listLines.empty());
    ASSERT_EQ(TheCore().notListed.size(), 1u);
    const NotListedStation& dropped = TheCore().notListed.front();
    EXPECT_EQ(dropped.reason, NOT_ELIGIBLE_DUPLICATE_STATION_ID);
    // Both addresses are kept, in either order.
    const std::uint32_t addresses[] = {dropped.record.ipAddress, dropped.record.otherIpAddress};
    EXPECT_TRUE((addresses[0] == 0xC000020B && addresses[1] == 0xC000020C) ||
                (addresses[0] == 0xC000020C && addresses[1] == 0xC000020B));
    EXPECT_EQ(UpdateRequestsSent(), 0);
}

TEST_F(DuplicateIdTest, SecondAddressAnsweringTheRefindEndsTheUpdateBeforeTheRequest) {
    twin.silentFor[CMD_FIND] = 3;  // not heard in the search
    SearchAndList();
    ASSERT_EQ(World().display.listLines.size(), 1u);
    BeginUpdate();
    ASSERT_TRUE(RunUntil([] { return MainDialogIdle(TheCore()); }, 30000));
    // The re-find hears the id from two addresses, so the update stops as not eligible before any
    // request or upload.
    EXPECT_EQ(Status(), Joined(TEXT_NO_COMMUNICATION, TEXT_HINT_POWER_OR_CABLE));
    EXPECT_EQ(TheCore().update.outcome, OUTCOME_NOT_ELIGIBLE);
    EXPECT_EQ(TheCore().update.reason, NOT_ELIGIBLE_DUPLICATE_STATION_ID);
    EXPECT_EQ(UpdateRequestsSent(), 0);
    EXPECT_TRUE(station.image.empty());
    EXPECT_TRUE(twin.image.empty());
}

TEST_F(DuplicateIdTest, StationThatMovedToANewAddressIsUpdatedThere) {
    twin.silentFor[CMD_FIND] = 3;  // the station at its new address, heard from the re-find on
    SearchAndList();
    // station stops answering after the listing, so only twin answers the re-find.
    station.gone = true;  // and no longer at the old one
    BeginUpdate();
    ASSERT_TRUE(RunUntil([] { return MainDialogIdle(TheCore()); }, 400000));
    EXPECT_EQ(TheCore().update.outcome, OUTCOME_UPDATED);
    // The image arrives at the twin's address.
    EXPECT_EQ(twin.image, TestImage());
}

// --- Two dialogs, each with its own core, updating two stations at once.

TEST_F(UpdateTest, TwoDialogsUpdateTwoStationsAtOnceWithoutTouchingEachOther) {
    StationPeer other;
    other.id = MakeStationId(0x22);
    other.discovery.ipAddress = 0xC000020C;
    other.discovery.productName = "LuminaGate B";
    other.password = "other";
    // A 2 ms write-ready delay on both peers keeps both uploads running together.
    other.writeReadyDelayMs = 2;  // both uploads overlap
    station.writeReadyDelayMs = 2;
    AddPeer(other);
    FakeWorld& first = World();
    FakeWorld& second = AddDialogWorld();
    // The second world sees the same peers as the first.
    second.peers = first.peers;
    // The second world's adapter holds localId, so both cores take their local station id from the
    // same adapter bytes.
    std::copy(localId.begin(), localId.end(), second.adapterAddress);
    {
        // InWorld makes second the current world for this scope only, so the calls inside act on
        // the second core.
        InWorld use(second);
        UseImage(CARRIED_IMAGE_SIZE);
        StartDialog();
    }
    StartDialog();
    ASSERT_TRUE(RunUntil([&] { return MainDialogIdle(*first.core) && MainDialogIdle(*second.core); }, 20000));

    // The first dialog updates station A, the second station B, started together.
    const auto begin = [](FakeWorld& w, const char* name, const std::string& password) {
        InWorld use(w);
        const auto& lines = w.display.listLines;
        // Finds the line's index by its name in that world's list.
        SelectLine(static_cast<int>(std::find(lines.begin(), lines.end(), name) - lines.begin()));
        TypePassword(password);
        w.display.answers.push_back(1);
        Press(ExecuteButton);
    };
    begin(first, "LuminaGate A", "secret");
    begin(second, "LuminaGate B", "other");
    // Both cores must be sending at the same moment, which makes the uploads overlap.
    ASSERT_TRUE(RunUntil([&] { return first.core->upload.updateState == US_SENDING &&
                                      second.core->upload.updateState == US_SENDING; }, 30000));
    ASSERT_TRUE(RunUntil([&] { return MainDialogIdle(*first.core) && MainDialogIdle(*second.core); }, 400000));

    EXPECT_EQ(first.core->update.outcome, OUTCOME_UPDATED);
    EXPECT_EQ(second.core->update.outcome, OUTCOME_UPDATED);
    EXPECT_EQ(first.core->update.stationId, station.id);
    EXPECT_EQ(second.core->update.stationId, other.id);
    EXPECT_EQ(station.image, TestImage());
    EXPECT_EQ(other.image, TestImage());
    EXPECT_EQ(station.CountSent(CMD_UPDATE_REQUEST) + station.CountSent(CMD_UPDATE_REQUEST_EX), 1);
    EXPECT_EQ(other.CountSent(CMD_UPDATE_REQUEST) + other.CountSent(CMD_UPDATE_REQUEST_EX), 1);
    // Each world opened one stream, and at the end no timer is left in either world.
    EXPECT_EQ(first.streams.size(), 1u);
    EXPECT_EQ(second.streams.size(), 1u);
    EXPECT_EQ(first.display.statusHistory.back(), Text(TEXT_UPDATED));
    EXPECT_EQ(second.display.statusHistory.back(), Text(TEXT_UPDATED));
    EXPECT_TRUE(first.timers.empty());
    EXPECT_TRUE(second.timers.empty());
}
