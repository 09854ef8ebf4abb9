// The exit statuses of talverin-cli, the same for every command.
#pragma once

namespace talverin::cli {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;  // the operation ran and failed
inline constexpr int kExitRefused = 2;  // nothing ran: usage, unknown codes, not confirmed

}  // namespace talverin::cli
