// The live traffic watch against the real nftables and the fake relays of
// tests/lock/relays.json inside testbed/run.sh (CTest runs it there, as root): a sender
// standing in for the game, the counts read through `talverin-cli bridge` as the page
// reads them, and the lock's rules compared before and after in nftables' stateless
// listing.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <map>
#include <thread>

#include "support/bridge_client.h"
#include "support/process.h"

namespace talverin::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Declared first, so that the delete succeeds whether or not the table was there.
constexpr const char* kNoTable = "table inet talverin\ndelete table inet talverin\n";

std::string nft(std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), "/usr/sbin/nft");
    const Completed done = run(std::move(args), input);
    if (done.status != 0) throw std::runtime_error("nft refused: " + done.err);
    return done.out;
}

// The whole rule set without counters: what a change must leave as it found it.
std::string statelessRuleset() { return nft({"-s", "list", "ruleset"}); }

// The game's side: `count` datagrams of `size` bytes from one socket to a relay's port,
// `gap` apart. A send the lock refuses (EPERM) is an attempt all the same.
void sendAsGame(const std::string& address, std::uint16_t port, int count, std::size_t size,
                std::chrono::milliseconds gap) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    ::inet_pton(AF_INET, address.c_str(), &to.sin_addr);
    const std::string payload(size, 'g');
    for (int i = 0; i < count; ++i) {
        ::sendto(fd, payload.data(), payload.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        std::this_thread::sleep_for(gap);
    }
    ::close(fd);
}

// IPv4 and UDP headers on top of the payload.
constexpr std::uint64_t kHeaders = 28;

class TrafficWatch : public testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("TALVERIN_TESTBED") || !std::getenv("TALVERIN_TESTBED_CATALOGUE")) {
            GTEST_SKIP() << "needs the fake relays: run through testbed/run.sh as root (CTest does)";
        }
        nft({"-f", "-"}, kNoTable);
    }
    void TearDown() override {
        if (!IsSkipped()) nft({"-f", "-"}, kNoTable);
    }

    static json result(BridgeClient& bridge, const std::string& name, json args = json::array()) {
        const json answer = bridge.call(name, std::move(args));
        EXPECT_FALSE(answer.contains("error")) << name << ": " << answer.dump();
        return answer.value("result", json());
    }

    static std::map<std::string, json> trafficByCode(BridgeClient& bridge) {
        std::map<std::string, json> rows;
        for (const auto& row : result(bridge, "GetRelayTraffic")) rows[row["code"]] = row;
        return rows;
    }

    // The game plays on: 20 datagrams of 100 bytes and 10 of 50 to the two kept relays
    // of "fra", 15 of 80 to the blocked relay of "ams", all at 100 per second.
    static void playRound() {
        std::thread first(sendAsGame, "127.30.0.1", 27015, 20, 100, 10ms);
        std::thread second(sendAsGame, "127.30.0.2", 27204, 10, 50, 10ms);
        std::thread blocked(sendAsGame, "127.31.0.3", 27100, 15, 80, 10ms);
        first.join();
        second.join();
        blocked.join();
    }
};

TEST_F(TrafficWatch, CountsPerServerTheBlockedAsDroppedAndSurvivesLockAndClear) {
    BridgeClient bridge(std::getenv("TALVERIN_TESTBED_CATALOGUE"));
    ASSERT_EQ(result(bridge, "GetServerList").size(), 3u);
    ASSERT_EQ(result(bridge, "LockServers", json::array({json::array({"fra"})})), nullptr);
    const std::string locked = statelessRuleset();

    ASSERT_EQ(result(bridge, "StartTrafficWatch"), nullptr);
    EXPECT_EQ(result(bridge, "GetRelayTraffic"), json::array()) << "nothing sent yet";
    // Traffic the watch does not count: ports beside the relays' range, and an address
    // that is no relay.
    sendAsGame("127.30.0.1", 27014, 5, 10, 0ms);
    sendAsGame("127.30.0.1", 27205, 5, 10, 0ms);
    sendAsGame("127.0.0.1", 27015, 5, 10, 0ms);
    playRound();
    // Echo requests to the blocked relay, as the program's own latency test and check
    // send them: the lock drops them too, but they are no attempt of the game's.
    [[maybe_unused]] const int pinged = std::system("fping -q -c 3 -p 20 -t 100 127.31.0.3 >/dev/null 2>&1");

    auto rows = trafficByCode(bridge);
    ASSERT_EQ(rows.size(), 2u) << "sto had no traffic and is left out";
    EXPECT_EQ(rows["fra"], (json{{"code", "fra"}, {"packets", 30}, {"bytes", 20 * (100 + kHeaders) + 10 * (50 + kHeaders)},
                                 {"dropped", 0}}));
    EXPECT_EQ(rows["ams"], (json{{"code", "ams"}, {"packets", 15}, {"bytes", 15 * (80 + kHeaders)}, {"dropped", 15}}));

    // A new lock and a clear while watching: the watch stays and keeps its counts.
    ASSERT_EQ(result(bridge, "LockServers", json::array({json::array({"fra", "ams"})})), nullptr);
    playRound();
    rows = trafficByCode(bridge);
    EXPECT_EQ(rows["fra"]["packets"], 60);
    EXPECT_EQ(rows["ams"]["packets"], 30);
    EXPECT_EQ(rows["ams"]["dropped"], 15) << "ams is kept by the second lock";
    ASSERT_EQ(result(bridge, "ClearLock"), nullptr);
    EXPECT_EQ(result(bridge, "GetLockStatus")["locked"], false);
    playRound();
    rows = trafficByCode(bridge);
    EXPECT_EQ(rows["fra"]["packets"], 90);
    EXPECT_EQ(rows["ams"]["packets"], 45);
    EXPECT_EQ(rows["ams"]["dropped"], 15);

    // Locked again, then the watch stops: the lock's rules are as a lock alone writes them.
    ASSERT_EQ(result(bridge, "LockServers", json::array({json::array({"fra"})})), nullptr);
    ASSERT_EQ(result(bridge, "StopTrafficWatch"), nullptr);
    EXPECT_EQ(statelessRuleset(), locked);
    const json off = bridge.call("GetRelayTraffic");
    EXPECT_EQ(off.value("error", ""), "实时流量未开启") << off.dump();
}

TEST_F(TrafficWatch, StoppingWithoutALockLeavesNoTable) {
    BridgeClient bridge(std::getenv("TALVERIN_TESTBED_CATALOGUE"));
    const std::string before = statelessRuleset();
    ASSERT_EQ(result(bridge, "StartTrafficWatch"), nullptr);
    EXPECT_NE(statelessRuleset(), before);
    EXPECT_EQ(result(bridge, "GetLockStatus")["locked"], false) << "the watch alone is no lock";
    ASSERT_EQ(result(bridge, "StopTrafficWatch"), nullptr);
    EXPECT_EQ(statelessRuleset(), before);
    EXPECT_EQ(result(bridge, "StopTrafficWatch"), nullptr) << "a watch that is off is no obstacle";
}

// The bridge started without CAP_NET_ADMIN in its bounding set: neither the program nor
// any helper it starts can hold the right.
TEST_F(TrafficWatch, WithoutTheRightStartFailsAndChangesNothing) {
    {
        BridgeClient bridge(std::getenv("TALVERIN_TESTBED_CATALOGUE"));
        ASSERT_EQ(result(bridge, "GetServerList").size(), 3u);
        ASSERT_EQ(result(bridge, "LockServers", json::array({json::array({"fra"})})), nullptr);
    }
    const std::string before = statelessRuleset();
    BridgeClient unprivileged({"/usr/bin/setpriv", "--bounding-set=-net_admin", "--inh-caps=-net_admin", "--",
                               binaryPath("talverin-cli"), "--catalogue", std::getenv("TALVERIN_TESTBED_CATALOGUE"),
                               "bridge"});
    const json started = unprivileged.call("StartTrafficWatch");
    ASSERT_TRUE(started.contains("error")) << started.dump();
    EXPECT_EQ(started["error"], "无法使用任何防火墙操作模式");
    EXPECT_EQ(statelessRuleset(), before);
}

}  // namespace
}  // namespace talverin::test
