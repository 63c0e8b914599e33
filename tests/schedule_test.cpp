// When each procedure sends, gives up and moves the progress bar, in virtual time.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "procedures/upload.h"
#include "protocol/bytes.h"
#include "support/update_fixture.h"
#include "view/display.h"

namespace {

class ScheduleTest : public UpdateTest {
   protected:
    // Sendings of command to destination, from the first sending of after on (all
    // of them when after is 0).
    std::vector<std::uint64_t> SendTimes(CommandWord command, const StationId& destination, CommandWord after) const {
        std::vector<std::uint64_t> times;
        bool counting = after == 0;
        for (const SentDatagram& d : World().sent) {
            const DatagramHeader h = ReadHeader(d.bytes.data(), static_cast<int>(d.bytes.size()));
            counting = counting || h.commandWord == after;
            if (counting && h.commandWord == command && h.destinationId == destination) times.push_back(d.atMs);
        }
        return times;
    }
};

}  // namespace

TEST_F(ScheduleTest, EveryExchangeSendsOnItsScheduleAndGivesUpOnTime) {
    const StationId stationId = MakeStationId(0x11);
    const struct {
        const char* name;
        std::function<void()> reachIt;
        CommandWord command;
        StationId destination;
        CommandWord after;
        std::size_t sendings;
        std::uint64_t periodMs;  // from one sending to the next
        std::uint64_t endMs;     // from the first sending to the text
        std::uint64_t phaseMs;   // the first sending's lateness on the tick timer it runs on
        std::string text;
    } cases[] = {
        {"search", [&] { StartDialog(); }, CMD_FIND, BROADCAST_STATION_ID, 0, 3, 3100, 9300, 0,
         Cp932("1台のルミナゲートが見つかりました。")},
        {"re-find",
         [&] {
             SearchAndList();
             station.gone = true;
             BeginUpdate();
         },
         CMD_FIND, stationId, 0, 3, 3100, 9300, 0, Joined(12, 17)},
        {"update request",
         [&] {
             station.silentFor[CMD_UPDATE_REQUEST] = 3;
             SearchAndList();
             BeginUpdate();
         },
         CMD_UPDATE_REQUEST, stationId, 0, 3, 3100, 9300, 0, Joined(12, 17)},
        {"transfer result",
         [&] {
             station.silentFor[CMD_TRANSFER_RESULT] = 3;
             SearchAndList();
             BeginUpdate();
         },
         CMD_TRANSFER_RESULT, stationId, 0, 3, 3100, 9300, 0, Joined(12, 17)},
        // The polling takes over the tick timer of the transfer result's exchange,
        // whose answer came replyDelayMs after a tick.
        {"reboot polling",
         [&] {
             station.restarts = false;
             SearchAndList();
             BeginUpdate();
         },
         CMD_FIND, stationId, CMD_TRANSFER_RESULT, 60, 1100, 66000, 5, Text(TEXT_RESTART_NOT_CONFIRMED)},
    };
    for (const auto& c : cases) {
        SetUp();
        c.reachIt();
        RunFor(200000);
        const auto times = SendTimes(c.command, c.destination, c.after);
        ASSERT_EQ(times.size(), c.sendings) << c.name;
        const std::uint64_t first = times.front();
        for (std::size_t k = 1; k < times.size(); ++k)
            EXPECT_EQ(times[k] - first, k * c.periodMs - c.phaseMs) << c.name << " sending " << k;
        ASSERT_TRUE(Seen(c.text)) << c.name << ": " << Utf8(Status());
        EXPECT_EQ(static_cast<std::uint64_t>(FirstShownAt(c.text)) - first, c.endMs - c.phaseMs) << c.name;
        EXPECT_EQ(Status(), c.text) << c.name;
        EXPECT_TRUE(ControlsEnabled()) << c.name;
    }
}

// The chunk watchdog measures progress: it runs from the connection or from the last
// send the station took bytes from, whatever else the connection reports meanwhile.
TEST_F(ScheduleTest, ChunkWatchdogEndsTheUploadTenSecondsAfterTheLastProgress) {
    const struct {
        const char* name;
        long stallAfter, takeNothingAfter;
        std::uint64_t writeReadyDelayMs;
        bool ends;
    } cases[] = {
        {"stalled for good after 100 KiB", 100 * 1024, -1, 0, true},
        {"takes nothing after 100 KiB but keeps reporting write readiness", -1, 100 * 1024, 0, true},
        {"takes nothing at all after connecting", -1, 0, 0, true},
        {"slow but steady for 17 s", -1, -1, 20, false},
    };
    for (const auto& c : cases) {
        SetUp();
        station.stallAfterBytes = c.stallAfter;
        station.takeNothingAfterBytes = c.takeNothingAfter;
        station.writeReadyDelayMs = c.writeReadyDelayMs;
        SearchAndList();
        BeginUpdate();
        RunFor(200000);
        const FakeStream& stream = *CurrentStream();
        const long long connectedAt = FirstShownAt(Text(TEXT_UPLOADING));
        ASSERT_GE(connectedAt, 0) << c.name;
        if (!c.ends) {
            EXPECT_GT(FirstShownAt(Text(TEXT_STATION_WRITING)) - connectedAt, 10000) << c.name;
            EXPECT_FALSE(Seen(Text(TEXT_DOWNLOAD_ERROR_CLOSING))) << c.name;
            EXPECT_EQ(Status(), Text(TEXT_UPDATED)) << c.name;
            continue;
        }
        const std::uint64_t lastProgress =
            stream.takenAtMs.empty() ? static_cast<std::uint64_t>(connectedAt) : stream.takenAtMs.back();
        EXPECT_EQ(stream.received.size(), static_cast<std::size_t>(std::max(c.stallAfter, c.takeNothingAfter)))
            << c.name;
        ASSERT_TRUE(Seen(Text(TEXT_DOWNLOAD_ERROR_CLOSING))) << c.name;
        EXPECT_EQ(static_cast<std::uint64_t>(FirstShownAt(Text(TEXT_DOWNLOAD_ERROR_CLOSING))), lastProgress + 10000) << c.name;
        EXPECT_EQ(Status(), Text(TEXT_DOWNLOAD_ABORTED_ON_ERROR)) << c.name;
        EXPECT_EQ(TheCore().upload.updateState, US_IDLE) << c.name;
        EXPECT_TRUE(ControlsEnabled()) << c.name;
        EXPECT_TRUE(stream.closed) << c.name;
        if (c.takeNothingAfter >= 0) {  // readiness kept coming, and every one was tried
            EXPECT_GT(stream.sendLengths.size(), stream.takenAtMs.size() + 100) << c.name;
        }
    }
}

// The core counts every accepted send; the control hears of it only when its 260 pixels
// would show a change, at most once per display frame, and always ends at the count.
TEST_F(ScheduleTest, UploadBarFollowsTheAcceptedSendsAtMostOncePerFrameAndEndsAtTheirCount) {
    const struct {
        const char* name;
        int blockEveryNth;
        std::uint64_t writeReadyDelayMs;
    } cases[] = {
        {"every send taken at once", 0, 0},
        {"every fifth send would block first", 5, 0},
        {"a slow station, one chunk every 2 ms", 0, 2},
    };
    for (const auto& c : cases) {
        SetUp();
        station.blockEveryNth = c.blockEveryNth;
        station.writeReadyDelayMs = c.writeReadyDelayMs;
        UpdateUntil(Text(TEXT_CONNECTING));
        EXPECT_EQ(World().display.progressHigh, 864) << c.name;
        const std::size_t before = World().display.progressPositions.size();
        ASSERT_TRUE(RunUntil([] { return TheCore().upload.updateState == US_AWAIT_RESULT; }, 60000)) << c.name;
        const std::vector<TimedValue> p(World().display.progressPositions.begin() + static_cast<long>(before),
                                        World().display.progressPositions.end());
        const auto& taken = CurrentStream()->takenAtMs;
        ASSERT_EQ(taken.size(), 865u) << c.name;
        ASSERT_FALSE(p.empty()) << c.name;
        EXPECT_EQ(p.back().value, 865) << c.name;
        const auto drawn = [](int position) { return std::min(position, 864) * 260 / 864; };
        for (std::size_t i = 0; i < p.size(); ++i) {
            // The count of sends taken when the position went out.
            const auto takenBy = std::upper_bound(taken.begin(), taken.end(), p[i].atMs) - taken.begin();
            EXPECT_LE(p[i].value, takenBy) << c.name << " position " << i;
            if (i == 0) continue;
            EXPECT_NE(drawn(p[i].value), drawn(p[i - 1].value)) << c.name << " position " << i;
            if (i + 1 < p.size()) {
                EXPECT_GE(p[i].atMs - p[i - 1].atMs, DISPLAY_FRAME_MS) << c.name << " position " << i;
            }
        }
        if (c.writeReadyDelayMs > 0) {
            EXPECT_GT(p.size(), 50u) << c.name << ": the bar moves while the image goes out";
        }
        if (c.blockEveryNth > 0) {
            EXPECT_GT(CurrentStream()->sendLengths.size(), taken.size()) << c.name;
        }
    }
}
