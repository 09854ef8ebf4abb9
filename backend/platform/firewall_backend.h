// A firewall back end: one way of writing the two block rules of a lock.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace talverin {

class FirewallBackend {
public:
    virtual ~FirewallBackend() = default;
    // The firewall mode this back end stands for ("nftables", "Windows API", "netsh").
    virtual std::string_view mode() const = 0;
    // Whether this back end can be used here and now.
    virtual bool probe() = 0;
    // Replaces the rules with ones blocking the comma-joined IPv4 `addressList`.
    virtual Status addRules(const std::string& addressList) = 0;
    // Removes the rules; rules that are not there are no obstacle.
    virtual Status removeRules() = 0;
};

}  // namespace talverin
