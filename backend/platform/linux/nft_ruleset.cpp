#include "platform/linux/nft_ruleset.h"

namespace talverin::linux_platform {

namespace {

// Declaring the table first makes the delete that follows succeed when it was absent;
// both run in the same transaction as whatever comes after them.
std::string replaceTableHead() {
    const std::string table = "table " + std::string(kNftFamily) + " " + std::string(kNftTable);
    return table + "\ndelete " + table + "\n";
}

}  // namespace

std::string nftLockCommands(const std::vector<Ipv4Address>& blocked) {
    std::string elements;
    for (const auto& address : blocked) {
        if (!elements.empty()) elements += ", ";
        elements += formatIpv4(address);
    }
    std::string text = replaceTableHead();
    text += "table " + std::string(kNftFamily) + " " + std::string(kNftTable) + " {\n";
    text += "\tset blocked {\n\t\ttype ipv4_addr\n";
    if (!elements.empty()) text += "\t\telements = { " + elements + " }\n";
    text += "\t}\n";
    text += "\tchain output {\n\t\ttype filter hook output priority filter; policy accept;\n";
    text += "\t\tip daddr @blocked udp dport " + std::string(kRelayPortRange) + " drop comment \"" +
            std::string(kUdpRuleName) + "\"\n";
    text += "\t\tip daddr @blocked ip protocol icmp drop comment \"" + std::string(kIcmpRuleName) + "\"\n";
    text += "\t}\n}\n";
    return text;
}

std::string nftClearCommands() { return replaceTableHead(); }

}  // namespace talverin::linux_platform
