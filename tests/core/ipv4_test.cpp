// Dotted IPv4 addresses and the address list: what may enter a firewall rule.
#include <gtest/gtest.h>

#include "core/ipv4.h"

namespace talverin {
namespace {

// Every case must round-trip: the text parses to the listed octets, and formatting those octets
// gives back the identical text. Canonical form is therefore plain decimal, with no leading zeros
// and no padding.
TEST(Ipv4, ParsesDottedAddressesAndPrintsThemBack) {
    const struct {
        const char* text;
        std::array<std::uint8_t, 4> octets;
    } cases[] = {
        {"0.0.0.0", {0, 0, 0, 0}},
        {"255.255.255.255", {255, 255, 255, 255}},
        {"155.133.226.71", {155, 133, 226, 71}},
        {"198.18.0.1", {198, 18, 0, 1}},
        {"10.0.100.9", {10, 0, 100, 9}},
    };
    for (const auto& c : cases) {
        const auto address = parseIpv4(c.text);
        ASSERT_TRUE(address) << c.text;
        EXPECT_EQ(*address, c.octets) << c.text;
        EXPECT_EQ(formatIpv4(*address), c.text);
    }
}

TEST(Ipv4, RefusesEverythingElse) {
    // Refused forms include surrounding or inner whitespace, wrong octet counts, and empty octets.
    // Also refused are values above 255, leading zeros (including "00"), signs, hex, CIDR
    // suffixes, ranges, IPv6, trailing newlines or braces, and non-ASCII digits.
    const char* refused[] = {
        "",
        " 1.2.3.4",
        "1.2.3.4 ",
        "1.2.3. 4",
        "1.2.3",
        "1.2.3.4.5",
        "1..3.4",
        ".1.2.3",
        "1.2.3.",
        "256.1.1.1",
        "1.2.3.999",
        "1.2.3.1000",
        "01.2.3.4",     // leading zero: octal to some readers
        "1.2.3.00",
        "1.2.3.a",
        "a.b.c.d",
        "0x1.2.3.4",
        "+1.2.3.4",
        "-1.2.3.4",
        "1.2.3.4/24",
        "1.2.3.4-1.2.3.9",
        "::1",
        "1,2.3.4",
        "1.2.3.4\n",
        "1.2.3.4}",
        "localhost",
        "\xef\xbc\x91.2.3.4",  // a full-width digit
    };
    for (const char* text : refused) {
        EXPECT_FALSE(parseIpv4(text)) << '"' << text << '"';
    }
    // The view's explicit length of 8 includes a trailing NUL that a C string would end at. The
    // parser must therefore reject on the whole view, not stop at the NUL.
    EXPECT_FALSE(parseIpv4(std::string_view("1.2.3.4\0", 8)));
}

TEST(AddressList, ParsesEveryEntryInOrderAndPrintsThemJoined) {
    // Entries keep their order and duplicates, and formatting joins them with a bare comma. An
    // empty list formats as an empty string.
    const auto list = parseAddresses({"1.2.3.4", "5.6.7.8", "1.2.3.4"});
    ASSERT_TRUE(list) << list.error().message;
    ASSERT_EQ(list.value().size(), 3u);  // a repeated address stays repeated
    EXPECT_EQ(formatAddressList(list.value()), "1.2.3.4,5.6.7.8,1.2.3.4");
    EXPECT_EQ(formatAddressList({}), "");
}

// Each entry is one address: a comma inside an entry does not make two of it.
TEST(AddressList, NamesTheFirstEntryThatIsNoAddress) {
    const struct {
        std::vector<std::string> list;
        const char* message;
    } cases[] = {
        {{""}, "地址列表第1项 \"\" 不是点分IPv4地址"},
        {{"1.2.3.4", ""}, "地址列表第2项 \"\" 不是点分IPv4地址"},
        {{"1.2.3.4,5.6.7.8"}, "地址列表第1项 \"1.2.3.4,5.6.7.8\" 不是点分IPv4地址"},
        {{"1.2.3.4", " 5.6.7.8"}, "地址列表第2项 \" 5.6.7.8\" 不是点分IPv4地址"},
        {{"1.2.3.4", "5.6.7.x", "256.0.0.1"}, "地址列表第2项 \"5.6.7.x\" 不是点分IPv4地址"},
        {{"1.2.3.4", "5.6.7.256"}, "地址列表第2项 \"5.6.7.256\" 不是点分IPv4地址"},
        {{"10.0.0"}, "地址列表第1项 \"10.0.0\" 不是点分IPv4地址"},
        {{"*"}, "地址列表第1项 \"*\" 不是点分IPv4地址"},
        {{"LocalSubnet"}, "地址列表第1项 \"LocalSubnet\" 不是点分IPv4地址"},
        {{"1.2.3.4 } ; flush ruleset"}, "地址列表第1项 \"1.2.3.4 } ; flush ruleset\" 不是点分IPv4地址"},
        {{"1.2.3.4", "1.2.3.5\ndelete table inet filter"},
         "地址列表第2项 \"1.2.3.5\ndelete table inet filter\" 不是点分IPv4地址"},
    };
    for (const auto& c : cases) {
        const auto list = parseAddresses(c.list);
        ASSERT_FALSE(list) << c.message;
        EXPECT_EQ(list.error().message, c.message);
    }
}

}  // namespace
}  // namespace talverin
