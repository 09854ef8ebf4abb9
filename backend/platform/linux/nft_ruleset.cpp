/*
 * Writes the nft command text that locks, clears and watches this program's table, and reads that
 * table back from nftables' listings. The lock, clear and whole-table unwatch texts first declare
 * and delete the table, so one transaction rebuilds it; the watch text recreates only the watch
 * set and chain. The JSON readers pass a listing through tableParts, which keeps only this table's
 * sets, chains, rules, handle and comment, and derive from them the blocked addresses, per-address
 * traffic or whether more than the watch remains. They run inside guarded, so an unexpected member
 * type becomes an error result; readNftTableHead reads the plain-text listing.
 */
#include "platform/linux/nft_ruleset.h"

#include <algorithm>
#include <map>

#include "core/ipv4_ranges.h"
#include "core/json_fields.h"
#include "core/lock_record_text.h"

namespace talverin::linux_platform {

namespace {

std::string tableName() { return "table " + std::string(kNftFamily) + " " + std::string(kNftTable); }

// Declaring the table first makes the delete that follows succeed when it was absent;
// both run in the same transaction as whatever comes after them.
std::string replaceTableHead() {
    // nftLockCommands, nftClearCommands and nftUnwatchCommands(true) start with this, so whatever
    // follows builds the table from nothing rather than adding to the one there.
    const std::string table = tableName();
    return table + "\ndelete " + table + "\n";
}

}  // namespace

std::string nftRecordComment(const LockRecord& record) { return encodeLockRecord(record, kNftCommentMaxBytes); }

namespace {

std::string elementList(const std::vector<Ipv4Address>& addresses) {
    std::string elements;
    for (const auto& address : addresses) {
        if (!elements.empty()) elements += ", ";
        elements += formatIpv4(address);
    }
    return elements;
}

std::string countedSet(std::string_view name, const std::vector<Ipv4Address>& addresses) {
    std::string text = "\tset " + std::string(name) + " {\n\t\ttype ipv4_addr\n\t\tcounter\n";
    // An empty list leaves out the elements line but still declares the set, so a rule naming it
    // by @name matches no address.
    if (!addresses.empty()) text += "\t\telements = { " + elementList(addresses) + " }\n";
    return text + "\t}\n";
}

// The port comes first so that only the game's traffic reaches the set's counters.
std::string watchChain() {
    // Its priority, filter - 1, runs it before the lock's output chain at priority filter, which
    // trafficOf counts on when it takes every watched datagram to a blocked address as dropped.
    return "\tchain " + std::string(kNftWatchChain) +
           " {\n\t\ttype filter hook output priority filter - 1; policy accept;\n\t\tudp dport " +
           std::string(kRelayPortRange) + " ip daddr @" + std::string(kNftWatchSet) + "\n\t}\n";
}

std::string watchParts(const WatchedAddresses& watched) {
    // Empty when there is no watch; a watch of no addresses still gives the empty counted set and
    // its chain.
    return watched ? countedSet(kNftWatchSet, *watched) + watchChain() : std::string();
}

}  // namespace

std::string nftLockCommands(const std::vector<Ipv4Address>& blocked, const std::optional<LockRecord>& record,
                            const WatchedAddresses& watched) {
    // Builds the table in the one transaction: the optional record as comment, the counted blocked
    // set, and an output chain whose two drop rules carry as comments the names rangesOfRule looks
    // them up by.
    std::string text = replaceTableHead();
    text += tableName() + " {\n";
    // The escaped line holds no quote, backslash or line break.
    if (record) text += "\tcomment \"" + nftRecordComment(*record) + "\"\n";
    text += countedSet("blocked", blocked);
    text += "\tchain output {\n\t\ttype filter hook output priority filter; policy accept;\n";
    // The match on the port or protocol comes first, so the set counts only what is dropped.
    text += "\t\tudp dport " + std::string(kRelayPortRange) + " ip daddr @blocked drop comment \"" +
            std::string(kUdpRuleName) + "\"\n";
    // ICMP to a blocked address is dropped whatever its type, so the program's own echo requests
    // to it are dropped and counted in the set too.
    text += "\t\tip protocol icmp ip daddr @blocked drop comment \"" + std::string(kIcmpRuleName) + "\"\n";
    text += "\t}\n" + watchParts(watched) + "}\n";
    return text;
}

std::string nftClearCommands(const WatchedAddresses& watched) {
    // Without a watch the table is deleted for good; with one it returns holding only the watch
    // set and chain, so the record, blocked set and lock chain are gone.
    if (!watched) return replaceTableHead();
    return replaceTableHead() + tableName() + " {\n" + watchParts(watched) + "}\n";
}

// Declaring the chain and set first makes their deletion succeed when they were absent.
std::string nftWatchCommands(const std::vector<Ipv4Address>& watched) {
    // Leaves the table, its comment and the lock's parts in place, recreating only the watch set
    // and chain with the new addresses.
    const std::string table = tableName() + " {\n";
    const std::string declared = table + "\tset " + std::string(kNftWatchSet) + " {\n\t\ttype ipv4_addr\n\t\tcounter\n\t}\n" +
                                 watchChain() + "}\n";
    const std::string inet = std::string(kNftFamily) + " " + std::string(kNftTable) + " ";
    return declared + "delete chain " + inet + std::string(kNftWatchChain) + "\ndelete set " + inet +
           std::string(kNftWatchSet) + "\n" + table + watchParts(watched) + "}\n";
}

std::string nftUnwatchCommands(bool wholeTable) {
    // Without wholeTable only the watch chain and set are deleted, and nothing declares them
    // first, so they must exist for the text to apply.
    if (wholeTable) return replaceTableHead();
    const std::string inet = std::string(kNftFamily) + " " + std::string(kNftTable) + " ";
    return "delete chain " + inet + std::string(kNftWatchChain) + "\ndelete set " + inet + std::string(kNftWatchSet) +
           "\n";
}

std::string nftListTableCommand() { return "list " + tableName(); }

namespace {

using Ranges = std::vector<Ipv4Range>;

bool inOurTable(const JsonValue& object) {
    // Sets, chains and rules name their table in a "table" member beside "family"; entries of any
    // other table are ignored.
    return object.is_object() && object.value("family", "") == kNftFamily && object.value("table", "") == kNftTable;
}

Error unreadable(const std::string& what) { return Error{"无法读取nftables规则: " + what}; }

Result<Ipv4Address> addressOf(const JsonValue& value) {
    // Only a JSON string that parseIpv4 accepts is an address; anything else fails with the
    // value's JSON text in the message.
    const auto address = value.is_string() ? parseIpv4(value.get<std::string>()) : std::nullopt;
    if (!address) return unreadable("不是IPv4地址: " + value.dump());
    return *address;
}

// One element of a set, or the right side of a match: an address, a prefix, a range,
// an element with its comment or timeout, or an anonymous set of those.
Status addRanges(const JsonValue& value, Ranges& ranges) {
    if (value.is_string()) {
        auto address = addressOf(value);
        if (!address) return address.error();
        const std::uint32_t n = ipv4Number(address.value());
        ranges.push_back({n, n});
        return {};
    }
    // An element object holds its address in elem.val beside its comment, timeout or counter,
    // which are not read; a missing val fails as an unrecognised address.
    if (value.is_object() && value.contains("elem")) return addRanges(value["elem"].value("val", JsonValue()), ranges);
    if (value.is_object() && value.contains("set")) {
        const JsonValue& items = value["set"];
        // A set value that is not an array is read as its one item; in an array the first failing
        // item ends the read.
        if (!items.is_array()) return addRanges(items, ranges);
        for (const auto& item : items) {
            if (auto added = addRanges(item, ranges); !added) return added;
        }
        return {};
    }
    if (value.is_object() && value.contains("prefix")) {
        const JsonValue& prefix = value["prefix"];
        auto address = addressOf(prefix.value("addr", JsonValue()));
        if (!address) return address.error();
        const JsonValue length = prefix.value("len", JsonValue());
        const auto range = length.is_number_integer() ? prefixRange(address.value(), length.get<int>()) : std::nullopt;
        if (!range) return unreadable("前缀无效: " + value.dump());
        ranges.push_back(*range);
        return {};
    }
    if (value.is_object() && value.contains("range") && value["range"].is_array() && value["range"].size() == 2) {
        auto first = addressOf(value["range"][0]);
        auto last = addressOf(value["range"][1]);
        if (!first || !last) return unreadable("范围无效: " + value.dump());
        const std::uint32_t a = ipv4Number(first.value()), b = ipv4Number(last.value());
        ranges.push_back({std::min(a, b), std::max(a, b)});
        return {};
    }
    // Any other form fails the read rather than being skipped, so an address this reader cannot
    // make out is never quietly left out of the result.
    return unreadable("无法识别的地址: " + value.dump());
}

// What tableParts keeps of this table: each set's elements and each chain by name, a later entry
// of the same name replacing the earlier, plus all rules in listing order and the table's handle
// and comment.
struct TableParts {
    std::map<std::string, JsonValue> sets;     // by name: the set's elements
    std::map<std::string, bool> outputChains;  // by name: whether it hooks output
    std::vector<JsonValue> rules;
    bool tableListed = false;
    NftTableListing listing;
};

// Only == and in count, with the IPv4 destination field on the left; a match with another
// operator, such as !=, names no dropped addresses.
bool isDestinationMatch(const JsonValue& statement) {
    if (!statement.is_object() || !statement.contains("match")) return false;
    const JsonValue& match = statement["match"];
    const JsonValue& left = match.value("left", JsonValue());
    const std::string op = match.value("op", "");
    return (op == "==" || op == "in") && left.is_object() && left.contains("payload") &&
           left["payload"].value("protocol", "") == "ip" && left["payload"].value("field", "") == "daddr";
}

// The addresses a rule drops traffic to; nullopt when it is not such a rule.
Result<std::optional<Ranges>> droppedRanges(const JsonValue& rule, const TableParts& parts) {
    const JsonValue& statements = rule.value("expr", JsonValue::array());
    const bool drops = std::any_of(statements.begin(), statements.end(),
                                   [](const JsonValue& statement) { return statement.contains("drop"); });
    const auto chain = parts.outputChains.find(rule.value("chain", ""));
    // A rule that does not drop, or whose chain is not listed or not hooked on output, gives
    // nullopt: it is no blocking rule, and that is no error.
    if (!drops || chain == parts.outputChains.end() || !chain->second) return std::optional<Ranges>{};
    // Only the first destination match is read; a dropping rule without one also gives nullopt.
    const auto match = std::find_if(statements.begin(), statements.end(), isDestinationMatch);
    if (match == statements.end()) return std::optional<Ranges>{};
    const JsonValue& right = (*match)["match"].value("right", JsonValue());
    Ranges ranges;
    // A right side "@name" is this table's named set, whose elements are read one by one; a set
    // not in the listing is an error, not an empty list.
    if (right.is_string() && right.get<std::string>().starts_with("@")) {
        const auto set = parts.sets.find(right.get<std::string>().substr(1));
        if (set == parts.sets.end()) return unreadable("找不到集合 " + right.get<std::string>());
        for (const auto& element : set->second) {
            if (auto added = addRanges(element, ranges); !added) return added.error();
        }
    } else if (auto added = addRanges(right, ranges); !added) {
        return added.error();
    }
    return std::optional<Ranges>{std::move(ranges)};
}

Result<TableParts> tableParts(std::string_view tableJson) {
    auto parsed = parseJson(tableJson);
    if (!parsed) return unreadable(parsed.error().message);
    const JsonValue& entries = parsed.value().value("nftables", JsonValue());
    if (!entries.is_array()) return unreadable("列表中没有 nftables 数组");
    TableParts parts;
    for (const auto& entry : entries) {
        if (!entry.is_object()) continue;
        if (const auto table = entry.find("table"); table != entry.end() && table->is_object() &&
                                                    table->value("family", "") == kNftFamily &&
                                                    table->value("name", "") == kNftTable) {
            parts.tableListed = true;
            if (table->contains("handle") && (*table)["handle"].is_number_unsigned()) {
                parts.listing.handle = (*table)["handle"].get<std::uint64_t>();
            }
            if (table->contains("comment") && (*table)["comment"].is_string()) {
                parts.listing.comment = (*table)["comment"].get<std::string>();
            }
        }
        if (const auto set = entry.find("set"); set != entry.end() && inOurTable(*set)) {
            parts.sets[set->value("name", "")] = set->value("elem", JsonValue::array());
        }
        if (const auto chain = entry.find("chain"); chain != entry.end() && inOurTable(*chain)) {
            // Chains without an output hook are kept as false, so their rules are known but never
            // taken as blocking.
            parts.outputChains[chain->value("name", "")] = chain->value("hook", "") == "output";
        }
        if (const auto rule = entry.find("rule"); rule != entry.end() && inOurTable(*rule)) {
            parts.rules.push_back(*rule);
        }
    }
    return parts;
}

// Every rule of one name, together: what all of them drop; nullopt when none does.
Result<std::optional<Ranges>> rangesOfRule(const TableParts& parts, std::string_view name) {
    std::optional<Ranges> all;
    for (const auto& rule : parts.rules) {
        // Rules are found by their comment, the name nftLockCommands gives them; one that drops
        // nothing is passed over.
        if (rule.value("comment", "") != name) continue;
        auto ranges = droppedRanges(rule, parts);
        if (!ranges) return ranges.error();
        if (!ranges.value()) continue;
        // all stays nullopt until a rule of the name drops, so no such rule differs from one
        // dropping an empty set.
        if (!all) all.emplace();
        all->insert(all->end(), ranges.value()->begin(), ranges.value()->end());
    }
    return all;
}

// An address counts as blocked when every rule in force blocks it: the UDP rule keeps
// the game's traffic away, the ICMP rule its probes.
Result<NftTableListing> listingOf(std::string_view tableJson) {
    auto parts = tableParts(tableJson);
    if (!parts) return parts.error();
    NftTableListing listing = std::move(parts.value().listing);
    std::optional<std::vector<Ipv4Address>> blocked;
    // kUdpRuleName then kIcmpRuleName, each paired with the flag it sets when a rule of that name
    // drops.
    for (const auto& [name, inForce] : {std::pair{kUdpRuleName, &listing.rules.udpRule},
                                         std::pair{kIcmpRuleName, &listing.rules.icmpRule}}) {
        auto ranges = rangesOfRule(parts.value(), name);
        if (!ranges) return ranges.error();
        if (!ranges.value()) continue;
        *inForce = true;
        auto addresses = expandRanges(std::move(*ranges.value()));
        if (!addresses) return addresses.error();
        // The first rule in force gives the list and each further one keeps only what both drop:
        // UDP dropping A and B with ICMP dropping B and C leaves only B.
        blocked = blocked ? commonAddresses(*blocked, addresses.value()) : std::move(addresses.value());
    }
    listing.rules.blocked = blocked.value_or(std::vector<Ipv4Address>{});
    return listing;
}

// nftables' own listing has the shape read here; a member of another type than its
// version writes makes the JSON library throw, and that stops at this boundary.
template <typename Read>
auto guarded(Read read) -> decltype(read()) {
    try {
        return read();
    } catch (const JsonValue::exception& error) {
        return unreadable(error.what());
    }
}

}  // namespace

Result<bool> nftTableListed(std::string_view tablesJson) {
    return guarded([&]() -> Result<bool> {
        auto parts = tableParts(tablesJson);
        if (!parts) return parts.error();
        return parts.value().tableListed;
    });
}

Result<NftTableListing> readNftTableListing(std::string_view tableJson) {
    return guarded([&] { return listingOf(tableJson); });
}

std::optional<NftTableHead> readNftTableHead(std::string_view tableText) {
    // The first line must read "table <family> <name> { # handle N"; for example "… { # handle 42"
    // followed by a line break gives handle 42.
    const std::string head = tableName() + " { # handle ";
    if (!tableText.starts_with(head)) return std::nullopt;
    tableText.remove_prefix(head.size());
    NftTableHead table;
    std::size_t digits = 0;
    while (digits < tableText.size() && tableText[digits] >= '0' && tableText[digits] <= '9') {
        table.handle = table.handle * 10 + static_cast<std::uint64_t>(tableText[digits] - '0');
        ++digits;
    }
    // At most 19 digits: the largest, 9999999999999999999, is below 2^64 (about 1.8e19), so the
    // value cannot have wrapped; 20 or more are rejected.
    if (digits == 0 || digits > 19) return std::nullopt;
    const std::size_t lineEnd = tableText.find('\n');
    if (lineEnd == std::string_view::npos) return std::nullopt;
    tableText.remove_prefix(lineEnd + 1);
    // nftables prints the table's comment first of all it declares, and never a quote
    // inside it (its grammar has no way to write one).
    constexpr std::string_view kComment = "\tcomment \"";
    if (tableText.starts_with(kComment)) {
        tableText.remove_prefix(kComment.size());
        const std::size_t end = tableText.find('"');
        if (end == std::string_view::npos) return std::nullopt;
        table.comment = std::string(tableText.substr(0, end));
    }
    return table;
}

namespace {

struct Counts {
    std::uint64_t packets = 0;
    std::uint64_t bytes = 0;
};

// A set's elements that are single addresses, with their counters (0 when the element has none).
std::map<Ipv4Address, Counts> countedElements(const JsonValue& elements) {
    std::map<Ipv4Address, Counts> counted;
    if (!elements.is_array()) return counted;
    for (const auto& element : elements) {
        const JsonValue& elem = element.is_object() && element.contains("elem") ? element["elem"] : JsonValue();
        // An element is either an object whose elem holds val and counter, or a bare value, which
        // has no counter and so counts 0.
        const JsonValue value = elem.is_object() ? elem.value("val", JsonValue()) : element;
        const auto address = value.is_string() ? parseIpv4(value.get<std::string>()) : std::nullopt;
        if (!address) continue;
        // The address is entered before its counter is checked, so an element without a counter
        // still appears with zeros, and a repeated address adds up.
        Counts& counts = counted[*address];
        const JsonValue counter = elem.is_object() ? elem.value("counter", JsonValue()) : JsonValue();
        if (!counter.is_object()) continue;
        counts.packets += counter.value("packets", std::uint64_t{0});
        counts.bytes += counter.value("bytes", std::uint64_t{0});
    }
    return counted;
}

Result<std::vector<AddressTraffic>> trafficOf(std::string_view tableJson) {
    auto parts = tableParts(tableJson);
    if (!parts) return parts.error();
    const auto watched = parts.value().sets.find(std::string(kNftWatchSet));
    // A listing without the watch set gives the error kTrafficWatchOff, kept apart from a listing
    // that cannot be read.
    if (watched == parts.value().sets.end()) return Error{std::string(kTrafficWatchOff)};
    const auto blockedSet = parts.value().sets.find("blocked");
    const auto dropped = blockedSet == parts.value().sets.end() ? std::map<Ipv4Address, Counts>{}
                                                               : countedElements(blockedSet->second);
    std::vector<AddressTraffic> traffic;
    // The watch's chain sees every game datagram before the lock's chain does, so each
    // one it counted towards a blocked address was dropped. The block set's own counters
    // are not the measure: the ICMP rule counts there too (the program's own echo
    // requests), and they run from the lock, not from the watch.
    for (const auto& [address, counts] : countedElements(watched->second)) {
        const bool blocked = dropped.contains(address);
        // Dropped is all of the address's watched packets when it is blocked, else 0: 12 packets
        // counted towards a blocked address report 12 dropped.
        traffic.push_back({address, counts.packets, counts.bytes, blocked ? counts.packets : 0});
    }
    return traffic;
}

}  // namespace

Result<std::vector<AddressTraffic>> readNftTraffic(std::string_view tableJson) {
    return guarded([&] { return trafficOf(tableJson); });
}

Result<bool> nftTableHoldsMoreThanWatch(std::string_view tableJson) {
    return guarded([&]() -> Result<bool> {
        auto parts = tableParts(tableJson);
        if (!parts) return parts.error();
        const TableParts& table = parts.value();
        // Any set or chain named other than the watch's, hooked on output or not, or a table
        // comment such as the lock record, makes this true; the watch alone gives false.
        const bool otherSet = std::any_of(table.sets.begin(), table.sets.end(),
                                          [](const auto& set) { return set.first != kNftWatchSet; });
        const bool otherChain = std::any_of(table.outputChains.begin(), table.outputChains.end(),
                                            [](const auto& chain) { return chain.first != kNftWatchChain; });
        return otherSet || otherChain || table.listing.comment.has_value();
    });
}

}  // namespace talverin::linux_platform
