/*
 * Parses literal IPv4 and IPv6 addresses, splits host:port targets and strips the IPv4 header from
 * raw datagrams, the same on every OS. parseIpLiteral tries the dotted IPv4 form first, then the
 * IPv6 text form. For IPv6, readPieces collects the groups into Ipv6Pieces, parseIpv6 spreads them
 * around the "::" gap, and fromIpv6Bytes turns a v4-mapped result into a V4 address. resolveIp4
 * uses the same parsers to decide whether a host goes on to the supplied name lookup.
 */
#include "platform/network_text.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "core/ipv4.h"

namespace talverin {

namespace {

using Ipv6Bytes = std::array<std::uint8_t, 16>;

std::optional<unsigned> hexDigit(char c) {
    if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
    return std::nullopt;
}

// One group of one to four hex digits.
std::optional<std::uint16_t> parseGroup(std::string_view text) {
    // More than four digits would not fit in 16 bits; an empty group, as from ":::" or a single
    // leading colon, is refused.
    if (text.empty() || text.size() > 4) return std::nullopt;
    unsigned value = 0;
    for (const char c : text) {
        const auto digit = hexDigit(c);
        if (!digit) return std::nullopt;
        value = value * 16 + *digit;
    }
    return static_cast<std::uint16_t>(value);
}

// The groups written before and after "::", as bytes; `gap` is where "::" stood.
struct Ipv6Pieces {
    Ipv6Bytes bytes{};
    std::size_t filled = 0;
    std::optional<std::size_t> gap;
};

// Reads the pieces after a leading "::" has been taken off. Each piece is a group
// followed by ":" or "::", or the text's end; the last may be a dotted IPv4 address.
bool readPieces(std::string_view text, Ipv6Pieces& pieces) {
    while (!text.empty()) {
        const std::size_t colon = text.find(':');
        const std::string_view piece = text.substr(0, colon);
        if (colon == std::string_view::npos && piece.find('.') != std::string_view::npos) {
            const auto v4 = parseIpv4(piece);
            if (!v4 || pieces.filled + 4 > pieces.bytes.size()) return false;
            std::copy(v4->begin(), v4->end(), pieces.bytes.begin() + static_cast<std::ptrdiff_t>(pieces.filled));
            pieces.filled += 4;
            return true;
        }
        const auto group = parseGroup(piece);
        if (!group || pieces.filled + 2 > pieces.bytes.size()) return false;
        pieces.bytes[pieces.filled++] = static_cast<std::uint8_t>(*group >> 8);
        pieces.bytes[pieces.filled++] = static_cast<std::uint8_t>(*group & 0xff);
        if (colon == std::string_view::npos) return true;
        text.remove_prefix(colon + 1);
        if (text.empty()) return false;  // a lone ":" at the end
        if (text.front() == ':') {
            if (pieces.gap) return false;  // a second "::"
            // gap is the byte offset where the run of zeros goes: "1::2" gives gap 2 after the
            // first group.
            pieces.gap = pieces.filled;
            text.remove_prefix(1);
        }
    }
    return true;
}

std::optional<Ipv6Bytes> parseIpv6(std::string_view text) {
    Ipv6Pieces pieces;
    if (text.starts_with("::")) {
        pieces.gap = 0;
        text.remove_prefix(2);
    }
    if (!readPieces(text, pieces)) return std::nullopt;
    if (!pieces.gap) {
        // Without "::", eight groups, or six groups and an IPv4 address, must fill all 16 bytes.
        if (pieces.filled != pieces.bytes.size()) return std::nullopt;
        return pieces.bytes;
    }
    // "::" stands for one zero group at least: move what followed it to the end.
    if (pieces.filled == pieces.bytes.size()) return std::nullopt;
    Ipv6Bytes bytes{};
    const auto begin = pieces.bytes.begin();
    std::copy(begin, begin + static_cast<std::ptrdiff_t>(*pieces.gap), bytes.begin());
    // For "1::2", with gap 2 and filled 4, bytes 0-1 keep 00 01, the 00 02 moves to bytes 14-15,
    // and bytes 2-13 stay zero.
    std::copy_backward(begin + static_cast<std::ptrdiff_t>(*pieces.gap),
                       begin + static_cast<std::ptrdiff_t>(pieces.filled), bytes.end());
    return bytes;
}

// An IPv6 address of the form ::ffff:a.b.c.d is the IPv4 address a.b.c.d.
IpAddress fromIpv6Bytes(IpAddress address) {
    static constexpr std::uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    // The first 12 bytes must be ten zeros and then ff ff. The last four then become the V4
    // address, and the rest is zeroed so that equal addresses compare equal.
    if (std::equal(std::begin(kMapped), std::end(kMapped), address.bytes.begin())) {
        std::copy_n(address.bytes.begin() + 12, 4, address.bytes.begin());
        std::fill(address.bytes.begin() + 4, address.bytes.end(), 0);
        address.family = IpAddress::Family::V4;
        return address;
    }
    address.family = IpAddress::Family::V6;
    return address;
}

}  // namespace

std::optional<IpAddress> parseIpLiteral(std::string_view text) {
    IpAddress address;
    // IpAddress starts as family V4 with zero bytes, so the dotted form needs only its four bytes
    // copied.
    if (const auto v4 = parseIpv4(text)) {
        std::copy(v4->begin(), v4->end(), address.bytes.begin());
        return address;
    }
    const auto v6 = parseIpv6(text);
    if (!v6) return std::nullopt;
    address.bytes = *v6;
    return fromIpv6Bytes(address);
}

std::optional<Ipv4Address> resolveIp4(std::string_view host, const Ip4Lookup& lookupName) {
    if (host.empty() || host.find('\0') != std::string_view::npos) return std::nullopt;
    if (const auto v4 = parseIpv4(host)) return *v4;
    if (parseIpLiteral(host)) return std::nullopt;  // IPv6, the mapped form of IPv4 too
    return lookupName(std::string(host));
}

bool splitTarget(const std::string& target, std::string& host, std::string& port) {
    // The last colon splits the target, so IPv6 colons stay in the host: "[::1]:443" gives host
    // "::1" and port "443", and "a:" fails for its empty port.
    const auto colon = target.rfind(':');
    if (colon == std::string::npos) return false;
    host = target.substr(0, colon);
    port = target.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    return !port.empty();
}

std::size_t stripIpHeader(std::span<std::uint8_t> buffer, std::size_t length) {
    if (length == 0) return 0;
    // The low four bits of the first byte give the header length in 32-bit words: 0x45 means 20
    // bytes, so an 84-byte datagram leaves a 64-byte message.
    const std::size_t header = static_cast<std::size_t>(buffer[0] & 0x0f) * 4;
    if (header > length) return 0;
    std::memmove(buffer.data(), buffer.data() + header, length - header);
    return length - header;
}

}  // namespace talverin
