// The seam's contract table run against the fake platform, the one every other unit test
// stands on: what its two dialogs' worlds deliver goes to the driver's record in place of
// their cores, and the driver plays the peers on the in-memory network.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

#include "contract/platform_contract.h"
#include "hosts/fake/fake_world.h"
#include "protocol/datagram.h"

namespace {

using contract::Delivery;
using contract::Peer;

// The far end of one upload connection: it takes data until its buffer is full, then
// nothing until it reads.
struct ContractPeer : FakePeer {
    static constexpr int BUFFER = 65536;

    ContractPeer(std::uint32_t address, Peer behaviour) : address(address), behaviour(behaviour) {}

    void OnDatagram(const SentDatagram&) override {}
    std::uint32_t Address() const override { return address; }
    bool AcceptsConnection() override { return behaviour != Peer::Refuses; }
    bool AnswersConnection() override { return behaviour != Peer::TakesItsTime || answered; }
    // The driver's peers are as near as a loopback one: an answer is known at once.
    std::uint64_t AnswerDelayMs() override { return 0; }
    int Receive(const std::uint8_t*, int length) override {
        const int taken = std::min(length, BUFFER - waiting);
        if (taken == 0) return -1;  // until the driver says it reads
        waiting += taken;
        return taken;
    }

    const std::uint32_t address;
    const Peer behaviour;
    bool answered = false;
    int waiting = 0;  // taken, not yet read
};

class FakeDriver : public contract::Driver {
   public:
    FakeDriver() {
        ResetWorld();
        worlds_ = {&World(), &AddDialogWorld()};
        for (FakeWorld* w : worlds_) {
            const Window window = w->dialog;
            receivers_.push_back(std::make_unique<FakeReceiver>(FakeReceiver{
                [this, window](unsigned id) { Record({window, Delivery::Kind::Timer, id}); },
                [this, window] { Record({window, Delivery::Kind::Datagram}); },
                [this, window](SocketHandle socket, std::uint32_t lParam) {
                    Record({window, Delivery::Kind::Upload, 0, socket, lParam});
                }}));
            w->receiver = receivers_.back().get();
        }
        StartClock();
    }

    ~FakeDriver() override { ResetWorld(); }

    Window First() const override { return worlds_[0]->dialog; }
    Window Second() const override { return worlds_[1]->dialog; }

    void Advance(std::uint32_t ms) override { RunFor(ms); }
    void Stall(std::uint32_t ms) override { ::Stall(ms); }
    void Settle() override { RunFor(0); }

    // A dialog's world holds one datagram socket: each new one goes to a world without.
    SocketHandle OpenDatagram() override {
        auto free = std::find_if(worlds_.begin(), worlds_.end(), [](FakeWorld* w) { return !w->datagramOpen; });
        if (free == worlds_.end()) {
            ADD_FAILURE() << "no dialog's world left for another datagram socket";
            return NO_SOCKET;
        }
        InWorld use(**free);
        return CreateDatagramSocket();
    }

    void PeerSends(SocketHandle socket) override {
        FakeWorld* w = WorldOfSocket(socket);
        ASSERT_NE(w, nullptr);
        InWorld use(*w);
        DeliverDatagram({0x78});
    }

    SocketHandle OpenStream() override { return CreateStreamSocket(); }

    void Connect(SocketHandle stream, Peer behaviour) override {
        FakeWorld* w = WorldOfSocket(stream);
        ASSERT_NE(w, nullptr);
        // Each connection has a peer of its own, at an address of the benchmarking range.
        const std::uint32_t address = 0xC6120000 + static_cast<std::uint32_t>(peers_.size()) + 1;
        peers_[stream] = std::make_unique<ContractPeer>(address, behaviour);
        w->peers.push_back(peers_[stream].get());
        ConnectStream(stream, address, STATION_PORT);
    }

    void PeerAnswers(SocketHandle stream) override {
        peers_.at(stream)->answered = true;
        PeerAnswersConnection(stream);
    }

    void PeerReadsAll(SocketHandle stream) override {
        peers_.at(stream)->waiting = 0;
        PeerReadsEverything(stream);
    }

    void PeerCloses(SocketHandle stream) override { PeerClosesConnection(stream); }

   private:
    std::vector<FakeWorld*> worlds_;
    std::vector<std::unique_ptr<FakeReceiver>> receivers_;
    std::map<SocketHandle, std::unique_ptr<ContractPeer>> peers_;
};

class PlatformContract : public ::testing::TestWithParam<contract::Scenario> {};

TEST_P(PlatformContract, HoldsOnTheFakePlatform) {
    SCOPED_TRACE(GetParam().rule);
    FakeDriver driver;
    GetParam().run(driver);
}

INSTANTIATE_TEST_SUITE_P(FakePlatform, PlatformContract, ::testing::ValuesIn(contract::Scenarios()),
                         [](const ::testing::TestParamInfo<contract::Scenario>& info) { return info.param.name; });

}  // namespace
