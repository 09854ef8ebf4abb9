// A firewall back end: one way of writing the two block rules of a lock.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/ipv4.h"
#include "core/result.h"

namespace talverin {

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
    // text from the catalogue or the page reaches a back end.
    virtual Status addRules(const std::vector<Ipv4Address>& blocked) = 0;
    // Removes the rules; rules that are not there are no obstacle.
    virtual Status removeRules() = 0;
};

}  // namespace talverin
