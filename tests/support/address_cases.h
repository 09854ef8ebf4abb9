#pragma once
// Literal addresses and what the network layer makes of them, as one table that runs
// against the Linux layer and, under Wine, against the Windows one: the two must not
// drift apart again.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/network.h"

namespace talverin::test {

struct AddressCase {
    std::string_view text;
    std::optional<IpAddress::Family> family;  // nullopt: not an address
    std::array<std::uint8_t, 16> bytes{};     // an IPv4 address in the first four
};

using namespace std::string_view_literals;
using Family = IpAddress::Family;

inline const AddressCase kAddressCases[] = {
    {"203.0.113.9", Family::V4, {203, 0, 113, 9}},
    {"0.0.0.0", Family::V4, {}},
    {"255.255.255.255", Family::V4, {255, 255, 255, 255}},
    {"::ffff:198.18.0.7", Family::V4, {198, 18, 0, 7}},  // the mapped form is IPv4
    {"::FFFF:c612:7", Family::V4, {198, 18, 0, 7}},
    {"2001:db8::1", Family::V6, {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
    {"::1", Family::V6, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
    {"::", Family::V6, {}},
    {"1::", Family::V6, {0, 1}},
    {"1:2:3:4:5:6:7::", Family::V6, {0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 0}},
    {"1:2:3:4:5:6:7:8", Family::V6, {0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8}},
    {"0001:00:0::ABCD", Family::V6, {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xab, 0xcd}},
    {"64:ff9b::198.18.0.7", Family::V6, {0, 0x64, 0xff, 0x9b, 0, 0, 0, 0, 0, 0, 0, 0, 198, 18, 0, 7}},
    {"::198.18.0.7", Family::V6, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 198, 18, 0, 7}},
    // Text a system parser stops reading at, or reads in a form of its own.
    {"1.2.3.4\0junk"sv, std::nullopt},
    {"1.2.3.4\0"sv, std::nullopt},
    {"::1\0"sv, std::nullopt},
    {"01.2.3.4", std::nullopt},
    {"0x7f.0.0.1", std::nullopt},
    {"1.2.3", std::nullopt},
    {"127.1", std::nullopt},
    {"2130706433", std::nullopt},
    {"1.2.3.256", std::nullopt},
    {" 1.2.3.4", std::nullopt},
    {"1.2.3.4 ", std::nullopt},
    {"localhost", std::nullopt},
    {"", std::nullopt},
    {"[::1]", std::nullopt},
    {"fe80::1%1", std::nullopt},
    {":", std::nullopt},
    {":::", std::nullopt},
    {":1::", std::nullopt},
    {"1:", std::nullopt},
    {"1::2::3", std::nullopt},
    {"12345::", std::nullopt},
    {"g::", std::nullopt},
    {"1:2:3:4:5:6:7", std::nullopt},
    {"1:2:3:4:5:6:7:8:9", std::nullopt},
    {"1:2:3:4:5:6:7:8::", std::nullopt},
    {"::1:2:3:4:5:6:7:8", std::nullopt},
    {"1:2:3:4:5:6:7:1.2.3.4", std::nullopt},
    {"::1.2.3", std::nullopt},
    {"::01.2.3.4", std::nullopt},
    {"1.2.3.4::", std::nullopt},
};

// Runs the table against `network`.
inline void expectParsesAddressesAsTheTableSays(Network& network) {
    for (const auto& c : kAddressCases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
        const auto parsed = network.parseAddress(c.text);
        ASSERT_EQ(parsed.has_value(), c.family.has_value());
        if (!parsed) continue;
        EXPECT_EQ(parsed->family, *c.family);
        EXPECT_EQ(parsed->bytes, c.bytes);
    }
}

// What resolves without asking a name server: a dotted IPv4 address is itself,
// localhost is in the hosts file, and the rest has no IPv4 address.
inline void expectResolvesLiteralsWithoutTheResolver(Network& network) {
    const Ipv4Address loopback{127, 0, 0, 1};
    EXPECT_EQ(network.resolveIp4("127.0.0.1"), loopback);
    EXPECT_EQ(network.resolveIp4("203.0.113.9"), (Ipv4Address{203, 0, 113, 9}));
    EXPECT_EQ(network.resolveIp4("localhost"), loopback);
    for (const std::string_view none : {"::1"sv, "::ffff:127.0.0.1"sv, ""sv, "127.0.0.1\0junk"sv, "localhost\0x"sv}) {
        EXPECT_FALSE(network.resolveIp4(std::string(none))) << testing::PrintToString(std::string(none));
    }
}

}  // namespace talverin::test
