/*
 * Sets up what the desktop tests run in: a network namespace of their own with loopback up, and an
 * Xvfb server with openbox. The display's constructor exports DISPLAY, which runOnDisplay and
 * windowGeometry rely on to reach that server through X tools. windowGeometry turns xwininfo's
 * text into numbers.
 */
#include "support/desktop.h"

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <stdexcept>

#include "support/wait.h"

namespace talverin::test {

bool enterPrivateNetwork(std::string& why) {
    // A new network namespace starts with its loopback interface down, so it is raised below
    // before anything can bind 127.0.0.1.
    if (::unshare(CLONE_NEWNET) != 0) {
        why = std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno) + " (the desktop tests need root)";
        return false;
    }
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    // The comma expression reads the flags, ORs in IFF_UP and writes them back; the && chain makes
    // a failure at any step, including the socket, give false.
    const bool up = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &request) == 0 &&
                    (request.ifr_flags |= IFF_UP, ::ioctl(fd, SIOCSIFFLAGS, &request) == 0);
    if (fd >= 0) ::close(fd);
    if (!up) why = "cannot bring the loopback interface up";
    return up;
}

VirtualDisplay::VirtualDisplay(int width, int height)
    : server_({"/usr/bin/Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0",
               std::to_string(width) + "x" + std::to_string(height) + "x24"},
              true) {
    // With -displayfd 1, Xvfb writes the display number it picked to its standard output once
    // ready, e.g. "99" becomes ":99".
    const auto number = server_.readLine(std::chrono::seconds(20));
    if (!number) throw std::runtime_error("Xvfb did not start: " + server_.readAllErrors());
    name_ = ":" + *number;
    ::setenv("DISPLAY", name_.c_str(), 1);
    // A window manager, so that minimising, maximising and moving windows happen. On a
    // loaded machine it has been seen not to come up: one more try, then its own words.
    std::string said;
    for (int attempt = 0; attempt < 2; ++attempt) {
        // emplace destroys the previous, killed attempt before starting a new one.
        windowManager_.emplace(std::vector<std::string>{"/usr/bin/openbox", "--sm-disable"}, true);
        const bool managing = waitUntil(
            [] {
                // A running window manager sets _NET_SUPPORTING_WM_CHECK on the root window, and
                // only then does xprop print "window id"; polled every 50 ms for up to 10 s.
                return runOnDisplay({"/usr/bin/xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).find("window id") !=
                       std::string::npos;
            },
            std::chrono::seconds(10), std::chrono::milliseconds(50));
        if (managing) return;
        windowManager_->kill(SIGKILL);
        // Each failed attempt's exit status and standard error are kept for the final message.
        said += " [" + std::to_string(windowManager_->wait()) + "] " + windowManager_->readAllErrors();
    }
    throw std::runtime_error("openbox did not start on " + name_ + ":" + said);
}

std::string runOnDisplay(const std::vector<std::string>& argv) { return run(argv).out; }

WindowGeometry windowGeometry(const std::string& title) {
    const std::string info = runOnDisplay({"/usr/bin/xwininfo", "-name", title});
    WindowGeometry geometry;
    const auto number = [&](const char* label) {
        std::smatch match;
        // Matches e.g. "Absolute upper-left X:  -8" to give -8; a label not found gives -1.
        const std::regex pattern(std::string(label) + R"(:\s+(-?\d+))");
        return std::regex_search(info, match, pattern) ? std::stoi(match[1]) : -1;
    };
    geometry.x = number("Absolute upper-left X");
    geometry.y = number("Absolute upper-left Y");
    geometry.width = number("Width");
    geometry.height = number("Height");
    // Viewable only when xwininfo reports the IsViewable map state.
    geometry.viewable = info.find("IsViewable") != std::string::npos;
    return geometry;
}

}  // namespace talverin::test
