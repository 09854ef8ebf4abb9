/*
 * Reads the host name and tests one effective capability of the calling process on Linux, through
 * gethostname and the capget system call.
 */
#include "platform/linux/system_info.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>

namespace talverin::linux_platform {

std::string hostName() {
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof name) != 0) return {};
    name[HOST_NAME_MAX] = '\0';
    return name;
}

bool hasEffectiveCapability(int capability) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capget, &header, data) != 0) return false;
    // Capabilities are packed 32 per word, so capability 40 reads bit 8 of data[1]; a failed
    // capget counts as not held.
    return (data[capability / 32].effective & (1u << (capability % 32))) != 0;
}

}  // namespace talverin::linux_platform
