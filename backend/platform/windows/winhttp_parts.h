// The part of the WinHTTP client that its tests reach directly.
#pragma once

#include <string>

#include "core/result.h"

namespace talverin::windows {

// The address a redirect's Location leads to, read against the address that gave it.
// One from https to http is refused: the document would then travel open to change.
Result<std::string> redirectTarget(const std::string& from, const std::string& location);

}  // namespace talverin::windows
