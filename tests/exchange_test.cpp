// The exchange engine's schedule, modes, take-over and progress, tick by tick.
#include <gtest/gtest.h>

#include "procedures/exchange.h"
#include "protocol/bytes.h"
#include "protocol/reply_queue.h"
#include "support/world_fixture.h"
#include "view/display.h"

namespace {

// One handler call as Recorder saw it: the event, and the 100 ms tick it came on, counted from the
// last Start.
struct Seen {
    ExchangeEvent event;
    std::uint64_t tick;
};

// Shared with the free function Recorder, so SetUp must clear it before each case of a table test.
std::vector<Seen> seen;
std::uint64_t startMs = 0;
// What Recorder returns for EV_ARRIVAL; the dispatch tests show that 1 ends the exchange and 0
// keeps it running.
int arrivalResult = 0;

int Recorder(Core&, ExchangeEvent event) {
    seen.push_back({event, (World().nowMs - startMs) / 100});
    return event == EV_ARRIVAL ? arrivalResult : 0;
}

class ExchangeTest : public WorldTest {
   protected:
    // The table tests call this again per case, so each case starts from a fresh world, an empty
    // record and a new start time.
    void SetUp() override {
        WorldTest::SetUp();
        OpenTestEndpoint();
        seen.clear();
        arrivalResult = 0;
        startMs = World().nowMs;
    }
    int Start(std::uint32_t first, std::uint32_t interval, int collect, std::uint32_t sendings) {
        // Resets the tick origin to the moment of starting, so Seen::tick and SendTicks count from
        // tick 0.
        startMs = World().nowMs;
        return StartExchange(TheCore(), first, interval, collect, sendings, CMD_FIND, nullptr, Recorder);
    }
    std::vector<std::uint64_t> SendTicks() const {
        std::vector<std::uint64_t> ticks;
        // Integer division puts a send at 3099 ms on tick 30.
        for (const auto& d : World().sent) ticks.push_back((d.atMs - startMs) / 100);
        return ticks;
    }
    Bytes AnyReply() const { return ReplyDatagram(REPLY_FIND, MakeStationId(1), BROADCAST_STATION_ID, {}); }
};

}  // namespace

// Each wait lasts period/100 + 1 ticks, while the range counts period/100 per wait. For
// 3000/3000/3, sends come on ticks 0, 31 and 62 and the time-out on 93; the range is 30 + 2 × 30 =
// 90.
TEST_F(ExchangeTest, ScheduleOfSendingsAndTimeOut) {
    const struct {
        std::uint32_t first, interval, sendings;
        std::uint64_t lastSend, timeout;
        std::uint16_t range;
    } cases[] = {
        {3000, 3000, 3, 62, 93, 90},
        {150, 100, 1, 0, 2, 1},  // 150 ms counts as one tick
        {1000, 1000, 60, 649, 660, 600},
        {1000, 1000, 230, 2519, 2530, 2300},
    };
    for (const auto& c : cases) {
        SetUp();
        EXPECT_EQ(Start(c.first, c.interval, DISPATCH, c.sendings), 1);
        EXPECT_EQ(World().display.progressHigh, c.range);
        // Long enough for the longest case: 2530 ticks is 253 000 ms.
        RunFor(400000);
        const auto ticks = SendTicks();
        ASSERT_EQ(ticks.size(), c.sendings);
        EXPECT_EQ(ticks.front(), 0u);
        if (c.sendings >= 3) {
            EXPECT_EQ(ticks[1], c.first / 100 + 1);
            EXPECT_EQ(ticks[2], c.first / 100 + 1 + c.interval / 100 + 1);
        }
        EXPECT_EQ(ticks.back(), c.lastSend);
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].event, EV_TIMEOUT);
        EXPECT_EQ(seen[0].tick, c.timeout);
        EXPECT_EQ(World().display.progressPosition, c.range);  // progressEnd after the stop
        EXPECT_FALSE(TheCore().exchange.busy);
        EXPECT_TRUE(World().timers.empty());
        EXPECT_FALSE(World().datagramSubscribed);
    }
}

TEST_F(ExchangeTest, CollectModeOnlyQueuesAndCallsTheHandlerOnce) {
    Start(3000, 3000, COLLECT, 3);
    // Delivered 500 ms and 7000 ms from now, both before the time-out on tick 93.
    DeliverDatagram(AnyReply(), 500);
    DeliverDatagram(AnyReply(), 7000);
    RunFor(20000);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].event, EV_TIMEOUT);
    std::uint8_t buffer[MAX_DATAGRAM];
    EXPECT_EQ(CopyReply(TheCore().replies, 1, buffer, MAX_DATAGRAM), 1);  // both replies kept for the handler
}

TEST_F(ExchangeTest, CollectModeCancel) {
    Start(3000, 3000, COLLECT, 3);
    RunFor(1000);
    CancelExchange(TheCore());
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].event, EV_CANCEL);
    EXPECT_FALSE(TheCore().exchange.busy);
    EXPECT_FALSE(World().datagramSubscribed);
    // A cancel also moves the bar to its end, 90 for this schedule.
    EXPECT_EQ(World().display.progressPosition, 90);
}

TEST_F(ExchangeTest, DispatchModeDeliversEveryArrivalUntilTheHandlerIsDone) {
    Start(3000, 3000, DISPATCH, 3);
    // The handler returns 0 here, so the exchange stays busy after the first arrival.
    DeliverDatagram(AnyReply(), 500);
    RunFor(600);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].event, EV_ARRIVAL);
    EXPECT_TRUE(TheCore().exchange.busy);
    // Now the next arrival ends the exchange from inside the handler.
    arrivalResult = 1;
    DeliverDatagram(AnyReply(), 100);
    RunFor(200);
    EXPECT_EQ(seen.size(), 2u);
    EXPECT_FALSE(TheCore().exchange.busy);
    EXPECT_FALSE(World().datagramSubscribed);
    EXPECT_EQ(World().display.enabled[ExitButton], true);
    RunFor(20000);
    EXPECT_EQ(seen.size(), 2u);  // no time-out after the stop
}

TEST_F(ExchangeTest, ReplyWhileIdleIsQueuedButDeliversNothingAndIsDiscardedAtTheNextStart) {
    // With no exchange running, nothing has subscribed the endpoint, so the test does it itself to
    // let a reply in.
    SubscribeDatagrams(TheCore().endpoint.datagramSocket, World().dialog);
    DeliverDatagram(AnyReply());
    RunFor(100);
    EXPECT_TRUE(seen.empty());
    std::uint8_t buffer[MAX_DATAGRAM];
    EXPECT_EQ(CopyReply(TheCore().replies, 0, buffer, MAX_DATAGRAM), 1);
    Start(3000, 3000, DISPATCH, 3);
    EXPECT_EQ(CopyReply(TheCore().replies, 0, buffer, MAX_DATAGRAM), 0);
}

TEST_F(ExchangeTest, StartWhileRunningTakesTheExchangeOver) {
    Start(3000, 3000, DISPATCH, 3);
    // Delivering the reply and running 1 ms puts it in the queue, so the test can see that the
    // take-over empties it.
    RunFor(1250);  // 12 ticks in
    DeliverDatagram(AnyReply());
    RunFor(1);
    const auto timerSetsBefore = World().timerSets.size();
    const auto disablesBefore = World().display.enableLog.size();
    const std::uint64_t takeOverMs = World().nowMs;
    // 0 rather than 1 marks a take-over of a running exchange.
    EXPECT_EQ(StartExchange(TheCore(), 1000, 1000, DISPATCH, 60, CMD_FIND, nullptr, Recorder), 0);
    EXPECT_EQ(World().timerSets.size(), timerSetsBefore);             // tick timer keeps its phase
    EXPECT_EQ(World().display.enableLog.size(), disablesBefore);      // controls left as they are
    EXPECT_EQ(World().sent.back().atMs, takeOverMs);                  // first request at once
    // 1000/100 + 59 × 1000/100 = 600 for the new schedule.
    EXPECT_EQ(World().display.progressHigh, 600);
    std::uint8_t buffer[MAX_DATAGRAM];
    EXPECT_EQ(CopyReply(TheCore().replies, 0, buffer, MAX_DATAGRAM), 0);  // queue emptied
    EXPECT_TRUE(TheCore().exchange.busy);
}

TEST_F(ExchangeTest, StopWithNothingRunningOnlyEnablesTheControls) {
    World().display.progressPosition = 17;
    // Returns 0 and leaves the bar at 17, so nothing of a stop but enabling the controls happens.
    EXPECT_EQ(StopExchange(TheCore()), 0);
    EXPECT_TRUE(World().display.enabled[ExecuteButton]);
    EXPECT_EQ(World().display.progressPosition, 17);
    EXPECT_TRUE(World().timerSets.empty());
}

TEST_F(ExchangeTest, ProgressSlots) {
    TheCore().exchange.progressEnd = 90;
    TheCore().exchange.progressIncrement = 90;
    // The bar is shown at the old end, 90, and the end moves on by the increment to 180.
    // FlushProgress is needed for the value to reach the display.
    AdvanceProgressSlot(TheCore());
    FlushProgress(TheCore().view);
    EXPECT_EQ(World().display.progressPosition, 90);
    EXPECT_EQ(TheCore().exchange.progressEnd, 180);
}

TEST_F(ExchangeTest, BarMovesOneStepATickAndShowsItsEndWhenTheExchangeStops) {
    const struct {
        const char* name;
        bool answered;
        std::uint64_t stopMs;
        std::size_t ticks;
    } cases[] = {
        {"time-out", false, 9300, 93},
        {"answered between the fifth and sixth tick", true, 550, 5},
    };
    for (const auto& c : cases) {
        SetUp();
        arrivalResult = c.answered ? 1 : 0;
        Start(3000, 3000, DISPATCH, 3);
        if (c.answered) DeliverDatagram(AnyReply(), c.stopMs);
        EXPECT_EQ(World().display.progressHigh, 90) << c.name;
        RunFor(20000);
        // On a bar of 260 pixels every tick up to the range's end moves the drawing;
        // the ticks past it do not, so they never reach the control.
        std::vector<TimedValue> expected;
        // One entry per tick at its own time, with value k, up to 90.
        for (std::uint16_t k = 1; k <= std::min<std::size_t>(c.ticks, 90); ++k) expected.push_back({startMs + k * 100u, k});
        // An exchange that stops before tick 90 jumps to 90 at the stop. A time-out has already
        // reached 90 on tick 90 and adds nothing.
        if (c.ticks < 90) expected.push_back({startMs + c.stopMs, 90});
        EXPECT_EQ(World().display.progressPositions, expected) << c.name;
        EXPECT_EQ(World().display.progressPosition, 90) << c.name;
    }
}
