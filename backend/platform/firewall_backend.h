// A firewall back end: one way of writing the two block rules of a lock.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ipv4.h"
#include "core/result.h"

namespace talverin {

// What a lock stores beside its rules, so that it can be read back and judged against a
// later catalogue: the codes of the servers it keeps and the catalogue's revision.
struct LockRecord {
    std::vector<std::string> keptCodes;
    std::optional<std::int64_t> revision;

    bool operator==(const LockRecord&) const = default;
};

// The lock as the firewall itself lists it.
struct RulesInForce {
    bool udpRule = false;               // a rule of the UDP rule's name is in force
    bool icmpRule = false;              // likewise the ICMP rule
    std::vector<Ipv4Address> blocked;   // the distinct addresses they block, ascending
    std::optional<LockRecord> record;   // none when the lock stored none (written by hand)
};

// What the game sent to one relay address since the watch began, and what the lock
// dropped of it; `dropped` is none where the firewall cannot count its drops.
struct AddressTraffic {
    Ipv4Address address{};
    std::uint64_t packets = 0;
    std::uint64_t bytes = 0;
    std::optional<std::uint64_t> dropped;

    bool operator==(const AddressTraffic&) const = default;
};

inline constexpr std::string_view kTrafficWatchUnsupported = "此防火墙模式无法统计实时流量";
inline constexpr std::string_view kTrafficWatchOff = "实时流量未开启";

class FirewallBackend {
public:
    virtual ~FirewallBackend() = default;
    // The firewall mode this back end stands for ("nftables", "Windows API", "netsh").
    virtual std::string_view mode() const = 0;
    // The prefix of this back end's failure to write the UDP rule, which also heads the
    // refusal of a block list holding an entry that is not an address.
    virtual std::string_view addFailurePrefix() const = 0;
    // Whether this back end can be used here and now.
    virtual bool probe() = 0;
    // Replaces the rules with ones blocking `blocked`, addresses the lock has parsed: no
    // text from the catalogue or the page reaches a back end. `record`, when given, is
    // stored with the rules and replaced or removed with them.
    virtual Status addRules(const std::vector<Ipv4Address>& blocked, const std::optional<LockRecord>& record) = 0;
    // Removes the rules (and the record); rules that are not there are no obstacle.
    virtual Status removeRules() = 0;
    // Reads the rules in force back from the firewall, never from memory.
    virtual Result<RulesInForce> readRules() = 0;

    // The traffic watch: counts the game's UDP to `watched` (relay ports only) per
    // address, and the lock's drops, until it is stopped. It changes no verdict, and a
    // lock or clear while it runs keeps it. Starting it again replaces the addresses.
    virtual Status startTrafficWatch(const std::vector<Ipv4Address>& /*watched*/) {
        return Error{std::string(kTrafficWatchUnsupported)};
    }
    // Removes what the watch added and nothing else; a watch that is off is no obstacle.
    virtual Status stopTrafficWatch() { return Error{std::string(kTrafficWatchUnsupported)}; }
    // The counts since the watch began, one entry per watched address.
    virtual Result<std::vector<AddressTraffic>> readTraffic() { return Error{std::string(kTrafficWatchUnsupported)}; }
};

}  // namespace talverin
