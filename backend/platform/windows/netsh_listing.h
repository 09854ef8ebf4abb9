// The rules of "netsh advfirewall firewall show rule name=...", as netsh prints them:
// one block per rule, its name, a line of dashes, then "Label:   value" lines in a fixed
// order. Labels and values are in the system's language; English and Simplified
// Chinese are known, and a label that is not is found by its place in the block.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace talverin::windows {

struct NetshRule {
    std::string name;
    bool enabled = false;
    bool outbound = false;
    bool blocks = false;
    std::string remoteAddresses;  // as listed: "1.2.3.4/32,5.6.7.8-5.6.7.9", "Any", ...
};

std::vector<NetshRule> readNetshRules(std::string_view listing);

}  // namespace talverin::windows
