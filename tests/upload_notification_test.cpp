// Upload socket notifications: the fake passes on only what the socket's event mask
// asks for, and the core ignores whatever does not fit the upload's current state.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "procedures/exchange.h"
#include "procedures/upload.h"
#include "protocol/upload_channel.h"
#include "support/update_fixture.h"
#include "view/display.h"
#include "dialog/main_dialog.h"

namespace {

constexpr std::uint32_t WSAECONNRESET = 10054;

class UploadNotificationTest : public UpdateTest {
   protected:
    std::vector<std::uint32_t> DeliveredEvents() const {
        std::vector<std::uint32_t> events;
        for (const auto& d : World().uploadDelivered) events.push_back(d.lParam);
        return events;
    }
};

// Everything an upload notification could change, as one comparable text.
std::string Snapshot() {
    const FakeWorld& w = World();
    std::ostringstream out;
    out << "upload " << TheCore().upload.updateState << " " << TheCore().upload.bytesRemaining << " " << TheCore().upload.chunkCount << " "
        << static_cast<const void*>(TheCore().upload.readPosition) << " " << TheCore().upload.uploadTarget << " " << TheCore().upload.watchdogTimer
        << " channel " << TheCore().uploadChannel.socket << "\ntimers";
    for (const auto& [id, t] : w.timers) out << " " << id << ":" << t.periodMs << "@" << t.nextMs;
    out << "\nexchange " << TheCore().exchange.busy << TheCore().exchange.collect << " " << TheCore().exchange.command << " " << TheCore().exchange.station
        << " " << TheCore().exchange.catalogueIndex << " " << TheCore().exchange.retriesLeft << " " << TheCore().exchange.countdown << " "
        << TheCore().exchange.retryTicks << " " << TheCore().exchange.progressCounter << " " << TheCore().exchange.progressEnd << " "
        << TheCore().exchange.progressIncrement << " " << TheCore().exchange.tickTimer;
    out << "\nstatus " << w.display.statusHistory.size() << " " << Utf8(w.display.statusHistory.back());
    out << "\ncontrols " << w.display.enableLog.size() << " " << w.display.controlText.at(SearchButton).size();
    for (const auto& [id, on] : w.display.enabled) out << " " << id << ":" << on;
    out << "\nprogress " << w.display.progressHigh << " " << w.display.progressPosition << " "
        << w.display.progressPositions.size() << "\nsent " << w.sent.size() << "\nstreams";
    for (const FakeStream& s : w.streams)
        out << " " << s.handle << ":" << s.mask << s.closed << s.shutdownSent << "/" << s.sendLengths.size() << "/"
            << s.received.size();
    out << "\nposted";
    for (const auto& p : w.uploadNotifications) out << " " << p.socket << ":" << p.lParam << "@" << p.atMs;
    return out.str();
}

}  // namespace

TEST_F(UploadNotificationTest, FakePassesOnOnlyTheEventsTheMaskAsksFor) {
    const struct {
        unsigned connectMask, sendMask;
        std::vector<std::uint32_t> delivered;
    } cases[] = {
        {NOTIFY_CONNECT | NOTIFY_CLOSE, NOTIFY_WRITE | NOTIFY_CLOSE, {NOTIFY_CONNECT, NOTIFY_WRITE, NOTIFY_CLOSE}},
        {NOTIFY_CLOSE, NOTIFY_WRITE | NOTIFY_CLOSE, {NOTIFY_WRITE, NOTIFY_CLOSE}},
        {NOTIFY_CONNECT | NOTIFY_CLOSE, NOTIFY_WRITE, {NOTIFY_CONNECT, NOTIFY_WRITE}},
        {NOTIFY_CONNECT, NOTIFY_CLOSE, {NOTIFY_CONNECT, NOTIFY_CLOSE}},
        {0, 0, {}},
    };
    const std::uint8_t bytes[8] = {};
    for (const auto& c : cases) {
        SetUp();
        station.closeAfterBytes = sizeof bytes;
        const SocketHandle s = CreateStreamSocket();
        SelectStreamEvents(s, World().dialog, c.connectMask);
        ConnectStream(s, station.Address(), STATION_PORT);
        RunFor(100);
        SelectStreamEvents(s, World().dialog, c.sendMask);
        EXPECT_EQ(SendStream(s, bytes, sizeof bytes), 8);
        RunFor(100);
        EXPECT_EQ(DeliveredEvents(), c.delivered) << c.connectMask << "/" << c.sendMask;
    }
}

TEST_F(UploadNotificationTest, NothingReachesTheDialogOnceAUserAbortStoppedTheNotifications) {
    station.writeReadyDelayMs = 10;  // a write-ready notification is always on its way
    UpdateUntil(Text(TEXT_UPLOADING));
    RunFor(505);
    Press(SearchButton);
    const auto deliveredAtCancel = World().uploadDelivered.size();
    ASSERT_TRUE(RunUntilStatus(Text(TEXT_DOWNLOAD_CANCELLED), 30000));
    RunFor(1000);
    EXPECT_EQ(World().uploadDelivered.size(), deliveredAtCancel);
}

TEST_F(UploadNotificationTest, NotificationsThatDoNotFitChangeNothing) {
    enum Which { CURRENT, EARLIER, NONE };
    const std::function<void()> connecting = [&] {
        station.answerConnection = false;
        UpdateUntil(Text(TEXT_CONNECTING));
    };
    const std::function<void()> sending = [&] {
        station.writeReadyDelayMs = 10;
        UpdateUntil(Text(TEXT_UPLOADING));
        RunFor(205);
    };
    // An attempt the station refused leaves a closed socket behind.
    const auto afterARefusedAttempt = [&](const std::function<void()>& then) {
        return [&, then] {
            station.acceptConnection = false;
            UpdateUntil(Joined(12, 17));
            station.acceptConnection = true;
            BeginUpdate();
            then();
        };
    };
    const std::function<void()> againConnecting = afterARefusedAttempt([&] {
        station.answerConnection = false;
        ASSERT_TRUE(RunUntilStatus(Text(TEXT_CONNECTING)));
    });
    const std::function<void()> againSending = afterARefusedAttempt([&] {
        station.writeReadyDelayMs = 10;
        ASSERT_TRUE(RunUntilStatus(Text(TEXT_UPLOADING)));
        RunFor(205);
    });
    const std::function<void()> awaitingResult = [&] {
        station.silentFor[CMD_TRANSFER_RESULT] = 3;
        UpdateUntil(Text(TEXT_UPLOADING));
        ASSERT_TRUE(RunUntil([] { return TheCore().upload.updateState == US_AWAIT_RESULT; }, 60000));
        RunFor(150);
    };
    const std::function<void()> userAbort = [&] {
        station.writeReadyDelayMs = 10;
        station.silentFor[CMD_TRANSFER_RESULT] = 3;
        UpdateUntil(Text(TEXT_UPLOADING));
        RunFor(205);
        Press(SearchButton);
        RunFor(150);
    };
    const std::function<void()> errorAbort = [&] {
        station.stallAfterBytes = 10 * 1024;
        station.silentFor[CMD_TRANSFER_RESULT] = 3;
        UpdateUntil(Text(TEXT_DOWNLOAD_ERROR_CLOSING));
        RunFor(150);
    };
    const std::function<void()> ended = [&] { UpdateUntil(Text(TEXT_UPDATED)); };

    const struct {
        const char* name;
        const std::function<void()>& reach;
        Which socket;
        std::uint32_t lParam;
        UpdateState state;
    } cases[] = {
        {"write while connecting", connecting, CURRENT, NOTIFY_WRITE, US_CONNECTING},
        {"write with an error while connecting", connecting, CURRENT, NOTIFY_WRITE | (WSAECONNRESET << 16), US_CONNECTING},
        {"second connect while sending", sending, CURRENT, NOTIFY_CONNECT, US_SENDING},
        {"second connect with an error while sending", sending, CURRENT, NOTIFY_CONNECT | (WSAECONNRESET << 16), US_SENDING},
        {"connect of the earlier upload while connecting", againConnecting, EARLIER, NOTIFY_CONNECT, US_CONNECTING},
        {"close of the earlier upload while connecting", againConnecting, EARLIER, NOTIFY_CLOSE, US_CONNECTING},
        {"write of the earlier upload while connecting", againConnecting, EARLIER, NOTIFY_WRITE, US_CONNECTING},
        {"connect of the earlier upload while sending", againSending, EARLIER, NOTIFY_CONNECT, US_SENDING},
        {"close of the earlier upload while sending", againSending, EARLIER, NOTIFY_CLOSE, US_SENDING},
        {"write of the earlier upload while sending", againSending, EARLIER, NOTIFY_WRITE, US_SENDING},
        {"no socket while sending", sending, NONE, NOTIFY_CLOSE, US_SENDING},
        {"connect while awaiting the result", awaitingResult, CURRENT, NOTIFY_CONNECT, US_AWAIT_RESULT},
        {"write while awaiting the result", awaitingResult, CURRENT, NOTIFY_WRITE, US_AWAIT_RESULT},
        {"close while awaiting the result", awaitingResult, CURRENT, NOTIFY_CLOSE, US_AWAIT_RESULT},
        {"no socket while awaiting the result", awaitingResult, NONE, NOTIFY_CLOSE, US_AWAIT_RESULT},
        {"connect after a user abort", userAbort, CURRENT, NOTIFY_CONNECT, US_USER_ABORT},
        {"write after a user abort", userAbort, CURRENT, NOTIFY_WRITE, US_USER_ABORT},
        {"close after a user abort", userAbort, CURRENT, NOTIFY_CLOSE, US_USER_ABORT},
        {"close with an error after a user abort", userAbort, CURRENT, NOTIFY_CLOSE | (WSAECONNRESET << 16), US_USER_ABORT},
        {"write after the watchdog ended it", errorAbort, CURRENT, NOTIFY_WRITE, US_ERROR_ABORT},
        {"close after the watchdog ended it", errorAbort, CURRENT, NOTIFY_CLOSE, US_ERROR_ABORT},
        {"connect after the update ended", ended, CURRENT, NOTIFY_CONNECT, US_IDLE},
        {"write after the update ended", ended, CURRENT, NOTIFY_WRITE, US_IDLE},
        {"close after the update ended", ended, CURRENT, NOTIFY_CLOSE, US_IDLE},
    };
    for (const auto& c : cases) {
        SetUp();
        c.reach();
        ASSERT_EQ(TheCore().upload.updateState, c.state) << c.name;
        const SocketHandle socket = c.socket == CURRENT   ? CurrentStream()->handle
                                    : c.socket == EARLIER ? World().streams.front().handle
                                                          : NO_SOCKET;
        ASSERT_TRUE(c.socket != EARLIER || (World().streams.size() == 2 && World().streams.front().closed)) << c.name;
        const std::string before = Snapshot();
        MainDialogUploadSocket(TheCore(), socket, c.lParam);
        EXPECT_EQ(Snapshot(), before) << c.name;
    }
}
