// The region lock through the real nftables back end, in this process's own network
// namespace: what the kernel holds after locks, clears and refusals.
#include <gtest/gtest.h>

#include "core/app.h"
#include "core/ipv4.h"
#include "core/region_lock.h"
#include "lock/lock_fixture.h"
#include "platform/linux/nftables_backend.h"

namespace talverin::test {
namespace {

using nlohmann::json;

// A table of another program with the same name in another family, and one of the
// same family: a lock or a clear must leave both exactly as they were.
constexpr const char* kBystanders = R"(
table ip talverin {
	chain output {
		type filter hook output priority 10; policy accept;
		udp dport 27015 counter
	}
}
table inet bystander {
	set kept {
		type ipv4_addr
		elements = { 198.18.200.1 }
	}
	chain output {
		type filter hook output priority 20; policy accept;
		ip daddr @kept counter
	}
}
)";

json bystanders() {
    json kept = json::array();
    const json ruleset = listRuleset();
    for (const auto& entry : ruleset["nftables"]) {
        for (const auto& [kind, object] : entry.items()) {
            if (kind != "metainfo" && !(object.value("family", "") == "inet" &&
                                        object.value(kind == "table" ? "name" : "table", "") == "talverin")) {
                kept.push_back(entry);
            }
        }
    }
    return kept;
}

class NftablesLock : public LockTest {
protected:
    void SetUp() override {
        LockTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        runNft(kBystanders);
        before_ = bystanders();
        app_.serverCache().set(sampleServers());
    }
    void TearDown() override {
        if (!before_.is_null()) {
            EXPECT_EQ(bystanders(), before_) << "a table of another program changed";
        }
    }

    App app_{{}, makePlatform()};
    json before_;
};

TEST_F(NftablesLock, LockWritesTheTwoRulesOverOneAddressSet) {
    ASSERT_TRUE(app_.LockServers({"fra"}).ok());
    const auto table = readLockTable();
    ASSERT_TRUE(table);
    EXPECT_EQ(table->set, json::parse(R"({"family":"inet","name":"blocked","table":"talverin","type":"ipv4_addr",
                                         "stmt":[{"counter":null}]})"));
    EXPECT_EQ(table->chain, json::parse(R"({"family":"inet","table":"talverin","name":"output","type":"filter",
                                           "hook":"output","prio":0,"policy":"accept"})"));
    // UDP to the remote ports 27015-27204 and ICMPv4, both dropped when bound for the set;
    // the set is looked up last, so its counters count only what is dropped.
    EXPECT_EQ(table->rules, json::parse(R"([
        {"comment": "talverinudp", "expr": [
            {"match": {"op": "==", "left": {"payload": {"protocol": "udp", "field": "dport"}}, "right": {"range": [27015, 27204]}}},
            {"match": {"op": "==", "left": {"payload": {"protocol": "ip", "field": "daddr"}}, "right": "@blocked"}},
            {"drop": null}]},
        {"comment": "talverinicmp", "expr": [
            {"match": {"op": "==", "left": {"payload": {"protocol": "ip", "field": "protocol"}}, "right": "icmp"}},
            {"match": {"op": "==", "left": {"payload": {"protocol": "ip", "field": "daddr"}}, "right": "@blocked"}},
            {"drop": null}]}])"));
    EXPECT_EQ(table->addresses, (std::vector<std::string>{"198.18.2.1", "198.18.3.1", "198.18.9.9"}));
    EXPECT_EQ(app_.GetAppInfo().firewallMode, "nftables");
    EXPECT_EQ(app_.GetFirewallMode(), "nftables");
}

TEST_F(NftablesLock, ASecondLockReplacesTheFirstAndClearsRemoveIt) {
    ASSERT_TRUE(app_.LockServers({"fra"}).ok());
    ASSERT_TRUE(app_.LockServers({"sto", "ams"}).ok());
    EXPECT_EQ(lockState(), lockOf({"198.18.1.1", "198.18.1.2"}));

    ASSERT_TRUE(app_.AddFirewallRules(addressRange(10, 300)).ok());
    EXPECT_EQ(lockState(), lockOf(addressRange(10, 300)));

    for (int clear = 0; clear < 2; ++clear) {
        const Status cleared = app_.ClearLock();
        EXPECT_TRUE(cleared.ok()) << "clear " << clear << ": " << cleared.error().message;
        EXPECT_EQ(lockState(), kNoLock);
    }
    EXPECT_TRUE(app_.RemoveFirewallRules().ok());
}

// Which servers a lock blocks: codes compared exactly, shared addresses, servers
// without addresses.
TEST_F(NftablesLock, BlocksEveryServerNotKept) {
    const struct {
        std::vector<std::string> kept;
        std::vector<std::string> blocked;
    } cases[] = {
        {{}, {"198.18.1.1", "198.18.1.2", "198.18.2.1", "198.18.3.1", "198.18.9.9"}},
        {{"FRA", "Sto", "nowhere"}, {"198.18.1.1", "198.18.1.2", "198.18.2.1", "198.18.3.1", "198.18.9.9"}},
        {{"sto"}, {"198.18.1.1", "198.18.1.2", "198.18.3.1", "198.18.9.9"}},
        {{"fra", "sto", "ams"}, {}},  // only "waw" is left, and it has no address
    };
    for (const auto& c : cases) {
        const Status locked = app_.LockServers(c.kept);
        if (c.blocked.empty()) {
            ASSERT_FALSE(locked.ok());
            EXPECT_EQ(locked.error().message, "没有需要锁定的服务器");
            continue;
        }
        ASSERT_TRUE(locked.ok()) << locked.error().message;
        EXPECT_EQ(lockState(), lockOf(c.blocked)) << testing::PrintToString(c.kept);
    }
}

// The block list keeps the cache's order and repeats an address that two servers share.
TEST(BlockList, FollowsTheCacheAndRepeatsSharedAddresses) {
    EXPECT_EQ(blockList(sampleServers(), {"fra"}),
              (std::vector<std::string>{"198.18.2.1", "198.18.9.9", "198.18.3.1", "198.18.9.9"}));
    EXPECT_EQ(blockList(sampleServers(), {"fra", "ams", "FRA"}), (std::vector<std::string>{"198.18.2.1", "198.18.9.9"}));
}

// Every refusal comes before anything in the firewall changes.
TEST_F(NftablesLock, RefusalsLeaveTheLockInPlace) {
    ASSERT_TRUE(app_.LockServers({"fra"}).ok());
    const json ruleset = listRuleset();
    App fresh({}, makePlatform());
    const struct {
        const char* what;
        Status outcome;
        const char* message;
    } cases[] = {
        {"lock before any download", fresh.LockServers({"fra"}), "请先加载服务器列表"},
        {"every server kept", app_.LockServers({"fra", "sto", "ams", "waw"}), "没有需要锁定的服务器"},
        {"no address", app_.AddFirewallRules({}), "没有指定要阻止的IP地址"},
    };
    for (const auto& c : cases) {
        ASSERT_FALSE(c.outcome.ok()) << c.what;
        EXPECT_EQ(c.outcome.error().message, c.message) << c.what;
    }
    EXPECT_EQ(listRuleset(), ruleset);
}

// A piece of the address list that is not a dotted IPv4 address fails the lock before
// any ruleset text is built; the old lock stays exactly as it was.
TEST_F(NftablesLock, HostileAddressesFailBeforeAnythingChanges) {
    ASSERT_TRUE(app_.LockServers({"fra"}).ok());
    const json ruleset = listRuleset();
    const std::string prefix = "添加nftables规则失败: 地址列表第";
    const struct {
        std::vector<std::string> addresses;
        std::string message;
    } cases[] = {
        {{"198.18.1.1", " 198.18.1.2"}, prefix + "2项 \" 198.18.1.2\" 不是点分IPv4地址"},
        {{"198.18.1.1 "}, prefix + "1项 \"198.18.1.1 \" 不是点分IPv4地址"},
        {{"198.18.1.x"}, prefix + "1项 \"198.18.1.x\" 不是点分IPv4地址"},
        {{"198.18.1.256"}, prefix + "1项 \"198.18.1.256\" 不是点分IPv4地址"},
        {{"198.18.1.1", "", "198.18.1.2"}, prefix + "2项 \"\" 不是点分IPv4地址"},
        {{"198.18.1.1,"}, prefix + "1项 \"198.18.1.1,\" 不是点分IPv4地址"},
        {{"198.18.1.1 } ; delete table inet bystander ; add element inet talverin blocked { 198.18.0.1"},
         prefix + "1项 \"198.18.1.1 } ; delete table inet bystander ; add element inet talverin blocked "
                  "{ 198.18.0.1\" 不是点分IPv4地址"},
        {{"198.18.1.1\nflush ruleset"}, prefix + "1项 \"198.18.1.1\nflush ruleset\" 不是点分IPv4地址"},
        {{"198.18.1.1/0"}, prefix + "1项 \"198.18.1.1/0\" 不是点分IPv4地址"},
        {{"198.18.1.1-198.18.255.255"}, prefix + "1项 \"198.18.1.1-198.18.255.255\" 不是点分IPv4地址"},
        {{"0x7f.0.0.1"}, prefix + "1项 \"0x7f.0.0.1\" 不是点分IPv4地址"},
    };
    for (const auto& c : cases) {
        const Status locked = app_.AddFirewallRules(c.addresses);
        ASSERT_FALSE(locked.ok()) << c.message;
        EXPECT_EQ(locked.error().message, c.message);
        EXPECT_EQ(listRuleset(), ruleset) << c.message;
    }
}

// The back end's own texts, with libnftables' answer replaced by a runner that fails.
TEST(NftablesBackendErrors, PrefixTheCauseWithTheStep) {
    const struct {
        bool runnerFails;
        std::string lock, clear;  // the errors, empty for success
    } cases[] = {
        {true, "添加nftables规则失败: Error: Could not process rule: Operation not permitted",
         "删除nftables规则失败: Error: Could not process rule: Operation not permitted"},
        {false, "", ""},
    };
    for (const auto& c : cases) {
        std::vector<std::string> seen;
        const auto backend = linux_platform::makeNftablesBackend([&](const std::string& commands) -> Status {
            seen.push_back(commands);
            if (c.runnerFails) return Error{"Error: Could not process rule: Operation not permitted"};
            return {};
        });
        EXPECT_EQ(backend->mode(), "nftables");
        const Status locked = backend->addRules({Ipv4Address{198, 18, 1, 1}}, std::nullopt);
        const Status cleared = backend->removeRules();
        EXPECT_EQ(locked.ok() ? "" : locked.error().message, c.lock);
        EXPECT_EQ(cleared.ok() ? "" : cleared.error().message, c.clear);
        EXPECT_EQ(seen.size(), 2u) << "one transaction each for the lock and the clear";
        if (c.runnerFails) {
            EXPECT_FALSE(backend->probe());
        }
    }
}

// What libnftables says when it refuses a text becomes the cause, its first line only
// (the rest repeats the command and marks the spot).
TEST_F(LockTest, TheRunnerReportsTheFirstLineOfTheRefusal) {
    const struct {
        const char* commands;
        const char* cause;  // part of the one line; the rest of its wording varies by version
    } cases[] = {
        {"delete table inet nosuchtable", "No such file or directory"},
        {"add rule inet nosuchtable output drop", "No such file or directory"},
        {"frobnicate", "syntax error"},
    };
    for (const auto& c : cases) {
        const Status done = linux_platform::runNftCommands(c.commands);
        ASSERT_FALSE(done.ok()) << c.commands;
        EXPECT_TRUE(done.error().message.starts_with("Error: ")) << done.error().message;
        EXPECT_NE(done.error().message.find(c.cause), std::string::npos) << done.error().message;
        EXPECT_EQ(done.error().message.find('\n'), std::string::npos) << done.error().message;
    }
    EXPECT_TRUE(linux_platform::runNftCommands("list tables").ok());
}

}  // namespace
}  // namespace talverin::test
