// Module-image rows (search queries and module polling) with a test catalogue,
// and this PC's identity and endpoint.
#include <gtest/gtest.h>

#include <cstring>

#include "procedures/exchange.h"
#include "procedures/search.h"
#include "procedures/upload.h"
#include "protocol/bytes.h"
#include "protocol/endpoint.h"
#include "protocol/reply_queue.h"
#include "protocol/requests.h"
#include "registry/catalogue.h"
#include "support/station_peer.h"
#include "support/world_fixture.h"
#include "view/display.h"
#include "dialog/main_dialog.h"

namespace {

// Tests the module part of search and update in a simulated world. During the search, each station
// whose status carries the module bit is asked for its module text, with one 90-tick progress slot
// per station, and only stations that return a text are listed. After a module update the module
// is polled instead of the station being re-found. The fifth field of a catalogue row chooses
// which module is asked and which question is shown. The last tests cover how the core forms its
// local station id and how it closes an endpoint whose opening failed. ModuleTest's SetUp builds
// three peers, and each test joins as many as it needs before starting the dialog.
const CatalogueEntry moduleCatalogue[] = {
    {"KVZ-3170 ", 52, "MODEM 3.00", "3.00", 0x20001, 0x0300, 7},
    {"KVZ-3180 ", 0, "KVZ-3180 1.1", "1.1", 0x30000, 0x0101, 0},
};

// The answer 1 is queued before the press because the confirmation question is asked while the
// press is handled; it accepts the update.
void ConfirmUpdateOfFirstLine() {
    SelectLine(0);
    TypePassword("secret");
    World().display.answers.push_back(1);
    Press(ExecuteButton);
}

// Bit 8 is the updatable bit. ModuleQueryFillsOneSlotPerStation drops bit 11, and that station is
// then passed without a query, so bit 11 is what gets a station asked.
constexpr std::uint16_t EXTENDED_WITH_MODULE = (1u << 8) | (1u << 10) | (1u << 11);

class ModuleTest : public WorldTest {
   protected:
    void SetUp() override {
        WorldTest::SetUp();
        // The test rows replace the catalogue for every test of this fixture; UpdateUntilUploading
        // and single tests swap it again later.
        TheCore().catalogue = {moduleCatalogue, 2};
        // Peers get ids 0x21 to 0x23 and addresses 0xC0000215 to 0xC0000217, each with the module
        // bit set and the module text MODEM 2.10.
        for (int i = 0; i < 3; ++i) {
            peers[i] = StationPeer();
            peers[i].id = MakeStationId(static_cast<std::uint8_t>(0x21 + i));
            peers[i].discovery.ipAddress = 0xC0000215 + static_cast<std::uint32_t>(i);
            peers[i].discovery.productName = "Station " + std::to_string(i);
            peers[i].discovery.status = EXTENDED_WITH_MODULE;
            peers[i].moduleText = "MODEM 2.10";
        }
    }
    // Only the first count peers are added, so peers that are not joined never answer.
    void Join(int count) {
        for (int i = 0; i < count; ++i) AddPeer(peers[i]);
    }
    // The search runs to its listing; the user then updates the first line.
    void SearchAndConfirmUpdate() {
        StartDialog();
        ASSERT_TRUE(RunUntil([&] { return Idle(); }, 60000));
        ConfirmUpdateOfFirstLine();
    }
    // Idle needs the exchange at rest and the Execute button both known and enabled. count is
    // checked first so that at() does not throw before the button has ever been set.
    bool Idle() const { return !TheCore().exchange.busy && World().display.enabled.count(ExecuteButton) &&
                               World().display.enabled.at(ExecuteButton); }
    StationPeer peers[3];
};

}  // namespace

TEST_F(ModuleTest, SearchAsksEachModuleStationInTurnAndListsThoseWithAModuleText) {
    peers[1].moduleResult = RESULT_FAILED;   // dropped from the list
    peers[2].silentFor[CMD_MODULE_INFO] = 3;  // never answers: keeps an empty text
    Join(3);
    StartDialog();
    ASSERT_TRUE(RunUntil([&] { return Idle(); }, 60000));
    // Peer 1 is dropped by its failed result and peer 2 by its empty text, which leaves only
    // Station 0.
    EXPECT_EQ(World().display.listLines, std::vector<std::string>{"Station 0"});
    EXPECT_EQ(peers[0].CountSent(CMD_MODULE_INFO), 1);
    // Peer 2, silent for three sendings, receives exactly three, so the query gives up after the
    // third unanswered sending.
    EXPECT_EQ(peers[2].CountSent(CMD_MODULE_INFO), 3);
    // Three slots of 90 ticks, one per station.
    EXPECT_EQ(World().display.progressHigh, 3 * 90);
    EXPECT_STREQ(FirstStation(TheCore().stations)->moduleText, "MODEM 2.10");
    // Selector 1 is the one KindClassChoosesTheModuleSelectorAndTheQuestion expects for a modem
    // row.
    EXPECT_EQ(FirstStation(TheCore().stations)->moduleSelector, 1u);
    const auto h = World().display.statusHistory;
    EXPECT_NE(std::find(h.begin(), h.end(), Text(TEXT_QUERYING_MODULES)), h.end());
    // The request carried the modem selector.
    const auto& request = peers[0].requests.back();
    EXPECT_EQ(request.bytes[32], 1);
}

TEST_F(ModuleTest, AnswersFromAnotherStationOrWithOtherResultsDoNotEndTheQuery) {
    Join(1);
    peers[0].silentFor[CMD_MODULE_INFO] = 1;
    StartDialog();
    // Waits for the first module-info sending, which peer 0 leaves unanswered.
    RunUntil([] { return TheCore().exchange.command == CMD_MODULE_INFO; }, 20000);
    // Two answers are slipped into the query: one from id 0x99, which no peer has, and one from
    // peer 0 carrying result 5. Neither of them may end the query.
    DeliverDatagram(ReplyDatagram(REPLY_MODULE_INFO, MakeStationId(0x99), localId, Bytes{'X', 0}), 100);
    DeliverDatagram(ReplyDatagram(REPLY_MODULE_INFO, peers[0].id, localId, Bytes{'Y', 0}, 5), 200);
    RunFor(1000);
    // One second later the query is still waiting; only the ordinary answer to the retried sending
    // ends it.
    EXPECT_TRUE(TheCore().exchange.busy);
    EXPECT_EQ(World().display.listLines.size(), 0u);
    ASSERT_TRUE(RunUntil([&] { return Idle(); }, 20000));
    EXPECT_STREQ(FirstStation(TheCore().stations)->moduleText, "MODEM 2.10");  // from the second sending's answer
}

TEST_F(ModuleTest, LongModuleAnswerFillsTheFieldAndShortOneReplacesIt) {
    peers[0].moduleText = std::string(300, 'L');
    Join(1);
    StartDialog();
    ASSERT_TRUE(RunUntil([&] { return Idle(); }, 60000));
    StationRecord* s = FirstStation(TheCore().stations);
    // A 300-byte answer is cut to the field's 256 bytes.
    EXPECT_EQ(std::string(s->moduleText, 256), std::string(256, 'L'));
    SelectLine(0);  // shows at most 255 bytes of it
    // The status line for the selected row holds 255 of those bytes and never all 256.
    EXPECT_NE(World().display.statusHistory.back().find(std::string(255, 'L')), std::string::npos);
    EXPECT_EQ(World().display.statusHistory.back().find(std::string(256, 'L')), std::string::npos);
}

TEST_F(ModuleTest, CancelDuringTheModuleQueryListsAtOnceWithAFullBar) {
    peers[0].silentFor[CMD_MODULE_INFO] = 3;
    Join(2);
    StartDialog();
    // Peer 0 is silent, so the query is stuck on it when the search button cancels.
    RunUntil([] { return TheCore().exchange.command == CMD_MODULE_INFO; }, 20000);
    RunFor(500);
    Press(SearchButton);
    // Cancelling sets the bar to 1 of 1 at once, which shows as a full bar.
    EXPECT_EQ(World().display.progressHigh, 1);
    EXPECT_EQ(World().display.progressPosition, 1);
    EXPECT_TRUE(World().display.listLines.empty());  // nobody had a module text yet
    EXPECT_EQ(World().display.statusHistory.back(), Text(TEXT_NO_STATION_FOUND));
    EXPECT_FALSE(TheCore().exchange.busy);
}

TEST_F(ModuleTest, ModuleUpdateIsVerifiedByModulePolling) {
    peers[0].moduleTextAfterRestart = "MODEM 3.00 rev B";
    Join(1);
    SearchAndConfirmUpdate();
    // The confirmation question names the modem module in CP932.
    EXPECT_NE(World().display.questions.at(0).find(Cp932("モデムモジュール")), std::string::npos);
    ASSERT_TRUE(RunUntil([] { return World().display.statusHistory.back() == Text(TEXT_UPDATED); }, 400000));
    // A module update sends the extended update request, and sends it once.
    EXPECT_EQ(peers[0].CountSent(CMD_UPDATE_REQUEST_EX), 1);
    EXPECT_STREQ(FirstStation(TheCore().stations)->moduleText, "MODEM 3.00 rev B");
}

TEST_F(ModuleTest, ModulePollingGivesUpOnTick2530) {
    peers[0].restarts = false;
    Join(1);
    SearchAndConfirmUpdate();
    ASSERT_TRUE(RunUntil([] { return World().display.statusHistory.back() == Text(TEXT_STATION_WRITING); }, 60000));
    // Polling time is counted from the moment the station reports that it is writing.
    const std::uint64_t since = World().nowMs;
    ASSERT_TRUE(RunUntil([] { return World().display.statusHistory.back() == Text(TEXT_RESTART_NOT_CONFIRMED); }, 400000));
    // Elapsed milliseconds rounded up to 100 ms ticks; for example, 252901 ms gives (252901 + 99)
    // / 100 = 2530.
    EXPECT_EQ((World().nowMs - since + 99) / 100, 2530u);
}

namespace {

// Uses the same kind class, 0x30000, as the second row of moduleCatalogue;
// SuccessForARowOfNoKnownClassShowsText21AndEnds uses this row as one of no known class.
const CatalogueEntry unknownClassCatalogue[] = {
    {"KVZ-3170 ", 52, "KVZ-3170 2.03", "2.03", 0x30000, 0x0203, 0},
};

// Lists one main-firmware station and updates it until the upload runs.
void UpdateUntilUploading(StationPeer& peer) {
    // With the built-in rows and status bit 8 alone, the station is listed as main firmware
    // without any module query.
    TheCore().catalogue = BuiltInCatalogue();
    peer.discovery.status = 1u << 8;
    AddPeer(peer);
    StartDialog();
    // Waits until the search, and any module query, has ended in whatever status comes next.
    ASSERT_TRUE(RunUntil([] { return World().display.statusHistory.back() != Text(TEXT_SEARCHING) &&
                                     World().display.statusHistory.back() != Text(TEXT_QUERYING_MODULES); }, 60000));
    ConfirmUpdateOfFirstLine();
    // Stops at connecting, before the transfer-result exchange matches its row, so the caller can
    // change the catalogue first.
    ASSERT_TRUE(RunUntil([] { return World().display.statusHistory.back() == Text(TEXT_CONNECTING); }, 60000));
}

}  // namespace

TEST_F(ModuleTest, SuccessForARowOfNoKnownClassShowsText21AndEnds) {
    UpdateUntilUploading(peers[0]);
    // The row the transfer-result exchange matches is of no known class.
    TheCore().catalogue = {unknownClassCatalogue, 1};
    ASSERT_TRUE(RunUntil([] { return World().display.statusHistory.back() == Text(TEXT_STATION_WRITING); }, 60000));
    // After writing, the dialog has already ended: no exchange is running, the upload is idle and
    // Execute is enabled again.
    EXPECT_FALSE(TheCore().exchange.busy);
    EXPECT_EQ(TheCore().upload.updateState, US_IDLE);
    EXPECT_TRUE(World().display.enabled[ExecuteButton]);
    // 100 simulated seconds give any polling time to show up in the find count.
    RunFor(100000);
    EXPECT_EQ(peers[0].CountSent(CMD_FIND), 4);  // three searching, one re-find: no polling
}

TEST_F(ModuleTest, SuccessWithoutACatalogueRowIsPolledAsMainFirmware) {
    peers[0].identityAfterRestart = "SOMETHING ELSE";
    UpdateUntilUploading(peers[0]);
    TheCore().catalogue.size = 0;  // the station matches no row any more
    ASSERT_TRUE(RunUntil([] { return World().display.statusHistory.back() == Text(TEXT_STATION_WRITING); }, 60000));
    // No row matched, so the exchange keeps catalogue index -1.
    EXPECT_EQ(TheCore().exchange.catalogueIndex, -1);
    ASSERT_TRUE(RunUntil([] { return World().display.statusHistory.back() == Text(TEXT_UPDATED); }, 400000));
    // More finds than the search's three plus the re-find: the station was polled by finds and
    // still reached TEXT_UPDATED despite its changed identity.
    EXPECT_GT(peers[0].CountSent(CMD_FIND), 4);
}

// --- This PC's identity and the endpoint

TEST_F(ModuleTest, LocalIdentityIsTheAdapterAddressOrDependsOnlyOnTheMilliseconds) {
    OpenEndpoint(TheCore().endpoint);
    // With the adapter readable, the local id is the adapter's address, which here is these six
    // bytes.
    EXPECT_EQ(TheCore().endpoint.localStationId, (StationId{0x00, 0x16, 0x01, 0x02, 0x03, 0x04}));
    CloseEndpoint(TheCore().endpoint, TheCore().replies);

    // Without the adapter, the id is derived from the local milliseconds: 517 twice gives the same
    // id, and 518 gives a different one.
    World().adapterReadable = false;
    World().localMilliseconds = 517;
    OpenEndpoint(TheCore().endpoint);
    const StationId first = TheCore().endpoint.localStationId;
    CloseEndpoint(TheCore().endpoint, TheCore().replies);
    OpenEndpoint(TheCore().endpoint);
    EXPECT_EQ(TheCore().endpoint.localStationId, first);
    CloseEndpoint(TheCore().endpoint, TheCore().replies);
    World().localMilliseconds = 518;
    OpenEndpoint(TheCore().endpoint);
    EXPECT_NE(TheCore().endpoint.localStationId, first);
}

TEST_F(ModuleTest, FailedEndpointStillClosesCleanlyAndSearchesFindNothing) {
    const struct {
        const char* name;
        bool library, socket, broadcast;
    } cases[] = {
        {"socket library", true, false, false},
        {"socket", false, true, false},
        {"broadcast", false, false, true},
    };
    // Each case starts from a fresh world via SetUp and makes one step of opening the endpoint
    // fail.
    for (const auto& c : cases) {
        SetUp();
        Join(1);
        World().failLibraryStart = c.library;
        World().failDatagramSocket = c.socket;
        World().failBroadcast = c.broadcast;
        StartDialog();
        RunFor(20000);
        // With no endpoint, the search ends with no station found.
        EXPECT_EQ(World().display.statusHistory.back(), Text(TEXT_NO_STATION_FOUND)) << c.name;
        MainDialogDestroy(TheCore());
        // Destroying the dialog must end the socket library exactly once and leave no datagram
        // socket open, whichever step failed.
        EXPECT_EQ(World().libraryEnds, 1) << c.name;
        EXPECT_EQ(TheCore().endpoint.datagramSocket, NO_SOCKET) << c.name;
        EXPECT_FALSE(World().datagramOpen) << c.name;
    }
}

// --- Which module a row names: the kind class picks the selector and the question.

namespace {

const CatalogueEntry mainRow[] = {{"KVZ-3170 ", 52, "KVZ-3170 2.03", "2.03", 5, 0x0203, 0}};
const CatalogueEntry isdnRowLow[] = {{"KVZ-3170 ", 52, "BOARD 2.00", "2.00", 0x10000, 0x0200, 3}};
const CatalogueEntry isdnRowHigh[] = {{"KVZ-3170 ", 52, "BOARD 2.00", "2.00", 0x1FFFF, 0x0200, 3}};
const CatalogueEntry modemRow[] = {{"KVZ-3170 ", 52, "BOARD 2.00", "2.00", 0x20000, 0x0200, 3}};

// Returns Text(id) with its first %s replaced by label. The text must contain %s; otherwise find
// gives npos and replace throws.
std::string WithLabel(TextId id, const std::string& label) {
    std::string text = Text(id);
    return text.replace(text.find("%s"), 2, label);
}

}  // namespace

TEST_F(ModuleTest, KindClassChoosesTheModuleSelectorAndTheQuestion) {
    const struct {
        const char* name;
        const CatalogueEntry* row;
        int selector;  // -1: no module is asked
        TextId question;
        const char* label;
    } cases[] = {
        {"main firmware", mainRow, -1, 30, "2.03"},
        {"ISDN module, first kind", isdnRowLow, 0, 35, "2.00"},
        {"ISDN module, last kind", isdnRowHigh, 0, 35, "2.00"},
        {"modem module", modemRow, 1, 36, "2.00"},
    };
    // SetUp is rerun for each case so that every case starts with a fresh world.
    for (const auto& c : cases) {
        SetUp();
        TheCore().catalogue = {c.row, 1};
        peers[0].moduleText = "BOARD 1.00";
        peers[0].moduleTextAfterRestart = "BOARD 2.00";
        Join(1);
        SearchAndConfirmUpdate();
        ASSERT_EQ(World().display.questions.size(), 1u) << c.name;
        EXPECT_EQ(World().display.questions[0], WithLabel(c.question, c.label)) << c.name;
        ASSERT_TRUE(RunUntil([] { return World().display.statusHistory.back() == Text(TEXT_UPDATED); }, 400000)) << c.name;

        int searching = 0, polling = 0;
        bool transferred = false;
        // Module-info datagrams sent before the first transfer-result count as searching, and
        // those sent after it count as polling; every one of them must carry the case's selector.
        for (const SentDatagram& d : World().sent) {
            const CommandWord command = ReadU16(&d.bytes[OFFSET_COMMAND_WORD]);
            transferred = transferred || command == CMD_TRANSFER_RESULT;
            if (command != CMD_MODULE_INFO) continue;
            ++(transferred ? polling : searching);
            EXPECT_EQ(ReadU32(&d.bytes[OFFSET_MODULE_SELECTOR]), static_cast<std::uint32_t>(c.selector)) << c.name;
        }
        // A module row is asked both during the search and after the update; main firmware is
        // asked in neither.
        EXPECT_EQ(searching > 0, c.selector >= 0) << c.name;
        EXPECT_EQ(polling > 0, c.selector >= 0) << c.name;
        EXPECT_EQ(peers[0].CountSent(CMD_FIND) > 4, c.selector < 0) << c.name;  // polled by finds instead
    }
}

// Each station has a slot of 90 ticks on the bar: it fills tick by tick while the
// station is asked and jumps to the slot's end when the station is done.
TEST_F(ModuleTest, ModuleQueryFillsOneSlotPerStation) {
    peers[1].discovery.status = (1u << 8) | (1u << 10);  // no module: its slot is passed at once
    peers[2].silentFor[CMD_MODULE_INFO] = 3;
    Join(3);
    StartDialog();
    // The bar starts counting once the status shows the module query.
    ASSERT_TRUE(RunUntil([] { return World().display.statusHistory.back() == Text(TEXT_QUERYING_MODULES); }, 20000));
    const std::uint64_t queryStart = World().nowMs;
    // Three stations with 90-tick slots give 270.
    EXPECT_EQ(World().display.progressHigh, 270);
    // Only positions drawn from this point on are compared.
    const std::size_t before = World().display.progressPositions.size();
    ASSERT_TRUE(RunUntil([&] { return Idle(); }, 60000));
    const std::vector<TimedValue> p(World().display.progressPositions.begin() + static_cast<long>(before),
                                    World().display.progressPositions.end());
    // The first station answered at once and the second was passed in the same
    // moment: the bar jumps to the third slot's start. Then a tick moves it whenever
    // its 260 pixels show a change; the slot's last tick fills it, so the time-out and
    // the listing send nothing more.
    const auto drawn = [](int position) { return std::min(position, 270) * 260 / 270; };
    // The first value is 180, meaning two slots are done, when peer 0's answer arrives after its
    // reply delay.
    std::vector<TimedValue> expected{{queryStart + peers[0].replyDelayMs, 180}};
    // Ticks are 100 ms apart, and a position is expected only where its drawn pixel differs from
    // the last one. Values of k past 90 are capped at 270 and add nothing.
    for (std::uint16_t k = 1; k <= 93; ++k)
        if (drawn(180 + k) != drawn(expected.back().value)) expected.push_back({queryStart + k * 100u, std::uint16_t(180 + k)});
    EXPECT_EQ(World().display.progressPosition, 270);
    EXPECT_EQ(p, expected);
}
