// A scriptable station on the fake network: answers finds, update requests, the
// transfer result and module queries, takes the upload, restarts; every behaviour
// can be changed per test ("silent twice, then answers", "accepts 700 bytes"). It reads
// and builds datagrams and checks the password with the stand-ins' own wire code
// (support/station_wire), never the core's; the fake world only carries the bytes.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "hosts/fake/fake_world.h"
#include "support/packets.h"
#include "support/station_wire.h"

struct StationPeer : FakePeer {
    station_wire::StationId id = MakeStationId(0x11);
    DiscoveryReply discovery;  // what it reports to a find
    std::string password = "secret";
    std::uint64_t replyDelayMs = 5;

    // Answers: a fixed code, or (when unset) the natural one.
    bool fixedUpdateResult = false;
    std::int32_t updateResult = station_wire::RESULT_OK;
    bool fixedTransferResult = false;
    std::int32_t transferResult = station_wire::RESULT_OK;
    std::string moduleText;
    std::int32_t moduleResult = station_wire::RESULT_OK;
    std::map<station_wire::CommandWord, int> silentFor;  // sendings of a request to ignore first
    bool gone = false;                     // answers nothing at all

    // Restart after a successful transfer result.
    bool restarts = true;
    std::uint64_t restartMs = 5000;
    std::string identityAfterRestart = "KVZ-3170 2.03";
    std::string moduleTextAfterRestart;

    // Upload connection.
    bool acceptConnection = true;
    bool answerConnection = true;
    bool closeWhileConnecting = false;
    int maxPerSend = 0;        // 0: whole chunk
    int blockEveryNth = 0;     // every nth send would block first
    long closeAfterBytes = -1;
    long stallAfterBytes = -1;
    // Takes nothing more once it holds this many bytes, though the connection keeps
    // reporting that it can take more (a receiver that stopped reading).
    long takeNothingAfterBytes = -1;
    std::uint64_t writeReadyDelayMs = 0;  // slows the upload down
    // A link that still carries this many bytes when the last chunk is taken, and
    // delivers them at this rate (0: not at all).
    long inFlightAtShutdown = 0;
    long deliveredPerSecond = 0;

    // What it saw.
    std::vector<SentDatagram> requests;  // addressed to it (or broadcast)
    std::map<station_wire::CommandWord, int> received;
    std::vector<std::uint8_t> image;
    bool imageShutdown = false;
    std::uint64_t imageShutdownAtMs = 0;

    std::uint32_t Address() const override { return discovery.ipAddress; }
    void OnDatagram(const SentDatagram& datagram) override;
    bool AcceptsConnection() override { return acceptConnection; }
    bool AnswersConnection() override { return answerConnection && !gone; }
    bool ClosesWhileConnecting() override { return closeWhileConnecting; }
    int Receive(const std::uint8_t* bytes, int length) override;
    bool ClosesNow() override { return closeAfterBytes >= 0 && static_cast<long>(image.size()) >= closeAfterBytes; }
    void OnShutdown() override;
    int BytesInFlight() override;
    std::uint64_t WriteReadyDelayMs() override { return writeReadyDelayMs; }

    int CountSent(station_wire::CommandWord command) const;

   private:
    std::uint64_t restartDoneAt = 0;
    bool restarting = false;
    int sends = 0;
    void Reply(const station_wire::StationId& to, station_wire::CommandWord word, const Bytes& payload,
               std::int32_t result);
    std::int32_t JudgeUpdate(const SentDatagram& request, int passwordOffset) const;
    std::int32_t JudgeTransfer() const;
};

// Joins a peer to the world's network.
void AddPeer(StationPeer& peer);
