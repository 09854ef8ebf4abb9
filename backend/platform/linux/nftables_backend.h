// The firewall back end of Linux: the lock's table written through libnftables in
// this process, so the process's own capabilities decide what it may do.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/firewall_backend.h"

namespace talverin::linux_platform {

inline constexpr std::string_view kNftablesMode = "nftables";

// Runs one text of nftables commands as one transaction; the error's text is
// libnftables' own first line of complaint.
using NftRunner = std::function<Status(const std::string& commands)>;

Status runNftCommands(const std::string& commands);

// `run` is the way to the kernel; tests hand in one that fails on demand.
std::shared_ptr<FirewallBackend> makeNftablesBackend(NftRunner run = runNftCommands);

}  // namespace talverin::linux_platform
