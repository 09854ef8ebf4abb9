// The lock read back on Windows: the rules' remote addresses as Windows lists them (COM
// objects and netsh) and the record in the registry beside the rules.
#include <gtest/gtest.h>

#include <map>

#include "core/lock_record_text.h"
#include "fake_com.h"
#include "platform/windows/com_error.h"
#include "platform/windows/com_firewall.h"
#include "platform/windows/hidden_command.h"
#include "platform/windows/lock_record_store.h"
#include "platform/windows/netsh_firewall.h"
#include "platform/windows/netsh_listing.h"
#include "platform/windows/recorded_firewall.h"
#include "platform/windows/remote_addresses.h"
#include "test_addresses.h"

namespace talverin::windows::test {
namespace {

// The expected texts show the lists sorted and comma-joined, which is the form this comparison
// relies on.
std::string printed(const std::vector<Ipv4Address>& list) { return formatAddressList(list); }

TEST(RemoteAddresses, AsWindowsListsThem) {
    // Each case pairs a RemoteAddresses text with the list expected after reading. Masks, prefix
    // lengths and ranges expand to every address they cover; a /30 covers the four addresses from
    // the multiple of four at or below the one given. Duplicates from overlapping forms collapse,
    // and spaces and tabs around entries are ignored.
    const struct {
        const char* text;
        const char* addresses;
    } cases[] = {
        {"1.2.3.4", "1.2.3.4"},
        {"1.2.3.4/255.255.255.255,5.6.7.8/255.255.255.255", "1.2.3.4,5.6.7.8"},
        {"5.6.7.8/32, 1.2.3.4/32", "1.2.3.4,5.6.7.8"},
        {" 1.2.3.4 ,\t5.6.7.8 ", "1.2.3.4,5.6.7.8"},
        {"1.2.3.4-1.2.3.6", "1.2.3.4,1.2.3.5,1.2.3.6"},
        {"10.0.0.0/255.255.255.252", "10.0.0.0,10.0.0.1,10.0.0.2,10.0.0.3"},
        {"10.0.0.5/30", "10.0.0.4,10.0.0.5,10.0.0.6,10.0.0.7"},
        {"1.2.3.4-1.2.3.5,1.2.3.5/32,1.2.3.4", "1.2.3.4,1.2.3.5"},
        // IPv6 entries block no relay of the catalogue.
        {"fe80::1-fe80::9,1.2.3.4/255.255.255.255,2001:db8::/32", "1.2.3.4"},
    };
    for (const auto& c : cases) {
        const auto read = readRemoteAddresses(c.text);
        ASSERT_TRUE(read.ok()) << c.text << ": " << read.error().message;
        EXPECT_EQ(printed(read.value()), c.addresses) << c.text;
    }
}

TEST(RemoteAddresses, WhatIsNoListOfAddressesIsAnError) {
    // Rejected texts include keywords, an empty text, a trailing comma, a non-contiguous mask,
    // prefixes over 32 or negative, reversed ranges, short addresses and zero-padded octets. All
    // fail with the same message prefix.
    for (const char* text : {"*", "Any", "任何", "LocalSubnet", "DNS,1.2.3.4", "", "1.2.3.4,", "1.2.3.4/255.0.255.0",
                             "1.2.3.4/33", "1.2.3.9-1.2.3.4", "1.2.3", "01.2.3.4", "1.2.3.4/-1"}) {
        const auto read = readRemoteAddresses(text);
        ASSERT_FALSE(read.ok()) << text;
        EXPECT_TRUE(read.error().message.starts_with("无法识别的远程地址")) << read.error().message;
    }
    // A /0 prefix is well formed but expands past the limit, so it gets its own message instead of
    // the unrecognised-text one.
    const auto everything = readRemoteAddresses("0.0.0.0/0");
    ASSERT_FALSE(everything.ok());
    EXPECT_EQ(everything.error().message, "防火墙规则阻止的地址超过 65536 个，无法逐一读出");
}

// What netsh prints: English and Simplified Chinese, and labels of a language this
// reader does not know, found by their place.
TEST(NetshListing, ReadsEachRuleOfTheListing) {
    // Two rules share one name. The second is disabled, inbound and allowing with an "Any" remote,
    // and it carries unlabelled ICMP type lines; the reading must still give two rules with the
    // right fields.
    const std::string english =
        "\r\nRule Name:                            talverinudp\r\n"
        "----------------------------------------------------------------------\r\n"
        "Enabled:                              Yes\r\nDirection:                            Out\r\n"
        "Profiles:                             Domain,Private,Public\r\nGrouping:                             \r\n"
        "LocalIP:                              Any\r\nRemoteIP:                             1.2.3.4/32,5.6.7.8/32\r\n"
        "Protocol:                             UDP\r\nLocalPort:                            Any\r\n"
        "RemotePort:                           27015-27204\r\nEdge traversal:                       No\r\n"
        "Action:                               Block\r\n\r\n"
        "Rule Name:                            talverinudp\r\n"
        "----------------------------------------------------------------------\r\n"
        "Enabled:                              No\r\nDirection:                            In\r\n"
        "Profiles:                             Public\r\nGrouping:                             \r\n"
        "LocalIP:                              Any\r\nRemoteIP:                             Any\r\n"
        "Protocol:                             ICMPv4\r\n                                      Type    Code\r\n"
        "                                      Any     Any   \r\nEdge traversal:                       No\r\n"
        "Action:                               Allow\r\nOk.\r\n\r\n";
    const std::string chinese =
        "\r\n规则名称:                             talverinicmp\r\n"
        "----------------------------------------------------------------------\r\n"
        "已启用:                               是\r\n方向:                                 出\r\n"
        "配置文件:                             域,专用,公用\r\n分组:                                 \r\n"
        "本地 IP:                              任何\r\n远程 IP:                              9.9.9.9/32\r\n"
        "协议:                                 ICMPv4\r\n边缘遍历:                             否\r\n"
        "操作:                                 阻止\r\n确定。\r\n";
    // This listing uses LF line ends only and a shorter dashed line than the CRLF listings above.
    const std::string unknownLabels =
        "Regelname: talverinudp\n----------------------------------\n"
        "Aktiviert: Yes\nRichtung: Out\nProfile: Public\nGruppierung:\nLokale IP: Any\n"
        "Remote-IP: 7.7.7.7/32\nProtokoll: UDP\nAktion: Block\n";

    const auto en = readNetshRules(english);
    ASSERT_EQ(en.size(), 2u);
    EXPECT_EQ(en[0].name, "talverinudp");
    EXPECT_TRUE(en[0].enabled && en[0].outbound && en[0].blocks);
    EXPECT_EQ(en[0].remoteAddresses, "1.2.3.4/32,5.6.7.8/32");
    EXPECT_FALSE(en[1].enabled || en[1].outbound || en[1].blocks);
    EXPECT_EQ(en[1].remoteAddresses, "Any");

    const auto zh = readNetshRules(chinese);
    ASSERT_EQ(zh.size(), 1u);
    EXPECT_EQ(zh[0].name, "talverinicmp");
    EXPECT_TRUE(zh[0].enabled && zh[0].outbound && zh[0].blocks);
    EXPECT_EQ(zh[0].remoteAddresses, "9.9.9.9/32");

    const auto other = readNetshRules(unknownLabels);
    ASSERT_EQ(other.size(), 1u);
    EXPECT_TRUE(other[0].enabled && other[0].outbound && other[0].blocks);
    EXPECT_EQ(other[0].remoteAddresses, "7.7.7.7/32");

    // netsh's no-match text gives an empty list, not an error.
    EXPECT_TRUE(readNetshRules("No rules match the specified criteria.\r\n").empty());
}

// A runner whose output each test writes: command prefix -> (exit code, listing).
class ListingRunner final : public CommandRunner {
public:
    Status run(const std::string& command) override {
        commands.push_back(command);
        return {};
    }
    Result<CommandOutput> capture(const std::string& command) override {
        commands.push_back(command);
        // With `failing` set, every capture fails as if cmd.exe could not start; readRules passes
        // this on with its own prefix.
        if (failing) return Error{"无法启动 cmd.exe: 拒绝访问。"};
        // The first prefix in map order that the command starts with wins.
        for (const auto& [prefix, output] : outputs) {
            if (command.starts_with(prefix)) return output;
        }
        // An unmatched command gets exit code 1 and the no-match text, which is how netsh answers
        // for a rule that does not exist.
        return CommandOutput{1, "No rules match the specified criteria.\r\n"};
    }
    std::vector<std::string> commands;
    std::map<std::string, CommandOutput> outputs;
    bool failing = false;
};

// A listing of one rule that is enabled and outbound, with the given remote addresses and action.
std::string netshRule(const std::string& name, const std::string& remote, const char* action = "Block") {
    return "\r\nRule Name:                            " + name +
           "\r\n----------------------------------------------------------------------\r\n"
           "Enabled:                              Yes\r\nDirection:                            Out\r\n"
           "Profiles:                             Domain,Private,Public\r\nGrouping:                             \r\n"
           "LocalIP:                              Any\r\nRemoteIP:                             " + remote +
           "\r\nProtocol:                             UDP\r\nEdge traversal:                       No\r\n"
           "Action:                               " + action + "\r\nOk.\r\n\r\n";
}

constexpr const char* kShowUdp = "netsh advfirewall firewall show rule name=talverinudp";
constexpr const char* kShowIcmp = "netsh advfirewall firewall show rule name=talverinicmp";

TEST(NetshReadBack, BothRulesByNameWithTheAddressesTheyShare) {
    auto runner = std::make_shared<ListingRunner>();
    NetshFirewall firewall(runner);
    // No outputs are set, so both show commands get the no-match answer and neither rule exists.
    // The UDP rule is asked for before the ICMP one.
    const auto none = firewall.readRules();
    ASSERT_TRUE(none.ok());
    EXPECT_FALSE(none.value().udpRule || none.value().icmpRule);
    EXPECT_EQ(runner->commands, (std::vector<std::string>{kShowUdp, kShowIcmp}));

    runner->outputs[kShowUdp] = {0, netshRule("talverinudp", "1.2.3.4/32,1.2.3.5-1.2.3.6")};
    runner->outputs[kShowIcmp] = {0, netshRule("talverinicmp", "1.2.3.5/32,1.2.3.6/32,1.2.3.7/32")};
    const auto both = firewall.readRules();
    ASSERT_TRUE(both.ok()) << both.error().message;
    EXPECT_TRUE(both.value().udpRule && both.value().icmpRule);
    // When both rules are in force, only addresses in both count as blocked: the UDP rule's single
    // address plus its two-address range, intersected with the ICMP rule's three addresses, leaves
    // two.
    EXPECT_EQ(printed(both.value().blocked), "1.2.3.5,1.2.3.6");

    runner->outputs[kShowIcmp] = {0, netshRule("talverinicmp", "1.2.3.5/32", "Allow")};
    const auto udpOnly = firewall.readRules();
    ASSERT_TRUE(udpOnly.ok());
    EXPECT_TRUE(udpOnly.value().udpRule);
    EXPECT_FALSE(udpOnly.value().icmpRule);
    // An allowing ICMP rule is not in force, so the blocked set is the UDP rule's alone, with its
    // range expanded.
    EXPECT_EQ(printed(udpOnly.value().blocked), "1.2.3.4,1.2.3.5,1.2.3.6");

    runner->failing = true;
    const auto failed = firewall.readRules();
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message, "读取防火墙规则失败: 无法启动 cmd.exe: 拒绝访问。");
}

class ComReadBack : public ::testing::Test {
protected:
    // Every ComReadBack test must end with no fake faults, no object still referenced, and each
    // CoInitializeEx balanced by a CoUninitialize.
    void TearDown() override {
        EXPECT_EQ(log.faults, std::vector<std::string>{});
        EXPECT_EQ(log.leaks(), std::vector<std::string>{}) << "objects still referenced";
        EXPECT_EQ(std::count(log.calls.begin(), log.calls.end(), "CoUninitialize"),
                  std::count(log.calls.begin(), log.calls.end(), "CoInitializeEx"));
    }
    ComLog log;
    // Declared after `log`, so the log already exists when the runtime takes a reference to it.
    ComFirewall firewall{std::make_shared<FakeComRuntime>(log)};
};

// Each rule by its name, its remote addresses as Windows normalised them.
TEST_F(ComReadBack, ReadsBothRulesByName) {
    // Single addresses carry a full mask, as Windows normalises them. The space after the comma in
    // the second list is tolerated.
    log.listed["talverinudp"] = {true, 0, 2, L"1.2.3.4/255.255.255.255,1.2.3.5-1.2.3.6"};
    log.listed["talverinicmp"] = {true, 0, 2, L"1.2.3.4/255.255.255.255, 1.2.3.5/255.255.255.255"};
    const auto rules = firewall.readRules();
    ASSERT_TRUE(rules.ok()) << rules.error().message;
    EXPECT_TRUE(rules.value().udpRule && rules.value().icmpRule);
    EXPECT_EQ(printed(rules.value().blocked), "1.2.3.4,1.2.3.5");
    // Shows the firewall querying the policy for IDispatch and reaching Rules through the
    // companion object before asking for the UDP rule by name.
    const std::vector<std::string> opening{"CoInitializeEx", "create HNetCfg.FwPolicy2", "QI policy IDispatch",
                                           "policy#dispatch.Rules get", "rules.Item method BSTR:talverinudp"};
    EXPECT_TRUE(std::equal(opening.begin(), opening.end(), log.calls.begin())) << testing::PrintToString(log.calls);
    EXPECT_EQ(log.calls.back(), "CoUninitialize");
}

TEST_F(ComReadBack, RulesThatAreMissingDisabledAllowingOrInboundAreNotInForce) {
    const struct {
        const char* name;
        ComLog::ListedRule icmp;
    } cases[] = {
        {"disabled", {false, 0, 2, L"1.2.3.4"}},
        {"allowing", {true, 1, 2, L"1.2.3.4"}},
        {"inbound", {true, 0, 1, L"1.2.3.4"}},
    };
    // Only the UDP rule is listed, so Item for the ICMP name answers not found. This reads as a
    // missing rule, not as an error.
    log.listed["talverinudp"] = {true, 0, 2, L"1.2.3.4/255.255.255.255"};
    const auto udpOnly = firewall.readRules();
    ASSERT_TRUE(udpOnly.ok());
    EXPECT_TRUE(udpOnly.value().udpRule);
    EXPECT_FALSE(udpOnly.value().icmpRule) << "missing";
    for (const auto& c : cases) {
        log.listed["talverinicmp"] = c.icmp;
        const auto rules = firewall.readRules();
        ASSERT_TRUE(rules.ok()) << c.name;
        EXPECT_FALSE(rules.value().icmpRule) << c.name;
        // Whenever the ICMP rule is not in force, the blocked list comes from the UDP rule alone.
        EXPECT_EQ(printed(rules.value().blocked), "1.2.3.4") << c.name;
    }
}

TEST_F(ComReadBack, UnreadableStepsNameThemselves) {
    // "*" stands for any address and cannot be listed, so the reading fails and names the text.
    log.listed["talverinudp"] = {true, 0, 2, L"*"};
    const auto any = firewall.readRules();
    ASSERT_FALSE(any.ok());
    EXPECT_EQ(any.error().message, "无法识别的远程地址: *");

    // The failures accumulate from here on, so each later step must fail before the earlier ones
    // are reached. Here the property get fails before the "*" text is ever read.
    log.failures["item:talverinudp.RemoteAddresses"] = E_ACCESSDENIED;
    const auto denied = firewall.readRules();
    ASSERT_FALSE(denied.ok());
    EXPECT_EQ(denied.error().message, "读取RemoteAddresses失败: " + comErrorText(E_ACCESSDENIED));

    log.failures["create:HNetCfg.FwPolicy2"] = REGDB_E_CLASSNOTREG;
    const auto noPolicy = firewall.readRules();
    ASSERT_FALSE(noPolicy.ok());
    // Creating the policy fails first of all, so no object is made and the failures set above are
    // never reached.
    EXPECT_EQ(noPolicy.error().message, "创建FwPolicy2失败: " + comErrorText(REGDB_E_CLASSNOTREG));
}

// A store in memory that fails on demand.
class MemoryStore final : public LockRecordStore {
public:
    // Every write and remove is logged into the shared steps before its failure is decided, so a
    // refused step still shows in the order.
    Status write(const std::string& line) override {
        steps.push_back("write " + line);
        if (failWrite) return Error{"无法写入锁定记录: 拒绝访问。"};
        value = line;
        return {};
    }
    // Reading never fails and returns whatever was last written, or nothing.
    Result<std::optional<std::string>> read() override { return value; }
    Status remove() override {
        steps.push_back("remove");
        if (failRemove) return Error{"无法删除锁定记录: 拒绝访问。"};
        value.reset();
        return {};
    }
    std::optional<std::string> value;
    // Refers to the list owned by RecordedUnderTest, shared with MemoryRules so one list shows the
    // order across both.
    std::vector<std::string>& steps;
    bool failWrite = false, failRemove = false;
    explicit MemoryStore(std::vector<std::string>& log) : steps(log) {}
};

// Rules in memory, logging into the same list as the store.
class MemoryRules final : public FirewallBackend {
public:
    explicit MemoryRules(std::vector<std::string>& log) : steps(log) {}
    std::string_view mode() const override { return "Windows API"; }
    std::string_view addFailurePrefix() const override { return "创建UDP规则失败"; }
    bool probe() override { return true; }
    // Keeps the blocked list but ignores the record, leaving `record` empty; any record read back
    // must come from the store.
    Status addRules(const std::vector<Ipv4Address>& blocked, const std::optional<LockRecord>&) override {
        steps.push_back("rules " + formatAddressList(blocked));
        if (failAdd) return Error{"创建UDP规则失败: 拒绝访问。"};
        inForce = RulesInForce{true, true, blocked, std::nullopt};
        return {};
    }
    Status removeRules() override {
        steps.push_back("remove rules");
        inForce = RulesInForce{};
        return {};
    }
    Result<RulesInForce> readRules() override { return inForce; }
    std::vector<std::string>& steps;
    RulesInForce inForce;
    bool failAdd = false;
};

// Members are built in declaration order: `steps` first, because both fakes hold a reference to
// it, then the firewall over the two fakes.
struct RecordedUnderTest {
    std::vector<std::string> steps;
    std::shared_ptr<MemoryRules> rules = std::make_shared<MemoryRules>(steps);
    std::shared_ptr<MemoryStore> store = std::make_shared<MemoryStore>(steps);
    RecordedFirewall firewall{rules, store};
};

TEST(RecordedFirewall, TheRecordGoesWithTheRules) {
    RecordedUnderTest t;
    const LockRecord record{{"fra", "a,b"}, 1793736599};
    ASSERT_TRUE(t.firewall.addRules(addresses("1.2.3.4"), record).ok());
    // Adding removes the old record first, then adds the rules, and writes the encoded record only
    // after the rules succeed.
    EXPECT_EQ(t.steps, (std::vector<std::string>{"remove", "rules 1.2.3.4", "write " + encodeLockRecord(record)}));
    const auto read = t.firewall.readRules();
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read.value().record, record);

    // Added by hand: the old record goes, no new one comes.
    ASSERT_TRUE(t.firewall.addRules(addresses("5.6.7.8"), std::nullopt).ok());
    EXPECT_FALSE(t.store->value);
    EXPECT_FALSE(t.firewall.readRules().value().record);

    ASSERT_TRUE(t.firewall.addRules(addresses("1.2.3.4"), record).ok());
    t.steps.clear();
    ASSERT_TRUE(t.firewall.removeRules().ok());
    // Removing runs the other way: the rules first, then the record.
    EXPECT_EQ(t.steps, (std::vector<std::string>{"remove rules", "remove"}));
    EXPECT_FALSE(t.store->value);
}

TEST(RecordedFirewall, FailuresLeaveNoRecordThatDoesNotBelongToTheRules) {
    RecordedUnderTest t;
    const LockRecord record{{"fra"}, 1};
    ASSERT_TRUE(t.firewall.addRules(addresses("1.2.3.4"), record).ok());

    // The rules fail: the old record is gone with the old rules, and none is written.
    t.rules->failAdd = true;
    const Status failed = t.firewall.addRules(addresses("5.6.7.8"), LockRecord{{"sto"}, 2});
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message, "创建UDP规则失败: 拒绝访问。");
    // The old record was removed before the rules failed, so no record is left.
    EXPECT_FALSE(t.store->value);

    // The old record cannot go: nothing changes.
    t.rules->failAdd = false;
    ASSERT_TRUE(t.firewall.addRules(addresses("1.2.3.4"), record).ok());
    t.store->failRemove = true;
    t.steps.clear();
    const Status refused = t.firewall.addRules(addresses("5.6.7.8"), LockRecord{{"sto"}, 2});
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, "无法删除锁定记录: 拒绝访问。");
    // A record that cannot be removed stops the add before the rules are touched.
    EXPECT_EQ(t.steps, std::vector<std::string>{"remove"});

    // The new record cannot be written: the lock stands, and reads back without codes.
    t.store->failRemove = false;
    t.store->failWrite = true;
    // A failed write of the new record does not fail the add. The rules stand and read back
    // without a record.
    ASSERT_TRUE(t.firewall.addRules(addresses("5.6.7.8"), LockRecord{{"sto"}, 2}).ok());
    EXPECT_FALSE(t.firewall.readRules().value().record);

    // A record without rules beside it is not read.
    t.store->value = encodeLockRecord(record);
    t.rules->inForce = RulesInForce{};
    // A stored record whose rules are not in force is not returned.
    EXPECT_FALSE(t.firewall.readRules().value().record);
}

// The program's own registry value, in Wine's registry.
TEST(RegistryRecord, WrittenReadAndRemoved) {
    // Works on the real registry, as the test run provides it.
    RegistryLockRecordStore store;
    // Removing first clears any value left by an earlier run. The second remove shows that
    // removing a value that is absent succeeds.
    ASSERT_TRUE(store.remove().ok());
    ASSERT_TRUE(store.remove().ok()) << "a value that is not there is no error";
    auto none = store.read();
    ASSERT_TRUE(none.ok()) << none.error().message;
    EXPECT_FALSE(none.value());

    // Non-ASCII text and a 300-character entry must come back byte for byte.
    const std::string line = encodeLockRecord(LockRecord{{"fra", "北京", std::string(300, 'x')}, -3});
    ASSERT_TRUE(store.write(line).ok());
    auto read = store.read();
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read.value(), line);
    // A second write replaces the value instead of adding to it.
    ASSERT_TRUE(store.write("talverin/1 k=sto").ok());
    EXPECT_EQ(store.read().value(), "talverin/1 k=sto");

    ASSERT_TRUE(store.remove().ok());
    EXPECT_FALSE(store.read().value());
}

}  // namespace
}  // namespace talverin::windows::test
