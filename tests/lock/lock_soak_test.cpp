// A lock killed with SIGKILL at a random moment, over and over: the kernel must hold the
// previous lock or the new one afterwards, never a table that is partly written.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <random>
#include <thread>

#include "lock/lock_fixture.h"
#include "support/process.h"

#ifndef TALVERIN_LOCK_SOAK_KILLS
#define TALVERIN_LOCK_SOAK_KILLS 200
#endif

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
    constexpr int kKills = TALVERIN_LOCK_SOAK_KILLS;
    const std::vector<std::string> lists[] = {addressRange(10, 300), addressRange(20, 257)};
    const Micros span = runTimes(cliCall("AddFirewallRules", lists[0])).second;
    std::string previous = lockState();
    ASSERT_EQ(previous, lockOf(lists[0]));

    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    // The kills fall in the second half of a window that follows the end of the locks as
    // the machine's load changes: a lock that ended before its kill pulls the window's
    // end to that moment, a kill that landed pushes it a little later. Most of a call is
    // the program's start and the transaction is the last thing a lock does, so most
    // kills come close to the transaction.
    long latest = std::max(2000L, static_cast<long>(span.count()) * 11 / 10);
    int kills = 0, attempts = 0, replaced = 0;
    while (kills < kKills && attempts < 8 * kKills) {
        const auto& next = lists[++attempts % 2];
        const long delay = std::uniform_int_distribution<long>(latest / 2, latest)(random);
        Process lock(cliCall("AddFirewallRules", next));
        std::this_thread::sleep_for(Micros(delay));
        lock.kill(SIGKILL);
        const bool killed = lock.wait() == 128 + SIGKILL;
        kills += killed ? 1 : 0;
        latest = killed ? latest + latest / 100 : std::max(2000L, delay);

        const std::string now = lockState();
        ASSERT_TRUE(now == previous || now == lockOf(next))
            << "after attempt " << attempts << " (seed " << seed << "): " << now.substr(0, 400);
        replaced += killed && now != previous ? 1 : 0;
        previous = now;
    }
    EXPECT_EQ(kills, kKills) << "too few kills landed before the lock ended; seed " << seed;
    std::cout << kills << " kills in " << attempts << " locks of up to " << span.count()
              << " us (last kill window ends at " << latest
              << " us); the new lock was in place after " << replaced << " of the kills\n";
}

}  // namespace
}  // namespace talverin::test
