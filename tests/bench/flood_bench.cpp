// CPU the core spends on a flood while it waits for one station's answer, in the fake
// world: junk replies during the update request, forged discovery replies from distinct
// made-up stations during the re-find. Each size runs beside the unflooded stage (0),
// so the figures compare within one run. stage_cpu_s is the stage's own CPU, from its
// first sending to its answer; the iteration time also holds the rest of the update.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "support/flood.h"

namespace {

void RunStage(benchmark::State& state, FloodStage stage) {
    const int datagrams = static_cast<int>(state.range(0));
    FloodOutcome last{};
    std::vector<double> cpu;
    for (auto _ : state) {
        last = RunFloodedUpdate(stage, datagrams);
        if (!last.updated) state.SkipWithError("the flooded update did not end with the success text");
        cpu.push_back(last.cpuSeconds);
    }
    std::sort(cpu.begin(), cpu.end());
    state.counters["stage_cpu_s_min"] = cpu.front();
    state.counters["stage_cpu_s_median"] = cpu[cpu.size() / 2];
    state.counters["stage_cpu_s_max"] = cpu.back();
    state.counters["stations_max"] = last.stationsAtMost;
    state.counters["queued_max"] = last.queuedAtMost;
}

void JunkDuringUpdateRequest(benchmark::State& state) { RunStage(state, FloodStage::UpdateRequest); }
void ForgedStationsDuringRefind(benchmark::State& state) { RunStage(state, FloodStage::Refind); }

}  // namespace

BENCHMARK(JunkDuringUpdateRequest)->Arg(0)->Arg(1000)->Arg(2000)->Arg(4000)->Arg(100000)
    ->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(ForgedStationsDuringRefind)->Arg(0)->Arg(100000)->Iterations(3)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
