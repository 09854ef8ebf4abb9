// Where the program finds a helper program of its own: beside an installed program in
// <prefix>/libexec/talverin/, else in the program's own folder (the build tree).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace talverin::linux_platform {

// The absolute, symlink-free path of helper `name`, looked up from the folder of the
// program file `ownExecutable` (this process's own when empty); nullopt when neither
// place holds an executable file of that name.
std::optional<std::string> findHelper(std::string_view name, const std::string& ownExecutable = {});

}  // namespace talverin::linux_platform
