// The region lock through the real nftables back end: a lock of 300 addresses and a
// clear, as App runs them (selection included). The process moves into a network
// namespace of its own first, so the machine's own ruleset is never touched.
#include <benchmark/benchmark.h>

#include <iostream>

#include "core/app.h"
#include "support/private_netns.h"

namespace {

using namespace talverin;

// `servers` servers of three relay addresses each, all in 198.18.0.0/15.
ServerList serversOf(int servers) {
    ServerList list;
    for (int s = 0; s < servers; ++s) {
        ServerInfo info;
        info.Code = "s" + std::to_string(s);
        for (int r = 0; r < 3; ++r) info.IPs.push_back("198.18." + std::to_string(s) + "." + std::to_string(r + 1));
        list.push_back(std::move(info));
    }
    return list;
}

// A lock of 300 addresses: 101 servers cached, one kept. Two kept servers take turns,
// so every lock really replaces the table before it.
void LockServers300(benchmark::State& state) {
    App app({}, makePlatform());
    app.serverCache().set(serversOf(101));
    int turn = 0;
    for (auto _ : state) {
        if (const Status locked = app.LockServers({++turn % 2 ? "s0" : "s1"}); !locked) {
            state.SkipWithError(locked.error().message.c_str());
            break;
        }
    }
    (void)app.ClearLock();
}
BENCHMARK(LockServers300)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();

// A clear of a 300-address lock; the lock before it is not timed.
void ClearLock300(benchmark::State& state) {
    App app({}, makePlatform());
    app.serverCache().set(serversOf(101));
    for (auto _ : state) {
        state.PauseTiming();
        const Status locked = app.LockServers({"s0"});
        state.ResumeTiming();
        const Status cleared = app.ClearLock();
        if (!locked || !cleared) {
            state.SkipWithError((locked ? cleared : locked).error().message.c_str());
            break;
        }
    }
}
BENCHMARK(ClearLock300)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();

// A clear with no table in place.
void ClearWithoutLock(benchmark::State& state) {
    App app({}, makePlatform());
    for (auto _ : state) {
        if (const Status cleared = app.ClearLock(); !cleared) {
            state.SkipWithError(cleared.error().message.c_str());
            break;
        }
    }
}
BENCHMARK(ClearWithoutLock)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();

}  // namespace

int main(int argc, char** argv) {
    if (const std::string failure = talverin::test::enterPrivateNetworkNamespace(); !failure.empty()) {
        std::cerr << "lock_bench: needs a network namespace of its own (run as root): " << failure << "\n";
        return 77;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
