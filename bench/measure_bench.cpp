// Figures of the measurements against fake relays (run inside testbed/run.sh, see
// scripts/measure-bench.sh): wall and CPU time of a latency run, how many round trips
// lie in [D, D + 1] ms of their relay's delay D, the most threads alive during the run,
// and the wall time of a loss test.
//
//   measure_bench [--runs N] latency FIRST/COUNT/DELAY...   (DELAY in ms, or "none")
//   measure_bench [--runs N] loss FIRST/COUNT...
#include <arpa/inet.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/latency.h"
#include "core/packet_loss.h"
#include "platform/linux/icmp_route.h"
#include "platform/linux/posix_network.h"

namespace {

using namespace talverin;
using Clock = std::chrono::steady_clock;

// One command-line group of relays: `count` consecutive addresses starting at `first`, all with
// the same dictated delay in milliseconds; the default -1 is what the loss form, which gives no
// delay, leaves in place.
struct Group {
    std::string first;
    int count = 0;
    std::int64_t delay = -1;  // -1: the relays stay silent
};

Group parseGroup(const std::string& text) {
    Group group;
    const auto slash = text.find('/');
    const auto second = text.find('/', slash + 1);
    group.first = text.substr(0, slash);
    group.count = std::stoi(text.substr(slash + 1, second - slash - 1));
    if (second != std::string::npos) {
        const std::string delay = text.substr(second + 1);
        group.delay = delay == "none" ? -1 : std::stoll(delay);
    }
    return group;
}

std::string offsetAddress(const std::string& first, int offset) {
    in_addr address{};
    ::inet_pton(AF_INET, first.c_str(), &address);
    address.s_addr = htonl(ntohl(address.s_addr) + static_cast<std::uint32_t>(offset));
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

// User plus system CPU time of the whole process, every thread included, in milliseconds; the
// difference of two readings is the CPU that a run cost.
double cpuMs() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + t.tv_usec / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// Reads the "Threads:" line of the process's status file; substr(8) drops the label, and stoi
// skips the whitespace before the number. Returns 0 when no such line is found.
int threadsAlive() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
    }
    return 0;
}

// The most threads alive while `work` runs, sampled every 200 µs (the sampler included).
template <typename Work>
int peakThreads(Work&& work) {
    // The caller and the sampler thread share these two flags. Only the sampler writes `peak`, so
    // its separate load and store cannot lose an update, and the count it records includes the
    // sampler itself.
    std::atomic<bool> done{false};
    std::atomic<int> peak{0};
    std::thread sampler([&] {
        while (!done) {
            peak = std::max(peak.load(), threadsAlive());
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    // The work runs on the calling thread. The join comes before `peak` is read, so the value
    // returned is final.
    work();
    done = true;
    sampler.join();
    return peak;
}

// Wall and CPU time of each run, the count of results that matched their dictated delay (`exact`)
// out of all results (`total`), and the misses keyed by their description, so that identical
// misses are counted together.
struct Figures {
    std::vector<double> wallMs, cpuMs;
    int peakThreads = 0;
    long exact = 0, total = 0;
    std::map<std::string, int> misses;
};

// Sorts a copy of the values. The median taken is the element at size / 2, the upper middle for an
// even count: with 4 values it is the third.
void summary(const char* what, std::vector<double> values) {
    std::sort(values.begin(), values.end());
    std::printf("  %s ms: min %.1f  median %.1f  max %.1f\n", what, values.front(), values[values.size() / 2],
                values.back());
}

// Builds one server per address, with codes s0, s1, ... in group order. `delays` is kept parallel
// to the list, so delays[i] is the delay dictated to servers[i], and the check below indexes it by
// position in the measured list.
int benchLatency(Network& network, const std::vector<Group>& groups, int runs) {
    ServerList servers;
    std::vector<std::int64_t> delays;
    for (const Group& group : groups) {
        for (int i = 0; i < group.count; ++i) {
            ServerInfo server;
            server.Code = "s" + std::to_string(servers.size());
            server.IPs = {offsetAddress(group.first, i)};
            servers.push_back(server);
            delays.push_back(group.delay);
        }
    }
    Figures figures;
    for (int run = 0; run < runs; ++run) {
        ServerList measured;
        const double cpuStart = cpuMs();
        const auto start = Clock::now();
        measured = measureLatency(network, servers);
        figures.wallMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        figures.cpuMs.push_back(cpuMs() - cpuStart);
        for (std::size_t i = 0; i < measured.size(); ++i) {
            const std::int64_t d = delays[i];
            const std::int64_t got = measured[i].Latency;
            // A delay of 20 accepts a measured 20 or 21 ms. A silent relay (d = -1) must come back
            // as -1.
            const bool asDictated = d < 0 ? got == -1 : (got >= d && got <= d + 1);
            figures.exact += asDictated;
            // The key reads, for example, "run 0: 20 ms measured 23".
            if (!asDictated) ++figures.misses["run " + std::to_string(run) + ": " + std::to_string(d) + " ms measured " + std::to_string(got)];
            ++figures.total;
        }
    }
    // One more run for the thread count, whose sampler would blur the CPU figure.
    figures.peakThreads = peakThreads([&] { measureLatency(network, servers); });
    std::printf("latency run of %zu servers, %d runs, echoes through the %s socket:\n", servers.size(), runs,
                linux_platform::icmpRouteName(linux_platform::lastIcmpRoute()));
    summary("wall", figures.wallMs);
    summary("cpu (user + system, all threads)", figures.cpuMs);
    std::printf("  results as dictated ([D, D+1] ms, or -1): %ld of %ld (%.2f%%)\n", figures.exact, figures.total,
                100.0 * static_cast<double>(figures.exact) / static_cast<double>(figures.total));
    for (const auto& [miss, count] : figures.misses) std::printf("    %dx %s\n", count, miss.c_str());
    std::printf("  most threads alive in a further run: %d (main and sampler included)\n", figures.peakThreads);
    return 0;
}

// Names the relays r0, r1, ... and passes the set of every code, so every server is tested in each
// run.
int benchLoss(Network& network, const std::vector<Group>& groups, int runs) {
    ServerList servers;
    std::set<std::string> codes;
    for (const Group& group : groups) {
        for (int i = 0; i < group.count; ++i) {
            ServerInfo server;
            server.Code = "r" + std::to_string(servers.size());
            server.IPs = {offsetAddress(group.first, i)};
            codes.insert(server.Code);
            servers.push_back(server);
        }
    }
    std::vector<double> wall;
    double worstLoss = 0;
    for (int run = 0; run < runs; ++run) {
        // Each run works on a fresh copy of the list, so the results of one run do not carry into
        // the next.
        ServerList measured = servers;
        const auto start = Clock::now();
        measurePacketLoss(network, measured, codes);
        wall.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        // The highest loss over every server of every run; it is printed as a percentage.
        for (const auto& server : measured) worstLoss = std::max(worstLoss, server.PacketLoss);
    }
    std::printf("loss test of %zu regions at once, %d runs (every region is done within the run's time):\n",
                servers.size(), runs);
    summary("wall", wall);
    std::printf("  highest loss seen: %.0f%%\n", worstLoss);
    return 0;
}

}  // namespace

// An optional "--runs N" must come first. After it come the mode and at least one group; anything
// else prints the usage and exits with 2.
int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    int runs = 5;
    if (args.size() >= 2 && args[0] == "--runs") {
        runs = std::stoi(args[1]);
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.size() < 2 || (args[0] != "latency" && args[0] != "loss")) {
        std::cerr << "usage: measure_bench [--runs N] latency FIRST/COUNT/DELAY... | loss FIRST/COUNT...\n";
        return 2;
    }
    std::vector<Group> groups;
    for (std::size_t i = 1; i < args.size(); ++i) groups.push_back(parseGroup(args[i]));
    auto network = linux_platform::makeNetwork();
    return args[0] == "latency" ? benchLatency(*network, groups, runs) : benchLoss(*network, groups, runs);
}
