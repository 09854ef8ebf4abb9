// Whether a lock works: the first relay of every blocked server should stay silent and
// that of every kept server should answer. A relay answers when it returns an ICMP
// echo or the relays' UDP ping; another firewall product that lets traffic past the
// system firewall shows as blocked relays that answer.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "core/lock_status.h"
#include "core/server_info.h"
#include "platform/network.h"

namespace talverin {

struct VerifySettings {
    std::size_t concurrency = 50;                                  // relays probed at once
    std::chrono::nanoseconds wait = std::chrono::seconds(1);       // for each probe, both run side by side
    std::uint16_t port = 27015;                                    // of the UDP ping
};

// VerifyLock's answer.
struct LockVerification {
    std::int64_t blockedProbed = 0;
    std::vector<std::string> blockedAnswered;  // first addresses of blocked servers that answered
    std::int64_t keptProbed = 0;
    std::int64_t keptAnswered = 0;
};

// For each address, whether it answered either probe within the wait. A send the system
// refuses (the lock's own rules drop it on the way out) counts as no answer; without an
// ICMP socket only the UDP ping can answer.
std::vector<bool> relaysAnswer(Network& network, const std::vector<std::string>& addresses,
                               const VerifySettings& settings = {});

// Probes the first address of every kept and every blocked server of `servers`
// (`sides` as lockSides gives them); servers without addresses and new ones are left
// out.
LockVerification verifyLock(Network& network, const ServerList& servers, const std::vector<LockSide>& sides,
                            const VerifySettings& settings = {});

}  // namespace talverin
