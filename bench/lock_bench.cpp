// The region lock through the real nftables back end: a lock of 300 addresses and a
// clear, as App runs them (selection included). The process moves into a network
// namespace of its own first, so the machine's own ruleset is never touched.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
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

// GetLockStatus with 300 blocked addresses: the selection's probe, the listings of the
// table read back and parsed, and the comparison with 101 cached servers.
void GetLockStatus300(benchmark::State& state) {
    App app({}, makePlatform());
    app.serverCache().set(serversOf(101), 1793736599);
    if (const Status locked = app.LockServers({"s0"}); !locked) {
        state.SkipWithError(locked.error().message.c_str());
        return;
    }
    for (auto _ : state) {
        const LockStatus status = app.GetLockStatus();
        if (!status.locked || status.blockedAddresses != 300) {
            state.SkipWithError("the lock did not read back");
            break;
        }
    }
    (void)app.ClearLock();
}
BENCHMARK(GetLockStatus300)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();

// `count` servers of one relay each: 127.60.0.1, ... on loopback (the kernel answers
// echoes there), or 198.18.7.1, ... behind a link where everything vanishes.
ServerList probedServers(int count, bool silent) {
    ServerList list;
    for (int s = 0; s < count; ++s) {
        ServerInfo info;
        info.Code = "v" + std::to_string(s);
        info.IPs = {(silent ? "198.18.7." : "127.60.0.") + std::to_string(s + 1)};
        list.push_back(std::move(info));
    }
    return list;
}

// VerifyLock over 60 servers. Answering: half kept on loopback (echo answers at once),
// half blocked (the sends are dropped at once). Silent: 59 kept relays that never
// answer, each waited for its whole second, 50 at a time, and one blocked.
void VerifyLock60(benchmark::State& state) {
    const bool silent = state.range(0) == 1;
    App app({}, makePlatform());
    ServerList servers = probedServers(60, silent);
    app.serverCache().set(servers, 1);
    std::vector<std::string> kept;
    for (int s = 0; s < (silent ? 59 : 30); ++s) kept.push_back(servers[static_cast<std::size_t>(s)].Code);
    if (const Status locked = app.LockServers(kept); !locked) {
        state.SkipWithError(locked.error().message.c_str());
        return;
    }
    for (auto _ : state) {
        const auto verified = app.VerifyLock();
        if (!verified || verified.value().keptProbed + verified.value().blockedProbed != 60) {
            state.SkipWithError(verified ? "not every server was probed" : verified.error().message.c_str());
            break;
        }
    }
    (void)app.ClearLock();
}
BENCHMARK(VerifyLock60)->ArgName("silent")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3)
    ->Repetitions(3)->ReportAggregatesOnly();

// GetRelayTraffic with the watch over 300 relay addresses and a lock of 297 of them:
// the selection's probe, the listing of the table with its counters, and the sums per
// server over 100 cached servers.
void GetRelayTraffic300(benchmark::State& state) {
    App app({}, makePlatform());
    app.serverCache().set(serversOf(100), 1);
    if (const Status locked = app.LockServers({"s0"}); !locked) {
        state.SkipWithError(locked.error().message.c_str());
        return;
    }
    if (const Status watching = app.StartTrafficWatch(); !watching) {
        state.SkipWithError(watching.error().message.c_str());
        return;
    }
    for (auto _ : state) {
        const auto traffic = app.GetRelayTraffic();
        if (!traffic) {
            state.SkipWithError(traffic.error().message.c_str());
            break;
        }
        benchmark::DoNotOptimize(traffic.value().size());
    }
    (void)app.StopTrafficWatch();
    (void)app.ClearLock();
}
BENCHMARK(GetRelayTraffic300)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();

// One datagram to a relay port on loopback and its arrival, without and with the watch
// (its counting rule and 300-address set in the path): the latency the watch adds.
void PacketThroughTheWatch(benchmark::State& state) {
    const bool watching = state.range(0) == 1;
    App app({}, makePlatform());
    ServerList servers = serversOf(99);
    ServerInfo local;
    local.Code = "local";
    local.IPs = {"127.60.0.1"};
    servers.push_back(local);
    app.serverCache().set(servers, 1);
    if (watching) {
        if (const Status started = app.StartTrafficWatch(); !started) {
            state.SkipWithError(started.error().message.c_str());
            return;
        }
    }
    sockaddr_in relay{};
    relay.sin_family = AF_INET;
    relay.sin_port = htons(27015);
    ::inet_pton(AF_INET, "127.60.0.1", &relay.sin_addr);
    const int receiver = ::socket(AF_INET, SOCK_DGRAM, 0);
    const int sender = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (::bind(receiver, reinterpret_cast<const sockaddr*>(&relay), sizeof relay) != 0 ||
        ::connect(sender, reinterpret_cast<const sockaddr*>(&relay), sizeof relay) != 0) {
        state.SkipWithError("cannot bind the loopback relay");
    } else {
        char payload[100] = {};
        for (auto _ : state) {
            if (::send(sender, payload, sizeof payload, 0) < 0 || ::recv(receiver, payload, sizeof payload, 0) < 0) {
                state.SkipWithError("the datagram was lost");
                break;
            }
        }
    }
    ::close(sender);
    ::close(receiver);
    if (watching) (void)app.StopTrafficWatch();
}
BENCHMARK(PacketThroughTheWatch)->ArgName("watching")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)->ReportAggregatesOnly();

}  // namespace

int main(int argc, char** argv) {
    if (const std::string failure = talverin::test::enterPrivateNetworkNamespace(); !failure.empty()) {
        std::cerr << "lock_bench: needs a network namespace of its own (run as root): " << failure << "\n";
        return 77;
    }
    // 198.18.7.0/24 lies behind a link that swallows everything, as in testbed/run.sh:
    // sends there succeed and nothing comes back.
    if (std::system("ip link add tl-void type veth peer name tl-void-peer && ip link set tl-void arp off && "
                    "ip addr add 198.18.7.254/24 dev tl-void && ip link set tl-void up && "
                    "ip link set tl-void-peer up") != 0) {
        std::cerr << "lock_bench: cannot make the silent link\n";
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
