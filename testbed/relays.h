// The description of a testbed's fake relays, read from its JSON file (see README.md).
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace talverin::testbed {

enum class TcpMode { Accept, Refuse, Silent };

struct TcpPort {
    std::uint16_t port = 0;
    TcpMode mode = TcpMode::Refuse;
};

struct Relay {
    in_addr address{};
    bool icmpKernel = true;            // the kernel's own echo reply
    std::optional<int> icmpDelayMs;    // userspace reply after this delay; none: silent
    int icmpReplies = 1;               // copies of each reply
    int icmpReplyGapMs = 0;            // between the copies
    std::optional<in_addr> icmpFrom;   // reply from this address instead
    bool udpOpen = true;               // false: nothing bound, the kernel reports the port unreachable
    int udpAnswers = 10;               // answers per 10 probes
    int udpDelayMs = 0;
    std::vector<TcpPort> tcp;          // ports not listed refuse
};

struct Region {
    std::string code;
    std::string desc;
    std::vector<std::string> relays;
};

struct Testbed {
    std::vector<Relay> relays;
    std::vector<Region> regions;  // one per relay when the file lists none

    // True when the kernel can answer every echo request as the file asks.
    bool kernelAnswersAll() const;
};

// Reads the file; on failure sets `error` and gives nullopt.
std::optional<Testbed> readTestbed(const std::string& path, std::string& error);

std::string addressText(in_addr address);

// The nftables ruleset that makes the silent TCP ports drop their SYNs.
std::string nftRuleset(const Testbed& testbed);

// A relay catalogue whose regions are the testbed's, for talverin-catalogue.
std::string catalogueDocument(const Testbed& testbed);

}  // namespace talverin::testbed
