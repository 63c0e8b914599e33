// The dialog's procedures against scripted stations in virtual time: search,
// preparation, upload, verification, and cancel at every stage.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "procedures/exchange.h"
#include "procedures/upload.h"
#include "protocol/bytes.h"
#include "protocol/upload_channel.h"
#include "registry/catalogue.h"
#include "support/update_fixture.h"
#include "view/display.h"
#include "dialog/main_dialog.h"

namespace {

// Updatable and taking the extended request.
constexpr std::uint16_t STATUS_UPDATABLE_BITS = (1u << 8) | (1u << 10);

}  // namespace

// The details appear twice in the history: once from the test's SelectLine and once from the
// SelectLine inside BeginUpdate.
TEST_F(UpdateTest, WholeUpdateFromDialogStartToSuccess) {
    SearchAndList();
    EXPECT_EQ(World().display.listLines, std::vector<std::string>{"LuminaGate A"});
    SelectLine(0);
    EXPECT_EQ(Status(), Cp932("製品名　：　KVZ-3170 2.02\r\nIPアドレス　：　192.0.2.11"));
    BeginUpdate();
    ASSERT_TRUE(RunUntilStatus(Text(TEXT_UPDATED)));

    const std::string details = Cp932("製品名　：　KVZ-3170 2.02\r\nIPアドレス　：　192.0.2.11");
    EXPECT_EQ(StatusHistory(), (std::vector<std::string>{Text(TEXT_SEARCHING), Text(TEXT_QUERYING_MODULES), Cp932("1台のルミナゲートが見つかりました。"),
                                                         details, details, Text(TEXT_PREPARING), Text(TEXT_CONNECTING), Text(TEXT_UPLOADING), Text(TEXT_STATION_WRITING),
                                                         Text(TEXT_UPDATED)}));
    // The station received the default image byte for byte and saw the sending side shut down
    // after the last chunk.
    EXPECT_EQ(station.image, TestImage());
    EXPECT_TRUE(station.imageShutdown);
    EXPECT_TRUE(CurrentStream()->closed);
    EXPECT_TRUE(ControlsEnabled());
    EXPECT_EQ(TheCore().upload.updateState, US_IDLE);
    // Exactly one confirmation question was asked, and it names the new version in brackets.
    EXPECT_EQ(World().display.questions.size(), 1u);
    EXPECT_NE(World().display.questions[0].find(Cp932("「2.03」")), std::string::npos);
}

// The carried size, 885240 bytes, is 864 × 1024 + 504, so there are 865 sends with a short last
// one. The progress range tops out at 864, one below the chunk count.
TEST_F(UpdateTest, ImageGoesOutIn1024ByteChunksWithTheLastShort) {
    UpdateUntil(Text(TEXT_STATION_WRITING));
    const auto& lengths = CurrentStream()->sendLengths;
    ASSERT_EQ(lengths.size(), 865u);
    EXPECT_EQ(std::count(lengths.begin(), lengths.end(), 1024), 864);
    EXPECT_EQ(lengths.back(), 504);
    EXPECT_EQ(TheCore().upload.chunkCount, 865);
    const auto& ranges = World().display.progressRanges;
    EXPECT_NE(std::find_if(ranges.begin(), ranges.end(), [](auto r) { return r.second == 864; }), ranges.end());
}

// 40 × 1024 bytes divides evenly, so no zero-length chunk follows the fortieth.
TEST_F(UpdateTest, ImageOfWholeChunksEndsWithoutAShortOne) {
    UseImage(1024 * 40);
    UpdateUntil(Text(TEXT_UPDATED));
    const auto& lengths = CurrentStream()->sendLengths;
    EXPECT_EQ(lengths.size(), 40u);
    EXPECT_EQ(std::count(lengths.begin(), lengths.end(), 1024), 40);
    EXPECT_EQ(station.image, TestImage(1024 * 40));
}

// The station takes at most 700 bytes of each 1024-byte send and blocks every fifth send. The
// image still arrives byte for byte, so each retry starts at the first byte the station did not
// take.
TEST_F(UpdateTest, PartialAndBlockedSendsContinueAtTheFirstByteNotTaken) {
    station.maxPerSend = 700;
    station.blockEveryNth = 5;
    UpdateUntil(Text(TEXT_UPDATED));
    EXPECT_EQ(station.image, TestImage());
}

// Each case passes when its text is shown, stays shown for 20 s, and no upload stream was opened.
// The selection is cleared while the listed station remains.
TEST_F(UpdateTest, UpdateRequestOutcomes) {
    const struct {
        const char* name;
        std::string password;
        bool fixed;
        std::int32_t result;
        std::string text;
    } cases[] = {
        {"wrong password", "wrong", false, 0, Text(TEXT_WRONG_PASSWORD)},
        {"station cannot use the firmware", "secret", true, RESULT_FAILED, Text(TEXT_FIRMWARE_NOT_USABLE)},
        {"internal error", "secret", true, 0x1234, Cp932("内部エラーが発生しました。\r\nエラーコード 0x00001234")},
    };
    for (const auto& c : cases) {
        // Re-running SetUp replaces the world and the station, so no case sees the previous case's
        // state.
        SetUp();
        station.fixedUpdateResult = c.fixed;
        station.updateResult = c.result;
        SearchAndList();
        BeginUpdate(c.password);
        EXPECT_TRUE(RunUntilStatus(c.text, 30000)) << c.name;
        RunFor(20000);
        EXPECT_EQ(Status(), c.text) << c.name;
        EXPECT_TRUE(ControlsEnabled()) << c.name;
        EXPECT_TRUE(World().streams.empty()) << c.name;
        EXPECT_EQ(World().display.selectedLine, -1) << c.name;
        EXPECT_EQ(World().display.listLines.size(), 1u) << c.name;  // still there to try again
    }
}

TEST_F(UpdateTest, UnansweredUpdateRequestNamesTheLikelyCauseByTheStationsNetmask) {
    const struct {
        std::uint32_t stationIp, netmask, hostIp;
        TextId hint;
    } cases[] = {
        {0xC000020B, 0xFFFFFF00, 0xC0000201, 17},  // same network
        {0x0A000005, 0xFF000000, 0xC0000201, 16},  // another network
        {0x0A000005, 0xFF000000, 0, 16},            // this PC's address unknown
        {0x00000005, 0xFF000000, 0, 17},            // ... counts as 0.0.0.0
    };
    for (const auto& c : cases) {
        SetUp();
        station.discovery.ipAddress = c.stationIp;
        station.discovery.netmask = c.netmask;
        World().hostAddress = c.hostIp;
        station.silentFor[CMD_UPDATE_REQUEST] = 3;
        SearchAndList();
        BeginUpdate();
        EXPECT_TRUE(RunUntilStatus(Joined(12, c.hint), 30000)) << std::hex << c.stationIp;
        // Three silent sendings end the request, and no fourth request is sent.
        EXPECT_EQ(station.CountSent(CMD_UPDATE_REQUEST), 3);
    }
}

TEST_F(UpdateTest, StationGoneBeforeTheRefind) {
    SearchAndList();
    // The station vanishes after it was listed, so the re-find that starts the update gets no
    // answer.
    station.gone = true;
    BeginUpdate();
    EXPECT_TRUE(RunUntilStatus(Joined(12, 17), 30000));
    EXPECT_TRUE(ControlsEnabled());
}

TEST_F(UpdateTest, ExtendedRequestIsChosenOnTheRefreshedRecord) {
    SearchAndList();
    // The status bits change only after the listing, so only the record refreshed by the re-find
    // can select the extended request.
    station.discovery.status = STATUS_UPDATABLE_BITS;
    BeginUpdate();
    ASSERT_TRUE(RunUntilStatus(Text(TEXT_UPDATED)));
    EXPECT_EQ(station.CountSent(CMD_UPDATE_REQUEST_EX), 1);
    EXPECT_EQ(station.CountSent(CMD_UPDATE_REQUEST), 0);
}

// A front end that decides at the last moment sees the station as the re-find found it;
// held back, the station gets nothing more and the update ends recorded, not shown.
TEST_F(UpdateTest, EveryRequestFoundByItsThirdSending) {
    // Each of these requests is ignored twice; the update still succeeds, so each is sent at least
    // three times.
    for (CommandWord c : {CMD_FIND, CMD_UPDATE_REQUEST, CMD_TRANSFER_RESULT}) station.silentFor[c] = 2;
    SearchAndList();
    ASSERT_EQ(World().display.listLines.size(), 1u);
    BeginUpdate();
    ASSERT_TRUE(RunUntilStatus(Text(TEXT_UPDATED)));
}

// --- Upload failures

TEST_F(UpdateTest, UploadConnectionFailures) {
    // endsAfterMs is the virtual time from the first connecting text to the moment the error text
    // appears: 1 ms for an immediate failure, 30000 for the watchdog, and 2 ms when the station
    // closes during sending.
    const struct {
        const char* name;
        bool accept, answer, closeWhileConnecting;
        long closeAfter;
        std::uint64_t endsAfterMs;  // from the start of connecting
    } cases[] = {
        {"refused", false, true, false, -1, 1},
        {"never answered (30 s watchdog)", true, false, false, -1, 30000},
        {"closed by the station while connecting", true, true, true, -1, 1},
        {"closed by the station while sending", true, true, false, 5000, 2},
    };
    for (const auto& c : cases) {
        SetUp();
        station.acceptConnection = c.accept;
        station.answerConnection = c.answer;
        station.closeWhileConnecting = c.closeWhileConnecting;
        station.closeAfterBytes = c.closeAfter;
        SearchAndList();
        BeginUpdate();
        EXPECT_TRUE(RunUntilStatus(Joined(12, 17), 60000)) << c.name;
        // RunUntilStatus stops at the first tick that shows the text, so nowMs is the time the
        // upload ended.
        EXPECT_EQ(World().nowMs - static_cast<std::uint64_t>(FirstShownAt(Text(TEXT_CONNECTING))), c.endsAfterMs) << c.name;
        EXPECT_EQ(TheCore().upload.updateState, US_IDLE) << c.name;
        EXPECT_TRUE(ControlsEnabled()) << c.name;
        EXPECT_EQ(station.CountSent(CMD_TRANSFER_RESULT), 0) << c.name;
        EXPECT_TRUE(CurrentStream()->closed) << c.name;
        // An upload that fails to connect does not ask for the transfer result. It also leaves no
        // timer running and no stream open.
        EXPECT_TRUE(World().timers.empty()) << c.name;
    }
}

TEST_F(UpdateTest, RegressionCloseWhileConnectingLeftTheUploadWaitingForever) {
    station.answerConnection = false;
    UpdateUntil(Text(TEXT_CONNECTING));
    // The close notification is delivered straight to the upload socket handler while the connect
    // is still pending. It must end the upload at once, with no watchdog left waiting.
    MainDialogUploadSocket(TheCore(), CurrentStream()->handle, NOTIFY_CLOSE);
    EXPECT_EQ(Status(), Joined(12, 17));
    EXPECT_EQ(TheCore().upload.updateState, US_IDLE);
    EXPECT_TRUE(ControlsEnabled());
    EXPECT_TRUE(World().timers.empty());
}

TEST_F(UpdateTest, ConnectWatchdogIsThirtySeconds) {
    station.answerConnection = false;
    SearchAndList();
    BeginUpdate();
    ASSERT_TRUE(RunUntilStatus(Text(TEXT_CONNECTING), 30000));
    const std::uint64_t connectingSince = World().nowMs;
    ASSERT_TRUE(RunUntilStatus(Joined(12, 17), 60000));
    // The thirty seconds count from the moment the connecting text was shown.
    EXPECT_EQ(World().nowMs - connectingSince, 30000u);
}

TEST_F(UpdateTest, StalledUploadAsksForTheResultAndReportsTheError) {
    // The station stops taking data after 100 KiB. The upload moves to US_ERROR_ABORT, then asks
    // for the transfer result and shows the aborted text within one virtual second.
    station.stallAfterBytes = 100 * 1024;
    UpdateUntil(Text(TEXT_DOWNLOAD_ERROR_CLOSING));
    const std::uint64_t stalledAt = World().nowMs;
    EXPECT_EQ(TheCore().upload.updateState, US_ERROR_ABORT);
    ASSERT_TRUE(RunUntilStatus(Text(TEXT_DOWNLOAD_ABORTED_ON_ERROR), 30000));
    EXPECT_LT(World().nowMs - stalledAt, 1000u);
    EXPECT_TRUE(CurrentStream()->closed);
    EXPECT_EQ(TheCore().upload.updateState, US_IDLE);
    EXPECT_TRUE(ControlsEnabled());
}

// The system has taken the last chunk while a busy link still carries part of the
// image: the transfer result is asked once the station has acknowledged every byte; a
// link that stops delivering ends the upload as a stalled one does.
class DeliveryTest : public UpdateTest {
   protected:
    // Runs the update on such a link to its end text; the time from the shutdown to the
    // first transfer-result request.
    std::uint64_t TransferResultAskedAfter(long inFlight, long perSecond, TextId endText) {
        // inFlight bytes are still unacknowledged at shutdown, and the link drains perSecond of
        // them each second.
        station.inFlightAtShutdown = inFlight;
        station.deliveredPerSecond = perSecond;
        UpdateUntil(Text(TEXT_UPLOADING));
        while (!station.imageShutdown) RunFor(10);
        // The station records the moment the sending side was shut down; transfer-result times are
        // measured from it.
        const std::uint64_t shutdownAt = station.imageShutdownAtMs;
        // After the last chunk the core waits in US_DELIVERING with the stream open, rather than
        // asking for the result at once.
        EXPECT_EQ(TheCore().upload.updateState, US_DELIVERING);
        EXPECT_FALSE(CurrentStream()->closed);
        EXPECT_TRUE(RunUntilStatus(Text(endText)));
        EXPECT_TRUE(CurrentStream()->closed);
        // Requests are kept in send order, so the first match is the first transfer-result
        // request; with none, the test fails and returns 0.
        for (const SentDatagram& d : station.requests)
            if (ReadU16(&d.bytes[OFFSET_COMMAND_WORD]) == CMD_TRANSFER_RESULT) return d.atMs - shutdownAt;
        ADD_FAILURE() << "no transfer-result request";
        return 0;
    }
};

TEST_F(DeliveryTest, TransferResultIsAskedOnceTheLinkHasDeliveredTheImage) {
    // 300 KiB drained at 100 KiB/s takes 3 s. The request therefore comes at or after 3000 ms and
    // within two delivery polls of it.
    const std::uint64_t after = TransferResultAskedAfter(300 * 1024, 100 * 1024, TEXT_UPDATED);
    EXPECT_GE(after, 3000u);
    EXPECT_LT(after, 3000u + 2 * DELIVERY_POLL_MS);
    EXPECT_EQ(station.image, TestImage());
}

// The station holds the image whole here: its transfer result decides, as after a stall.
TEST_F(DeliveryTest, ALinkThatStopsDeliveringEndsTheUploadAfterTheChunkWatchdog) {
    // At a rate of 0 nothing drains, so the request waits for the chunk watchdog. The history
    // holds the error-closing text on the way to success.
    const std::uint64_t after = TransferResultAskedAfter(50 * 1024, 0, TEXT_UPDATED);
    const auto history = StatusHistory();
    EXPECT_NE(std::find(history.begin(), history.end(), Text(TEXT_DOWNLOAD_ERROR_CLOSING)), history.end());
    EXPECT_GE(after, CHUNK_WATCHDOG_MS);
    EXPECT_LT(after, CHUNK_WATCHDOG_MS + 2 * DELIVERY_POLL_MS);
}

TEST_F(UpdateTest, WriteNotificationWithAnErrorEndsTheUploadAndAsksForTheResult) {
    station.writeReadyDelayMs = 10;
    UpdateUntil(Text(TEXT_UPLOADING));
    RunFor(200);
    constexpr std::uint32_t WSAECONNRESET = 10054;
    // The error code goes in the upper 16 bits and the event in the lower bits, as the handler
    // reads its parameter. A write event carrying an error ends the upload like a stall: the
    // stream closes and the result is asked.
    MainDialogUploadSocket(TheCore(), CurrentStream()->handle, NOTIFY_WRITE | (WSAECONNRESET << 16));
    EXPECT_EQ(Status(), Text(TEXT_DOWNLOAD_ERROR_CLOSING));
    EXPECT_EQ(TheCore().upload.updateState, US_ERROR_ABORT);
    EXPECT_TRUE(CurrentStream()->closed);
    ASSERT_TRUE(RunUntilStatus(Text(TEXT_DOWNLOAD_ABORTED_ON_ERROR), 30000));
    EXPECT_EQ(TheCore().upload.updateState, US_IDLE);
}

// A result other than success after a complete upload never reaches the station-writing text.
TEST_F(UpdateTest, TransferResultOutcomes) {
    const struct {
        const char* name;
        bool fixed;
        std::int32_t result;
        bool silent;
        std::string text;
    } cases[] = {
        {"failed after a complete upload", true, RESULT_FAILED, false, Text(TEXT_DOWNLOAD_FAILED)},
        {"internal error", true, 0x55, false, Cp932("内部エラーが発生しました。\r\nエラーコード 0x00000055")},
        {"no answer", false, 0, true, Joined(12, 17)},
    };
    for (const auto& c : cases) {
        SetUp();
        station.fixedTransferResult = c.fixed;
        station.transferResult = c.result;
        if (c.silent) station.silentFor[CMD_TRANSFER_RESULT] = 3;
        UpdateUntil(c.text);
        EXPECT_EQ(TheCore().upload.updateState, US_IDLE) << c.name;
        EXPECT_TRUE(ControlsEnabled()) << c.name;
        EXPECT_FALSE(Seen(Text(TEXT_STATION_WRITING))) << c.name;
    }
}

// The identity after restart must begin with the expected one and match its letter case: a longer
// identity gives text 27, an old identity or other case gives 28, and no restart gives 29.
TEST_F(UpdateTest, VerificationOutcomes) {
    const struct {
        const char* name;
        bool restarts;
        std::string identity;
        TextId text;
    } cases[] = {
        {"expected identity", true, "KVZ-3170 2.03", 27},
        {"expected identity and more", true, "KVZ-3170 2.03 (build 7)", 27},
        {"old identity", true, "KVZ-3170 2.02", 28},
        {"other letter case", true, "kvz-3170 2.03", 28},
        {"never restarts", false, "", 29},
    };
    for (const auto& c : cases) {
        SetUp();
        station.restarts = c.restarts;
        station.identityAfterRestart = c.identity;
        UpdateUntil(Text(TEXT_STATION_WRITING));
        const std::uint64_t pollingSince = World().nowMs;
        ASSERT_TRUE(RunUntilStatus(Text(c.text))) << c.name;
        if (c.text == 29) {
            // The polling takes over the running tick timer: its 660th tick ends it.
            EXPECT_EQ((World().nowMs - pollingSince + 99) / 100, 660u) << c.name;
        }
        EXPECT_TRUE(ControlsEnabled()) << c.name;
    }
}

// --- Cancel at every stage

TEST_F(UpdateTest, CancelDuringTheSearchListsWhatWasHeard) {
    // The cancel comes after one second of searching; the station heard by then is listed and
    // counted.
    StartDialog();
    RunFor(1000);
    Press(SearchButton);
    EXPECT_EQ(World().display.listLines.size(), 1u);
    EXPECT_EQ(Status(), Cp932("1台のルミナゲートが見つかりました。"));
    EXPECT_TRUE(ControlsEnabled());
}

TEST_F(UpdateTest, CancelDuringTheRefind) {
    SearchAndList();
    station.gone = true;
    BeginUpdate();
    RunFor(1000);
    Press(SearchButton);
    // A cancel during the re-find shows the same text as a re-find that goes unanswered.
    EXPECT_EQ(Status(), Joined(12, 17));
    EXPECT_TRUE(ControlsEnabled());
}

TEST_F(UpdateTest, CancelDuringTheUpdateRequestShowsNoNewText) {
    station.silentFor[CMD_UPDATE_REQUEST] = 3;
    SearchAndList();
    BeginUpdate();
    RunFor(4000);
    ASSERT_EQ(Status(), Text(TEXT_PREPARING));
    Press(SearchButton);
    // A cancel while the update request is unanswered leaves the preparing text, and the later
    // silent retries do not replace it.
    EXPECT_EQ(Status(), Text(TEXT_PREPARING));
    EXPECT_TRUE(ControlsEnabled());
    RunFor(20000);
    EXPECT_EQ(Status(), Text(TEXT_PREPARING));
}

// Cancelling during a connect that never completes sends no chunk but still asks for the transfer
// result once. The pending connection is closed, leaving the channel at NO_SOCKET.
TEST_F(UpdateTest, CancelWhileConnectingAsksForTheResultWithoutSendingAChunk) {
    station.answerConnection = false;
    UpdateUntil(Text(TEXT_CONNECTING));
    Press(SearchButton);
    EXPECT_EQ(Status(), Text(TEXT_DOWNLOAD_CANCELLING));
    EXPECT_EQ(TheCore().upload.updateState, US_USER_ABORT);
    ASSERT_TRUE(RunUntilStatus(Text(TEXT_DOWNLOAD_CANCELLED), 30000));
    EXPECT_TRUE(CurrentStream()->sendLengths.empty());
    EXPECT_EQ(station.CountSent(CMD_TRANSFER_RESULT), 1);
    EXPECT_EQ(TheCore().uploadChannel.socket, NO_SOCKET);  // the abandoned connection is closed
}

TEST_F(UpdateTest, CancelDuringASlowUploadStopsSendingAndReportsTheStop) {
    station.writeReadyDelayMs = 10;
    UpdateUntil(Text(TEXT_UPLOADING));
    RunFor(500);
    Press(SearchButton);
    // Sending stops at the cancel, but the stream stays open until the result exchange ends, so
    // the send count at the end must equal the count at the cancel.
    const auto sendsAtCancel = CurrentStream()->sendLengths.size();
    EXPECT_EQ(Status(), Text(TEXT_DOWNLOAD_CANCELLING));
    EXPECT_FALSE(CurrentStream()->closed);
    ASSERT_TRUE(RunUntilStatus(Text(TEXT_DOWNLOAD_CANCELLED), 30000));
    EXPECT_EQ(CurrentStream()->sendLengths.size(), sendsAtCancel);
    EXPECT_TRUE(CurrentStream()->closed);
    EXPECT_TRUE(ControlsEnabled());
}

TEST_F(UpdateTest, SecondCancelDuringTheAbortCancelsTheResultQuery) {
    station.writeReadyDelayMs = 10;
    station.silentFor[CMD_TRANSFER_RESULT] = 3;
    UpdateUntil(Text(TEXT_UPLOADING));
    Press(SearchButton);
    RunFor(1000);
    // The second cancel comes while the transfer result is unanswered. It ends everything at once:
    // state idle, stream closed, no timers, and the cancelling text stays.
    Press(SearchButton);
    EXPECT_EQ(Status(), Text(TEXT_DOWNLOAD_CANCELLING));
    EXPECT_EQ(TheCore().upload.updateState, US_IDLE);
    EXPECT_TRUE(ControlsEnabled());
    EXPECT_TRUE(CurrentStream()->closed);
    EXPECT_TRUE(World().timers.empty());
}

TEST_F(UpdateTest, CancelDuringThePollingKeepsText21) {
    station.restarts = false;
    UpdateUntil(Text(TEXT_STATION_WRITING));
    RunFor(5000);
    // A cancel during polling leaves the station-writing text in place for good and only
    // re-enables the controls.
    Press(SearchButton);
    EXPECT_EQ(Status(), Text(TEXT_STATION_WRITING));
    EXPECT_TRUE(ControlsEnabled());
    RunFor(100000);
    EXPECT_EQ(Status(), Text(TEXT_STATION_WRITING));
}

// --- The dialog's commands

TEST_F(UpdateTest, ExitIsRefusedWhileAnythingRuns) {
    station.writeReadyDelayMs = 10;
    StartDialog();
    // Exit is refused during the search and during the upload, and execute during the upload asks
    // no second question. Only after success does exit end the dialog, with result 0.
    MainDialogCommand(TheCore(), ExitButton);  // searching
    EXPECT_FALSE(World().display.ended);
    RunUntil([] { return !TheCore().exchange.busy; }, 20000);
    BeginUpdate();
    RunUntilStatus(Text(TEXT_UPLOADING));
    MainDialogCommand(TheCore(), ExitButton);  // uploading
    MainDialogCommand(TheCore(), ExecuteButton);
    EXPECT_FALSE(World().display.ended);
    EXPECT_EQ(World().display.questions.size(), 1u);
    RunUntilStatus(Text(TEXT_UPDATED));
    MainDialogCommand(TheCore(), ExitButton);
    EXPECT_TRUE(World().display.ended);
    EXPECT_EQ(World().display.endResult, 0);
}

TEST_F(UpdateTest, StationReportingAnUpdateInProgressIsListedButNotUpdated) {
    // With bit 9 set next to bit 8, the station is listed, but execute shows the in-progress text
    // at once: no question is asked and nothing is sent for 20 s.
    station.discovery.status = (1u << 8) | (1u << 9);
    SearchAndList();
    ASSERT_EQ(World().display.listLines.size(), 1u);
    const auto sentBefore = World().sent.size();
    BeginUpdate();
    EXPECT_EQ(Status(), Text(TEXT_STATION_UPDATING));
    EXPECT_TRUE(World().display.questions.empty());
    RunFor(20000);
    EXPECT_EQ(World().sent.size(), sentBefore);
}

TEST_F(UpdateTest, AnsweringNoChangesNothingButKeepsThePassword) {
    SearchAndList();
    SelectLine(0);
    const std::string details = Status();
    TypePassword("abc");
    // Answer 0 keeps the status, the selection and the typed password. The station then sees only
    // three finds, so no update re-find was sent.
    World().display.answers.push_back(0);
    Press(ExecuteButton);
    EXPECT_EQ(Status(), details);
    EXPECT_EQ(World().display.selectedLine, 0);
    EXPECT_STREQ(FirstStation(TheCore().stations)->password, "abc");
    RunFor(20000);
    EXPECT_EQ(station.CountSent(CMD_FIND), 3);
}

// The stored password holds at most 8 bytes and never half a character. Five kana (10 bytes) keep
// four (8 bytes), and "abcdefg" plus one kana (9 bytes) drops the kana.
TEST_F(UpdateTest, PasswordIsCutToEightBytesOfWholeCharacters) {
    const struct {
        std::string typed, stored;
    } cases[] = {
        {"12345678", "12345678"},
        {"", ""},
        {Cp932("パスワード"), Cp932("パスワー")},
        {"abcdefg" + Cp932("パ"), "abcdefg"},
    };
    SearchAndList();
    StationRecord* s = FirstStation(TheCore().stations);
    // The record is filled with eight bytes first, so the tail check proves each byte after a
    // shorter stored text is cleared to zero.
    std::strcpy(s->password, "longerpw");
    for (const auto& c : cases) {
        SelectLine(0);
        TypePassword(c.typed);
        World().display.answers.push_back(0);
        Press(ExecuteButton);
        EXPECT_EQ(std::string(s->password), c.stored);
        EXPECT_EQ(std::string(s->password, 9).substr(c.stored.size()), std::string(9 - c.stored.size(), '\0'));
    }
}

TEST_F(UpdateTest, StationNoRowFitsAnyMoreGetsText33AndNothingIsSent) {
    SearchAndList();
    // With an identity that no catalogue row matches, execute stops at the not-usable text before
    // any question or sending.
    std::strcpy(FirstStation(TheCore().stations)->identity, "KVZ-3171 1.00");
    const auto sentBefore = World().sent.size();
    BeginUpdate();
    EXPECT_EQ(Status(), Text(TEXT_FIRMWARE_NOT_USABLE));
    EXPECT_TRUE(World().display.questions.empty());
    EXPECT_EQ(World().sent.size(), sentBefore);
}

TEST_F(UpdateTest, SelectionDetails) {
    station.discovery.ipAddress = (10u << 24) | 1;
    SearchAndList();
    SelectLine(0);
    EXPECT_EQ(Status(), Cp932("製品名　：　KVZ-3170 2.02\r\nIPアドレス　：　10.0.0.1"));
    StationRecord* s = FirstStation(TheCore().stations);
    // moduleText is left without a terminator and identity gets 255 letters, so the details are
    // cut to 511 bytes. The label takes 12 bytes of six double-byte characters, followed by the
    // first letters.
    std::memset(s->moduleText, 'M', sizeof s->moduleText);  // fills the field, no terminator
    std::memset(s->identity, 'I', 255);
    SelectLine(0);
    EXPECT_EQ(Status().size(), 511u);
    EXPECT_EQ(Status().substr(0, 16), Cp932("製品名　：　") + "IIII");
    // Selecting a line without a station leaves the status at 511 bytes as well.
    SelectLine(5);  // no station there
    EXPECT_EQ(Status().size(), 511u);
}

TEST_F(UpdateTest, SearchAgainEmptiesTheListFirst) {
    SearchAndList();
    // A new search drops every station record at once, but the shown lines stay until the new
    // listing replaces them. Here that listing is empty and shows the no-station text.
    FirstStation(TheCore().stations)->listIndex = 9;
    station.gone = true;
    Press(SearchButton);
    EXPECT_EQ(FirstStation(TheCore().stations), nullptr);
    EXPECT_EQ(World().display.listLines.size(), 1u);  // lines replaced only by the listing
    RunFor(20000);
    EXPECT_TRUE(World().display.listLines.empty());
    EXPECT_EQ(Status(), Text(TEXT_NO_STATION_FOUND));
}

TEST_F(UpdateTest, DialogEndClosesEverything) {
    station.writeReadyDelayMs = 10;
    UpdateUntil(Text(TEXT_UPLOADING));
    Press(SearchButton);  // user abort leaves the connection open for now
    // Ending the dialog during a user abort closes the still-open upload stream and the datagram
    // endpoint, ends the library once and frees every station record.
    MainDialogDestroy(TheCore());
    EXPECT_TRUE(CurrentStream()->closed);
    EXPECT_FALSE(World().datagramOpen);
    EXPECT_EQ(World().libraryEnds, 1);
    EXPECT_EQ(FirstStation(TheCore().stations), nullptr);
}
