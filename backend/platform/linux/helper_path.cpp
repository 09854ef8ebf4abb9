#include "platform/linux/helper_path.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

namespace talverin::linux_platform {

namespace {

std::optional<std::string> ownDirectory() {
    char path[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return std::nullopt;
    const std::string exe(path, static_cast<std::size_t>(length));
    const auto slash = exe.rfind('/');
    if (slash == std::string::npos) return std::nullopt;
    return exe.substr(0, slash == 0 ? 1 : slash);
}

bool isExecutableFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::optional<std::string> findHelperFrom(const std::string& programDir, std::string_view name) {
    const std::string file(name);
    for (const std::string& candidate : {programDir + "/../libexec/talverin/" + file, programDir + "/" + file}) {
        if (isExecutableFile(candidate)) return candidate;
    }
    return std::nullopt;
}

std::optional<std::string> findHelper(std::string_view name) {
    const auto directory = ownDirectory();
    if (!directory) return std::nullopt;
    return findHelperFrom(*directory, name);
}

}  // namespace talverin::linux_platform
