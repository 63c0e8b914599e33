// Hostile traffic against the reply queue, the station list and the update: floods of
// datagrams that nothing waits for, forged stations, and the references freed records
// leave behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <vector>

#include "procedures/exchange.h"
#include "procedures/search.h"
#include "procedures/upload.h"
#include "protocol/reply_queue.h"
#include "registry/catalogue.h"
#include "registry/discovery.h"
#include "support/flood.h"
#include "support/station_peer.h"
#include "support/test_text.h"
#include "support/world_fixture.h"
#include "view/display.h"
#include "dialog/main_dialog.h"

namespace {

class FloodTest : public WorldTest {
   protected:
    void SetUp() override {
        WorldTest::SetUp();
        OpenTestEndpoint();
    }
    void Receive(const Bytes& datagram) {
        DeliverDatagram(datagram);
        ASSERT_EQ(ReceiveReply(TheCore().replies, TheCore().endpoint.datagramSocket, TheCore().endpoint.localStationId), 1);
    }
    Bytes At(int position) {
        std::uint8_t buffer[MAX_DATAGRAM];
        if (!CopyReply(TheCore().replies, position, buffer, MAX_DATAGRAM)) return {};
        DatagramHeader h;
        const int length = ReadReplyHeader(TheCore().replies, position, &h);
        return Bytes(buffer, buffer + length);
    }
};

}  // namespace

// The queue reads positions through a cursor and keeps a tail and a count; any slip in
// them shows as a datagram read from the wrong place.
TEST_F(FloodTest, QueueAgreesWithAPlainListThroughRandomAppendsReadsRemovalsAndEvictions) {
    std::mt19937 random(20261212);
    std::vector<Bytes> model;
    const auto isDiscovery = [](const Bytes& d) { return d[OFFSET_COMMAND_WORD] == (REPLY_FIND & 0xFF); };
    const auto randomDatagram = [&](std::uint32_t serial) {
        return random() % 3 == 0 ? ForgedDiscoveryReply(serial) : JunkReply(serial, 32 + static_cast<int>(random() % 64));
    };
    for (std::uint32_t step = 0; step < 4000; ++step) {
        const int position = model.empty() ? 0 : static_cast<int>(random() % (model.size() + 1));
        switch (random() % 4) {
            case 0:
            case 1: {
                const Bytes d = randomDatagram(step);
                Receive(d);
                model.push_back(d);
                break;
            }
            case 2:
                ASSERT_EQ(At(position), position < static_cast<int>(model.size()) ? model[position] : Bytes())
                    << "step " << step;
                break;
            default:
                ASSERT_EQ(RemoveReply(TheCore().replies, position), position < static_cast<int>(model.size()) ? 1 : 0);
                if (position < static_cast<int>(model.size())) model.erase(model.begin() + position);
                break;
        }
        ASSERT_EQ(QueuedReplyCount(TheCore().replies), static_cast<int>(model.size()));
    }
    // Full: a discovery reply takes the place of the oldest entry of another kind.
    for (std::uint32_t serial = 100000; QueuedReplyCount(TheCore().replies) < MAX_QUEUED_REPLIES; ++serial) {
        const Bytes d = randomDatagram(serial);
        Receive(d);
        model.push_back(d);
    }
    for (std::uint32_t serial = 200000; serial < 200300; ++serial) {
        const Bytes d = ForgedDiscoveryReply(serial);
        const auto other = std::find_if(model.begin(), model.end(), [&](const Bytes& m) { return !isDiscovery(m); });
        DeliverDatagram(d);
        ASSERT_EQ(ReceiveReply(TheCore().replies, TheCore().endpoint.datagramSocket, TheCore().endpoint.localStationId), other != model.end() ? 1 : 0);
        if (other == model.end()) break;
        model.erase(other);
        model.push_back(d);
        if (serial % 37 == 0) {
            const int position = static_cast<int>(random() % model.size());
            ASSERT_EQ(RemoveReply(TheCore().replies, position), 1);
            model.erase(model.begin() + position);
            Receive(JunkReply(serial, 40));
            model.push_back(JunkReply(serial, 40));
        }
    }
    for (int i = static_cast<int>(model.size()) - 1; i >= 0; --i) ASSERT_EQ(At(i), model[i]) << i;
}

TEST_F(FloodTest, RemovingAnExaminedEntryMovesTheExaminedMarkWithIt) {
    for (std::uint32_t i = 0; i < 5; ++i) Receive(JunkReply(i, 40));
    MarkRepliesExamined(TheCore().replies, 3);
    RemoveReply(TheCore().replies, 4);
    EXPECT_EQ(FirstUnexaminedReply(TheCore().replies), 3);
    RemoveReply(TheCore().replies, 1);
    EXPECT_EQ(FirstUnexaminedReply(TheCore().replies), 2);
    MarkRepliesExamined(TheCore().replies, 99);  // never beyond the end
    EXPECT_EQ(FirstUnexaminedReply(TheCore().replies), 3);
    ClearReplies(TheCore().replies);
    EXPECT_EQ(FirstUnexaminedReply(TheCore().replies), 0);
}

TEST_F(FloodTest, FullQueueGivesUpItsOldestExaminedEntryAndOtherwiseDropsTheNewDatagram) {
    for (int i = 0; i < MAX_QUEUED_REPLIES; ++i) Receive(JunkReply(static_cast<std::uint32_t>(i), 32));
    const Bytes late = JunkReply(999999, 48);
    DeliverDatagram(late);
    EXPECT_EQ(ReceiveReply(TheCore().replies, TheCore().endpoint.datagramSocket, TheCore().endpoint.localStationId), 0) << "nothing examined: a collecting search keeps what it has";

    MarkRepliesExamined(TheCore().replies, 2);
    const Bytes second = At(1);
    DeliverDatagram(late);
    EXPECT_EQ(ReceiveReply(TheCore().replies, TheCore().endpoint.datagramSocket, TheCore().endpoint.localStationId), 1);
    EXPECT_EQ(QueuedReplyCount(TheCore().replies), MAX_QUEUED_REPLIES);
    EXPECT_EQ(At(0), second);
    EXPECT_EQ(At(MAX_QUEUED_REPLIES - 1), late);
    EXPECT_EQ(FirstUnexaminedReply(TheCore().replies), 1);
}

TEST_F(FloodTest, FullQueueMakesRoomForADiscoveryReplyAtTheExpenseOfTheOldestOtherEntry) {
    const Bytes discovery = ForgedDiscoveryReply(1);
    Receive(discovery);
    for (int i = 1; i < MAX_QUEUED_REPLIES; ++i) Receive(JunkReply(static_cast<std::uint32_t>(i), 32));
    const Bytes secondJunk = At(2);

    const Bytes late = ForgedDiscoveryReply(2);
    Receive(late);
    EXPECT_EQ(QueuedReplyCount(TheCore().replies), MAX_QUEUED_REPLIES);
    EXPECT_EQ(At(0), discovery) << "discovery replies stay";
    EXPECT_EQ(At(1), secondJunk) << "the oldest other entry made room";
    EXPECT_EQ(At(MAX_QUEUED_REPLIES - 1), late);

    DeliverDatagram(JunkReply(999999, 32));
    EXPECT_EQ(ReceiveReply(TheCore().replies, TheCore().endpoint.datagramSocket, TheCore().endpoint.localStationId), 0) << "junk does not displace junk";
}

// The station list's id index and predecessor links against a plain walk.
TEST_F(FloodTest, StationListAgreesWithAPlainListThroughRandomAppendsFindsAndRemovals) {
    std::mt19937 random(7);
    std::vector<StationRecord*> model;
    for (std::uint32_t step = 0; step < 3000; ++step) {
        if (random() % 3 != 0 || model.empty()) {
            StationRecord* s = DecodeDiscoveryReply(TheCore().stations, ForgedDiscoveryReply(step).data(),
                                                    static_cast<int>(ForgedDiscoveryReply(step).size()), 1);
            ASSERT_NE(s, nullptr);
            model.push_back(s);
        } else {
            const std::size_t victim = random() % model.size();
            ASSERT_EQ(RemoveStation(TheCore().stations, model[victim]), 1);
            model.erase(model.begin() + static_cast<long>(victim));
        }
        if (step % 97 == 0) {
            std::vector<StationRecord*> walked;
            for (StationRecord* s = FirstStation(TheCore().stations); s; s = s->next) walked.push_back(s);
            ASSERT_EQ(walked, model);
            for (StationRecord* s : model) ASSERT_EQ(FindStation(TheCore().stations, s->stationId), s);
        }
    }
    EXPECT_EQ(FindStation(TheCore().stations, MadeUpStationId(0xFFFFFF)), nullptr);
    StationRecord stranger{};
    EXPECT_EQ(RemoveStation(TheCore().stations, &stranger), 0);
}

TEST_F(FloodTest, StationListIgnoresNewStationsBeyondItsBoundButStillRefreshesKnownOnes) {
    for (std::uint32_t i = 0; i < MAX_STATIONS + 10; ++i) {
        const Bytes d = ForgedDiscoveryReply(i);
        StationRecord* s = DecodeDiscoveryReply(TheCore().stations, d.data(), static_cast<int>(d.size()), 1);
        EXPECT_EQ(s != nullptr, i < MAX_STATIONS) << i;
    }
    DiscoveryReply again;
    again.productName = "refreshed";
    const Bytes d = again.Datagram(MadeUpStationId(5), BROADCAST_STATION_ID);
    StationRecord* s = DecodeDiscoveryReply(TheCore().stations, d.data(), static_cast<int>(d.size()), 1);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s->productName, "refreshed");
    RemoveStation(TheCore().stations, FirstStation(TheCore().stations));
    EXPECT_NE(FindStation(TheCore().stations, MadeUpStationId(5)), nullptr);
    const Bytes newcomer = ForgedDiscoveryReply(MAX_STATIONS + 20);
    EXPECT_NE(DecodeDiscoveryReply(TheCore().stations, newcomer.data(), static_cast<int>(newcomer.size()), 1), nullptr)
        << "a freed place takes a new station";
}

// Floods during the two dispatch stages that wait longest for one station: the update
// still ends with the success text, and neither the queue nor the list grows without
// bound.
TEST(FloodedUpdate, GenuineStationIsUpdatedThroughTheFlood) {
    const struct {
        const char* name;
        FloodStage stage;
        int datagrams;
    } cases[] = {
        {"junk during the update request", FloodStage::UpdateRequest, 20000},
        {"forged stations during the re-find", FloodStage::Refind, 20000},
    };
    for (const auto& c : cases) {
        const FloodOutcome outcome = RunFloodedUpdate(c.stage, c.datagrams);
        EXPECT_TRUE(outcome.updated) << c.name;
        EXPECT_LE(outcome.queuedAtMost, MAX_QUEUED_REPLIES) << c.name;
        EXPECT_LE(outcome.stationsAtMost, MAX_STATIONS) << c.name;
    }
}

// Whatever frees a station record clears the plain references to it; under
// AddressSanitizer a stale one would be a use after free waiting to happen.
TEST_F(FloodTest, FreedStationsLeaveNoReferenceBehind) {
    const Bytes d = ForgedDiscoveryReply(1);
    StationRecord* listed = DecodeDiscoveryReply(TheCore().stations, d.data(), static_cast<int>(d.size()), 1);
    DiscoveryReply otherModel;
    otherModel.modelCode = 53;  // no catalogue row: the listing frees it
    const Bytes o = otherModel.Datagram(MadeUpStationId(2), BROADCAST_STATION_ID);
    StationRecord* unlisted = DecodeDiscoveryReply(TheCore().stations, o.data(), static_cast<int>(o.size()), 1);

    TheCore().exchange.station = unlisted;
    TheCore().upload.uploadTarget = listed;
    ListEligibleStations(TheCore());
    EXPECT_EQ(TheCore().exchange.station, nullptr);
    EXPECT_EQ(TheCore().upload.uploadTarget, listed);

    TheCore().exchange.station = listed;
    RemoveAllStations(TheCore().stations);
    EXPECT_EQ(TheCore().exchange.station, nullptr);
    EXPECT_EQ(TheCore().upload.uploadTarget, nullptr);
}

// A thousand stations answer a broadcast within milliseconds. The socket's buffer holds
// what arrives between two notifications; each notification empties it, and the
// endpoint asks the system for room for them all.
namespace {

struct Burst {
    int stations;
    int perMs;  // replies arriving per millisecond; 0: all at once
};

void DeliverBurst(const Burst& burst, std::uint64_t afterMs) {
    for (int i = 0; i < burst.stations; ++i) {
        const std::uint64_t at = burst.perMs == 0 ? afterMs : afterMs + static_cast<std::uint64_t>(i / burst.perMs);
        DeliverDatagram(ForgedDiscoveryReply(static_cast<std::uint32_t>(i)), at);
    }
}

}  // namespace

// With no exchange running the dialog takes one datagram per notification, as it once
// did always: the fake's buffer then loses what a burst brings beyond it.
TEST_F(FloodTest, ReaderOfOneDatagramPerNotificationLosesABurstTheDefaultBufferCannotHold) {
    World().receiveBufferSize = 212992;  // as the socket was before it asked for more
    SubscribeDatagrams(TheCore().endpoint.datagramSocket, World().dialog);
    DeliverBurst({600, 10}, 5);
    RunFor(300);
    while (ReceiveReply(TheCore().replies, TheCore().endpoint.datagramSocket, TheCore().endpoint.localStationId)) {
    }
    EXPECT_GT(World().datagramsLost, 0);
    EXPECT_EQ(QueuedReplyCount(TheCore().replies) + World().datagramsLost, 600);
}

TEST(ReplyBurst, EveryStationOfABurstIsListedAfterOneSearch) {
    const struct {
        const char* name;
        Burst burst;
        int systemLimit;  // the most receive buffer the system grants
        int listed;
    } cases[] = {
        {"1,000 within 100 ms, default buffer", {1000, 10}, 212992, 1000},
        {"1,000 at once, the buffer asked for", {1000, 0}, 4 << 20, 1000},
        // What a system that refuses a larger buffer still loses: why it is asked for.
        {"1,000 at once, larger buffer refused", {1000, 0}, 212992, 212992 / static_cast<int>(ForgedDiscoveryReply(0).size() + FakeWorld::DATAGRAM_OVERHEAD)},
    };
    for (const auto& c : cases) {
        ResetWorld();
        World().receiveBufferLimit = c.systemLimit;
        StartDialog();
        DeliverBurst(c.burst, 5);
        EXPECT_TRUE(RunUntil([] { return !TheCore().exchange.busy && !World().display.statusHistory.empty() &&
                                         World().display.statusHistory.size() > 1; },
                             20000))
            << c.name;
        EXPECT_EQ(static_cast<int>(World().display.listLines.size()), c.listed) << c.name;
        EXPECT_EQ(TheCore().endpoint.receiveBuffer, std::min(WANTED_RECEIVE_BUFFER, std::max(212992, c.systemLimit))) << c.name;
    }
}

// During the upload the dialog takes one datagram per notification, so a flood fills
// the socket's buffer, and the station's answer to the transfer-result query found no
// room: the query was repeated, and a station that had restarted by then answered the
// repetition with a failure, shown as text 22 for a station that was updated.
TEST(FloodedUpdate, RegressionTransferResultLostInTheBufferTheUploadLeftFull) {
    ResetWorldWithImage();
    World().receiveBufferLimit = 212992;  // a system that grants no more than its default
    StationPeer station;
    station.writeReadyDelayMs = 1;  // the upload lasts about a second
    AddPeer(station);
    ASSERT_TRUE(SearchListsOneStation());
    ConfirmUpdateOf(station);
    ASSERT_TRUE(RunUntil([] { return TheCore().upload.updateState == US_SENDING; }, 20000));
    // Junk as short as the answer, so the full buffer has no gap it could slip into.
    for (std::uint32_t i = 0; i < 6000; ++i) DeliverDatagram(JunkReply(i, HEADER_LENGTH), i / 4);
    station.replyDelayMs = 1;  // the answer comes behind a millisecond of flood

    EXPECT_TRUE(RunUntil([] { return World().display.controlText[StatusPane] == Text(TEXT_UPDATED); }, 120000))
        << Utf8(World().display.controlText[StatusPane]);
    EXPECT_EQ(station.CountSent(CMD_TRANSFER_RESULT), 1);
    World().peers.clear();
}

// A search collects every answer before it looks at any; junk that filled the queue
// in the search's first second kept out the answers that came later.
TEST(FloodedUpdate, RegressionJunkFillingTheQueueEarlyKeptLaterStationsOutOfTheSearch) {
    ResetWorld();
    StationPeer station;
    station.replyDelayMs = 1500;
    AddPeer(station);
    StartDialog();
    for (std::uint32_t i = 0; i < 2 * MAX_QUEUED_REPLIES; ++i) DeliverDatagram(JunkReply(i, 64), 1 + i / 16);
    ASSERT_TRUE(RunUntil([] { return !TheCore().exchange.busy && World().display.statusHistory.size() > 1; }, 20000));
    EXPECT_EQ(World().display.listLines, std::vector<std::string>{station.discovery.productName});
    World().peers.clear();
}

// The system delivers a timer only when no other message waits: under a steady flood
// the dialog sees nothing but datagram notifications. The search must still end on
// time, and a stalled upload must still be given up.
TEST(FloodedUpdate, RegressionAFloodThatHeldTheTimerBackKeptTheSearchGoingForEver) {
    ResetWorld();
    StationPeer station;
    AddPeer(station);
    StartDialog();
    std::uint32_t serial = 0;
    const auto onlyNotifications = [&](std::uint64_t untilMs, const std::function<bool()>& done) {
        while (World().nowMs < untilMs && !done()) {
            ++World().nowMs;
            DeliverDatagram(JunkReply(serial++, 40));
            MainDialogDatagram(TheCore());
        }
    };
    onlyNotifications(12000, [] { return !TheCore().exchange.busy; });
    EXPECT_FALSE(TheCore().exchange.busy) << "the search did not end while the timer was held back";
    EXPECT_NEAR(static_cast<double>(World().nowMs), 9300.0, 300.0);
    EXPECT_EQ(World().display.listLines.size(), 1u);
    World().peers.clear();
}

TEST(FloodedUpdate, RegressionAFloodThatHeldTheWatchdogBackKeptAStalledUploadGoingForEver) {
    ResetWorldWithImage();
    StationPeer station;
    station.stallAfterBytes = 100 * 1024;
    AddPeer(station);
    ASSERT_TRUE(SearchListsOneStation());
    ConfirmUpdateOf(station);
    ASSERT_TRUE(RunUntil([&] { return static_cast<long>(station.image.size()) >= station.stallAfterBytes; }, 20000));
    RunFor(10);
    const std::uint64_t stalledAt = World().nowMs;
    SubscribeDatagrams(TheCore().endpoint.datagramSocket, World().dialog);  // as the update request left it
    std::uint32_t serial = 0;
    while (TheCore().upload.updateState == US_SENDING && World().nowMs < stalledAt + 20000) {
        ++World().nowMs;
        DeliverDatagram(JunkReply(serial++, 40));
        MainDialogDatagram(TheCore());
    }
    EXPECT_EQ(TheCore().upload.updateState, US_ERROR_ABORT);
    EXPECT_EQ(World().display.controlText[StatusPane], Text(TEXT_DOWNLOAD_ERROR_CLOSING));
    EXPECT_NEAR(static_cast<double>(World().nowMs - stalledAt), 10000.0, 300.0);
    World().peers.clear();
}
