// What the lock tests share: the private network namespace every one of them runs in,
// a small server list, and the program's firewall as the kernel holds it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/server_info.h"
#include "lock/nft_state.h"
#include "support/private_netns.h"

namespace talverin::test {

// Every test here writes nftables rules, so none may run outside the namespace that
// main entered. CI runs as root; elsewhere without the rights the tests are skipped.
class LockTest : public testing::Test {
protected:
    void SetUp() override {
        const std::string& failure = privateNetworkNamespaceFailure();
        if (failure.empty()) return;
        if (const char* ci = std::getenv("CI"); ci && std::string(ci) == "true") {
            FAIL() << "no private network namespace: " << failure;
        }
        GTEST_SKIP() << "no private network namespace: " << failure;
    }
};

inline ServerInfo server(std::string code, std::vector<std::string> ips) {
    ServerInfo info;
    info.Code = std::move(code);
    info.Name = info.Code;
    info.IPs = std::move(ips);
    return info;
}

// Four servers; "sto" and "ams" share 198.18.9.9, "waw" has no relay address.
inline ServerList sampleServers() {
    return {server("fra", {"198.18.1.1", "198.18.1.2"}), server("sto", {"198.18.2.1", "198.18.9.9"}),
            server("ams", {"198.18.3.1", "198.18.9.9"}), server("waw", {})};
}

// `count` distinct addresses of 198.18.0.0/15 starting at 198.18.<first>.0.
inline std::vector<std::string> addressRange(int first, int count) {
    std::vector<std::string> addresses;
    for (int i = 0; i < count; ++i) {
        addresses.push_back("198.18." + std::to_string(first + i / 250) + "." + std::to_string(1 + i % 250));
    }
    return addresses;
}

inline const std::string kNoLock = "no table";

// The lock that `addresses` should leave, in the form lockState() gives.
inline std::string lockOf(const std::vector<std::string>& addresses) {
    std::string text = "lock of";
    for (const auto& address : asSet(addresses)) text += " " + address;
    return text;
}

// The program's firewall state in one comparable text: kNoLock, lockOf(addresses) for
// a complete lock table, or the contents of any other table (a partial one, say).
inline std::string lockState() {
    const auto table = readLockTable();
    if (!table) return kNoLock;
    if (const auto addresses = lockedAddresses(*table)) return lockOf(*addresses);
    return "incomplete table: set " + table->set.dump() + ", chain " + table->chain.dump() + ", rules " +
           table->rules.dump() + ", " + std::to_string(table->addresses.size()) + " addresses";
}

}  // namespace talverin::test
