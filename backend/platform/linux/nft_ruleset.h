// The lock's rule set in nftables' own language: one table of the program's own
// (family inet) with the blocked addresses in a set and an output-hook chain holding
// the UDP rule and the ICMP rule.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <cstdint>
#include <optional>

#include "core/ipv4.h"
#include "core/result.h"
#include "core/rule_set.h"
#include "platform/firewall_backend.h"

namespace talverin::linux_platform {

inline constexpr std::string_view kNftTable = "talverin";
inline constexpr std::string_view kNftFamily = "inet";
// nftables refuses a longer comment (NFTNL_UDATA_COMMENT_MAXLEN).
inline constexpr std::size_t kNftCommentMaxBytes = 128;

// The traffic watch's own parts of the table: a set of the watched addresses with a
// counter on each element, and a chain ahead of the lock's that looks them up for
// outgoing UDP to the relay ports and does nothing else.
inline constexpr std::string_view kNftWatchSet = "watched";
inline constexpr std::string_view kNftWatchChain = "watch";
using WatchedAddresses = std::optional<std::vector<Ipv4Address>>;

// One transaction that replaces the table, whether or not it exists, with one that
// drops UDP to the remote ports 27015-27204 and ICMPv4 to the given addresses, the
// record (when given) in the table's comment, and the watch when one runs. The blocked
// set counts per address what it drops. The addresses are printed here from their
// parsed form and the record is written in its escaped form; no other text is spliced in.
std::string nftLockCommands(const std::vector<Ipv4Address>& blocked, const std::optional<LockRecord>& record = {},
                            const WatchedAddresses& watched = {});

// One transaction that adds the watch to the table (made when absent), replacing a
// watch already there and touching nothing else.
std::string nftWatchCommands(const std::vector<Ipv4Address>& watched);
// One transaction that removes the watch's set and chain; `wholeTable` when nothing
// else is left in the table, which then goes too.
std::string nftUnwatchCommands(bool wholeTable);

// The counts of the table's JSON listing: per watched address its packets and bytes,
// and the drops the blocked set counted for it (0 when it is not blocked).
Result<std::vector<AddressTraffic>> readNftTraffic(std::string_view tableJson);
// Whether the table's JSON listing holds anything beside the watch.
Result<bool> nftTableHoldsMoreThanWatch(std::string_view tableJson);

// The table's comment: the record's line, cut to what nftables accepts (the codes are
// left out when they do not fit; see encodeLockRecord).
std::string nftRecordComment(const LockRecord& record);

// The commands that list the program's table, and all tables.
std::string nftListTableCommand();
inline constexpr std::string_view kNftListTables = "list tables";

// Whether the JSON listing of the tables names the program's table.
Result<bool> nftTableListed(std::string_view tablesJson);

// The program's table as its JSON listing shows it: the rules in force (read from the
// rules themselves: a rule of the UDP or ICMP rule's name counts when it sits in an
// output-hook chain, drops, and matches the destination against addresses), and what
// the listing says of the table itself. Later nftables versions list the table's
// comment; this one's does not, so it comes from the text listing (nftTableHead).
struct NftTableListing {
    RulesInForce rules;                  // the record is left for the caller
    std::optional<std::uint64_t> handle;
    std::optional<std::string> comment;
};
Result<NftTableListing> readNftTableListing(std::string_view tableJson);

// The handle and comment of the table from its text listing with handles
// ("table inet talverin { # handle 7" and a following "comment "..."" line).
struct NftTableHead {
    std::uint64_t handle = 0;
    std::optional<std::string> comment;
};
std::optional<NftTableHead> readNftTableHead(std::string_view tableText);

// One transaction that deletes the table, or, while a watch runs, leaves the table
// with the watch alone; a table that is not there is no error.
std::string nftClearCommands(const WatchedAddresses& watched = {});

}  // namespace talverin::linux_platform
