// How the program chooses to start its firewall helper, and what a file capability
// must say for the helper to gain its right.
#include <gtest/gtest.h>

#include <string>

#include "platform/linux/helper_firewall.h"

namespace talverin::linux_platform {
namespace {

// One row of the launch table: the four answers the fake system gives, then the launch expected
// from them. An expected value of `{}` is the value-initialised launch, and both its way and its
// argv are compared.
struct LaunchCase {
    const char* name;
    bool helperFound;
    bool pkexecOnPath;
    bool actionInstalled;
    bool helperGrantsNetAdmin;
    HelperLaunch expected;
};

const std::string kHelper = "/opt/talverin/libexec/talverin/talverin-firewall";
const std::string kPkexec = "/usr/bin/pkexec";

// The rows follow one priority. pkexec is chosen only when both the binary and the polkit action
// are present, with argv `pkexec helper`. Failing that, a helper whose capability grants net admin
// is run directly. Otherwise the result is the empty launch. A missing helper file gives the empty
// launch even when everything else is there.
const LaunchCase kLaunchCases[] = {
    {"everything there: polkit first", true, true, true, true, {HelperWay::Pkexec, {kPkexec, kHelper}}},
    {"polkit alone", true, true, true, false, {HelperWay::Pkexec, {kPkexec, kHelper}}},
    {"pkexec without the action", true, true, false, true, {HelperWay::Capability, {kHelper}}},
    {"the action without pkexec", true, false, true, true, {HelperWay::Capability, {kHelper}}},
    {"the capability alone", true, false, false, true, {HelperWay::Capability, {kHelper}}},
    {"pkexec without the action, no capability", true, true, false, false, {}},
    {"nothing", true, false, false, false, {}},
    {"no helper file", false, true, true, true, {}},
};

TEST(HelperLaunch, ChoosesPolkitThenTheCapabilityThenNothing) {
    for (const auto& c : kLaunchCases) {
        HelperSystem system;
        // The lambdas capture `c` by reference. They are used only by chooseHelperLaunch within
        // this iteration, and `system` is destroyed before `c` moves on.
        system.helperPath = [&] { return c.helperFound ? std::optional(kHelper) : std::nullopt; };
        system.pkexecPath = [&] { return c.pkexecOnPath ? std::optional(kPkexec) : std::nullopt; };
        system.polkitActionInstalled = [&] { return c.actionInstalled; };
        // Asserts that the capability is asked of the helper's own path, never of pkexec.
        system.grantsNetAdmin = [&](const std::string& file) {
            EXPECT_EQ(file, kHelper) << c.name;
            return c.helperGrantsNetAdmin;
        };
        const HelperLaunch launch = chooseHelperLaunch(system);
        EXPECT_EQ(launch.way, c.expected.way) << c.name;
        EXPECT_EQ(launch.argv, c.expected.argv) << c.name;
    }
}

// "security.capability" as the kernel stores it: flags (bit 0 effective), then the
// permitted and inheritable words of each half, and in the third revision a root id.
std::string attribute(std::uint32_t flags, std::uint32_t permitted, std::size_t size) {
    // Words are written little-endian: byte i holds bits 8i to 8i+7, so flags 0x02000001 become
    // bytes 01 00 00 02. The permitted word goes at offset 4 only if size is at least 8, and every
    // other byte stays zero.
    std::string bytes(size, '\0');
    for (int i = 0; i < 4; ++i) {
        bytes[i] = static_cast<char>(flags >> (8 * i));
        if (size >= 8) bytes[4 + i] = static_cast<char>(permitted >> (8 * i));
    }
    return bytes;
}

TEST(HelperLaunch, FileCapabilityMustGrantNetAdminAsEffective) {
    // The revision sits in the top byte of the flags word and the effective flag in bit 0. Bits 12
    // and 13 are Linux's CAP_NET_ADMIN and CAP_NET_RAW.
    constexpr std::uint32_t kRevision2 = 0x02000000, kRevision3 = 0x03000000, kEffective = 1;
    constexpr std::uint32_t kNetAdmin = 1u << 12, kNetRaw = 1u << 13;
    const struct {
        const char* name;
        std::string attribute;
        bool grants;
    } cases[] = {
        {"cap_net_admin+ep", attribute(kRevision2 | kEffective, kNetAdmin, 20), true},
        {"cap_net_admin,cap_net_raw+ep (third revision)", attribute(kRevision3 | kEffective, kNetAdmin | kNetRaw, 24), true},
        {"cap_net_admin+p: not effective", attribute(kRevision2, kNetAdmin, 20), false},
        {"cap_net_raw+ep", attribute(kRevision2 | kEffective, kNetRaw, 20), false},
        {"cut short", attribute(kRevision2 | kEffective, kNetAdmin, 8), false},
        {"empty", "", false},
    };
    // Only the first two cases grant. Net raw alone, a permitted bit without the effective flag, a
    // value cut to 8 bytes and an empty value all give false.
    for (const auto& c : cases) EXPECT_EQ(fileCapabilityGrantsNetAdmin(c.attribute), c.grants) << c.name;
}

}  // namespace
}  // namespace talverin::linux_platform
