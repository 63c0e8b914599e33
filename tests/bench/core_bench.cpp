// The core's own cost at the end of a search on a large segment: decoding the queued
// discovery replies into station records, and listing the eligible stations. Fake
// platform, no sockets; one core.
#include <benchmark/benchmark.h>

#include "protocol/reply_queue.h"
#include "procedures/search.h"
#include "registry/catalogue.h"
#include "support/flood.h"
#include "support/world_fixture.h"

namespace {

// Queues one discovery reply per station (every one eligible), as a search collects them.
void QueueDiscoveryReplies(int stations) {
    for (int i = 0; i < stations; ++i) {
        DeliverDatagram(ForgedDiscoveryReply(static_cast<std::uint32_t>(i)));
        ReceiveReply(TheCore().replies, TheCore().endpoint.datagramSocket, TheCore().endpoint.localStationId);
    }
}

void OpenFakeEndpoint() {
    ResetWorld();
    OpenEndpoint(TheCore().endpoint);
}

void DecodeQueuedReplies(benchmark::State& state) {
    const int replies = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        OpenFakeEndpoint();
        QueueDiscoveryReplies(replies);
        state.ResumeTiming();
        DecodeQueuedDiscoveryReplies(TheCore(), nullptr);
    }
    state.counters["replies"] = replies;
}

void ListStations(benchmark::State& state) {
    const int stations = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        OpenFakeEndpoint();
        QueueDiscoveryReplies(stations);
        DecodeQueuedDiscoveryReplies(TheCore(), nullptr);
        state.ResumeTiming();
        ListEligibleStations(TheCore());
    }
    state.counters["stations"] = stations;
}

}  // namespace

BENCHMARK(DecodeQueuedReplies)->Arg(3000)->Unit(benchmark::kMillisecond)->Repetitions(3)->DisplayAggregatesOnly(false);
BENCHMARK(ListStations)->Arg(1000)->Unit(benchmark::kMillisecond)->Repetitions(3)->DisplayAggregatesOnly(false);

BENCHMARK_MAIN();
