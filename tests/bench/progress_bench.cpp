// The command line's progress lines through a whole segment's update: 254 stations at
// once, each with its update request, five status texts, 100 steps of the bar and its
// end, spread over the 30 s such a run takes (a virtual clock), on a 24 x 80 terminal and
// in a log. Prints the bytes and redraws one run writes beside its CPU time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/progress_view.h"

namespace {

using View = cli::ProgressView;

constexpr int STATIONS = 254;
constexpr std::chrono::seconds RUN_TIME{30};

std::string Station(int i) { return "LuminaGate st" + std::to_string(i) + " (198.18.0." + std::to_string(i) + ")"; }

// Every station's events, one round of the segment after another, as the fleet's loop
// delivers them.
std::vector<std::function<void(View&, const std::string&)>> Rounds() {
    std::vector<std::function<void(View&, const std::string&)>> rounds;
    rounds.push_back([](View& v, const std::string& who) { v.Begin(who, View::Phase::Updating); });
    for (const char* text : {"製品名　：　KVZ-3170 2.02\nIPアドレス　：　198.18.0.1",
                             "ファームウェア更新の準備中です。", "ファームウェアの更新中です。"})
        rounds.push_back([text](View& v, const std::string& who) { v.Status(who, text); });
    for (int percent = 1; percent <= 100; ++percent)
        rounds.push_back([percent](View& v, const std::string& who) { v.Percent(who, percent); });
    rounds.push_back([](View& v, const std::string& who) {
        v.SetPhase(who, View::Phase::Restarting);
        v.Status(who, "ファームウェアを書き込んでいます。");
    });
    rounds.push_back([](View& v, const std::string& who) { v.Status(who, "ファームウェアは正常に更新されました。"); });
    rounds.push_back([](View& v, const std::string& who) { v.End(who, who + ": updated", View::Ending::Done); });
    return rounds;
}

void UpdateWholeSegment(View& view, View::TimePoint& now) {
    static const auto rounds = Rounds();
    static const std::vector<std::string> stations = [] {
        std::vector<std::string> s;
        for (int i = 0; i < STATIONS; ++i) s.push_back(Station(i));
        return s;
    }();
    const auto perEvent = std::chrono::duration_cast<View::TimePoint::duration>(RUN_TIME) /
                          static_cast<long>(rounds.size() * stations.size());
    view.SetTotal(STATIONS);
    for (const auto& event : rounds) {
        for (const std::string& who : stations) {
            event(view, who);
            now += perEvent;
        }
    }
    view.EndLive();
}

// Each redraw erases what the one before drew.
std::size_t Redraws(std::string_view written) {
    std::size_t n = 0;
    for (std::size_t at = written.find("\x1b[J"); at != std::string_view::npos; at = written.find("\x1b[J", at + 3))
        ++n;
    return n;
}

void ProgressOfAWholeSegment(benchmark::State& state) {
    const bool terminal = state.range(0) != 0;
    setenv("LINES", "24", 1);
    setenv("COLUMNS", "80", 1);
    std::size_t bytes = 0;
    std::size_t redraws = 0;
    for (auto _ : state) {
        char* buffer = nullptr;
        std::size_t size = 0;
        std::FILE* out = open_memstream(&buffer, &size);
        View::TimePoint now{};
        {
            View view(out, terminal, [&now] { return now; });
            UpdateWholeSegment(view, now);
        }
        std::fclose(out);
        state.PauseTiming();
        bytes = size;
        redraws = Redraws(std::string_view(buffer, size));
        std::free(buffer);
        state.ResumeTiming();
    }
    state.counters["bytes"] = static_cast<double>(bytes);
    state.counters["redraws"] = static_cast<double>(redraws);
}

}  // namespace

BENCHMARK(ProgressOfAWholeSegment)
    ->ArgName("terminal")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(3)
    ->DisplayAggregatesOnly(false);

BENCHMARK_MAIN();
