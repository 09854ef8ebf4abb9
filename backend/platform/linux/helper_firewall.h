// The firewall back end of a program without rights of its own: every firewall step is
// forwarded, over the line protocol of firewall_protocol.h, to talverin-firewall, which
// is started at the first step and kept for the session (and started anew when it
// died). How it gets its right is chosen by chooseHelperLaunch. Through pkexec a read
// before the first lock or clear starts it read-only instead, which polkit allows
// without a password.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/firewall_backend.h"

namespace talverin::linux_platform {

inline constexpr std::string_view kFirewallHelperName = "talverin-firewall";
// The polkit action the project ships; its file in the system's actions folder is
// "<id>.policy".
inline constexpr std::string_view kPolkitActionId = "org.talverin.firewall";

enum class HelperWay {
    Pkexec,      // pkexec <helper>: polkit asks for the password (once a session)
    Capability,  // the helper as installed, holding cap_net_admin in its file capabilities
    None,        // neither: the firewall cannot be changed from here
};

struct HelperLaunch {
    HelperWay way = HelperWay::None;
    std::vector<std::string> argv;  // empty for None
};

// What the choice looks at; tests hand in their own answers.
struct HelperSystem {
    std::function<std::optional<std::string>()> helperPath;  // the helper's file, when found
    std::function<std::optional<std::string>()> pkexecPath;  // pkexec on PATH, when there
    std::function<bool()> polkitActionInstalled;
    // Whether starting this file gives it CAP_NET_ADMIN: its file capabilities name it,
    // and this process's bounding set and no_new_privs let them take effect.
    std::function<bool(const std::string& file)> grantsNetAdmin;
};

HelperSystem realHelperSystem();

// pkexec when polkit is there (pkexec on PATH and the action installed), else the
// helper itself when its file capability gives it the right, else none.
HelperLaunch chooseHelperLaunch(const HelperSystem& system);

// Whether a file's "security.capability" attribute (as getxattr gives it) grants
// CAP_NET_ADMIN as permitted and effective.
bool fileCapabilityGrantsNetAdmin(const std::string& attribute);

using HelperLauncher = std::function<HelperLaunch()>;

std::shared_ptr<FirewallBackend> makeHelperFirewallBackend(HelperLauncher launcher);

}  // namespace talverin::linux_platform
