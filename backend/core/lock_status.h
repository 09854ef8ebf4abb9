// The lock as the firewall holds it, judged against the catalogue: which servers it
// keeps and blocks, and how far it has fallen behind a catalogue that moved on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/server_info.h"
#include "platform/firewall_backend.h"

namespace talverin {

// GetLockStatus's answer.
struct LockStatus {
    // Whether the firewall could be read at all. When it could not, nothing else here
    // says anything: an unread firewall is not an unlocked one.
    bool known = true;
    bool locked = false;                  // both rules are in force
    std::int64_t blockedAddresses = 0;    // distinct addresses they block
    std::optional<std::vector<std::string>> keptCodes;  // as stored with the lock
    std::optional<std::int64_t> revision;                // likewise
    std::int64_t missing = 0;   // addresses of blocked servers that the rules let through
    std::int64_t extra = 0;     // addresses only kept servers have, blocked all the same
    std::vector<std::string> newCodes;  // servers that appeared since the lock, ascending
};

// Where a server of the catalogue stands. With kept codes stored, a server is kept
// when its code is among them; without, when none of its addresses is blocked. A
// server that is not kept is new when it has addresses and none is blocked (only with
// codes stored: without them it would be kept), else blocked.
enum class LockSide { Kept, Blocked, New };

std::vector<LockSide> lockSides(const ServerList& servers, const RulesInForce& rules);

// The status of `rules`; the comparisons are made when the rules are in force and a
// catalogue is given, and are 0 and [] otherwise.
LockStatus judgeLock(const RulesInForce& rules, const ServerList* catalogue);

}  // namespace talverin
