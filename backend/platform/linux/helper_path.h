// Where the program finds the small helpers it starts: installed beside it under
// <prefix>/libexec/talverin/, or in the build tree next to the program itself.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace talverin::linux_platform {

// The first executable file named `name` in <dir of own exe>/../libexec/talverin/ and
// then <dir of own exe>/; nullopt when neither is there. Only the program's own place
// counts: no search path, nothing from the environment.
std::optional<std::string> findHelper(std::string_view name);

// The same below a given directory of the program (for tests).
std::optional<std::string> findHelperFrom(const std::string& programDir, std::string_view name);

}  // namespace talverin::linux_platform
