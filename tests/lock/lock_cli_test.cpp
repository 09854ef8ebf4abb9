// The lock as the page drives it: `talverin-cli bridge` against a catalogue of four
// servers, in the test's own network namespace (its children share it).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "lock/lock_fixture.h"
#include "support/catalogue_service.h"

namespace talverin::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The same four servers as sampleServers(), as the catalogue service serves them.
std::string sampleCatalogue() {
    json pops = json::object();
    for (const auto& info : sampleServers()) {
        json relays = json::array();
        for (const auto& ip : info.IPs) relays.push_back({{"ipv4", ip}, {"port_range", {27015, 27060}}});
        pops[info.Code] = {{"desc", info.Code}, {"relays", relays}};
    }
    return json{{"revision", 1}, {"pops", pops}}.dump();
}

// The arguments of an operation taking one list of texts.
json listArgument(const std::vector<std::string>& texts) { return json::array({json(texts)}); }

class Bridge {
public:
    // `prefix` runs before talverin-cli (setpriv dropping a capability, say).
    Bridge(const std::string& catalogueUrl, std::vector<std::string> prefix = {}) : process_([&] {
        prefix.insert(prefix.end(), {binaryPath("talverin-cli"), "--catalogue", catalogueUrl, "bridge"});
        return prefix;
    }()) {}

    void send(const json& id, const std::string& name, json args = json::array()) {
        process_.write(json{{"id", id}, {"name", name}, {"args", std::move(args)}}.dump() + "\n");
    }
    json answer() {
        const auto line = process_.readLine(30s);
        if (!line) throw std::runtime_error("the bridge gave no answer");
        return json::parse(*line);
    }
    json call(const std::string& name, json args = json::array()) {
        send("single", name, std::move(args));
        return answer();
    }
    int close() {
        process_.closeInput();
        return process_.wait();
    }

private:
    Process process_;
};

class LockThroughTheBridge : public LockTest {
protected:
    void SetUp() override {
        LockTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        service_.emplace(std::vector<std::string>{"--catalogue", writeTempFile("lock-catalogue.json", sampleCatalogue())});
    }
    const std::string& url() const { return service_->url(); }

    std::optional<CatalogueService> service_;
};

// Without CAP_NET_ADMIN the selection finds no back end: the mode reads "None", and
// a lock or a clear fails without touching the rules already in place.
TEST_F(LockThroughTheBridge, WithoutNetAdminTheModeIsNoneAndNothingChanges) {
    Bridge root(url());
    ASSERT_EQ(root.call("GetServerList")["result"].size(), 3u);  // "waw" has no relay
    ASSERT_EQ(root.call("LockServers", listArgument({"fra"})), (json{{"id", "single"}, {"result", nullptr}}));
    const json ruleset = listRuleset();

    Bridge powerless(url(), {"/usr/bin/setpriv", "--inh-caps=-net_admin", "--bounding-set=-net_admin", "--"});
    ASSERT_EQ(powerless.call("GetServerList")["result"].size(), 3u);
    EXPECT_EQ(powerless.call("GetAppInfo")["result"]["firewallMode"], "None");
    EXPECT_EQ(powerless.call("GetFirewallMode")["result"], "None");
    const struct {
        const char* name;
        json args;
    } calls[] = {
        {"LockServers", listArgument({"sto"})},
        {"AddFirewallRules", listArgument({"198.18.7.7"})},
        {"ClearLock", json::array()},
        {"RemoveFirewallRules", json::array()},
    };
    for (const auto& c : calls) {
        EXPECT_EQ(powerless.call(c.name, c.args), (json{{"id", "single"}, {"error", "无法使用任何防火墙操作模式"}}))
            << c.name;
    }
    EXPECT_EQ(listRuleset(), ruleset);
    EXPECT_EQ(powerless.close(), 0);
    EXPECT_EQ(root.call("GetFirewallMode")["result"], "nftables");
    EXPECT_EQ(root.close(), 0);
}

// Locks and clears sent at once run on workers of their own and finish one at a time;
// the firewall ends with the rules of the call that finished last, never a mixture.
// The bridge writes an answer just after its call has finished, so when the last two
// calls finish back to back their answers may come in swapped order: the rules must
// then be those of the one answered second to last.
TEST_F(LockThroughTheBridge, OverlappingLocksAndClearsLeaveTheLastOnesRules) {
    struct Call {
        std::string name;
        json args;
        std::string leaves;  // the lock state the call leaves behind
    };
    std::vector<Call> calls = {
        {"ClearLock", json::array(), kNoLock},
        {"RemoveFirewallRules", json::array(), kNoLock},
        {"LockServers", listArgument({"fra"}), lockOf({"198.18.2.1", "198.18.3.1", "198.18.9.9"})},
        {"LockServers", listArgument({"sto", "ams"}), lockOf({"198.18.1.1", "198.18.1.2"})},
    };
    for (int k = 0; k < 6; ++k) {
        const auto addresses = addressRange(20 + 2 * k, 100 + 40 * k);
        calls.push_back({"AddFirewallRules", listArgument(addresses), lockOf(addresses)});
    }

    Bridge bridge(url());
    ASSERT_EQ(bridge.call("GetServerList")["result"].size(), 3u);
    std::mt19937 order(7);
    for (int round = 0; round < 4; ++round) {
        std::shuffle(calls.begin(), calls.end(), order);
        for (std::size_t i = 0; i < calls.size(); ++i) bridge.send(i, calls[i].name, calls[i].args);
        std::vector<std::size_t> answered;
        for (std::size_t i = 0; i < calls.size(); ++i) {
            const json answer = bridge.answer();
            ASSERT_EQ(answer, (json{{"id", answer.value("id", json())}, {"result", nullptr}}));
            answered.push_back(answer["id"].get<std::size_t>());
        }
        const Call& last = calls[answered.back()];
        const Call& beforeLast = calls[answered[answered.size() - 2]];
        const std::string state = lockState();
        EXPECT_TRUE(state == last.leaves || state == beforeLast.leaves)
            << "round " << round << ", last answered " << last.name << " leaving " << last.leaves.substr(0, 200)
            << "; the firewall holds " << state.substr(0, 400);
    }
    EXPECT_EQ(bridge.close(), 0);
}

}  // namespace
}  // namespace talverin::test
