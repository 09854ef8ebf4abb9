/*
 * Keeps the outcome of entering a private network namespace in one file-wide string, which the
 * accessor hands back later; until the attempt is made it holds a text saying so.
 */
#include "support/private_netns.h"

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace talverin::test {

namespace {

std::string failure = "the private network namespace was never entered";

std::string systemError(const char* step) { return std::string(step) + ": " + std::strerror(errno); }

std::string bringLoopbackUp() {
    // The socket only carries the interface ioctls.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return systemError("socket");
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    std::string error;
    if (::ioctl(fd, SIOCGIFFLAGS, &request) != 0) {
        error = systemError("SIOCGIFFLAGS lo");
    } else {
        // The current flags are read first and IFF_UP is added, so the interface's other flags
        // stay as they were.
        request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
        if (::ioctl(fd, SIOCSIFFLAGS, &request) != 0) error = systemError("SIOCSIFFLAGS lo");
    }
    ::close(fd);
    return error;
}

}  // namespace

std::string enterPrivateNetworkNamespace() {
    if (::unshare(CLONE_NEWNET) != 0) {
        failure = systemError("unshare(CLONE_NEWNET)");
    } else {
        failure = bringLoopbackUp();
    }
    return failure;
}

const std::string& privateNetworkNamespaceFailure() { return failure; }

}  // namespace talverin::test
