// Judging the rules in force against the catalogue: which servers are kept, blocked or
// new, and what a lock has missed since it was written.
#include <gtest/gtest.h>

#include "core/lock_status.h"

namespace talverin {
namespace {

// Only Code and IPs are set; every other field keeps its default.
ServerInfo server(std::string code, std::vector<std::string> ips) {
    ServerInfo info;
    info.Code = std::move(code);
    info.IPs = std::move(ips);
    return info;
}

// "sto" and "ams" share 198.18.9.9; "waw" has no address.
ServerList catalogue() {
    // The order here is the order lockSides reports sides in, one per server.
    return {server("fra", {"198.18.1.1", "198.18.1.2"}), server("sto", {"198.18.2.1", "198.18.9.9"}),
            server("ams", {"198.18.3.1", "198.18.9.9"}), server("waw", {})};
}

// Every text is dereferenced unchecked, so it must be a valid address. The result is sorted before
// it becomes a blocked set.
std::vector<Ipv4Address> addresses(const std::vector<std::string>& texts) {
    std::vector<Ipv4Address> parsed;
    for (const auto& text : texts) parsed.push_back(*parseIpv4(text));
    std::sort(parsed.begin(), parsed.end());
    return parsed;
}

// The two true flags mark both rules present (the second is icmpRule, as the test below shows). A
// record is attached only when kept codes are given, always with revision 42, which the status
// checks expect.
RulesInForce lock(const std::vector<std::string>& blocked, std::optional<std::vector<std::string>> kept) {
    RulesInForce rules{true, true, addresses(blocked), std::nullopt};
    if (kept) rules.record = LockRecord{*kept, 42};
    return rules;
}

TEST(LockStatus, ComparesTheRulesWithTheCatalogue) {
    const ServerList moved = [] {
        ServerList servers = catalogue();
        servers[1].IPs.push_back("198.18.2.2");                      // a relay added to a blocked region
        servers.push_back(server("new", {"198.18.5.1"}));             // a region that appeared
        servers.push_back(server("bad", {"not an address"}));        // nothing of it can be blocked
        return servers;
    }();
    const struct {
        const char* name;
        RulesInForce rules;
        ServerList servers;
        std::int64_t missing, extra;
        std::vector<std::string> newCodes;
    } cases[] = {
        {"fresh lock keeping fra", lock({"198.18.2.1", "198.18.9.9", "198.18.3.1"}, {{"fra"}}), catalogue(), 0, 0, {}},
        // 198.18.9.9 is blocked for "ams" although "sto" is kept: rightly so.
        {"fresh lock keeping sto", lock({"198.18.1.1", "198.18.1.2", "198.18.3.1", "198.18.9.9"}, {{"sto"}}),
         catalogue(), 0, 0, {}},
        {"an address deleted behind the program's back", lock({"198.18.2.1", "198.18.9.9"}, {{"fra"}}), catalogue(),
         1, 0, {}},
        {"a kept relay blocked", lock({"198.18.1.1", "198.18.2.1", "198.18.9.9", "198.18.3.1"}, {{"fra"}}),
         catalogue(), 0, 1, {}},
        {"the catalogue moved on", lock({"198.18.2.1", "198.18.9.9", "198.18.3.1"}, {{"fra"}}), moved, 1, 0, {"new"}},
        // Without codes a server is kept when none of its addresses is blocked.
        {"no record, one relay of sto let through", lock({"198.18.9.9", "198.18.3.1"}, std::nullopt), catalogue(), 1,
         0, {}},
        {"no record, the catalogue moved on", lock({"198.18.2.1", "198.18.9.9", "198.18.3.1"}, std::nullopt), moved,
         1, 0, {}},
    };
    for (const auto& c : cases) {
        const LockStatus status = judgeLock(c.rules, &c.servers);
        EXPECT_TRUE(status.locked) << c.name;
        EXPECT_EQ(status.blockedAddresses, static_cast<std::int64_t>(c.rules.blocked.size())) << c.name;
        EXPECT_EQ(status.missing, c.missing) << c.name;
        EXPECT_EQ(status.extra, c.extra) << c.name;
        EXPECT_EQ(status.newCodes, c.newCodes) << c.name;
        EXPECT_EQ(status.keptCodes.has_value(), c.rules.record.has_value()) << c.name;
        EXPECT_EQ(status.revision, c.rules.record ? std::optional<std::int64_t>(42) : std::nullopt) << c.name;
    }
}

TEST(LockStatus, ComparesNothingWithoutBothRulesOrWithoutACatalogue) {
    const ServerList servers = catalogue();
    // With icmpRule off the lock is not judged locked. The blocked count and kept codes are still
    // reported, but no comparison is made, so missing stays 0.
    RulesInForce udpOnly = lock({"198.18.2.1"}, {{"fra"}});
    udpOnly.icmpRule = false;
    const LockStatus half = judgeLock(udpOnly, &servers);
    EXPECT_FALSE(half.locked);
    EXPECT_EQ(half.blockedAddresses, 1);
    EXPECT_EQ(half.keptCodes, (std::vector<std::string>{"fra"}));
    EXPECT_EQ(half.missing, 0);

    // A null catalogue still reports locked from the two rules, but missing and new codes are left
    // empty.
    const LockStatus blind = judgeLock(lock({"198.18.2.1"}, {{"fra"}}), nullptr);
    EXPECT_TRUE(blind.locked);
    EXPECT_EQ(blind.missing, 0);
    EXPECT_EQ(blind.newCodes, std::vector<std::string>{});

    const LockStatus none = judgeLock(RulesInForce{}, &servers);
    EXPECT_FALSE(none.locked);
    EXPECT_EQ(none.blockedAddresses, 0);
    EXPECT_FALSE(none.keptCodes);
    EXPECT_FALSE(none.revision);
}

// The rules block only "sto"'s two addresses.
TEST(LockStatus, SidesOfEachServer) {
    ServerList servers = catalogue();
    servers.push_back(server("new", {"198.18.5.1"}));
    const auto blocked = addresses({"198.18.2.1", "198.18.9.9"});
    using enum LockSide;
    EXPECT_EQ(lockSides(servers, RulesInForce{true, true, blocked, LockRecord{{"fra", "ams"}, 1}}),
              (std::vector<LockSide>{Kept, Blocked, Kept, Blocked, New}));
    // Without a record, addresses decide: "ams" is Blocked through the shared address. "waw" and
    // "new" are Kept because none of their addresses is blocked.
    EXPECT_EQ(lockSides(servers, RulesInForce{true, true, blocked, std::nullopt}),
              (std::vector<LockSide>{Kept, Blocked, Blocked, Kept, Kept}));
}

}  // namespace
}  // namespace talverin
