// A lock killed with SIGKILL at a random moment, over and over: the kernel must hold the
// previous lock or the new one afterwards, never a table that is partly written.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <random>
#include <thread>

#include "lock/lock_fixture.h"
#include "support/process.h"

namespace talverin::test {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

using Micros = std::chrono::microseconds;

std::vector<std::string> cliCall(const std::string& operation, const json& argument) {
    return {binaryPath("talverin-cli"), "call", operation, argument.dump()};
}

// The shortest and the longest of three runs of `argv`, start to exit.
std::pair<Micros, Micros> runTimes(const std::vector<std::string>& argv) {
    Micros shortest = Micros::max(), longest{};
    for (int i = 0; i < 3; ++i) {
        const auto start = Clock::now();
        Process call(argv);
        EXPECT_EQ(call.wait(), 0);
        const auto took = std::chrono::duration_cast<Micros>(Clock::now() - start);
        shortest = std::min(shortest, took);
        longest = std::max(longest, took);
    }
    return {shortest, longest};
}

class LockSoak : public LockTest {};

TEST_F(LockSoak, AKilledLockLeavesThePreviousRulesOrTheNew) {
    constexpr int kKills = 200;
    const std::vector<std::string> lists[] = {addressRange(10, 300), addressRange(20, 257)};
    // Most of a call is the program's start and the selection; the kills aim at what
    // follows them.
    const Micros start = runTimes({binaryPath("talverin-cli"), "call", "GetFirewallMode"}).first;
    const Micros span = runTimes(cliCall("AddFirewallRules", lists[0])).second;
    std::string previous = lockState();
    ASSERT_EQ(previous, lockOf(lists[0]));

    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    // Up to a tenth past the measured span, so that some kills come after the end.
    std::uniform_int_distribution<long> delay(start.count() * 9 / 10, span.count() * 11 / 10);
    int kills = 0, attempts = 0, replaced = 0;
    while (kills < kKills && attempts < 5 * kKills) {
        const auto& next = lists[++attempts % 2];
        Process lock(cliCall("AddFirewallRules", next));
        std::this_thread::sleep_for(Micros(delay(random)));
        lock.kill(SIGKILL);
        const bool killed = lock.wait() == 128 + SIGKILL;
        kills += killed ? 1 : 0;

        const std::string now = lockState();
        ASSERT_TRUE(now == previous || now == lockOf(next))
            << "after attempt " << attempts << " (seed " << seed << "): " << now.substr(0, 400);
        replaced += killed && now != previous ? 1 : 0;
        previous = now;
    }
    EXPECT_EQ(kills, kKills) << "too few kills landed before the lock ended; seed " << seed;
    std::cout << kills << " kills in " << attempts << " locks of up to " << span.count() << " us (start "
              << start.count() << " us); the new lock was in place after " << replaced << " of the kills\n";
}

}  // namespace
}  // namespace talverin::test
