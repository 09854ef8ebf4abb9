// What the tests of the desktop program need around it: a network of their own, a
// virtual display with a window manager, and the windows on it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "support/process.h"

namespace talverin::test {

// Moves this process into a new network namespace with its loopback up, so that the
// program's built-in catalogue address (127.0.0.1:8787) is free and nothing leaves the
// machine. Must run before any thread starts. False, with the reason, when not allowed.
bool enterPrivateNetwork(std::string& why);

// Xvfb on a free display number, with openbox as the window manager unless told
// otherwise; DISPLAY names it for this process and its children while it lives.
class VirtualDisplay {
public:
    VirtualDisplay(int width, int height, bool windowManager = true);
    const std::string& name() const { return name_; }

private:
    Process server_;
    std::string name_;
    std::optional<Process> windowManager_;
};

// Runs a command under the display and returns its standard output.
std::string runOnDisplay(const std::vector<std::string>& argv);

struct WindowGeometry {
    int x = 0, y = 0, width = 0, height = 0;
    bool viewable = false;
};
// The geometry of the top-level window titled `title`, from xwininfo.
WindowGeometry windowGeometry(const std::string& title);

}  // namespace talverin::test
