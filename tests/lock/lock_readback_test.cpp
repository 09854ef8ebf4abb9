// Reading the lock back from the kernel: the rules and the record a lock leaves, tables
// written by hand, and a table that changes while it is read.
#include <gtest/gtest.h>

#include "core/app.h"
#include "core/lock_record_text.h"
#include "lock/lock_fixture.h"
#include "platform/linux/nft_ruleset.h"
#include "platform/linux/nftables_backend.h"

namespace talverin::test {
namespace {

using nlohmann::json;

// Keeps the order readRules returns, so comparing against a fixed vector checks that order as well
// as the members.
std::vector<std::string> texts(const std::vector<Ipv4Address>& addresses) {
    std::vector<std::string> printed;
    for (const auto& address : addresses) printed.push_back(formatIpv4(address));
    return printed;
}

// The table's comment as `nft list` prints it; nullopt without one.
std::optional<std::string> tableComment() {
    // A failed listing (for instance when no table exists) and a table head without a comment both
    // yield nullopt.
    auto text = linux_platform::listNft(linux_platform::nftListTableCommand(), linux_platform::NftOutput::TextWithHandles);
    if (!text) return std::nullopt;
    const auto head = linux_platform::readNftTableHead(text.value());
    return head ? head->comment : std::nullopt;
}

// Both members are built at construction, before SetUp runs its namespace check. Tests change the
// firewall through app_ and read the kernel table back through the separate backend_.
class LockReadBack : public LockTest {
protected:
    // A failed read adds a non-fatal failure and returns a default RulesInForce, so the test goes
    // on comparing against empty values rather than stopping.
    RulesInForce read() {
        auto rules = backend_->readRules();
        if (!rules) ADD_FAILURE() << rules.error().message;
        return rules ? rules.value() : RulesInForce{};
    }

    App app_{{}, makePlatform()};
    std::shared_ptr<FirewallBackend> backend_ = linux_platform::makeNftablesBackend();
};

TEST_F(LockReadBack, ALockReadsBackWithItsCodesAndRevisionAndAClearLeavesNothing) {
    EXPECT_EQ(read().udpRule, false);
    app_.serverCache().set(sampleServers(), 1793736599);
    ASSERT_TRUE(app_.LockServers({"fra", "waw"}).ok());

    const RulesInForce rules = read();
    EXPECT_TRUE(rules.udpRule);
    EXPECT_TRUE(rules.icmpRule);
    EXPECT_EQ(texts(rules.blocked), (std::vector<std::string>{"198.18.2.1", "198.18.3.1", "198.18.9.9"}));
    EXPECT_EQ(rules.record, (LockRecord{{"fra", "waw"}, 1793736599}));
    // The comment is where the record lives: the revision after r= and the kept codes after k=,
    // comma-separated.
    EXPECT_EQ(tableComment(), "talverin/1 r=1793736599 k=fra,waw");

    const LockStatus status = app_.GetLockStatus();
    EXPECT_TRUE(status.locked);
    EXPECT_EQ(status.blockedAddresses, 3);
    EXPECT_EQ(status.keptCodes, (std::vector<std::string>{"fra", "waw"}));
    EXPECT_EQ(status.revision, 1793736599);
    // Straight after a lock nothing has drifted: no missing or extra address and no code unknown
    // to the lock.
    EXPECT_EQ(status.missing + status.extra + static_cast<std::int64_t>(status.newCodes.size()), 0);

    // Added by hand, the rules carry no record.
    ASSERT_TRUE(app_.AddFirewallRules({"198.18.1.1"}).ok());
    // Rules added by address replace the lock, and the record goes with the old table's comment.
    EXPECT_FALSE(read().record);
    EXPECT_EQ(tableComment(), std::nullopt);

    ASSERT_TRUE(app_.ClearLock().ok());
    const RulesInForce cleared = read();
    EXPECT_FALSE(cleared.udpRule || cleared.icmpRule || cleared.record);
    EXPECT_TRUE(cleared.blocked.empty());
    EXPECT_FALSE(app_.GetLockStatus().locked);
}

// Codes are catalogue text: whatever they hold, the ruleset text stays whole and the
// codes come back as they went in.
TEST_F(LockReadBack, HostileCodesComeBackUnchanged) {
    // The codes carry quotes, a backslash, closing braces with newlines, the words nft prints
    // itself, non-ASCII text and a percent escape. Any of these would break ruleset text that was
    // not quoted whole.
    const std::vector<std::vector<std::string>> cases = {
        {"\" ; flush ruleset ; \""},
        {"a\\", "b\"c", "}\n}\ntable inet x {"},
        {"comment \"x\"", "# handle 1", "北京", "%41"},
    };
    for (const auto& kept : cases) {
        // Each call replaces the previous lock. lockState then confirms the table still reads as a
        // complete lock of the one address.
        ASSERT_TRUE(backend_->addRules({Ipv4Address{198, 18, 1, 1}}, LockRecord{kept, 5}).ok());
        EXPECT_EQ(read().record, (LockRecord{kept, 5})) << testing::PrintToString(kept);
        EXPECT_EQ(lockState(), lockOf({"198.18.1.1"}));
    }
}

// nftables keeps 128 bytes of a comment. Codes that do not fit are not kept at all:
// the lock stands, and reads back without a record.
TEST_F(LockReadBack, CodesBeyondTheCommentsRoomAreLeftOut) {
    // Forty codes, code0 to code39, are far past the 128 bytes of a comment. The record is dropped
    // whole while its revision stays, as the expected comment shows.
    std::vector<std::string> kept;
    for (int i = 0; i < 40; ++i) kept.push_back("code" + std::to_string(i));
    ASSERT_TRUE(backend_->addRules({Ipv4Address{198, 18, 1, 1}}, LockRecord{kept, 1793736599}).ok());
    const RulesInForce rules = read();
    EXPECT_TRUE(rules.udpRule && rules.icmpRule);
    EXPECT_FALSE(rules.record);
    EXPECT_EQ(tableComment(), "talverin/1 r=1793736599");
}

// A table written by hand: read from what its rules do, whatever its comment says.
TEST_F(LockReadBack, TablesWrittenByHand) {
    // This is the text `nft list` prints. Each case builds table inet talverin from these pieces
    // after flushing the ruleset.
    const std::string chainHead = "\tchain output {\n\t\ttype filter hook output priority filter; policy accept;\n";
    const std::string ourRules =
        "\t\tip daddr @blocked udp dport 27015-27204 drop comment \"talverinudp\"\n"
        "\t\tip daddr @blocked ip protocol icmp drop comment \"talverinicmp\"\n\t}\n";
    const std::string plainSet = "\tset blocked {\n\t\ttype ipv4_addr\n\t\telements = { 198.18.1.1, 198.18.1.2 }\n\t}\n";
    const struct {
        const char* name;
        std::string table;  // the body of table inet talverin
        bool udp, icmp;
        std::vector<std::string> blocked;
        bool record;
    } cases[] = {
        {"no comment", plainSet + chainHead + ourRules, true, true, {"198.18.1.1", "198.18.1.2"}, false},
        {"a comment of its own", "\tcomment \"locked by hand\"\n" + plainSet + chainHead + ourRules, true, true,
         {"198.18.1.1", "198.18.1.2"}, false},
        {"a record written by hand", "\tcomment \"talverin/1 k=fra\"\n" + plainSet + chainHead + ourRules, true, true,
         {"198.18.1.1", "198.18.1.2"}, true},
        {"prefixes, ranges and element comments",
         "\tset blocked {\n\t\ttype ipv4_addr\n\t\tflags interval\n\t\telements = { 198.18.4.0/30, "
         "198.18.5.7-198.18.5.8, 198.18.6.1 comment \"x\" }\n\t}\n" + chainHead + ourRules,
         true, true,
         {"198.18.4.0", "198.18.4.1", "198.18.4.2", "198.18.4.3", "198.18.5.7", "198.18.5.8", "198.18.6.1"}, false},
        {"addresses in the rules themselves",
         chainHead + "\t\tip daddr { 198.18.1.1, 198.18.1.3 } udp dport 27015 drop comment \"talverinudp\"\n"
                     "\t\tip daddr 198.18.1.3 drop comment \"talverinicmp\"\n\t}\n",
         true, true, {"198.18.1.3"}, false},
        {"only the UDP rule", plainSet + chainHead + "\t\tip daddr @blocked drop comment \"talverinudp\"\n\t}\n", true,
         false, {"198.18.1.1", "198.18.1.2"}, false},
        {"rules that accept", plainSet + chainHead +
                                  "\t\tip daddr @blocked accept comment \"talverinudp\"\n"
                                  "\t\tip daddr @blocked accept comment \"talverinicmp\"\n\t}\n",
         false, false, {}, false},
        {"rules outside the output hook",
         plainSet + "\tchain input {\n\t\ttype filter hook input priority filter; policy accept;\n" + ourRules, false,
         false, {}, false},
    };
    for (const auto& c : cases) {
        // Flushing the namespace's whole ruleset leaves only this case's table, so nothing from
        // the previous case is read.
        runNft("flush ruleset\ntable inet talverin {\n" + c.table + "}\n");
        const RulesInForce rules = read();
        EXPECT_EQ(rules.udpRule, c.udp) << c.name;
        EXPECT_EQ(rules.icmpRule, c.icmp) << c.name;
        EXPECT_EQ(texts(rules.blocked), c.blocked) << c.name;
        EXPECT_EQ(rules.record.has_value(), c.record) << c.name;
    }
}

TEST_F(LockReadBack, RulesOverTooManyAddressesAreNotReadOut) {
    runNft("table inet talverin {\n\tset blocked {\n\t\ttype ipv4_addr\n\t\tflags interval\n"
           "\t\telements = { 198.0.0.0/8 }\n\t}\n"
           "\tchain output {\n\t\ttype filter hook output priority filter; policy accept;\n"
           "\t\tip daddr @blocked drop comment \"talverinudp\"\n\t}\n}\n");
    const auto rules = backend_->readRules();
    ASSERT_FALSE(rules.ok());
    EXPECT_EQ(rules.error().message, "防火墙规则阻止的地址超过 65536 个，无法逐一读出");
    // GetLockStatus does not return an error. It reports the unreadable rules as not locked and
    // not known.
    const LockStatus status = app_.GetLockStatus();
    EXPECT_FALSE(status.locked) << "the status never fails";
    EXPECT_FALSE(status.known) << "rules that could not be read out passed for no lock";
}

// An address taken out of the set behind the program's back is no longer blocked, and
// the status counts it missing.
TEST_F(LockReadBack, AnAddressDeletedBehindTheProgramsBackIsMissing) {
    app_.serverCache().set(sampleServers(), 3);
    ASSERT_TRUE(app_.LockServers({"fra"}).ok());
    runNft("delete element inet talverin blocked { 198.18.3.1 }");
    EXPECT_EQ(texts(read().blocked), (std::vector<std::string>{"198.18.2.1", "198.18.9.9"}));
    const LockStatus status = app_.GetLockStatus();
    EXPECT_EQ(status.missing, 1);
    EXPECT_EQ(status.blockedAddresses, 2);
}

// The two listings of one read see the same table, or it is read again.
TEST(NftablesReadBack, ATableReplacedBetweenTheListingsIsReadAgain) {
    // The table list shows handle 7. The table listing agrees, but the text listing shows handle
    // 8, so the read starts over. The second pass sees handle 8 throughout and keeps its record:
    // code "new" with no revision.
    const std::string tables = R"({"nftables":[{"table":{"family":"inet","name":"talverin","handle":7}}]})";
    const auto table = [](int handle) {
        return R"({"nftables":[{"table":{"family":"inet","name":"talverin","handle":)" + std::to_string(handle) + "}}]}";
    };
    const auto text = [](int handle, const std::string& comment) {
        return "table inet talverin { # handle " + std::to_string(handle) + "\n\tcomment \"" + comment + "\"\n}\n";
    };
    std::vector<std::string> answers = {tables, table(7), text(8, "talverin/1 k=old"),
                                        tables, table(8), text(8, "talverin/1 k=new")};
    std::size_t next = 0;
    const auto backend = linux_platform::makeNftablesBackend(
        [](const std::string&) -> Status { return {}; },
        [&](const std::string&, linux_platform::NftOutput) -> Result<std::string> { return answers.at(next++); });
    const auto rules = backend->readRules();
    ASSERT_TRUE(rules.ok()) << rules.error().message;
    EXPECT_EQ(rules.value().record, (LockRecord{{"new"}, std::nullopt}));
    // All six answers were used, which means exactly one retry.
    EXPECT_EQ(next, answers.size());

    // Gone after the first listing: no lock.
    answers = {tables, "", R"({"nftables":[]})"};
    next = 0;
    const auto gone = linux_platform::makeNftablesBackend(
        [](const std::string&) -> Status { return {}; },
        [&](const std::string&, linux_platform::NftOutput) -> Result<std::string> {
            const std::string answer = answers.at(next++);
            if (answer.empty()) return Error{"Error: No such file or directory"};
            return answer;
        });
    const auto none = gone->readRules();
    ASSERT_TRUE(none.ok());
    EXPECT_FALSE(none.value().udpRule || none.value().record);
}

// The JSON listing read strictly enough: what another nftables version could print in
// another shape is an error of the read, never an exception out of it.
TEST(NftablesReadBack, ListingsOfAnotherShapeAreErrors) {
    // Wrong types appear at each level of the listing: the top value, a table's family, a rule's
    // expr, a match, a payload and a prefix. A reference to a set that does not exist is also
    // included.
    const std::string table = R"({"table": {"family": "inet", "name": "talverin", "handle": 3}})";
    const std::string chain =
        R"({"chain": {"family": "inet", "table": "talverin", "name": "output", "hook": "output"}})";
    const auto rule = [](const std::string& expr) {
        return R"({"rule": {"family": "inet", "table": "talverin", "chain": "output", "comment": "talverinudp", "expr": )" +
               expr + "}}";
    };
    const auto listing = [&](const std::string& entries) { return R"({"nftables": [)" + entries + "]}"; };
    const std::string drop = R"({"drop": null})";
    for (const std::string& text : {
             std::string("not json"),
             std::string(R"({"nftables": 5})"),
             listing(R"({"table": {"family": 5, "name": "talverin"}})"),
             listing(table + "," + chain + "," + rule("5")),
             listing(table + "," + chain + "," + rule(R"([{"match": 5}, )" + drop + "]")),
             listing(table + "," + chain + "," +
                     rule(R"([{"match": {"op": "==", "left": {"payload": 7}, "right": "1.2.3.4"}}, )" + drop + "]")),
             listing(table + "," + chain + "," +
                     rule(R"([{"match": {"op": "==", "left": {"payload": {"protocol": "ip", "field": "daddr"}},)"
                          R"( "right": {"prefix": 3}}}, )" + drop + "]")),
             listing(table + "," + chain + "," +
                     rule(R"([{"match": {"op": "==", "left": {"payload": {"protocol": "ip", "field": "daddr"}},)"
                          R"( "right": "@missing"}}, )" + drop + "]")),
         }) {
        const auto read = linux_platform::readNftTableListing(text);
        // Either outcome is allowed, an error or a read with no UDP rule. What must never happen
        // is an exception or a rule taken as in force.
        const bool inForce = read.ok() && read.value().rules.udpRule;
        EXPECT_FALSE(inForce) << text;
        if (!read.ok()) {
            EXPECT_TRUE(read.error().message.starts_with("无法读取nftables规则")) << read.error().message;
        }
    }
    // A table entry that is an array does not count as a listed table. value() relies on the call
    // succeeding.
    EXPECT_FALSE(linux_platform::nftTableListed(R"({"nftables": [{"table": []}]})").value());
}

}  // namespace
}  // namespace talverin::test
