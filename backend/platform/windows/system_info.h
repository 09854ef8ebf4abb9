#pragma once

#include <string>

namespace talverin::windows {

// The computer's physical DNS host name; empty text when it cannot be read.
std::string hostName();
// Whether the Administrators group is enabled in the caller's effective token.
bool isAdmin();

}  // namespace talverin::windows
