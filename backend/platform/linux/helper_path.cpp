/*
 * Resolves a helper program's path from the folder of the program file, trying
 * <folder>/../libexec/talverin/<name> before <folder>/<name> and taking the first that resolves to
 * an executable regular file.
 */
#include "platform/linux/helper_path.h"

#include <unistd.h>

#include <filesystem>
#include <system_error>

namespace talverin::linux_platform {

std::optional<std::string> findHelper(std::string_view name, const std::string& ownExecutable) {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path self = ownExecutable.empty() ? fs::read_symlink("/proc/self/exe", error) : fs::path(ownExecutable);
    if (error || self.empty()) return std::nullopt;
    const fs::path folder = self.parent_path();
    for (const fs::path& candidate : {folder / ".." / "libexec" / "talverin" / name, folder / name}) {
        // canonical fails for a candidate that does not exist, so a missing place is skipped.
        const fs::path resolved = fs::canonical(candidate, error);
        if (error || !fs::is_regular_file(resolved, error)) continue;
        if (::access(resolved.c_str(), X_OK) == 0) return resolved.string();
    }
    return std::nullopt;
}

}  // namespace talverin::linux_platform
