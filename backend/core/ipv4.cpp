/*
 * Converts between dotted text and four-byte IPv4 addresses. parseIpv4 reads the four places left
 * to right, taking a dot and then one number for each, and fails at the first character that does
 * not fit. The format functions print addresses back in decimal, and parseAddresses stops at the
 * first entry of a list that fails.
 */
#include "core/ipv4.h"

namespace talverin {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// One number of a dotted address at the front of `text`; consumes it on success.
std::optional<std::uint8_t> takeNumber(std::string_view& text) {
    std::size_t length = 0;
    while (length < text.size() && isDigit(text[length])) ++length;
    // Refuses no digit, more than three digits, and a leading zero as in "01", while a lone "0"
    // passes; with at most three digits the sum below stays under 1000.
    if (length == 0 || length > 3 || (length > 1 && text[0] == '0')) return std::nullopt;
    unsigned value = 0;
    for (std::size_t i = 0; i < length; ++i) value = value * 10 + static_cast<unsigned>(text[i] - '0');
    if (value > 255) return std::nullopt;
    text.remove_prefix(length);
    return static_cast<std::uint8_t>(value);
}

}  // namespace

std::optional<Ipv4Address> parseIpv4(std::string_view text) {
    Ipv4Address address{};
    for (std::size_t i = 0; i < address.size(); ++i) {
        if (i > 0) {
            // Every place after the first must begin with a dot; for "1..2.3.4" this takes the
            // first dot, and takeNumber then fails on the second.
            if (text.empty() || text.front() != '.') return std::nullopt;
            text.remove_prefix(1);
        }
        const auto number = takeNumber(text);
        if (!number) return std::nullopt;
        address[i] = *number;
    }
    if (!text.empty()) return std::nullopt;
    return address;
}

std::string formatIpv4(const Ipv4Address& address) {
    std::string text;
    for (std::size_t i = 0; i < address.size(); ++i) {
        if (i > 0) text += '.';
        // std::to_string takes the byte as a number, so 10 prints as "10" and not as a character.
        text += std::to_string(address[i]);
    }
    return text;
}

std::string formatAddressList(const std::vector<Ipv4Address>& addresses) {
    std::string list;
    for (const auto& address : addresses) {
        if (!list.empty()) list += ',';
        list += formatIpv4(address);
    }
    return list;
}

Result<std::vector<Ipv4Address>> parseAddresses(const std::vector<std::string>& addresses) {
    std::vector<Ipv4Address> parsed;
    parsed.reserve(addresses.size());
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        const auto address = parseIpv4(addresses[i]);
        if (!address) {
            return Error{"地址列表第" + std::to_string(i + 1) + "项 \"" + addresses[i] + "\" 不是点分IPv4地址"};
        }
        parsed.push_back(*address);
    }
    return parsed;
}

}  // namespace talverin
