/*
 * Reads a testbed's JSON description into relays and regions, and renders it back as an nftables
 * ruleset and as a relay catalogue. readTestbed expands each relay entry into `count` relays at
 * consecutive addresses that share one behaviour. It then takes the file's regions or makes one
 * region per relay. Every parse problem is thrown inside readTestbed and turned into its error
 * text. nftRuleset and catalogueDocument only read the resulting Testbed.
 */
#include "testbed/relays.h"

#include <arpa/inet.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

namespace talverin::testbed {

namespace {

using nlohmann::json;

// inet_pton gives 1 only for a dotted-quad address; both 0 and -1 become an exception.
in_addr parseAddress(const std::string& text) {
    in_addr address{};
    if (::inet_pton(AF_INET, text.c_str(), &address) != 1) throw std::runtime_error("not an IPv4 address: " + text);
    return address;
}

in_addr offsetAddress(in_addr first, std::uint32_t offset) {
    in_addr address{};
    address.s_addr = htonl(ntohl(first.s_addr) + offset);
    return address;
}

TcpMode tcpMode(const std::string& text) {
    if (text == "accept") return TcpMode::Accept;
    if (text == "refuse") return TcpMode::Refuse;
    if (text == "silent") return TcpMode::Silent;
    throw std::runtime_error("tcp mode must be accept, refuse or silent, not " + text);
}

// Everything of a relay entry but its address.
Relay readBehaviour(const json& entry) {
    Relay relay;
    // An integer means a userspace reply after that many ms. "none" turns the kernel off and
    // leaves no delay, which makes the relay silent. "kernel", or no "icmp" member, keeps the
    // defaults.
    if (entry.contains("icmp")) {
        const json& icmp = entry["icmp"];
        if (icmp.is_number_integer()) {
            relay.icmpKernel = false;
            relay.icmpDelayMs = icmp.get<int>();
        } else if (icmp == "none") {
            relay.icmpKernel = false;
        } else if (icmp != "kernel") {
            throw std::runtime_error("icmp must be \"kernel\", \"none\" or a delay in ms");
        }
    }
    relay.icmpReplies = entry.value("icmp_replies", 1);
    relay.icmpReplyGapMs = entry.value("icmp_reply_gap", 0);
    if (entry.contains("icmp_from")) relay.icmpFrom = parseAddress(entry["icmp_from"].get<std::string>());
    // The kernel cannot repeat a reply or send it from another address, so such a relay gets a 0
    // ms userspace reply instead. That makes kernelAnswersAll false.
    if (relay.icmpKernel && (relay.icmpReplies != 1 || relay.icmpFrom)) relay.icmpDelayMs = 0;
    if (entry.contains("udp")) {
        const json& udp = entry["udp"];
        if (udp == "closed") {
            relay.udpOpen = false;
        } else if (udp.is_number_integer() && udp.get<int>() >= 0 && udp.get<int>() <= 10) {
            relay.udpAnswers = udp.get<int>();
        } else {
            throw std::runtime_error("udp must be \"closed\" or the answers per 10 probes, 0 to 10");
        }
    }
    relay.udpDelayMs = entry.value("udp_delay", 0);
    if (entry.contains("tcp")) {
        for (const auto& [port, mode] : entry["tcp"].items()) {
            // Keys are port numbers as text. std::stoi throws for a key that does not start with a
            // number, and readTestbed reports that as an error.
            relay.tcp.push_back({static_cast<std::uint16_t>(std::stoi(port)), tcpMode(mode.get<std::string>())});
        }
    }
    return relay;
}

}  // namespace

bool Testbed::kernelAnswersAll() const {
    for (const Relay& relay : relays) {
        // An icmpDelayMs with any value, even 0, means a userspace reply, so the kernel's replies
        // would have to be switched off.
        if (!relay.icmpKernel || relay.icmpDelayMs) return false;
    }
    return true;
}

std::string addressText(in_addr address) {
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

std::optional<Testbed> readTestbed(const std::string& path, std::string& error) {
    try {
        std::ifstream in(path);
        if (!in) throw std::runtime_error("cannot open " + path);
        const json document = json::parse(in);
        Testbed testbed;
        for (const json& entry : document.at("relays")) {
            const Relay behaviour = readBehaviour(entry);
            // "address" wins when both "address" and "first" are present; with neither, at()
            // throws.
            const in_addr first = parseAddress(entry.contains("address") ? entry["address"].get<std::string>()
                                                                           : entry.at("first").get<std::string>());
            const int count = entry.value("count", 1);
            for (int i = 0; i < count; ++i) {
                Relay relay = behaviour;
                relay.address = offsetAddress(first, static_cast<std::uint32_t>(i));
                testbed.relays.push_back(relay);
            }
        }
        if (document.contains("regions")) {
            for (const json& entry : document["regions"]) {
                Region region;
                region.code = entry.at("code").get<std::string>();
                // desc defaults to the code; relays defaults to an empty list.
                region.desc = entry.value("desc", region.code);
                region.relays = entry.value("relays", std::vector<std::string>{});
                testbed.regions.push_back(std::move(region));
            }
        } else {
            // Without "regions", relay i becomes region "t<i+1>" holding only its own address. For
            // example, the second relay becomes code "t2" with desc "Testbed t2".
            for (std::size_t i = 0; i < testbed.relays.size(); ++i) {
                const std::string code = "t" + std::to_string(i + 1);
                testbed.regions.push_back({code, "Testbed " + code, {addressText(testbed.relays[i].address)}});
            }
        }
        return testbed;
    } catch (const std::exception& failure) {
        error = path + ": " + failure.what();
        return std::nullopt;
    }
}

std::string nftRuleset(const Testbed& testbed) {
    std::ostringstream rules;
    rules << "table ip talverin_testbed {\n  chain input {\n    type filter hook input priority 0; policy accept;\n";
    for (const Relay& relay : testbed.relays) {
        for (const TcpPort& port : relay.tcp) {
            // Only silent ports get a drop rule. Refusing ports need none because nothing listens
            // on them, and the responder accepts on accepting ports.
            if (port.mode != TcpMode::Silent) continue;
            rules << "    ip daddr " << addressText(relay.address) << " tcp dport " << port.port << " drop\n";
        }
    }
    rules << "  }\n}\n";
    return rules.str();
}

std::string catalogueDocument(const Testbed& testbed) {
    json pops = json::object();
    for (const Region& region : testbed.regions) {
        json relays = json::array();
        for (const std::string& address : region.relays) {
            // Every relay gets the same fixed port range; geo and revision are constants.
            relays.push_back({{"ipv4", address}, {"port_range", {27015, 27060}}});
        }
        pops[region.code] = {{"desc", region.desc}, {"geo", {0.0, 0.0}}, {"relays", relays}};
    }
    // dump(1) indents each level by one space.
    return json{{"revision", 1}, {"pops", pops}, {"success", true}}.dump(1);
}

}  // namespace talverin::testbed
