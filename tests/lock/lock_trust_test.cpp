// A lock the player can trust, through `talverin-cli bridge` against the fake relays of
// tests/lock/trust_relays.json inside testbed/run.sh (CTest runs it there, as root): the
// lock read back from the kernel, judged against a catalogue that moves on, and checked
// by probing the relays.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <optional>

#include "support/bridge_client.h"
#include "support/testbed_fixtures.h"

namespace talverin::test {
namespace {

using nlohmann::json;

// Where the test's own catalogue service listens, so that a new revision can be served
// at the address the bridge was given.
constexpr const char* kCatalogueAddress = "127.0.0.1:18787";

// Regions of the relays file: "fra" answers both probes, "par" only the UDP ping,
// "mad" only echoes, "sil" neither.
json pops() {
    const auto pop = [](std::vector<std::string> addresses) {
        json relays = json::array();
        for (const auto& address : addresses) relays.push_back({{"ipv4", address}, {"port_range", {27015, 27060}}});
        return json{{"desc", "relay site"}, {"geo", {10.0, 50.0}}, {"relays", relays}};
    };
    return {{"fra", pop({"127.40.0.1"})}, {"sto", pop({"127.41.0.1", "127.41.0.2"})}, {"ams", pop({"127.42.0.1"})},
            {"par", pop({"127.43.0.1"})}, {"mad", pop({"127.44.0.1"})},          {"sil", pop({"127.45.0.1"})}};
}

json unlocked() {
    return {{"locked", false}, {"known", true}, {"blockedAddresses", 0}, {"keptCodes", nullptr}, {"revision", nullptr},
            {"missing", 0},     {"extra", 0},            {"newCodes", json::array()}};
}

json lockedTo(json kept, int revision, int blocked, int missing = 0, json newCodes = json::array()) {
    return {{"locked", true}, {"known", true}, {"blockedAddresses", blocked}, {"keptCodes", std::move(kept)}, {"revision", revision},
            {"missing", missing}, {"extra", 0}, {"newCodes", std::move(newCodes)}};
}

json verified(int blockedProbed, json blockedAnswered, int keptProbed, int keptAnswered) {
    return {{"blockedProbed", blockedProbed}, {"blockedAnswered", std::move(blockedAnswered)},
            {"keptProbed", keptProbed}, {"keptAnswered", keptAnswered}};
}

class TrustedLock : public testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("TALVERIN_TESTBED")) {
            GTEST_SKIP() << "needs the fake relays: run through testbed/run.sh as root (CTest does)";
        }
        applyNft(kNoLock);
    }
    void TearDown() override {
        if (!IsSkipped()) applyNft(kNoLock);
    }

    json result(BridgeClient& bridge, const std::string& name, json args = json::array()) {
        const json answer = bridge.call(name, std::move(args));
        EXPECT_FALSE(answer.contains("error")) << name << ": " << answer.dump();
        return answer.value("result", json());
    }
    // "更新锁定": a lock with the codes stored with the lock in force.
    void lockAgain(BridgeClient& bridge) {
        const json kept = result(bridge, "GetLockStatus")["keptCodes"];
        ASSERT_TRUE(kept.is_array());
        EXPECT_EQ(result(bridge, "LockServers", json::array({kept})), nullptr);
    }

    RevisedCatalogue catalogue_{kCatalogueAddress};
};

TEST_F(TrustedLock, ReadBackJudgedAgainstTheCatalogueAndVerifiedByProbing) {
    catalogue_.serve(100, pops());
    BridgeClient bridge(catalogue_.url());
    ASSERT_EQ(result(bridge, "GetServerList").size(), 6u);
    EXPECT_EQ(result(bridge, "GetLockStatus"), unlocked());
    EXPECT_EQ(bridge.call("VerifyLock")["error"], "当前没有生效的锁定规则");

    // Keeping one region: its code and the revision come back, nothing is stale, the
    // blocked relays are silent and the kept one answers.
    ASSERT_EQ(result(bridge, "LockServers", json::array({json::array({"fra"})})), nullptr);
    EXPECT_EQ(result(bridge, "GetLockStatus"), lockedTo({"fra"}, 100, 6));
    EXPECT_EQ(result(bridge, "VerifyLock"), verified(5, json::array(), 1, 1));

    // A relay answers when either probe draws an answer.
    ASSERT_EQ(result(bridge, "LockServers", json::array({json::array({"fra", "par", "mad", "sil"})})), nullptr);
    EXPECT_EQ(result(bridge, "VerifyLock"), verified(2, json::array(), 4, 3));
    ASSERT_EQ(result(bridge, "LockServers", json::array({json::array({"fra"})})), nullptr);

    // Behind the program's back one blocked relay is let through.
    applyNft("delete element inet talverin blocked { 127.41.0.1 }\n");
    EXPECT_EQ(result(bridge, "VerifyLock"), verified(5, json::array({"127.41.0.1"}), 1, 1));
    EXPECT_EQ(result(bridge, "GetLockStatus"), lockedTo({"fra"}, 100, 5, 1));
    lockAgain(bridge);
    EXPECT_EQ(result(bridge, "GetLockStatus"), lockedTo({"fra"}, 100, 6));

    // A new revision: one more relay in a blocked region, and a region of its own.
    json moved = pops();
    moved["sto"]["relays"].push_back({{"ipv4", "127.41.0.3"}, {"port_range", {27015, 27060}}});
    moved["new"] = {{"desc", "new site"}, {"geo", {20.0, 40.0}}, {"relays", {{{"ipv4", "127.46.0.1"}}}}};
    catalogue_.serve(101, moved);
    ASSERT_EQ(result(bridge, "GetServerList").size(), 7u);
    EXPECT_EQ(result(bridge, "GetLockStatus"), lockedTo({"fra"}, 100, 6, 1, {"new"}));
    EXPECT_EQ(result(bridge, "VerifyLock"), verified(5, json::array(), 1, 1)) << "the new region is not probed";
    lockAgain(bridge);
    EXPECT_EQ(result(bridge, "GetLockStatus"), lockedTo({"fra"}, 101, 8));
    EXPECT_EQ(result(bridge, "VerifyLock"), verified(6, json::array(), 1, 1));

    // Another product sends one blocked relay's traffic past the rules (here a NAT rule
    // that runs before them, as a game accelerator's redirection would).
    applyNft("table ip override {\n\tchain out {\n\t\ttype nat hook output priority -100; policy accept;\n"
           "\t\tip daddr 127.42.0.1 dnat to 127.40.0.1\n\t}\n}\n");
    EXPECT_EQ(result(bridge, "VerifyLock"), verified(6, json::array({"127.42.0.1"}), 1, 1));
    EXPECT_EQ(result(bridge, "GetLockStatus"), lockedTo({"fra"}, 101, 8)) << "the rules themselves are whole";
    applyNft("delete table ip override\n");

    ASSERT_EQ(result(bridge, "ClearLock"), nullptr);
    EXPECT_EQ(result(bridge, "GetLockStatus"), unlocked());
}

// A table written by hand, with no comment: the rules are read, the codes are not.
TEST_F(TrustedLock, ATableWrittenByHandHasNoCodes) {
    catalogue_.serve(100, pops());
    BridgeClient bridge(catalogue_.url());
    ASSERT_EQ(result(bridge, "GetServerList").size(), 6u);
    applyNft("table inet talverin {\n"
           "\tset blocked {\n\t\ttype ipv4_addr\n\t\telements = { 127.41.0.1, 127.41.0.2, 127.42.0.1 }\n\t}\n"
           "\tchain output {\n\t\ttype filter hook output priority filter; policy accept;\n"
           "\t\tip daddr @blocked udp dport 27015-27204 drop comment \"talverinudp\"\n"
           "\t\tip daddr @blocked ip protocol icmp drop comment \"talverinicmp\"\n\t}\n}\n");
    const json status = result(bridge, "GetLockStatus");
    EXPECT_EQ(status["locked"], true);
    EXPECT_EQ(status["blockedAddresses"], 3);
    EXPECT_EQ(status["keptCodes"], nullptr);
    EXPECT_EQ(status["revision"], nullptr);
    EXPECT_EQ(status["missing"], 0);
    // Without codes, a server none of whose relays is blocked counts as kept.
    EXPECT_EQ(result(bridge, "VerifyLock"), verified(2, json::array(), 4, 3));
}

}  // namespace
}  // namespace talverin::test
