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

// Runs one listing command and gives what it printed: JSON, or text with handles.
enum class NftOutput { Json, TextWithHandles };
using NftLister = std::function<Result<std::string>(const std::string& command, NftOutput output)>;

Result<std::string> listNft(const std::string& command, NftOutput output);

// `run` and `list` are the ways to the kernel; tests hand in ones that fail on demand.
std::shared_ptr<FirewallBackend> makeNftablesBackend(NftRunner run = runNftCommands, NftLister list = listNft);

}  // namespace talverin::linux_platform
