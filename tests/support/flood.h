// Hostile traffic for the fake world: datagrams this PC accepts but nothing waits for,
// forged discovery replies from made-up stations, and a whole update run under such a
// flood, for the flood tests and the flood benchmark.
#pragma once

#include <cstdint>

#include "support/packets.h"

// A made-up station id, distinct for every serial and never one a test station uses.
station_wire::StationId MadeUpStationId(std::uint32_t serial);
// An accepted reply of length bytes (32..1500) that no procedure waits for: the reply
// word of another request, or the awaited word from a made-up station.
Bytes JunkReply(std::uint32_t serial, int length);
// A well-formed discovery reply of an eligible-looking station with a made-up id.
Bytes ForgedDiscoveryReply(std::uint32_t serial);

struct StationPeer;

// A fresh world that carries the test image.
void ResetWorldWithImage();
// Runs until the search has listed one station; true when it did.
bool SearchListsOneStation();
// Chooses the listed station, types its password and confirms the update.
void ConfirmUpdateOf(const StationPeer& station);

// When the flood comes: while the update request's answer is awaited (junk), or while
// the chosen station is found again (forged discovery replies).
enum class FloodStage { UpdateRequest, Refind };

struct FloodOutcome {
    double cpuSeconds;   // CPU of this process from the stage's start to its answer
    bool updated;        // the update ended with the success text
    int stationsAtMost;  // the station list's largest size seen
    int queuedAtMost;    // the reply queue's largest size seen
};

// A fresh world with one genuine station: search, choose it, and update it while
// `datagrams` flood datagrams arrive during the stage, spread over its first 3 s (the
// station answers only the stage's second sending, at 3.1 s).
FloodOutcome RunFloodedUpdate(FloodStage stage, int datagrams);
