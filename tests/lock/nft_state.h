// The firewall as the kernel holds it, read back through libnftables' JSON listing:
// what the tests compare with what a lock or a clear should have left.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace talverin::test {

// The program's table, taken apart.
struct LockTable {
    std::vector<std::string> addresses;  // the address set's elements, sorted
    nlohmann::json set;                  // the set, without its handle and elements
    nlohmann::json chain;                // the chain, without its handle
    nlohmann::json rules;                // each rule's comment and expressions, in order
    std::size_t objects = 0;             // sets, chains and other objects in the table
};

// The whole ruleset as JSON (handles included, so a rewrite shows as a change).
nlohmann::json listRuleset();

// The program's table (family inet, name "talverin"), or nullopt when there is none.
std::optional<LockTable> readLockTable();

// The addresses of a complete lock table: the one set, the output chain and exactly
// the UDP and ICMP drop rules over that set. Anything else, a partly written or
// foreign table included, yields nullopt; the test then prints the table.
std::optional<std::vector<std::string>> lockedAddresses(const LockTable& table);

// Runs nftables commands in this process's namespace, for fixtures; throws on failure.
void runNft(const std::string& commands);

// The sorted, duplicate-free form of a list of addresses, as the set shows them.
std::vector<std::string> asSet(std::vector<std::string> addresses);

}  // namespace talverin::test
