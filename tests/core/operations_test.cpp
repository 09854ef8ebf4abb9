// The operation table: decoding, refusals, encoding, and the small operations of App.
#include <gtest/gtest.h>

#include <atomic>

#include "core/operations.h"
#include "core/server_json.h"

namespace talverin {
namespace {

// Stands in for a firewall back end: probe answers with the usability fixed at construction, and
// the public fields let a test swap what readRules and readTraffic return between calls and
// inspect what the watch was handed.
class FakeBackend final : public FirewallBackend {
public:
    FakeBackend(std::string mode, bool usable) : mode_(std::move(mode)), usable_(usable) {}
    std::string_view mode() const override { return mode_; }
    // Each probe is counted before answering, so tests can tell from probes whether App selected a
    // mode again or kept the one it had.
    bool probe() override {
        ++probes;
        return usable_;
    }
    std::string_view addFailurePrefix() const override { return "添加规则失败"; }
    // Accepts any lock and records nothing; these tests exercise only the reading side of the back
    // end.
    Status addRules(const std::vector<Ipv4Address>&, const std::optional<LockRecord>&) override { return {}; }
    Status removeRules() override { return {}; }
    Result<RulesInForce> readRules() override { return rules; }
    // Keeps the exact list App passed, so a test can check that App sorts it and drops duplicates.
    Status startTrafficWatch(const std::vector<Ipv4Address>& addresses) override {
        watched = addresses;
        return {};
    }
    Result<std::vector<AddressTraffic>> readTraffic() override { return traffic; }
    std::atomic<int> probes{0};
    // An empty RulesInForce reads as a firewall that was read and holds no lock.
    Result<RulesInForce> rules = RulesInForce{};
    std::vector<Ipv4Address> watched;
    // An empty count list makes GetRelayTraffic answer "[]" until a test sets counts.
    Result<std::vector<AddressTraffic>> traffic = std::vector<AddressTraffic>{};

private:
    std::string mode_;
    bool usable_;
};

// Stubs every platform hook: no HTTP client, host name "testhost", no admin rights, and a no-op
// service setup. Back ends are tried in the order given; the default of none leaves App with no
// usable mode.
Platform fakePlatform(std::vector<std::shared_ptr<FirewallBackend>> backends = {}) {
    Platform platform;
    platform.makeHttpClient = [](const HttpClientOptions&) -> std::unique_ptr<HttpClient> { return nullptr; };
    platform.hostName = [] { return std::string("testhost"); };
    platform.isAdmin = [] { return false; };
    platform.ensureFirewallServices = [] {};
    platform.firewallBackends = std::move(backends);
    return platform;
}

JsonValue args(const char* text) { return JsonValue::parse(text); }

TEST(OperationTable, BindsTheTwentyOperations) {
    EXPECT_EQ(operationNames().size(), 20u);
}

// Every call is refused before the operation runs, with a message. Names match case-sensitively,
// and both the argument count and each argument's JSON type are checked, down to the fields of a
// server object.
TEST(OperationTable, RefusesBeforeRunning) {
    App app({}, fakePlatform());
    const struct {
        const char* name;
        const char* args;
    } refused[] = {
        {"NoSuchOperation", "[]"},
        {"getappinfo", "[]"},  // names are exact
        {"GetAppInfo", R"(["extra"])"},
        {"GetDota2Command", "[]"},
        {"GetDota2Command", R"(["a","b"])"},
        {"GetDota2Command", "[42]"},
        {"GetDota2Command", R"({"code":"fra"})"},
        {"LockServers", R"(["fra"])"},
        {"LockServers", R"([["fra", 7]])"},
        {"TestLatency", R"([[{"latency": 1.5}]])"},
        {"TestLatency", R"([[{"ips": "1.2.3.4"}]])"},
        {"TestLatency", R"([{"name": "x"}])"},
    };
    // The name and argument text are printed with a failure to show which case broke.
    for (const auto& c : refused) {
        const CallOutcome outcome = callOperation(app, c.name, args(c.args));
        EXPECT_EQ(outcome.kind, CallOutcome::Kind::Refused) << c.name << " " << c.args;
        EXPECT_FALSE(outcome.text.empty());
    }
}

// The relay code is appended after a fixed prefix as given, without trimming or escaping, and a
// null argument reads as the empty string.
TEST(OperationTable, Dota2CommandTakesTheCodeUnchanged) {
    App app({}, fakePlatform());
    const struct {
        const char* arg;
        const char* command;
    } cases[] = {
        {R"(["abc"])", "net_option SDRClient_ForceRelayCluster abc"},
        {R"([""])", "net_option SDRClient_ForceRelayCluster "},
        {R"([" fra; quit"])", "net_option SDRClient_ForceRelayCluster  fra; quit"},
        {"[null]", "net_option SDRClient_ForceRelayCluster "},
    };
    for (const auto& c : cases) {
        const CallOutcome outcome = callOperation(app, "GetDota2Command", args(c.arg));
        ASSERT_EQ(outcome.kind, CallOutcome::Kind::Success);
        EXPECT_EQ(outcome.value, c.command);
    }
}

// Keys come out in a fixed order. Empty IPs encode as null. Geo separates "absent" (nullopt →
// null) from "present but empty" (→ []), which the last two rows show.
TEST(OperationTable, EncodesServersWithTheirKeysInOrder) {
    ServerInfo withAll{"法兰克福", "fra", "Frankfurt", {"1.1.1.1"}, "仅中继", std::vector<double>{8.5, 50}, 12, 30};
    ServerInfo bare{"n", "c", "d", {}, "", std::nullopt, -2, -1};
    ServerInfo emptyGeo = bare;
    emptyGeo.Geo = std::vector<double>{};
    EXPECT_EQ(toJson(ServerList{withAll, bare, emptyGeo}).dump(),
              R"([{"name":"法兰克福","code":"fra","desc":"Frankfurt","ips":["1.1.1.1"],"note":"仅中继",)"
              R"("geo":[8.5,50],"latency":12,"packetLoss":30},)"
              R"({"name":"n","code":"c","desc":"d","ips":null,"note":"","geo":null,"latency":-2,"packetLoss":-1},)"
              R"({"name":"n","code":"c","desc":"d","ips":null,"note":"","geo":[],"latency":-2,"packetLoss":-1}])");
}

TEST(OperationTable, ServersFromThePageAreReadByTheirKeys) {
    // A null inside "ips" becomes an empty string, and any key that is absent leaves its field at
    // its zero value.
    auto server = readServerInfo(JsonValue::parse(R"({"Code":"fra","ips":["1.1.1.1",null],"geo":[1,2.5]})"), "s");
    ASSERT_TRUE(server.ok());
    EXPECT_EQ(server.value().Code, "fra");
    EXPECT_EQ(server.value().IPs, (std::vector<std::string>{"1.1.1.1", ""}));
    EXPECT_EQ(server.value().Geo, (std::vector<double>{1, 2.5}));
    EXPECT_EQ(server.value().Latency, 0);  // missing keys leave 0
    EXPECT_EQ(server.value().PacketLoss, 0);
    EXPECT_EQ(server.value().Name, "");
}

// An empty server list is sent as null rather than [].
TEST(OperationTable, AnEmptyListTravelsAsNull) {
    EXPECT_TRUE(toJson(ServerList{}).is_null());
}

// Whole values print without a decimal point, and fractions print in their shortest form: 33.5,
// not 33.500000.
TEST(OperationTable, NumbersKeepTheirJsonForm) {
    EXPECT_EQ(jsonNumber(-1).dump(), "-1");
    EXPECT_EQ(jsonNumber(30).dump(), "30");
    EXPECT_EQ(jsonNumber(33.5).dump(), "33.5");
    EXPECT_EQ(jsonNumber(0.1).dump(), "0.1");
}

// The first GetAppInfo selects a mode by probing the only back end once; serverCount reflects the
// cache at call time.
TEST(AppInfo, ReportsHostRightsModeAndCount) {
    auto backend = std::make_shared<FakeBackend>("nftables", true);
    App app({}, fakePlatform({backend}));
    const CallOutcome before = callOperation(app, "GetAppInfo", args("[]"));
    ASSERT_EQ(before.kind, CallOutcome::Kind::Success);
    EXPECT_EQ(before.value.dump(),
              R"({"firewallMode":"nftables","hostname":"testhost","isAdmin":false,"serverCount":0})");
    EXPECT_EQ(backend->probes, 1);  // selected because the mode still read "None"

    // Three default servers; only the count is read back.
    app.serverCache().set(ServerList(3));
    const CallOutcome after = callOperation(app, "GetAppInfo", args("[]"));
    EXPECT_EQ(after.value["serverCount"], 3);
    EXPECT_EQ(backend->probes, 1);  // a selected mode is not tested again
    EXPECT_EQ(callOperation(app, "CheckAdmin", args("[]")).value, false);
}

// With no usable back end, startup and each of the two calls probe again: 1 + 1 + 1 = 3 probes,
// and the mode reads "None" each time.
TEST(AppInfo, SelectsAgainWhileNoBackEndWorks) {
    auto broken = std::make_shared<FakeBackend>("nftables", false);
    App app({}, fakePlatform({broken}));
    app.startup(nullptr);
    EXPECT_EQ(callOperation(app, "GetAppInfo", args("[]")).value["firewallMode"], "None");
    EXPECT_EQ(callOperation(app, "GetFirewallMode", args("[]")).value, "None");
    EXPECT_EQ(broken->probes, 3);
}

// Selection stops at the first back end whose probe succeeds, so the third back end is never
// probed.
TEST(AppInfo, TheFirstUsableBackEndInOrderIsChosen) {
    auto first = std::make_shared<FakeBackend>("Windows API", false);
    auto second = std::make_shared<FakeBackend>("netsh", true);
    auto third = std::make_shared<FakeBackend>("other", true);
    App app({}, fakePlatform({first, second, third}));
    app.startup(nullptr);
    EXPECT_EQ(callOperation(app, "GetFirewallMode", args("[]")).value, "netsh");
    EXPECT_EQ(third->probes, 0);
}

// The two lock operations' JSON, and their answers when the firewall holds no lock or
// cannot be read.
TEST(LockOperations, StatusAndVerificationTravelAsTheirObjects) {
    auto backend = std::make_shared<FakeBackend>("nftables", true);
    App app({}, fakePlatform({backend}));
    ServerInfo fra, sto, added;
    fra.Code = "fra", fra.IPs = {"198.18.1.1"};
    sto.Code = "sto", sto.IPs = {"198.18.2.1", "198.18.2.2"};
    added.Code = "new", added.IPs = {"198.18.3.1"};
    // The cache holds revision 7, and the lock written later records revision 6, so the two
    // revisions can be told apart in the status.
    app.serverCache().set({fra, sto, added}, 7);

    // With no lock, known is true and the lock fields are null; newCodes is an empty array, not
    // null.
    EXPECT_EQ(callOperation(app, "GetLockStatus", args("[]")).value.dump(),
              R"({"locked":false,"known":true,"blockedAddresses":0,"keptCodes":null,"revision":null,"missing":0,"extra":0,)"
              R"("newCodes":[]})");
    const CallOutcome unlocked = callOperation(app, "VerifyLock", args("[]"));
    EXPECT_EQ(unlocked.kind, CallOutcome::Kind::Failure);
    EXPECT_EQ(unlocked.text, "当前没有生效的锁定规则");

    // One blocked address (sto's first relay) under a record keeping fra: blockedAddresses 1, and
    // the status lists "new" among newCodes.
    backend->rules = RulesInForce{true, true, {{198, 18, 2, 1}}, LockRecord{{"fra"}, 6}};
    EXPECT_EQ(callOperation(app, "GetLockStatus", args("[]")).value.dump(),
              R"({"locked":true,"known":true,"blockedAddresses":1,"keptCodes":["fra"],"revision":6,"missing":1,"extra":0,)"
              R"("newCodes":["new"]})");

    // A failed read makes the status unknown, and VerifyLock prefixes the back end's message with
    // "读取锁定规则失败: ".
    backend->rules = Error{"读取nftables规则失败: 无权限"};
    const auto unread = callOperation(app, "GetLockStatus", args("[]")).value;
    EXPECT_EQ(unread["locked"], false);
    EXPECT_EQ(unread["known"], false) << "an unread firewall passed for an unlocked one";
    const CallOutcome unreadable = callOperation(app, "VerifyLock", args("[]"));
    EXPECT_EQ(unreadable.kind, CallOutcome::Kind::Failure);
    EXPECT_EQ(unreadable.text, "读取锁定规则失败: 读取nftables规则失败: 无权限");
}

// The watch covers every relay once; counts come back per server, summed over its
// relays, in catalogue order, servers without any count left out.
TEST(TrafficOperations, CountsTravelPerServer) {
    auto backend = std::make_shared<FakeBackend>("nftables", true);
    App app({}, fakePlatform({backend}));
    ServerInfo fra, sto, ams, odd;
    fra.Code = "fra", fra.IPs = {"198.18.1.2", "198.18.1.1"};
    sto.Code = "sto", sto.IPs = {"198.18.2.1", "198.18.1.1"};  // shares a relay with fra
    ams.Code = "ams", ams.IPs = {"198.18.3.1"};
    odd.Code = "odd", odd.IPs = {"not an address"};
    app.serverCache().set({fra, sto, ams, odd}, 7);

    ASSERT_EQ(callOperation(app, "StartTrafficWatch", args("[]")).kind, CallOutcome::Kind::Success);
    EXPECT_EQ(backend->watched, (std::vector<Ipv4Address>{{198, 18, 1, 1}, {198, 18, 1, 2}, {198, 18, 2, 1}, {198, 18, 3, 1}}));

    EXPECT_EQ(callOperation(app, "GetRelayTraffic", args("[]")).value.dump(), "[]");
    backend->traffic = std::vector<AddressTraffic>{
        {{198, 18, 1, 1}, 10, 1000, 0}, {{198, 18, 1, 2}, 5, 500, 0}, {{198, 18, 2, 1}, 0, 0, 3},
        {{198, 18, 3, 1}, 0, 0, 0},      {{198, 18, 9, 9}, 7, 70, 0}};
    EXPECT_EQ(callOperation(app, "GetRelayTraffic", args("[]")).value.dump(),
              R"([{"code":"fra","packets":15,"bytes":1500,"dropped":0},)"
              R"({"code":"sto","packets":10,"bytes":1000,"dropped":3}])");

    // Where drops cannot be counted they stay unknown, never 0.
    backend->traffic = std::vector<AddressTraffic>{{{198, 18, 3, 1}, 4, 400, std::nullopt}};
    EXPECT_EQ(callOperation(app, "GetRelayTraffic", args("[]")).value.dump(),
              R"([{"code":"ams","packets":4,"bytes":400,"dropped":null}])");

    // A read error reaches the page with its message unchanged.
    backend->traffic = Error{"实时流量未开启"};
    const CallOutcome off = callOperation(app, "GetRelayTraffic", args("[]"));
    EXPECT_EQ(off.kind, CallOutcome::Kind::Failure);
    EXPECT_EQ(off.text, "实时流量未开启");
}

TEST(TrafficOperations, ABackEndWithoutAWatchSaysSo) {
    // With no back ends, starting the watch fails with the message that no firewall mode is
    // usable.
    App app({}, fakePlatform());
    ServerInfo fra;
    fra.Code = "fra", fra.IPs = {"198.18.1.1"};
    app.serverCache().set({fra}, 7);
    EXPECT_EQ(callOperation(app, "StartTrafficWatch", args("[]")).text, "无法使用任何防火墙操作模式");
}

}  // namespace
}  // namespace talverin
